// The refresh against the stand-in receiver, in process.
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"

#include <atomic>
#include <cstdio>
#include <sys/stat.h>

namespace {
const int64_t kT = 1797110400; // a whole minute of the receiver's clock

bool logged(const std::string &text) {
  for (const std::string &l : activity_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}
} // namespace

TEST_F(AppSim, RefreshRecordsNewCapturesAndDropsWhatTheReceiverLost) {
  allcaps();
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 12, 12, 0));
  addfile("MRNG_SHW5_12-10-26_01-01.MP2", std::string(2400, 'x'), kT);
  addfile("SAME_PGM5_12-10-26_01-01.MP2", "x", kT);
  addfile("MOVD_PGM5_12-10-26_01-01.MP2", "x", kT);
  addfile("ABCD_EFG5_12-10-26_01-01.MP2", "x", kT);
  addfile("NOTM_PGM5_12-10-26_01-01.MP2", "x", 946728000); // a listing's "no time"
  addfile("SPCL_PGM5_12-10-26_01-01.MP2", "x", kT);
  int same = oldrec("SAME_PGM5_12-10-26_01-01.MP2", ST_OK, kT + 30);
  int moved = oldrec("MOVD_PGM5_12-10-26_01-01.MP2", ST_OK, kT - 60);
  // A longer listed name that begins with it does not keep it.
  oldrec("ABCD_EFG5_12-10-26_01-01.MP", ST_OK, kT);
  setrename("TIMD_PGM5", "TM%m%d");
  settimes("TIMD_PGM5", "05:00");
  int timed = oldrec("TIMD_PGM5_12-20-26_01-01.MP2", ST_NEW, kT);
  decide(timed);
  ASSERT_EQ(getstat(&filesdb[timed]), (uint32_t)ST_TIMED);
  ASSERT_EQ(timedlist().size(), 1u);

  ASSERT_EQ(refresh(), 0);

  int fresh = findrec("MRNG_SHW5_12-10-26_01-01.MP2");
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(filesdb[fresh].rmttime, kT);
  EXPECT_EQ(filesdb[fresh].size, 2400);
  EXPECT_EQ(filesdb[fresh].runtime, 100); // the stand-in's size / 24
  EXPECT_EQ(filesdb[fresh].sortq, namesortkey(filesdb[fresh].name));
  EXPECT_EQ(getstat(&filesdb[fresh]), (uint32_t)ST_MISC); // no rename: decided misc
  EXPECT_TRUE(logged("rcvd MRNG_SHW5_12-10-26_01-01.MP2 new"));
  // Only seconds apart: the same capture, left alone.
  EXPECT_EQ(getstat(&filesdb[same]), (uint32_t)ST_OK);
  EXPECT_EQ(filesdb[same].rmttime, kT + 30);
  // A new minute: a new capture, delivered again.
  EXPECT_EQ(filesdb[moved].rmttime, kT);
  EXPECT_EQ(getstat(&filesdb[moved]), (uint32_t)ST_MISC);
  EXPECT_TRUE(logged("repl MOVD_PGM5_12-10-26_01-01.MP2"));
  // (A wiped slot is taken by the next new record: look them up by name.)
  EXPECT_LT(findrec("ABCD_EFG5_12-10-26_01-01.MP"), 0);
  EXPECT_TRUE(incon("del ABCD_EFG5_12-10-26_01-01.MP status ok from"));
  EXPECT_LT(findrec("TIMD_PGM5_12-20-26_01-01.MP2"), 0);
  EXPECT_TRUE(timedlist().empty());
  EXPECT_FALSE(evl_timer_armed(timed));
  EXPECT_LT(findrec("NOTM_PGM5_12-10-26_01-01.MP2"), 0);
  EXPECT_LT(findrec("SPCL_PGM5_12-10-26_01-01.MP2"), 0);
  EXPECT_TRUE(incon("4 files on rcvr\r\n")); // the no-time and SPCL_ lines are not counted
  // The first refresh saves what it recorded.
  struct stat st;
  EXPECT_EQ(stat(datapath("filesdb4").c_str(), &st), 0);
}

TEST_F(AppSim, RefreshTakesAtMost4096ListingLines) {
  allcaps();
  for (int i = 0; i < MAXLISTLINES + 4; i++) {
    char name[64];
    snprintf(name, sizeof name, "%s/%04d_PGM5_12-10-26_01-01.MP2", store.c_str(), i);
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ASSERT_EQ(refresh(), 0);
  EXPECT_TRUE(incon("(LASTLINE CLOSE 4096 of 4096)"));
  EXPECT_TRUE(incon("4096 files on rcvr\r\n"));
  EXPECT_EQ(nfiles.load(), MAXFILES);
  EXPECT_LT(findrec("4099_PGM5_12-10-26_01-01.MP2"), 0);
}

TEST_F(AppSim, FailedRefreshRemovesNothing) {
  allcaps();
  struct Case {
    const char *what;
    std::function<void()> fault;
    const char *says;
  } cases[] = {
      {"unreachable", [&] { stopsim(); }, "ERR  111 connecting to receiver. unable to refresh"},
      {"short listing", [] {}, "SHORT BUFFER"},
      {"listing cut",
       [&] {
         RcvrsimFaults f;
         f.cutlisting = 40;
         setfaults(f);
       },
       "ERROR LISTING RECEIVER"},
      {"no length",
       [&] {
         RcvrsimFaults f;
         f.nolength = true;
         setfaults(f);
       },
       "ERROR LISTING RECEIVER"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!sim) startsim();
    setfaults(RcvrsimFaults());
    console_clear();
    activity_clear();
    memset(filesdb, 0, sizeof filesdb);
    nfiles = 0;
    int kept = oldrec("GONE_PGM5_12-10-26_01-01.MP2", ST_OK, kT);
    addfile("ONLY_PGM5_12-10-26_01-01.MP2", "x", kT);
    if (strcmp(c.what, "short listing") != 0)
      for (const char *n : {"MORE_PGM5_12-10-26_01-01.MP2", "MOST_PGM5_12-10-26_01-01.MP2",
                            "LAST_PGM5_12-10-26_01-01.MP2", "XTRA_PGM5_12-10-26_01-01.MP2"})
        addfile(n, "x", kT);
    c.fault();
    EXPECT_EQ(refresh(), -1);
    EXPECT_TRUE(incon(c.says) || logged(c.says)) << console_text();
    EXPECT_EQ(getstat(&filesdb[kept]), (uint32_t)ST_OK);
    EXPECT_EQ(findrec("ONLY_PGM5_12-10-26_01-01.MP2"), -1);
  }
}

TEST_F(AppSim, WatchdogFreesAHungRefresh) {
  allcaps();
  addfile("ONLY_PGM5_12-10-26_01-01.MP2", "x", kT);
  RcvrsimFaults f;
  f.stall = true;
  setfaults(f);
  std::atomic<int> rc{1};
  g_refresh.first = false; // straight to the listing on the refresh connection
  g_win.refreshing = true; // as startrefresh sets it
  std::thread th([&] { rc = refresh(); });
  for (int i = 0; i < 2000; i++) {
    {
      std::lock_guard<std::mutex> lk(g_refresh.soclock);
      if (g_refresh.soc >= 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Before 10001 ms the refresh is left alone (and a new one refused).
  g_win.refreshstart = clk::tick_ms() - 5000;
  mainwin_timer(REFRESH_TIMER);
  EXPECT_TRUE(incon("refresh requested but is still running"));
  EXPECT_EQ(rc.load(), 1);
  g_win.refreshstart = clk::tick_ms() - WATCHDOG_MS;
  mainwin_timer(REFRESH_TIMER);
  th.join();
  g_win.refreshing = false;
  EXPECT_EQ(rc.load(), -1);
  EXPECT_TRUE(incon("ticks - refresh hung?\r\n"));
  EXPECT_TRUE(incon("ERROR LISTING RECEIVER"));
}

TEST_F(AppSim, FirstRefreshStartsTheQueueAndHourZeroTurnsTheDay) {
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 31, 23, 50));
  startlog();
  ASSERT_NE(logpath().find("activity12Dec.txt"), std::string::npos);
  for (int i = 0; i < 8; i++) {
    char name[40];
    snprintf(name, sizeof name, "PGM%d_SHW5_12-31-26_01-01.MP2", i);
    addfile(name, std::string(400, 'x'), kT);
  }
  mainwin_start([](int) { return 0; });
  ASSERT_TRUE(pump([] { return !g_refresh.lastwhen.empty() && queuerunning; })) << console_text();
  EXPECT_TRUE(incon("entries in queue"));
  EXPECT_TRUE(incon("ssrc=")); // the first refresh's own steps ran once
  EXPECT_FALSE(g_refresh.first);
  // The next refresh-done after midnight on the 1st: today's table and the
  // month's log file.
  clk::set_now(localat(2027, 1, 1, 0, 5));
  mainwin_msg(EV_REFRESHDONE, 0, 0);
  EXPECT_NE(logpath().find("activity01Jan.txt"), std::string::npos);
  EXPECT_EQ(tday.today, packdate(2027, 1, 1));
  closelog();
}
