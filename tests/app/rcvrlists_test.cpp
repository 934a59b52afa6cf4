// The receiver's lists as commands against the stand-in receiver: the
// playlist read, edited and saved; the name-change window, which a refresh
// opens when it finds a program code change, whose "Tomorrow" and "Much
// later" arm the timer that checks again, whose "Yes" makes the changes with
// the window's lines coming as they are made, and whose "Close" ends it.
#include "app/commands.h"
#include "app/namechgwin.h"
#include "appsim.h"
#include "schedule/namechg.h"

#include <algorithm>

namespace {
const int64_t kT = 1765540800; // 2025-12-12 12:00

std::vector<std::string> g_events;
void hook(const char *what, const std::string &line) {
  g_events.push_back(std::string(what) + ":" + line);
}

int state() {
  std::string title, text;
  return namechgwin(&title, &text);
}
std::string wintext() {
  std::string title, text;
  namechgwin(&title, &text);
  return text;
}
std::string run(const char *line, int want = CMD_OK) {
  std::string out;
  EXPECT_EQ(runcommand(line, out, false), want) << line << ": " << out;
  return out;
}

class RcvrListsTest : public AppSim {
protected:
  void SetUp() override {
    AppSim::SetUp();
    evl_set_timerproc([](int id) {
      if (!mainwin_timer(id) && !namechg_timer(id) && id < MAXFILES) timerfired(id);
    });
    evl_set_msgproc([](unsigned m, long w, long l) -> long {
      if (!mainwin_msg(m, w, l)) namechg_msg(m, w);
      return 0;
    });
    g_events.clear();
    namechgwin_hook = hook;
    g_nc = NameChgState();
  }
  void TearDown() override {
    namechg_stop();
    namechgwin_hook = nullptr;
    AppSim::TearDown();
  }
};

TEST_F(RcvrListsTest, RefreshOpensTheWindowAndItsAnswersAreKept) {
  allcaps();
  clk::set_tick_frozen(true);
  for (int i = 0; i < 8; i++) {
    char name[40];
    snprintf(name, sizeof name, "PGM%d_SHW5_12-10-25_01-01.MP2", i);
    rcvrsim_addfile(sim, name, "x", 1, kT);
  }
  std::string pl = "[SOURCES]\r\n1,\"WKLY_PGM3_##-##-##_01-01.MP2\",F0,B0,A1,D1,R0\r\n\r\n";
  addfile("PLAYLIST.TXT", pl, kT);
  addfile("NAMECHANGE.TXT", "chg 3\r\noldid WKLY_PGM3\r\nnewid WKLY_MAG3\r\n", kT);

  startrefresh();
  ASSERT_TRUE(pump([] { return state() == NCW_ASKING; })) << console_text();
  // (The line's quotes as the receiver's support staff know it.)
  EXPECT_TRUE(incon("pending=0 olddate=' newdate='1765540800'\r\nnamechgbits=0x00000000\r\n"));
  EXPECT_NE(wintext().find("playlist contains WKLY_PGM3 - will be changed\r\n"), std::string::npos);
  EXPECT_EQ(g_events.back(), "open:");
  // While it waits for its answer, a refresh does not check again.
  ASSERT_TRUE(pump([] { return !g_win.refreshing; }));
  console_clear();
  startrefresh();
  ASSERT_TRUE(pump([] { return !g_win.refreshing && incon("files on rcvr"); }));
  EXPECT_FALSE(incon("namechange.txt"));

  // Tomorrow: the timer checks again a day later, and the window is back;
  // Much later: five days later.
  struct {
    const char *answer;
    unsigned ms;
  } later[] = {{"Name changes Tomorrow", NAMECHG_DAY_MS},
               {"Name changes Much later", NAMECHG_LATER_MS}};
  for (const auto &l : later) {
    console_clear();
    run(l.answer);
    ASSERT_TRUE(pump([] { return state() == NCW_CLOSED; }));
    ASSERT_TRUE(evl_timer_armed(NAMECHG_TIMER));
    clk::advance_ms(l.ms - 1000);
    for (int i = 0; i < 20; i++)
      evl_run_once(0);
    EXPECT_EQ(state(), NCW_CLOSED) << l.answer;
    clk::advance_ms(1000);
    ASSERT_TRUE(pump([] { return state() == NCW_ASKING; })) << l.answer;
    EXPECT_TRUE(incon("namechange timer expired\r\n"));
  }

  // A check while it asks gives the report again; Yes makes the changes.
  EXPECT_NE(run("Recheck name changes").find("1 changes pending"), std::string::npos);
  EXPECT_EQ(state(), NCW_ASKING);
  run("Name changes Close", CMD_UNKNOWN); // not offered while asking
  g_events.clear();
  run("Name changes Yes");
  ASSERT_TRUE(pump([] { return state() == NCW_DONE; }));
  std::string text = wintext();
  EXPECT_EQ(text.compare(0, 53, "Making changes...\r\nchange 3: WKLY_PGM3 to WKLY_MAG3\r\n"), 0)
      << text;
  EXPECT_NE(text.find("namechg 1 WKLY_PGM3 to WKLY_MAG3 in playlist\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 19), "Changes completed\r\n");
  // The lines reached the window as they came.
  EXPECT_NE(
      std::find(g_events.begin(), g_events.end(), "line:change 3: WKLY_PGM3 to WKLY_MAG3\r\n"),
      g_events.end());
  EXPECT_EQ(slurp(store + "/PLAYLIST_PREV.TXT"), pl);
  EXPECT_EQ(g_set.namechgbits, 8u);
  run("Name changes Close");
  ASSERT_TRUE(pump([] { return state() == NCW_CLOSED; }));
  // The date the change came with is processed now.
  EXPECT_FALSE(g_ncw.pending);
  EXPECT_STREQ(g_set.namechgdate, "1765540800");
  EXPECT_NE(slurp(data.path("namechglog.txt")).find("bits 0x00000008\r\n"), std::string::npos);
  EXPECT_NE(run("Recheck name changes").find("no pgm name changes found"), std::string::npos);
}

TEST_F(RcvrListsTest, PlaylistCommandsEditAndSaveTheRows) {
  std::string pl =
      "[SOURCES]\r\n1,\"WKLY_PGM3_##-##-##_01-01.MP2\",F0,B0,A2,D1,R0\r\n\r\n"
      "[PROGRAMS]\r\n1,S1\r\n\r\n[SCHEDULES]\r\n1,13:00:00 Every Wednesday,P1,T1\r\n\r\n";
  addfile("PLAYLIST.TXT", pl);
  std::string out = run("Playlist editor");
  EXPECT_NE(out.find("1 ---w--- 13:00:00 WKLY_PGM3_##-##-##_01-01.MP2"), std::string::npos) << out;
  EXPECT_NE(out.find("A2, 1 rows\n"), std::string::npos);
  out = run("Playlist row 2 -m-w--- 06:00:00 NITE_TLK3_##-##-##_01-01.MP2 3 Port2-ST 2-end");
  EXPECT_NE(out.find("A2, 2 rows\n"), std::string::npos) << out;
  run("Playlist row 4 x", CMD_UNKNOWN); // past one after the last
  run("Playlist row 2 -m-w---", CMD_UNKNOWN);
  std::string file = data.path("pl.txt");
  run(("Playlist save " + file).c_str());
  std::string t = slurp(file);
  EXPECT_NE(t.find("\r\n2,\"NITE_TLK3_##-##-##_01-01.MP2\",F0,B0,A2,D3,R0,P2-0\r\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\r\n2,06:00:00 Every Monday,P2,T2\r\n3,06:00:00 Every Wednesday,P2,T2\r\n"),
            std::string::npos);
  run("Playlist row 1");
  EXPECT_NE(run("Playlist save rcvr").find("playlist uploaded"), std::string::npos);
  t = slurp(store + "/PLAYLIST.TXT");
  EXPECT_EQ(t.find("WKLY_PGM3"), std::string::npos);
  EXPECT_NE(t.find("1,06:00:00 Every Monday,P1,T2\r\n"), std::string::npos) << t;
}

} // namespace
