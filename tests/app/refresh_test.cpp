// The refresh against the stand-in receiver, in process.
#include "app/commands.h"
#include "app/mainwin.h"
#include "app/watch.h"
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"
#include "notify/indicators.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace {
const int64_t kT = 1797110400; // a whole minute of the receiver's clock

// Captures enough for a listing that is not refused as short.
void fillreceiver(Rcvrsim *sim) {
  for (int i = 0; i < 8; i++) {
    char name[40];
    snprintf(name, sizeof name, "PGM%d_SHW5_12-10-26_01-01.MP2", i);
    rcvrsim_addfile(sim, name, "x", 1, kT);
  }
}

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
  addfile("FAIL_PGM5_12-10-26_01-01.MP2", "x", kT);
  addfile("WAIT_PGM5_12-10-26_01-02.MP2", "x", kT);
  addfile("ABCD_EFG5_12-10-26_01-01.MP2", "x", kT);
  addfile("NOTM_PGM5_12-10-26_01-01.MP2", "x", 946728000); // a listing's "no time"
  addfile("SPCL_PGM5_12-10-26_01-01.MP2", "x", kT);
  int same = oldrec("SAME_PGM5_12-10-26_01-01.MP2", ST_OK, kT + 30);
  int moved = oldrec("MOVD_PGM5_12-10-26_01-01.MP2", ST_OK, kT - 60);
  // Sent again after a failure, or while waiting for its sister part.
  int failed = oldrec("FAIL_PGM5_12-10-26_01-01.MP2", ST_ERROR, kT - 60);
  int waits = oldrec("WAIT_PGM5_12-10-26_01-02.MP2", ST_PARTOK, kT - 60);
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
  EXPECT_EQ(getstat(&filesdb[failed]), (uint32_t)ST_MISC);
  EXPECT_EQ(getstat(&filesdb[waits]), (uint32_t)ST_MISC);
  // (A wiped slot is taken by the next new record: look them up by name.)
  EXPECT_LT(findrec("ABCD_EFG5_12-10-26_01-01.MP"), 0);
  EXPECT_TRUE(incon("del ABCD_EFG5_12-10-26_01-01.MP status ok from"));
  EXPECT_LT(findrec("TIMD_PGM5_12-20-26_01-01.MP2"), 0);
  EXPECT_TRUE(timedlist().empty());
  EXPECT_FALSE(evl_timer_armed(timed));
  EXPECT_LT(findrec("NOTM_PGM5_12-10-26_01-01.MP2"), 0);
  EXPECT_LT(findrec("SPCL_PGM5_12-10-26_01-01.MP2"), 0);
  EXPECT_TRUE(incon("6 files on rcvr\r\n")); // the no-time and SPCL_ lines are not counted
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
    int rc = REFRESH_NOLIST;
    const char *lan =
        "UI reached the receiver but its file listing failed"; // the popup says what failed
  } cases[] = {
      {"unreachable", [&] { stopsim(); }, "ERR  111 connecting to receiver. unable to refresh",
       REFRESH_NOCONNECT, "UI cannot connect with receiver"},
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
    int rc = refresh();
    EXPECT_EQ(rc, c.rc);
    mainwin_msg(EV_REFRESHDONE, rc, 0);
    Indicator lan = getindicator(IND_LAN);
    EXPECT_EQ(lan.state, IND_RED);
    EXPECT_EQ(lan.popup.rfind(c.lan, 0), 0u) << lan.popup;
    EXPECT_NE(statustext().find(std::string(" FAILED (") + refreshfailure(rc) + ")"),
              std::string::npos);
    EXPECT_TRUE(incon(c.says) || logged(c.says)) << console_text();
    EXPECT_EQ(getstat(&filesdb[kept]), (uint32_t)ST_OK);
    EXPECT_EQ(findrec("ONLY_PGM5_12-10-26_01-01.MP2"), -1);
  }
}

// A network mode: a firmware that lacks the full statistics tells its mode
// (fallback above all) only on the statistics page, and that mode is shown.
TEST_F(AppSim, NetworkModeFromTheStatisticsPageBecomesTheReceiverMode) {
  fillreceiver(sim);
  rcvrsim_setvalue(sim, "mode", "2");
  g_set.webport = rcvrsim_webport(sim);
  struct {
    bool fullsvi;
    const char *section, *svimode;
    int mode;
  } cases[] = {
      {false, "SVI STATISTICS FALLBACK", "Full", 4},
      {false, "SVI STATISTICS  NORMAL", "Minimal", 3},
      {true, "SVI STATISTICS FALLBACK", "Minimal", 2}, // the command reply says it all
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.section + std::string(" ") + c.svimode);
    allcaps();
    g_caps.fullsvi = c.fullsvi;
    g_win.mode = -1;
    activity_clear();
    std::string page =
        std::string("RECEIVER STATUS\r\n") + c.section +
        "\r\nConnected:                  Yes\r\nSVI Mode:                 " + c.svimode + "\r\n";
    rcvrsim_setvalue(sim, "stats", page.c_str());
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(g_win.mode.load(), c.mode);
    char line[64];
    snprintf(line, sizeof line, "NEW MODE %d(%s) was -1(unknown)", c.mode, modename(c.mode));
    EXPECT_TRUE(logged(line)) << line;
  }
}

// A refresh hung on a receiver that never answers: before 10001 ms it is
// left alone (a new one refused); then the watchdog frees it and the refresh
// it starts in its place runs at once, not ten minutes later.
TEST_F(AppSim, WatchdogFreesAHungRefreshAndStartsTheNext) {
  allcaps();
  fillreceiver(sim);
  RcvrsimFaults f;
  f.stall = true;
  setfaults(f);
  g_refresh.first = false; // straight to the listing on the refresh connection
  startrefresh();
  ASSERT_TRUE(pump([] {
    std::lock_guard<std::mutex> lk(g_refresh.soclock);
    return g_refresh.soc >= 0;
  }));
  g_win.refreshstart = clk::tick_ms() - 5000;
  mainwin_timer(REFRESH_TIMER);
  EXPECT_TRUE(incon("refresh requested but is still running"));
  EXPECT_TRUE(g_win.refreshing);

  setfaults(RcvrsimFaults());
  console_clear();
  g_win.refreshstart = clk::tick_ms() - WATCHDOG_MS;
  mainwin_timer(REFRESH_TIMER);
  EXPECT_TRUE(incon("ticks - refresh hung?\r\n"));
  // The hung one ends with its socket shut; the next one lists.
  ASSERT_TRUE(pump([] {
    return g_refresh.lastresult == 0 && !g_win.refreshing && incon("ERROR LISTING RECEIVER");
  })) << console_text();
  EXPECT_TRUE(incon("8 files on rcvr\r\n"));
  EXPECT_FALSE(incon("refresh requested but is still running"));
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
  EXPECT_TRUE(logged("ftpsetdays()..."));
  EXPECT_TRUE(logged("refreshhits()..."));
  closelog();
}

// The second segment of a chain shares the chain's rename key: recorded as a
// capture and decided, it would be delivered alone under the chain's local
// name over the whole chain. It comes after the chain was delivered; neither
// the refresh of a new watch stream nor a Refresh hands it to the transfer.
TEST_F(AppSim, ChainSegmentNeverDeliveredAlone) {
  allcaps();
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 13, 12, 0));
  clk::set_tick_frozen(true);
  setrename("CHNS_NEWS", "NEWS%m%d");
  settimes("CHNS_NEWS", "00:00");
  const char *news = "CHNS_NEWS_12-13-26_01-01.MP2", *seg = "CHNS_NEWS_12-13-26_02.MP2";
  addfile(news, "x", kT);
  fillreceiver(sim);
  int master = oldrec(news, ST_OK, kT); // delivered, with its segment
  filesdb[master].chainid = 9201;
  static std::mutex lock;
  static std::vector<std::string> handed;
  handed.clear();
  mainwin_start([](int ref) {
    std::lock_guard<std::mutex> lk(lock);
    handed.push_back(filerec(ref)->name);
    return 0;
  });
  auto idle = [] { return queue_outstanding() == 0 && queue_view().current.empty(); };
  ASSERT_TRUE(pump([] { return !g_refresh.lastwhen.empty() && queuerunning; })) << console_text();
  addfile(seg, "x", kT); // on the receiver after the delivery
  ASSERT_TRUE(pump([] { return incon("fwatch new seg CHNS_NEWS_12-13-26_02.MP2"); }));

  watchclose();
  ASSERT_TRUE(pump([] { return evl_timer_armed(WATCH_TIMER); }));
  clk::advance_ms(WATCHRESTART_MS);
  ASSERT_TRUE(pump([] { return count(console_text(), "files on rcvr") == 2; })) << console_text();
  ASSERT_TRUE(pump(idle));
  int s = findrec(seg);
  ASSERT_GE(s, 0);
  EXPECT_EQ(getstat(&filesdb[s]), (uint32_t)ST_IGNORE);
  EXPECT_TRUE(incon("CHNS_NEWS_12-13-26_02.MP2 chain seg, not transferred alone\r\n"));
  startrefresh();
  ASSERT_TRUE(pump([] { return count(console_text(), "files on rcvr") == 3; })) << console_text();
  ASSERT_TRUE(pump(idle));
  std::lock_guard<std::mutex> lk(lock);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), seg), 0) << console_text();
  EXPECT_EQ(getstat(&filesdb[master]), (uint32_t)ST_OK);
}
