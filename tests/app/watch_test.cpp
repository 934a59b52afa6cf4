// The watch stream against the stand-in receiver, in process, and its
// restart by the scheduler on the fake clock.
#include "app/settingsfx.h"
#include "app/watch.h"
#include "appsim.h"
#include "core/bytes.h"
#include "core/sysinfo.h"

#include <atomic>

namespace {
class Watch : public AppSim {
protected:
  std::atomic<int> rc{1};
  std::thread th;
  void SetUp() override {
    AppSim::SetUp();
    // Only the stream's own work: the refresh it asks for is not run here.
    evl_set_msgproc([](unsigned, long, long) -> long { return 0; });
  }
  void TearDown() override {
    watchclose();
    if (th.joinable()) th.join();
    AppSim::TearDown();
  }
  void start() {
    th = std::thread([this] { rc = watchstream(); });
    ASSERT_TRUE(pump([this] { return rcvrsim_watchers(sim) == 1; }));
  }
};
} // namespace

TEST_F(Watch, EventsReachTheirOwners) {
  start();
  EXPECT_TRUE(incon("FW 4.31 firmware=' 4.31'\r\n"));
  EXPECT_EQ(g_caps.bindir.load(), 1);
  EXPECT_EQ(g_win.rcvrfw, "4.31");
  // A capture copied to the receiver is recorded at once.
  addfile("NITE_TLK3_12-12-26_01-02.MP2", std::string(480, 'x'));
  ASSERT_TRUE(pump([this] { return findrec("NITE_TLK3_12-12-26_01-02.MP2") >= 0; }));
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    EXPECT_EQ(filesdb[findrec("NITE_TLK3_12-12-26_01-02.MP2")].runtime, 20);
  }
  // Two events in one block of text; another playlist empties the capture
  // list, PLAYLIST9.TXT does not.
  rcvrsim_event(sim, "FWATCH-NEW PLAYLIST3.TXT,10,12/12/2026 21:00:00\r\n\r\nMODE 2");
  ASSERT_TRUE(pump([] { return g_win.mode == 2; }));
  EXPECT_EQ(count(console_text(), "freecaptures()"), 1u);
  rcvrsim_event(sim, "FWATCH-NEW PLAYLIST9.TXT,10,12/12/2026 21:00:00");
  rcvrsim_event(sim, "TIME 12/12/2026 21:30:05");
  ASSERT_TRUE(pump([] {
    std::lock_guard<std::mutex> lk(g_win.showlock);
    return g_win.timeping == "21:30:05";
  }));
  EXPECT_EQ(count(console_text(), "freecaptures()"), 1u);
  // Garbage and half an event, then the receiver goes away: the stream
  // ends with -2 and nothing of the half event is taken.
  rcvrsim_sendraw(sim, std::string("\x01\xfe\xff\x7f garbage \x02\x03\x04", 16));
  rcvrsim_sendraw(sim, "FWATCH-NEW HALF_EVNT_12-12-26_01-01.MP2,1,12/12/2026 21:00:00");
  stopsim();
  th.join();
  EXPECT_EQ(rc.load(), -2);
  EXPECT_TRUE(incon("watch socket closed"));
  EXPECT_LT(findrec("HALF_EVNT_12-12-26_01-01.MP2"), 0);
}

TEST_F(Watch, ANewOverlayIsCopiedOnAThreadOfItsOwnWhileTheStreamGoesOn) {
  const char oly[] = "NITE_TLK3_O1_TAG.MP2";
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    static const char p9[] = "sources=1\r\n[SOURCES]\r\n9004,\"NITE_TLK3_O1_TAG.MP2\"\r\n";
    ASSERT_EQ(parseplaylist9(p9, sizeof p9 - 1), 1);
  }
  RcvrsimFaults f;
  f.stallfile = oly;
  rcvrsim_setfaults(sim, f);
  start();
  addfile(oly, std::string(480, 'o'));
  ASSERT_TRUE(pump([] { return incon("Copying oly file from rcvr"); })) << console_text();
  // The copy waits on the receiver; the stream goes on.
  addfile("NITE_TLK3_12-12-26_01-02.MP2", std::string(480, 'x'));
  EXPECT_TRUE(pump([this] { return findrec("NITE_TLK3_12-12-26_01-02.MP2") >= 0; }));
  ASSERT_TRUE(pump([this] { return rcvrsim_held(sim) == 1; }));
  rcvrsim_release(sim);
  watchjointasks();
  EXPECT_TRUE(incon("ERR converting oly 9004")) << console_text(); // the bytes are no MP2
}

TEST_F(Watch, NoVersionStillStreamsWithoutCapabilities) {
  rcvrsim_setvalue(sim, "ver", "garbage");
  start();
  EXPECT_TRUE(incon("ERROR GETTING RECEIVER FW VERSION\r\n"));
  EXPECT_TRUE(incon("is200=0 fullsvi=0 svrstats=0 bindir=0 extdir=0 custdir=0 tmaps=0"));
  addfile("NITE_TLK3_12-12-26_01-02.MP2", "x");
  EXPECT_TRUE(pump([this] { return findrec("NITE_TLK3_12-12-26_01-02.MP2") >= 0; }));
}

TEST_F(AppSim, WatchRestartsThreeMinutesAfterTheStreamEnds) {
  clk::set_tick_frozen(true);
  for (int i = 0; i < 8; i++) {
    char name[40];
    snprintf(name, sizeof name, "PGM%d_SHW5_12-31-26_01-01.MP2", i);
    addfile(name, "x");
  }
  mainwin_start([](int) { return 0; });
  ASSERT_TRUE(pump([] { return !g_refresh.lastwhen.empty(); })) << console_text();
  int port = rcvrsim_port(sim);
  stopsim();
  ASSERT_TRUE(pump([] { return !g_win.watching; }));
  EXPECT_TRUE(evl_timer_armed(WATCH_TIMER));
  cfg.port = port; // back on its port; the settings already point there
  sim = rcvrsim_start(cfg);
  ASSERT_NE(sim, nullptr);
  clk::advance_ms(WATCHRESTART_MS - 1000);
  evl_run_once(0);
  EXPECT_FALSE(g_win.watching);
  clk::advance_ms(1000);
  evl_run_once(0);
  EXPECT_TRUE(g_win.watching);
  // The new stream asks for a refresh, which runs.
  ASSERT_TRUE(pump([] { return count(console_text(), "files on rcvr") == 2; }));
  EXPECT_EQ(count(console_text(), "---------------------watch connected"), 2u);
}

// A new serial number from System Information closes the watch stream and
// starts a new one at once (which the stand-in, serving the old number,
// refuses); a new web port arms the status poll.
TEST_F(AppSim, NewSerialNumberRestartsTheWatchAtOnce) {
  mainwin_start([](int) { return 0; });
  ASSERT_TRUE(pump([] { return count(console_text(), "watch all started") == 1; }))
      << console_text();
  ASSERT_EQ(count(console_text(), "FAILED for watch"), 0u);
  settingsfx_init();
  SysInfoForm f = sysinfo_form();
  copytext(f.sn, sizeof f.sn, "2001235");
  f.webport = 8080;
  evl_killtimer(STATUSPOLL_TIMER);
  ASSERT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_TRUE(evl_timer_armed(STATUSPOLL_TIMER));
  ASSERT_TRUE(pump([] { return count(console_text(), "FAILED for watch") == 1; }))
      << console_text();
  // That stream's end is handled as any other: it is retried later.
  ASSERT_TRUE(pump([] { return evl_timer_armed(WATCH_TIMER); }));
  newsn_hook = nullptr;
  webport_hook = nullptr;
}
