// The player and Tmap window against the stand-in receiver: the Tmaps read
// by either request, edited, saved by the web command form or UDP, and the
// player's commands, as the receiver received them.
#include "app/commands.h"
#include "app/player.h"
#include "appsim.h"
#include "core/conf.h"
#include "platform/dialogs.h"
#include "receiver/webport.h"

#include <sys/stat.h>

namespace {
int g_questions = 0;
int g_answer = DLG_YES;
int countyesno(const char *, const char *, int) {
  g_questions++;
  return g_answer;
}
const DialogImpl kCounting = {dlg_headless()->message, countyesno, dlg_headless()->input,
                              dlg_headless()->folder};

std::vector<int> values(const uint8_t *m, int n = NTMAPS) {
  return std::vector<int>(m, m + n);
}
} // namespace

class Player : public AppSim {
protected:
  void SetUp() override {
    AppSim::SetUp();
    g_set.webport = rcvrsim_webport(sim);
    g_set.flags = FL_TMAPEDIT;
    confset("udp_target", "127.0.0.1");
    confset("udp_port", std::to_string(rcvrsim_udpport(sim)).c_str());
    g_questions = 0;
    g_answer = DLG_YES;
    dlg_set_impl(&kCounting);
  }
  void TearDown() override {
    playerclose();
    g_player = PlayerWin();
    dlg_set_impl(nullptr);
    conf_defaults();
    g_set.webport = 0;
    AppSim::TearDown();
  }
  // The web-form and UDP commands the receiver has had, once count of them
  // have arrived (datagrams come on the stand-in's own thread).
  std::vector<std::string> player(size_t count) {
    std::vector<std::string> got;
    pump([&] {
      got.clear();
      for (const std::string &c : rcvrsim_commands(sim))
        if (c.compare(0, 5, "POST ") == 0 || c.compare(0, 4, "UDP ") == 0) got.push_back(c);
      return got.size() >= count;
    });
    return got;
  }
  void tmaps(const char *reply, const char *maps = nullptr) {
    rcvrsim_setvalue(sim, "tmaps", reply);
    if (maps) rcvrsim_setvalue(sim, "maps", maps);
    ASSERT_EQ(playeropen(), 0);
  }
};

TEST(PlayerParse, TmapsAndMapsReplies) {
  struct Case {
    const char *reply;
    bool maps;
    int count, arm;
    std::vector<int> first; // the first values of the map
  } cases[] = {
      {"tmaps 0312453000 1", false, 10, 1, {0, 3, 1, 2, 4, 5, 3, 0, 0, 0}},
      // Characters that name no output are unavailable, not read past the table.
      {"tmaps 0Z9/6 0", false, 5, 0, {0, 6, 6, 6, 6}},
      // More than sixteen: the sixteen first; the arm state after the blank.
      {"tmaps 01234501234501234 2", false, 16, 2, {0, 1, 2, 3, 4, 5, 0, 1}},
      {"tmaps ", false, 0, 0, {}},
      {"\"Stereo 2 (T2)\",\"Mono 1 Left (T1L)\",Stereo 1 (T1),1", true, 3, 1, {3, 1, 0}},
      // An argument that names none of the outputs: unavailable.
      {"\"Stereo 3 (T3)\",\"Mono 2 Right (T2R)\",0", true, 2, 0, {6, 5}},
      {"\"a,b\",7", true, 1, 7, {6}},
  };
  for (const Case &c : cases) {
    uint8_t map[NTMAPS];
    memset(map, 9, sizeof map);
    int arm = -1;
    int n = c.maps ? parsemaps(c.reply, map, &arm) : parsetmaps(c.reply, map, &arm);
    EXPECT_EQ(n, c.count) << c.reply;
    EXPECT_EQ(arm, c.arm) << c.reply;
    EXPECT_EQ(values(map, int(c.first.size())), c.first) << c.reply;
  }
  // Twenty arguments: sixteen Tmaps, never more.
  std::string many;
  for (int i = 0; i < 19; i++)
    many += "Stereo 2 (T2),";
  uint8_t map[NTMAPS + 4];
  memset(map, 9, sizeof map);
  int arm;
  EXPECT_EQ(parsemaps((many + "1").c_str(), map, &arm), NTMAPS);
  EXPECT_EQ(map[NTMAPS], 9);
}

TEST_F(Player, TenDigitsGiveTenListsAndMapsIsTheFallback) {
  oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_OK);
  tmaps("tmaps 0312453000 1");
  EXPECT_EQ(g_player.count, 10);
  EXPECT_EQ(g_player.arm, 1);
  EXPECT_EQ(g_player.files, std::vector<std::string>{"MRNG_SHW5_12-12-26_01-01.MP2"});
  EXPECT_TRUE(incon("tmaps 0312453000 1\r\n"));
  EXPECT_TRUE(incon("1 files\r\n"));
  // TMAPA is the tenth list, TMAPB beyond the count is disabled.
  EXPECT_EQ(tmapchange(9, 2), 0);
  EXPECT_EQ(tmapchange(10, 2), -1);
  EXPECT_NE(playertext().find("TMAPB  unavailable  (disabled)"), std::string::npos);
  playerclose();

  // A receiver without the TMAPS request: its MAPS reply.
  tmaps("INVALID-REQUEST", "\"Mono 2 Left (T2L)\",\"Stereo 9 (T9)\",\"Stereo 1 (T1)\",0");
  EXPECT_TRUE(incon("4 TMAP args\r\n"));
  EXPECT_EQ(g_player.count, 3);
  EXPECT_EQ(values(g_player.cur, 4), (std::vector<int>{4, 6, 0, 6}));
}

TEST_F(Player, SavingAsksOnceAndSendsOnlyTheChangedTmaps) {
  tmaps("tmaps 0312453000000000 0");
  // Editing off: the lists and "Default values" are disabled.
  g_set.flags = 0;
  EXPECT_EQ(tmapchange(1, 0), -1);
  EXPECT_EQ(tmapdefault(), -1);
  g_set.flags = FL_TMAPEDIT;
  EXPECT_EQ(tmapsave(false), -1); // "Save Tmaps" starts disabled

  // Answered No: the values read come back and nothing is sent.
  g_answer = DLG_NO;
  ASSERT_EQ(tmapchange(1, 0), 0);
  EXPECT_TRUE(incon("tmap 2 changed to T1\r\n"));
  EXPECT_EQ(tmapsave(false), -1);
  EXPECT_EQ(g_questions, 1);
  EXPECT_EQ(values(g_player.cur), values(g_player.orig));
  EXPECT_FALSE(g_player.origon);
  EXPECT_FALSE(incon("saving tmaps..."));

  // Yes: asked once in the window, each save sends what changed since the last.
  g_answer = DLG_YES;
  ASSERT_EQ(tmapchange(1, 0), 0);
  ASSERT_EQ(tmapchange(15, 4), 0);
  EXPECT_EQ(tmapsave(false), 2);
  ASSERT_EQ(tmapchange(15, 5), 0);
  EXPECT_EQ(tmapsave(false), 1);
  EXPECT_EQ(g_questions, 2);
  EXPECT_EQ(player(3), (std::vector<std::string>{"UDP SYSTEMCOMMAND:1234567:TMAP2 T1",
                                                 "UDP SYSTEMCOMMAND:1234567:TMAPG T2L",
                                                 "UDP SYSTEMCOMMAND:1234567:TMAPG T2R"}));
  // A save with no change: "saving tmaps..." and "done", nothing sent.
  console_clear();
  tmaporiginal();
  ASSERT_EQ(tmapchange(1, 0), 0);
  ASSERT_EQ(tmapchange(15, 5), 0);
  EXPECT_EQ(tmapsave(false), 0);
  EXPECT_EQ(console_text(), "restore original values\r\ntmap 2 changed to T1\r\n"
                            "tmap 16 changed to T2R\r\nsaving tmaps...\r\ndone\r\n");

  // Default values, in HTML mode: each by the web command form.
  playerhtml(true);
  ASSERT_EQ(tmapdefault(), 0);
  EXPECT_EQ(tmapsave(false), 2); // TMAP2 and TMAPG back to their defaults
  EXPECT_EQ(g_questions, 2);
  auto got = player(5);
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
            (std::vector<std::string>{"POST CommandString=TMAP2+T2\r\n",
                                      "POST CommandString=TMAPG+T1\r\n"}));
}

TEST_F(Player, PlayAndStopAndTheHtmlModeKeptAtClose) {
  tmaps("tmaps 0312453 1");
  EXPECT_EQ(playerplay("MRNG_SHW5_12-12-26_01-01.MP2", "T1R"), 0);
  EXPECT_EQ(g_player.arm, 1);
  EXPECT_EQ(playerplay("MRNG_SHW5_12-12-26_01-01.MP2", "TMAP9"), -1); // beyond the count
  EXPECT_EQ(playerplay("MRNG_SHW5_12-12-26_01-01.MP2", "TMAP7"), 0);
  EXPECT_EQ(g_player.arm, 0); // playing on TMAP7 clears the arm box
  EXPECT_TRUE(incon("AUDPLAY MRNG_SHW5_12-12-26_01-01.MP2 ON TMAP7\r\n"));
  playerhtml(true);
  EXPECT_EQ(playerstop(), 0);
  EXPECT_EQ(playerplay("X.MP2", "T2"), 0);
  EXPECT_EQ(player(4),
            (std::vector<std::string>{
                "UDP SYSTEMCOMMAND:1234567:AUDPLAY MRNG_SHW5_12-12-26_01-01.MP2 ON T1R",
                "UDP SYSTEMCOMMAND:1234567:AUDPLAY MRNG_SHW5_12-12-26_01-01.MP2 ON TMAP7",
                "POST CommandString=AUDSTOP\r\n", "POST CommandString=AUDPLAY+X.MP2+ON+T2\r\n"}));

  // Close keeps the box in info.bin, and only the box: a flag changed
  // meanwhile stays as it was set.
  g_set.flags |= FL_NOEMAIL;
  g_set.winx = 10; // what a valid info.bin holds
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s", data.dir.c_str());
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  playerclose();
  EXPECT_EQ(g_set.flags, uint32_t(FL_TMAPEDIT | FL_NOEMAIL | FL_HTML4PLAYANY));
  settings_defaults();
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_set.flags & (FL_HTML4PLAYANY | FL_NOEMAIL), uint32_t(FL_HTML4PLAYANY | FL_NOEMAIL));
}

TEST_F(Player, CommandsDriveTheWindow) {
  rcvrsim_setvalue(sim, "tmaps", "tmaps 0312453 0");
  std::string out;
  EXPECT_EQ(runcommand("Tmaps save", out, true), CMD_OK);
  EXPECT_NE(out.find("not open"), std::string::npos) << out;
  ASSERT_EQ(runcommand("Play any file / Edit Tmaps", out, true), CMD_OK);
  EXPECT_NE(out.find("TMAP2  Stereo 2 T2\n"), std::string::npos) << out;
  EXPECT_EQ(runcommand("Tmap 2 Mono 1 Left T1L", out, true), CMD_OK);
  EXPECT_NE(out.find("TMAP2  Mono 1 Left T1L\n"), std::string::npos) << out;
  EXPECT_EQ(runcommand("Tmap H T1", out, true), CMD_UNKNOWN);
  // The console operator's command is the confirmation: no question.
  EXPECT_EQ(runcommand("Tmaps save", out, true), CMD_OK);
  EXPECT_NE(out.find("1 Tmaps sent"), std::string::npos) << out;
  EXPECT_EQ(g_questions, 0);
  EXPECT_EQ(runcommand("Play X.MP2 TMAP7", out, true), CMD_OK);
  EXPECT_EQ(runcommand("Stop playing", out, true), CMD_OK);
  EXPECT_EQ(player(3), (std::vector<std::string>{"UDP SYSTEMCOMMAND:1234567:TMAP2 T1L",
                                                 "UDP SYSTEMCOMMAND:1234567:AUDPLAY X.MP2 ON TMAP7",
                                                 "UDP SYSTEMCOMMAND:1234567:AUDSTOP"}));
  EXPECT_EQ(runcommand("Tmaps close", out, true), CMD_OK);
  EXPECT_FALSE(g_player.open);
}
