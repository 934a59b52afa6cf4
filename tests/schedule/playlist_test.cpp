/*
 * Runs the schedule's list parsers over fixture files and inline strings, then checks the global
 * tables they fill. The parsers cover the liners, multi-uses and chains of a PLAYLIST9 text, the
 * base list with its queue times and marks, live cart texts, capture file names and the rename
 * editor rows. Each test starts from schedreset on its own temporary folder, so tables, settings,
 * console and activity log begin empty and the data folder is tmp. Order inside a test matters:
 * applyquetimes, markbasefiles and renamerows all work on the basefiles that parsebaselist left
 * behind.
 */
#include "schedule/playlist.h"

#include "schedfix.h"
#include "schedule/names.h"
#include "schedule/timed.h"

#include <gtest/gtest.h>

namespace {

struct PlaylistTest : ::testing::Test {
  TmpDir tmp;
  // schedreset points pgmdata at tmp.dir, clears every table, resets g_set, zeroes filesdb and
  // clears console and activity, so no test sees another's state.
  void SetUp() override { schedreset(tmp); }
  // The parser is handed a pointer and a length, not a terminated string. Its result is the number
  // of liners kept: 4 for the fixture, 0 for an old-format text.
  int parse(const std::string &text) { return parseplaylist9(text.data(), text.size()); }
};

TEST_F(PlaylistTest, Playlist9Tables) {
  // The obsolete overlay's files are deleted from the olys folder.
  make_dir((tmp.dir + "/olys").c_str());
  // The overlay's files are put in place before the parse, so the parse has both an MP2 and a wav
  // to delete.
  putfile(tmp.path("olys/OLDS_PGM3_O1_GONE.MP2"), {1});
  putfile(tmp.path("olys/OLDS_PGM3_O1_GONE.wav"), {1});
  std::string text = fixturetext("PLAYLIST9.TXT");
  ASSERT_EQ(parse(text), 4);
  ASSERT_EQ(liners.size(), 4u);
  EXPECT_EQ(liners[1].id, 9002);
  // base holds the id of the liner this one stands in for, and 0 when it stands alone (liners[3]).
  EXPECT_EQ(liners[1].base, 9001);
  EXPECT_STREQ(liners[1].name, "MRNG_SHW5_O1_WEST.MP2");
  EXPECT_EQ(liners[3].base, 0);
  // findliner returns a table index, or -1 when no liner has the id.
  EXPECT_EQ(findliner(9003), 2);
  EXPECT_EQ(findliner(9005), -1); // obsolete: not kept
  EXPECT_EQ(findlinername("OLDS_PGM3_O1_GONE.MP2"), -1);
  EXPECT_FALSE(file_exists(tmp.path("olys/OLDS_PGM3_O1_GONE.MP2").c_str()));
  EXPECT_FALSE(file_exists(tmp.path("olys/OLDS_PGM3_O1_GONE.wav").c_str()));
  int dels = 0; // one line, with the overlay's name, for each file deleted
  for (auto &l : activity_lines())
    dels += l.find("del obs oly OLDS_PGM3_O1_GONE.MP2") != std::string::npos;
  EXPECT_EQ(dels, 2);

  ASSERT_EQ(multiuses.size(), 1u);
  EXPECT_STREQ(multiuses[0].name, "MRNG_SHW5");
  EXPECT_STREQ(multiuses[0].alias, "MRNG_SAT3");

  ASSERT_EQ(chainsrcs.size(), 4u);
  // Chain durations are kept in milliseconds.
  EXPECT_EQ(chainsrcs[0].duration, 300500);
  EXPECT_EQ(chainsrcs[1].sub, 9103);
  ASSERT_EQ(chainpgms.size(), 1u);
  const ChainPgm &g = chainpgms[0];
  EXPECT_EQ(g.count, 3);
  // total sums the durations of the program's segments: 600000 + 300500 + 30000 = 930500 ms.
  EXPECT_EQ(g.total, 600000 + 300500 + 30000);
  // seg holds indexes into chainsrcs, not ids.
  EXPECT_STREQ(chainsrcs[size_t(g.seg[0])].name, "CHNS_NEWS_##-##-##_01.MP2");
  // logged matches any substring of an activity line.
  EXPECT_TRUE(logged("playlist9 4 liners 2 alts 1 chains(4srcs 1subs)"));
  EXPECT_TRUE(logged("playlist9 1 multiuses"));
}

TEST_F(PlaylistTest, OldFormatAndBounds) {
  // Without "sources=" the liner and multi-use headers are refused.
  EXPECT_EQ(
      parse("[MULTIUSE]\r\nAAAA_BBB5,CCCC_DDD5\r\n[SOURCES]\r\n9001,\"AAAA_BBB5_O1_X.MP2\"\r\n"),
      0);
  EXPECT_TRUE(liners.empty());
  EXPECT_TRUE(multiuses.empty());
  EXPECT_TRUE(logged("ERR  PLAYLIST9.TXT is old format"));
  EXPECT_NE(console_text().find("YOU HAVE AN OLD FORMAT PLAYLIST9"), std::string::npos);

  // More liners than announced, over-long names and fields, an unknown
  // chain source, more than 16 segments: bounded, the rest kept.
  std::string t =
      "sources=2\r\n[MULTIUSE]\r\nAVERYLONGSTEMNAME,ANOTHERVERYLONGALIAS\r\n[SOURCES]\r\n"
      "9001,\"" +
      std::string(60, 'N') +
      "\"\r\n9002,\"B\"\r\n9003,\"C\"\r\n"
      "[SOURCES]\r\n9101,\"S1\",R1\r\n[PROGRAMS]\r\n9201,\"P\",S9101,S9999";
  // With S9101 and S9999, this adds up to 22 segment references; S9999 is logged and dropped, and
  // the count stops at MAXSEGS.
  for (int i = 0; i < 20; i++)
    t += ",S9101";
  t += "\r\n";
  // The result is the announced 2, though three liners follow.
  EXPECT_EQ(parse(t), 2);
  // The 60-character name is cut to 31 characters.
  EXPECT_EQ(strlen(liners[0].name), 31u);
  EXPECT_STREQ(multiuses[0].name, "AVERYLONGST");
  EXPECT_STREQ(multiuses[0].alias, "ANOTHERVERY");
  EXPECT_TRUE(logged("CHAIN SRC 9999 not found for PGM 9201"));
  ASSERT_EQ(chainpgms.size(), 1u);
  EXPECT_EQ(chainpgms[0].count, MAXSEGS);
  // Each kept segment is S9101 at R1, so 1000 ms apiece.
  EXPECT_EQ(chainpgms[0].total, MAXSEGS * 1000);

  // A count far beyond the lines that follow takes only what is there.
  EXPECT_EQ(parse("sources=2000000000\r\n[SOURCES]\r\n9001,\"A\"\r\n9002,\"B\",9001\r\n"), 2);
  EXPECT_EQ(liners[1].base, 9001);
}

TEST_F(PlaylistTest, ChainRunTimesOutsideADayAreNotGiven) {
  // The first [SOURCES] section is empty; the second holds the chain sources whose R values are
  // tested.
  parse("sources=0\r\n[SOURCES]\r\n[SOURCES]\r\n9101,\"A\",R86400\r\n9102,\"B\",R1e999\r\n"
        "9103,\"C\",R-5\r\n9104,\"D\",R86401\r\n9105,\"E\",Rnan\r\n");
  std::vector<int32_t> ms;
  for (const ChainSrc &c : chainsrcs)
    ms.push_back(c.duration);
  // Only a value from 0 to 86400 seconds is kept, e.g. 86400 gives 86400000 ms. 1e999, -5, 86401
  // and nan all give 0.
  EXPECT_EQ(ms, (std::vector<int32_t>{86400000, 0, 0, 0, 0}));
}

TEST_F(PlaylistTest, Baselist) {
  std::string text = fixturetext("BASELIST.TXT");
  parsebaselist(text.data(), text.size());
  // Sorted by id; the second-part source is skipped.
  std::vector<int> ids;
  for (auto &b : basefiles)
    ids.push_back(b.id);
  // Id 106 is the second-part source that is skipped.
  EXPECT_EQ(ids, (std::vector<int>{101, 102, 103, 104, 105, 107, 108}));
  EXPECT_STREQ(basefiles[2].name, "(Legacy channel)");
  EXPECT_STREQ(basefiles[3].name, "(Live program)");
  EXPECT_STREQ(basefiles[4].name, "(Live program)");
  EXPECT_EQ(basefiles[1].value, 7200);
  // One entry per known base id of a program line, sorted by base file name.
  std::vector<std::string> pgms;
  for (auto &p : basepgms)
    pgms.push_back(p.name);
  EXPECT_EQ(pgms, (std::vector<std::string>{"Legacy Feed", "Live Hour", "Live Hour", "News Hour",
                                            "Morning Show", "Night Talk", "Weekly Magazine"}));
  EXPECT_TRUE(logged("baselist: 17 lines, 7 pgms, 7 files"));

  auto q = getfile(fixture("QUETIMES.BIN"));
  // Ids missing from the queue-time data keep qtime -1, as 103 shows.
  applyquetimes(q.data(), q.size());
  EXPECT_EQ(basefiles[findbasefile(101)].qtime, 300);
  EXPECT_EQ(basefiles[findbasefile(107)].qval, 2);
  EXPECT_EQ(basefiles[findbasefile(103)].qtime, -1);
  EXPECT_NE(console_text().find("3 queuetimes\r\n"), std::string::npos);

  // Marks: a single-part key marks "01" base files, a "%p" key the others.
  g_renames.clear();
  RenameRec r1 = {}, r2 = {}, r3 = {};
  strcpy(r1.key, "MRNG_SHW5");
  strcpy(r1.pat, "AM%m%d");
  strcpy(r2.key, "NITE_TLK3"); // single-part key, but a two-part program
  strcpy(r2.pat, "NT%m%d");
  strcpy(r3.key, "WKLY_PGM3");
  strcpy(r3.pat, "x");
  // The order is r1, r3, r2; the marks must not depend on it.
  g_renames = {r1, r3, r2};
  g_set.ckignores = {"NITE_TLK3"};
  g_set.cktimes = {"WKLY_PGM3  5:00"};
  // r2's single-part key does not mark 102, a two-part program's file, so 102 carries only its
  // check-ignore mark.
  markbasefiles();
  EXPECT_EQ(basefiles[findbasefile(101)].marks, BASE_RENAMED);
  EXPECT_EQ(basefiles[findbasefile(102)].marks, BASE_CKIGNORE);
  EXPECT_EQ(basefiles[findbasefile(108)].marks, BASE_CKTIMES);
  // With the %p key the rename now reaches 102, and the two marks combine.
  strcpy(g_renames[2].key, "NITE_TLK3%p");
  markbasefiles();
  EXPECT_EQ(basefiles[findbasefile(102)].marks, BASE_RENAMED | BASE_CKIGNORE);
}

TEST_F(PlaylistTest, BaselistSourcesAfterProgramsStillNameTheirFiles) {
  // Sources listed after the programs sort in before the first ones: the
  // programs must still point at the files they named.
  std::string text = "[SOURCES]\r\n20,WKND_SHOW_01-01-24_01-01.MP2,X60\r\n"
                     "[PROGRAMS]\r\n7,Weekend,X20\r\n8,Early,X10\r\n"
                     "[SOURCES]\r\n10,ERLY_SHOW_01-01-24_01-01.MP2,X30\r\n";
  parsebaselist(text.data(), text.size());
  ASSERT_EQ(basepgms.size(), 2u);
  for (const BasePgm &p : basepgms) {
    SCOPED_TRACE(p.name);
    const char *want =
        p.pgmid == 7 ? "WKND_SHOW_01-01-24_01-01.MP2" : "ERLY_SHOW_01-01-24_01-01.MP2";
    // p.file indexes basefiles after the sort, so it has to name the same file the program line
    // named.
    EXPECT_STREQ(basefiles[size_t(p.file)].name, want);
  }
}

TEST_F(PlaylistTest, LiveCartsAndCaptureFiles) {
  std::string text = fixturetext("LIVECARTINFO.TXT");
  EXPECT_EQ(parselivecarts(text.data(), text.size()), 2);
  EXPECT_STREQ(findlivecart("LIVE_SPRT"), "Saturday sports call-in");
  EXPECT_EQ(findlivecart("LIVE_NONE"), nullptr);
  // The last line needs no line end; an over-long text is cut to its field.
  std::string t = "LIVE_LONG " + std::string(100, 'c') + "\r\nLIVE_LAST x";
  // The unterminated last line is still counted, giving 2.
  EXPECT_EQ(parselivecarts(t.data(), t.size()), 2);
  EXPECT_EQ(strlen(livecarts[0].text), sizeof livecarts[0].text - 1);
  EXPECT_STREQ(findlivecart("LIVE_LAST"), "x");

  capturefiles.clear();
  // " segment 2" is dropped from the program name, and the repeated TALTS_TALK5 name is kept once.
  parsecapturefiles("[SOURCES]\r\n1,\"x\"\r\n[PROGRAMS]\r\n7,\"Talk Alts segment "
                    "2\",\"TALTS_TALK5_##-##-##_01-01.MP2\","
                    "\"TALTS_TALK5_##-##-##_01-01.MP2\",\"TALTS_TALK7_##-##-##_01-01.MP2\"\r\n");
  ASSERT_EQ(capturefiles.size(), 2u);
  EXPECT_STREQ(capturefiles[0].pgm, "Talk Alts");
  // The 30-character name is cut to 29, losing its final "2".
  EXPECT_STREQ(capturefiles[0].name, "TALTS_TALK5_##-##-##_01-01.MP");
  EXPECT_EQ(strlen(capturefiles[1].name), 29u);
}

TEST_F(PlaylistTest, RenameEditorRows) {
  std::string text = fixturetext("BASELIST.TXT");
  parsebaselist(text.data(), text.size());
  CaptureFile cf = {};
  strcpy(cf.pgm, "Talk Alts");
  strcpy(cf.name, "TALTS_TK5_##-##-##_01-02.MP2");
  capturefiles.push_back(cf);
  setrename("NITE_TLK3%p", "NT%m%d");
  settimes("NITE_TLK3%p", "23:00");
  // Rows come from the base programs first, then from the capture files. A two-part capture name
  // gets a %p key, e.g. TALTS_TK5%p, and pattern and time are empty unless set.
  auto rows = renamerows();
  // The legacy and live pseudo-sources have no row.
  std::vector<std::string> keys;
  for (auto &r : rows)
    keys.push_back(r.pgm + "|" + r.key + "|" + r.pat + "|" + r.time);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"News Hour|CHNS_NEWS||", "Morning Show|MRNG_SHW5||",
                                      "Night Talk|NITE_TLK3%p|NT%m%d|23:00",
                                      "Weekly Magazine|WKLY_PGM3||", "Talk Alts|TALTS_TK5%p||"}));
}

} // namespace
