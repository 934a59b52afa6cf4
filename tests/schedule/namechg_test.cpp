// Program code changes from the stand-in receiver's NAMECHANGE.TXT, checked
// and carried through the renames, times, files database, timed list and
// the receiver's PLAYLIST.TXT.
#include "schedule/namechg.h"

#include "common/env.h"
#include "core/tables.h"
#include "platform/eventloop.h"
#include "receiver/simfixture.h"
#include "schedfix.h"
#include "schedule/names.h"
#include "schedule/timed.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// Collects every line applynamechanges sends to its output callback so tests can search them
// afterwards; SetUp empties it.
std::string g_window;
void towindow(const char *line) {
  g_window += line;
}

// Each test starts from a fresh data folder, the simulated receiver, a running event loop, an
// empty timed list and a default NameChgState, so done bits and reports never pass from one test
// to the next.
class NameChgTest : public SimTest {
protected:
  TmpDir data;
  Env tz{"TZ", "UTC"};
  void SetUp() override {
    // The Env member has already set TZ to UTC; tzset makes the C library read it, so local times
    // in the expected reports and timed lines are UTC.
    tzset();
    SimTest::SetUp();
    schedreset_sim(data);
    ASSERT_EQ(evl_init(), 0);
    cleartimed();
    g_nc = NameChgState();
    g_window.clear();
  }
  void TearDown() override {
    cleartimed();
    SimTest::TearDown();
  }
  // A refused entry fails the test; being an ASSERT inside a helper, it returns only from the
  // helper, not from the test.
  void rename(const char *key, const char *pat) { ASSERT_EQ(setrename(key, pat), 0); }
  void times(const char *key, const char *t) { ASSERT_EQ(settimes(key, t), 0); }
  // Copies the report under tablelock, the recursive mutex guarding the shared tables, so the lock
  // is free again before the caller searches the text.
  std::string report() {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    return g_nc.report;
  }
};

// Change 3 maps WKLY_PGM3 to WKLY_MAG3: the check only reports and logs, then the apply step
// rewrites the rename, the times entry, the captured record, the timed list and the playlist, and
// sets bit 1 << 3 = 8.
TEST_F(NameChgTest, CarriesAChangeThroughEverything) {
  std::string pl = fixturetext("PLAYLIST.TXT");
  addfile("NAMECHANGE.TXT", fixturetext("NAMECHANGE.TXT"));
  addfile("PLAYLIST.TXT", pl);
  rename("WKLY_PGM3", "weekly%m%d");
  rename("MRNG_SHW5", "morning");
  times("WKLY_PGM3", "13:00 0");
  // The capture waits for 13:00 on its day.
  clk::set_now(1710288000 + 8 * 3600); // 2024-03-13 08:00 UTC
  // decide, run under tablelock, puts the capture with the old code on the timed list because its
  // times entry waits for 13:00 and the clock reads 08:00.
  int rec = addrec("WKLY_PGM3_03-13-24_01-01.MP2");
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    decide(rec);
  }
  ASSERT_EQ(getstat(&filesdb[rec]), uint32_t(ST_TIMED)) << console_text();

  EXPECT_EQ(cknamechanges(true), 3);
  const char *lines[] = {
      "\r\nnamechange 3:\r\nold: WKLY_PGM3 'Weekly Program'\r\nnew: WKLY_MAG3 'Weekly "
      "Magazine'\r\n",
      "change WKLY_PGM3 to WKLY_MAG3 in renames (weekly%m%d)\r\n1 rename changes\r\n",
      "change WKLY_PGM3 to WKLY_MAG3 in timed transfers (13:00 0)\r\n1 timed xfer changes\r\n",
      "playlist contains WKLY_PGM3 - will be changed\r\n",
      "WKLY_PGM3_03-13-24_01-01.MP2 timed 'weekly0313.mp2'\r\n"
      "will change 1 old files to new in filesdb\r\n1 playlist changes\r\n",
  };
  std::string rpt = report();
  for (const char *l : lines)
    EXPECT_NE(rpt.find(l), std::string::npos) << l << "\n" << rpt;
  // The log holds a separator, the done bits as they stood before this change, then the whole
  // report.
  std::string log = slurp(data.path("namechglog.txt"));
  EXPECT_NE(log.find(" ===========================\r\nbits 00000000\r\n" + rpt), std::string::npos);
  EXPECT_TRUE(incon("chg 3\r\n bits 00000000 chg 00000008\r\nchange 3\r\n"));
  EXPECT_EQ(g_set.namechgbits, 0u); // nothing done yet

  // The mask names the tables the apply step changed and that now need saving.
  int mask = applynamechanges(towindow);
  EXPECT_EQ(mask, SAVE_INFO | SAVE_RENAMES);
  // Keys are moved, not copied: nothing stays under WKLY_PGM3, and the pattern travels with the
  // key.
  EXPECT_EQ(findrename("WKLY_PGM3"), -1);
  ASSERT_GE(findrename("WKLY_MAG3"), 0);
  EXPECT_STREQ(g_renames[size_t(findrename("WKLY_MAG3"))].pat, "weekly%m%d");
  EXPECT_EQ(findtimes("WKLY_PGM3"), -1);
  ASSERT_GE(findtimes("WKLY_MAG3"), 0);
  // Only the program code changes, in the name and in renkey; the date and part suffix stay.
  EXPECT_STREQ(filesdb[rec].name, "WKLY_MAG3_03-13-24_01-01.MP2");
  EXPECT_STREQ(filesdb[rec].renkey, "WKLY_MAG3");
  ASSERT_EQ(timedlist().size(), 1u);
  EXPECT_EQ(timedlist()[0], "24/03/13 13:00 WKLY_MAG3_03-13-24_01-01.MP2 weekly0313.mp2");
  // The receiver keeps the old text beside the new one.
  EXPECT_EQ(slurp(store + "/PLAYLIST_PREV.TXT"), pl);
  // Rebuilds the expected playlist by replacing each WKLY_PGM3 from the start; both codes are 9
  // characters, and the loop ends because the new code never contains the old one.
  std::string now = pl;
  for (size_t at; (at = now.find("WKLY_PGM3")) != std::string::npos;)
    now.replace(at, 9, "WKLY_MAG3");
  EXPECT_EQ(slurp(store + "/PLAYLIST.TXT"), now);
  EXPECT_EQ(g_set.namechgbits, 8u);
  EXPECT_NE(g_window.find("change 3: WKLY_PGM3 to WKLY_MAG3\r\n"), std::string::npos);
  EXPECT_NE(g_window.find("namechg 1 WKLY_PGM3 to WKLY_MAG3 in playlist\r\n"), std::string::npos);
  EXPECT_NE(g_window.find("bits 0x00000008\r\n"), std::string::npos);
  EXPECT_LT(g_window.find("saving playlist_prev.txt"), g_window.find("saving new playlist"));
  for (const char *l :
       {"namechg WKLY_PGM3 to WKLY_MAG3 in renames (weekly%m%d)",
        "namechg WKLY_PGM3 to WKLY_MAG3_03-13-24_01-01.MP2 (timed) in filesdb",
        "namechg changed 1 in filesdb", "namechg WKLY_PGM3 to WKLY_MAG3 in timed list at 0",
        "namechg WKLY_PGM3 to WKLY_MAG3 in timed (13:00 0)"}) {
    EXPECT_TRUE(logged(l)) << l;
    EXPECT_NE(g_window.find(std::string(l) + "\r\n"), std::string::npos) << l;
  }

  // Done: the next check skips it.
  console_clear();
  // Bit 8 now marks change 3 done, so the check finds nothing to do.
  EXPECT_EQ(cknamechanges(false), 0);
  EXPECT_TRUE(incon("change 3 done\r\n"));
  // "clear 8" makes it pending again; with nothing left to change it is
  // marked done at once.
  console_clear();
  // The "clear 8" line comes before the entries, so the bit is gone before change 3 is judged.
  addfile("NAMECHANGE.TXT", "clear 8\r\n" + fixturetext("NAMECHANGE.TXT"));
  EXPECT_EQ(cknamechanges(true), 0);
  EXPECT_TRUE(incon("clr bits 00000008 now 00000000\r\n"));
  EXPECT_FALSE(incon("change 3 done"));
  EXPECT_NE(report().find("namechange 3:"), std::string::npos);
  EXPECT_EQ(g_set.namechgbits, 8u);
}

// Bit 1 (0x2) is preset so change 1 counts as done; entry 4 names codes with no entries, 5 and 6
// lack codes, 40 is out of range and 7 reuses 40's codes.
TEST_F(NameChgTest, JudgesEachEntryOnItsOwn) {
  g_set.namechgbits = 0x2;
  addfile("NAMECHANGE.TXT", "# changes\r\n"
                            "chg 1\r\noldid AAAA_AAA1\r\nnewid BBBB_BBB1\r\n"
                            "chg 2\r\noldid SWAP_OLD1\r\nnewid SWAP_NEW1\r\n"
                            "chg 4\r\noldid NONE_PGM1\r\nnewid NONE_PGM2\r\n"
                            "chg 5\r\noldid SWAP_OLD1\r\n"
                            "chg 6\r\n"
                            "chg 40\r\noldid TAKN_OLD1\r\nnewid TAKN_NEW1\r\n"
                            "chg 7\r\noldid TAKN_OLD1\r\nnewid TAKN_NEW1\r\n");
  // SWAP_NEW1 already has a rename, so change 2 swaps the two patterns; both TAKN codes have
  // renames and times, so change 7 keeps the renames and deletes the old times entry.
  rename("AAAA_AAA1", "done");
  rename("SWAP_OLD1", "swapold");
  rename("SWAP_NEW1", "x");
  rename("TAKN_OLD1", "old");
  rename("TAKN_NEW1", "new");
  times("TAKN_OLD1", "10:00 0");
  times("TAKN_NEW1", "11:00 0");

  // Only changes 2 and 7 are left with work; their bits, 0x4 and 0x80, come from the apply step
  // below.
  EXPECT_EQ(cknamechanges(false), 2);
  EXPECT_TRUE(incon("change 1 done\r\n"));
  EXPECT_TRUE(incon("change 40 is not 0-31: ignored\r\n"));
  std::string rpt = report();
  EXPECT_NE(rpt.find("swap SWAP_OLD1 (swapold) and SWAP_NEW1 (x) in renames\r\n"),
            std::string::npos);
  EXPECT_NE(rpt.find("namechange 6:\r\nold:  ''\r\nnew:  ''\r\n0 rename changes\r\n"),
            std::string::npos);
  // Without its new code a change touches nothing: a rename keyed "" would
  // be lost to its program.
  EXPECT_NE(rpt.find("namechange 5:\r\nold: SWAP_OLD1 ''\r\nnew:  ''\r\n0 rename changes\r\n"),
            std::string::npos);
  // The new code has a rename of its own: the renames are left alone.
  EXPECT_NE(
      rpt.find("new: TAKN_NEW1 ''\r\n0 rename changes\r\n"
               "delete TAKN_OLD1 (10:00 0) leaving TAKN_NEW1 (11:00 0) in timed transfers\r\n"),
      std::string::npos);
  // The action-free changes 4, 5 and 6 are done although 2 came before
  // them; 40 is not 8 (40 mod 32).
  EXPECT_EQ(g_set.namechgbits, 0x2u | 0x10u | 0x20u | 0x40u);

  applynamechanges(towindow);
  EXPECT_STREQ(g_renames[size_t(findrename("SWAP_OLD1"))].pat, "x");
  EXPECT_STREQ(g_renames[size_t(findrename("SWAP_NEW1"))].pat, "swapold");
  EXPECT_STREQ(g_renames[size_t(findrename("TAKN_OLD1"))].pat, "old");
  EXPECT_EQ(findtimes("TAKN_OLD1"), -1);
  ASSERT_GE(findtimes("TAKN_NEW1"), 0);
  EXPECT_TRUE(logged("namechg swapped SWAP_OLD1 (swapold) and SWAP_NEW1 (x) in renames"));
  EXPECT_TRUE(logged("namechg deleted TAKN_OLD1 from times (10:00 0)"));
  EXPECT_NE(g_window.find("1 times to delete\r\n"), std::string::npos);
  EXPECT_EQ(g_set.namechgbits, 0x2u | 0x4u | 0x10u | 0x20u | 0x40u | 0x80u);

  // No NAMECHANGE.TXT: no changes.
  rcvrsim_delfile(sim, "NAMECHANGE.TXT");
  EXPECT_EQ(cknamechanges(true), 0);
  EXPECT_TRUE(incon("cknamechanges freed 5 changes\r\n"));
}

// The receiver is asked with the table lock free: while an upload waits on
// a receiver that stopped answering, the tables stay open to everyone else.
TEST_F(NameChgTest, UploadsWaitWithTheTablesFree) {
  addfile("NAMECHANGE.TXT", fixturetext("NAMECHANGE.TXT"));
  addfile("PLAYLIST.TXT", fixturetext("PLAYLIST.TXT"));
  ASSERT_EQ(cknamechanges(false), 1);
  RcvrsimFaults f;
  f.stall = true;
  // The stall fault makes the simulated receiver stop answering, so the worker's first upload
  // blocks.
  setfaults(f);
  std::thread worker([] { applynamechanges(nullptr); });
  // Polls the console for up to ten seconds until the worker has reached the stalled upload.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!incon("UPLOAD PLAYLIST_PREV.TXT") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(incon("UPLOAD PLAYLIST_PREV.TXT"));
  // About 200 ms of attempts from this thread: every try_to_lock must succeed, so the blocked
  // worker holds no tablelock while it waits.
  for (int i = 0; i < 20; i++) {
    std::unique_lock<std::recursive_mutex> lk(tablelock, std::try_to_lock);
    EXPECT_TRUE(lk.owns_lock());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rcvrcancelall(); // as shutdown does: the waiting upload ends
  worker.join();
  // Cleared so receiver calls in later tests are not cancelled.
  rcvrcancel = false;
}

} // namespace
