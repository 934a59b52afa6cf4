// What a "System Information" save and the debug options do to the files
// database, the queue and timed lists and the rename table.
#include "app/settingsfx.h"

#include "app/app.h"
#include "audio/mp2check.h"
#include "common/caltime.h"
#include "core/bytes.h"
#include "core/sysinfo.h"
#include "platform/eventloop.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "transfer/dbfixture.h"

#include <ctime>

namespace {
// Wraps localat with the minute fixed at 0, so a test can set the clock to a chosen local hour.
int64_t localtime_of(int y, int mo, int d, int h) {
  return localat(y, mo, d, h, 0);
}

// Each test gets an event loop wired to the app's timer and message handlers, an empty timed list
// and empty rename and times tables, and settings with a receiver address, serial number, temp
// folder and local folder filled in.
class Effects : public DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(evl_init(), 0);
    evl_set_timerproc(app_timerproc);
    evl_set_msgproc(app_msgproc);
    settingsfx_init();
    cleartimed();
    g_renames.clear();
    g_times.clear();
    copytext(g_set.rcvrip, sizeof g_set.rcvrip, "10.0.0.1");
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    copytext(g_set.tempdir, sizeof g_set.tempdir, "/tmp/");
    copytext(g_set.lcldir, sizeof g_set.lcldir, dir.c_str());
    g_set.winw = 800; // an info.bin that loads again
    clk::set_instant_sleep(true);
  }
  // Every hook a test may set is cleared here, so a hook left by one test cannot fire in the next
  // one.
  void TearDown() override {
    cleartimed();
    xdsoff_hook = nullptr;
    outputext_hook = nullptr;
    custext_hook = nullptr;
    cleandest_hook = nullptr;
    tone_hook = nullptr;
    newsn_hook = nullptr;
    webport_hook = nullptr;
    DbTest::TearDown();
  }
  // Adds a record with status st, then overwrites its local name and kind; the tests pass 'F' for
  // a fetched file and 'X' for an XDS record.
  static int rec(const char *name, const char *lcl, uint32_t st, uint8_t kind = 0) {
    int i = addrec(name, st);
    copytext(filesdb[i].lclname, sizeof filesdb[i].lclname, lcl);
    filesdb[i].kind = kind;
    return i;
  }
  // Marks record i as a custom program and sets its olyid to 5.
  static void custom(int i) {
    filesdb[i].custom = 1;
    filesdb[i].olyid = 5;
  }
  // Loads filesdb4 back and gives record i's local name from the disk.
  static std::string saved(int i) {
    std::vector<FileRec> keep(filesdb, filesdb + nfiles);
    loadfilesdb();
    std::string lcl = i < nfiles ? filesdb[i].lclname : "<none>";
    std::copy(keep.begin(), keep.end(), filesdb);
    nfiles = (int)keep.size();
    return lcl;
  }
};
} // namespace

// Switching the output to 48 kHz WAV renames finished and queued records, but not an MP4 capture,
// a fetched MP3 or a record still converting; the queue view, the timed list and rename patterns
// that carry an extension follow the change.
TEST_F(Effects, NewOutputTypeOrExtensionRenamesEveryLocalName) {
  int cap = rec("ABCD_EFG5_01-02-24_01-01.MP2", "EFG0102.mp2", ST_OK);
  int mp4 = rec("ABCD_VID5_01-02-24_01-01.MP4", "VID0102.mp4", ST_OK);
  int ftp = rec("show.mp3", "show.mp3", ST_OK, 'F');
  int busy = rec("BUSY_PGM5_01-02-24_01-01.MP2", "BUSY.mp2", ST_CONVERTING);
  int queued = rec("QUED_PGM5_01-02-24_01-01.MP2", "QUED.mp2", ST_NEW);
  queuestarted = true;
  ASSERT_EQ(add2queue(queued), 0);
  // A timed transfer for tomorrow morning.
  setrename("TIME_PGM5", "T%m%d");
  settimes("TIME_PGM5", "05:00");
  // At midnight on 03-14, a record dated 03-15 with a 05:00 time is still ahead, so decide puts it
  // on the timed list as T0315 (%m gives 03, %d gives 15).
  clk::set_now(localtime_of(2024, 3, 14, 0));
  int timed = rec("TIME_PGM5_03-15-24_01-01.MP2", "", ST_NEW);
  decide(timed);
  ASSERT_EQ(getstat(&filesdb[timed]), (uint32_t)ST_TIMED);
  ASSERT_NE(timedlist()[0].find("T0315.mp2"), std::string::npos);
  // Renames: patterns typed with an extension follow; a program whose
  // receiver name is an MP3 or WAV keeps its own.
  setrename("OLDS_PGM1", "OLD%m%d.mp2");
  // The key names a WAV, so this pattern keeps .wav whatever the output type.
  setrename("PROMO.WAV", "promo%m.wav");
  // A dot inside the pattern with no known extension after it leaves the pattern as typed after
  // the save.
  setrename("DOTS_PGM1", "A.B%m%d");

  SysInfoForm f = sysinfo_form();
  f.outtype = OUT_WAV48K;
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_STREQ(filesdb[cap].lclname, "EFG0102.wav");
  EXPECT_STREQ(filesdb[queued].lclname, "QUED.wav");
  EXPECT_STREQ(filesdb[mp4].lclname, "VID0102.mp4"); // the capture stays MP4
  EXPECT_STREQ(filesdb[ftp].lclname, "show.mp3");    // and so does the fetched MP3
  EXPECT_STREQ(filesdb[busy].lclname, "BUSY.mp2");   // converted by the old settings
  EXPECT_NE(queue_view().lines[0].find(" QUED.wav"), std::string::npos);
  EXPECT_NE(timedlist()[0].find("T0315.wav"), std::string::npos);
  // Reading back from disk shows the new local name was written, not only changed in memory.
  EXPECT_EQ(saved(cap), "EFG0102.wav");
  EXPECT_STREQ(g_renames[size_t(findrename("OLDS_PGM1"))].pat, "OLD%m%d.wav");
  EXPECT_STREQ(g_renames[size_t(findrename("PROMO.WAV"))].pat, "promo%m.wav");
  EXPECT_STREQ(g_renames[size_t(findrename("DOTS_PGM1"))].pat, "A.B%m%d");
  EXPECT_STREQ(g_renames[size_t(findrename("TIME_PGM5"))].pat, "T%m%d");
  // Clearing the table and loading the settings again shows the changed pattern was saved.
  g_renames.clear();
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_STREQ(g_renames[size_t(findrename("OLDS_PGM1"))].pat, "OLD%m%d.wav");

  // A special extension, typed without its '.'.
  f = sysinfo_form();
  // Unlike the output type, the special extension reaches the fetched MP3 as well.
  copytext(f.specext, sizeof f.specext, "mpg");
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_STREQ(filesdb[cap].lclname, "EFG0102.mpg");
  EXPECT_STREQ(filesdb[ftp].lclname, "show.mpg");
  EXPECT_STREQ(g_renames[size_t(findrename("OLDS_PGM1"))].pat, "OLD%m%d.mpg");
  EXPECT_NE(timedlist()[0].find("T0315.mpg"), std::string::npos);
}

// With the flag set, custom records, including a queued temporary copy, switch to .mp2; a record
// that is not custom keeps .wav; clearing the flag brings back .wav.
TEST_F(Effects, EarlyCustomProgramsAsMp2ReextendOnlyCustomPrograms) {
  int cust = rec("CUST_PGM5_01-02-24_01-01.MP2", "CUST.wav", ST_OK);
  custom(cust);
  int plain = rec("PLAI_PGM5_01-02-24_01-01.MP2", "PLAIN.wav", ST_OK);
  queuestarted = true;
  // The copy carries the custom marks of cust but gets its own local name.
  int copy = newtemprec(filesdb[cust]);
  copytext(filerec(copy)->lclname, sizeof filerec(copy)->lclname, "ALT.wav");
  ASSERT_EQ(add2queue(copy), 0);

  SysInfoForm f = sysinfo_form();
  f.flags |= FL_ALLCUSTMP2;
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_STREQ(filesdb[cust].lclname, "CUST.mp2");
  EXPECT_STREQ(filerec(copy)->lclname, "ALT.mp2");
  EXPECT_STREQ(filesdb[plain].lclname, "PLAIN.wav"); // not a custom program: untouched
  EXPECT_NE(queue_view().lines[0].find(" ALT.mp2"), std::string::npos);
  EXPECT_EQ(saved(cust), "CUST.mp2");

  f.flags &= ~FL_ALLCUSTMP2;
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_STREQ(filesdb[cust].lclname, "CUST.wav");

  // With a special extension every name already has it.
  copytext(g_set.specext, sizeof g_set.specext, ".mpg");
  // g_set.specext is set before the form is read, so the form carries ".mpg" and the flag leaves
  // CUST.wav as it is.
  f = sysinfo_form();
  f.flags |= FL_ALLCUSTMP2;
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_STREQ(filesdb[cust].lclname, "CUST.wav");
  freetemprec(copy);
}

TEST_F(Effects, XdsSwitchedOffDropsXdsRecords) {
  g_set.flags = FL_XDS;
  copytext(g_set.xdsip, sizeof g_set.xdsip, "10.0.0.2");
  int gone = rec("ABC_02-2024-05-27-10-00.mp2", "ABC.wav", ST_OK, 'X');
  int timed = rec("ABC_03-2024-05-27-11-00.mp2", "ABC3.wav", ST_TIMED, 'X');
  // The timer id is the record's index, so the test can check that dropping the record disarms its
  // 60 s timer.
  ASSERT_EQ(evl_settimer(timed, 60000), 0);
  int queued = rec("ABC_04-2024-05-27-12-00.mp2", "ABC4.wav", ST_QUEUED, 'X');
  int busy = rec("ABC_05-2024-05-27-13-00.mp2", "ABC5.wav", ST_CONVERTING, 'X');
  int capture = rec("ABCD_EFG5_01-02-24_01-01.MP2", "EFG.wav", ST_OK);

  SysInfoForm f = sysinfo_form();
  f.flags |= FL_SHOWSN; // switching on or keeping xds drops nothing
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_EQ(getstat(&filesdb[gone]), (uint32_t)ST_OK);

  // Only switching XDS off drops anything: finished and timed XDS records are emptied, while
  // queued and converting XDS records and a non-XDS capture stay.
  f.flags &= ~FL_XDS;
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  for (int i : {gone, timed}) {
    EXPECT_EQ(getstat(&filesdb[i]), (uint32_t)ST_EMPTY) << i;
    EXPECT_STREQ(filesdb[i].name, "") << i;
  }
  EXPECT_FALSE(evl_timer_armed(timed));
  for (int i : {queued, busy, capture})
    EXPECT_NE(getstat(&filesdb[i]), (uint32_t)ST_EMPTY) << i;
  // The emptied record reaches the files database on disk too.
  EXPECT_EQ(saved(gone), "");
  EXPECT_EQ(saved(capture), "EFG.wav");
}

TEST_F(Effects, PrintAndPauseQueue) {
  int a = addrec("AAAA_PGM5_01-02-24_01-01.MP2", ST_NEW, 1000);
  int b = addrec("BBBB_PGM5_01-02-24_01-01.MP2", ST_NEW, 3 * 1024 * 1024);
  queuestarted = true;
  add2queue(a);
  add2queue(b);
  // The two sizes total 3 MiB plus 1000 bytes, shown as 3073 kb.
  EXPECT_EQ(queueinfo(), "Queue info: running=0 pause=0 max=4096 handling \r\n"
                         "   2 queuein          2 files2copy\r\n"
                         "   0 queueout      3073 kb2copy\r\n"
                         "   0 AAAA_PGM5_01-02-24_01-01.MP2\r\n"
                         "   1 BBBB_PGM5_01-02-24_01-01.MP2\r\n");
  EXPECT_STREQ(queuelabel(), "Queue is running");
  // Each call toggles pausequeue and returns the label for the new state.
  EXPECT_STREQ(debug_pausequeue(), "Queue is paused");
  EXPECT_TRUE(pausequeue);
  EXPECT_NE(queueinfo().find(" pause=1 "), std::string::npos);
  EXPECT_STREQ(debug_pausequeue(), "Queue is running");
  EXPECT_FALSE(pausequeue);
}

TEST_F(Effects, TimersAndWorkerEventsReachTheirHandlers) {
  // With frozen ticks only advance_ms moves time, so the 30 s requeue timer fires on exactly one
  // turn of the loop.
  clk::set_tick_frozen(true);
  int r = addrec("REDO_PGM5_01-02-24_01-01.MP2", ST_REQUEUE);
  queuestarted = true;
  ASSERT_EQ(evl_settimer(REQUEUE_TIMER, 30000), 0);
  clk::advance_ms(30000);
  evl_run_once(0);
  EXPECT_FALSE(evl_timer_armed(REQUEUE_TIMER)); // one-shot
  EXPECT_EQ(queue_view().refs, std::vector<int>{r});
  EXPECT_EQ(getstat(&filesdb[r]), (uint32_t)ST_QUEUED);
  EXPECT_TRUE(contains(console_text(), "REDO TIMER..................\r\n"));

  // The queue thread's end is handled on the main thread, which joins it;
  // so is a finished mp2 check (a name no receiver serves fails at once).
  pausequeue = true;
  // The queue thread starts paused with a handler that returns 0, then is told to stop by clearing
  // queuerunning and waking it.
  startqueue([](int) { return 0; });
  queuerunning = false;
  wakequeue();
  mp2queue("elsewhere.mp3", true);
  // Turns the loop up to 100 times at 100 ms each, until the stop is logged and no mp2 check is
  // pending.
  for (int i = 0; i < 100 && (!logged("QUEUE STOPPED") || mp2pending()); i++)
    evl_run_once(100);
  EXPECT_TRUE(logged("QUEUE STOPPED"));
  EXPECT_EQ(mp2pending(), 0);
  EXPECT_TRUE(contains(console_text(), "mp2check complete\r\n"));
}
