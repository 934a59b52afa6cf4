// The receiver's PLAYLIST.TXT: read into listing lines, written back from
// them, and uploaded to the stand-in receiver.
#include "common/tmpdir.h"
#include "receiver/simfixture.h"
#include "schedfix.h"
#include "schedule/rcvrplaylist.h"

namespace {

// Right-pads with spaces to n and leaves longer strings as they are, e.g. pad("AB", 4) is "AB  ".
// Listing rows pad the name field to 32.
std::string pad(const std::string &s, size_t n) {
  return s + std::string(n > s.size() ? n - s.size() : 0, ' ');
}

class RcvrPlaylistTest : public SimTest {
protected:
  TmpDir data;
  void SetUp() override {
    SimTest::SetUp();
    schedreset_sim(data);
    // Liner 9002 is 9001's alternate 1, its overlay named WEST.
    liners = {{9001, 0, "MRNG_SHW5_O1_LINER.MP2", -1}, {9002, 9001, "MRNG_SHW5_O1_WEST.MP2", 0}};
    OlyInfo o = {};
    o.olyid = 9002;
    snprintf(o.olyname, sizeof o.olyname, "WEST");
    olyinfo = {o};
  }
  // Returns the number of schedules read, or -1 when the text is refused.
  int parse(const std::string &t) { return parseplaylist(t.data(), t.size()); }
  std::string written() {
    std::string p = data.path("out.txt");
    // writeplaylist returns 0 on success; the file is read back whole.
    EXPECT_EQ(writeplaylist(p.c_str()), 0);
    return slurp(p);
  }
};

TEST_F(RcvrPlaylistTest, ReadsTheListing) {
  // Three schedules give four rows, because the two-part night program lists one row per part.
  ASSERT_EQ(parse(fixturetext("PLAYLIST.TXT")), 3) << console_text();
  EXPECT_EQ(g_rpl.aval, 3);
  std::vector<std::string> want = {
      "-mtwtf- 06:00:00 " + pad("MRNG_SHW5__WEST", 32) + "  1 Port1-ST 2-closed L1",
      "---w--- 13:00:00 " + pad("WKLY_PGM3_##-##-##_01-01.MP2", 32) + "  5 Port1-2  1-start",
      "smtwtfs 22:00:00 " + pad("NITE_TLK3_##-##-##_01-02.MP2", 32) + "  2 Port2-ST 1-end",
      "smtwtfs 22:00:00 " + pad("NITE_TLK3_##-##-##_02-02.MP2", 32) + "  2 Port2-ST *",
  };
  EXPECT_EQ(g_rpl.listing, want);
  // Sections the parser does not use are kept verbatim, to be written back.
  EXPECT_EQ(g_rpl.kept, "[NOTES]\r\nkept as it stands\r\n\r\n");
  EXPECT_TRUE(incon("parseplaylist\r\n23 lines in playlist\r\n"));
  EXPECT_TRUE(incon("4 sources, 3 pgms 3 schedules in playlist\r\n"));
}

TEST_F(RcvrPlaylistTest, ReadWriteReadGivesTheSameListing) {
  // A read, write and read again must give identical listing rows.
  ASSERT_EQ(parse(fixturetext("PLAYLIST.TXT")), 3);
  std::vector<std::string> first = g_rpl.listing;
  std::string text = written();
  ASSERT_GE(parse(text), 1);
  EXPECT_EQ(g_rpl.listing, first);
  EXPECT_EQ(g_rpl.aval, 3);
  // The liner's source goes back to its receiver name; other sections stay.
  EXPECT_NE(text.find("1,\"MRNG_SHW5_##-##-##_01-01.MP2\",F0,B0,A3,D1,R0,X2+0,O2-0\r\n"),
            std::string::npos);
  const std::string kept = "\r\n\r\n[NOTES]\r\nkept as it stands\r\n\r\n";
  // The kept sections close the written text.
  EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
  EXPECT_EQ(text.compare(0, 17, "[LISTING]\r\nDATE: "), 0);
}

TEST_F(RcvrPlaylistTest, WritesRunsOfDaysAndContinuationRows) {
  // The listing is built by hand, so the writer is tested apart from the parser.
  g_rpl = RcvrPlaylist();
  g_rpl.aval = 2;
  // The '*' days row continues the program above it. -m-w-f- is no single run of days, and smtwtfs
  // means every day.
  g_rpl.listing = {
      "-mtwtf- 06:00:00 " + pad("MRNG_SHW5__WEST", 32) + "  1 Port1-ST 2-closed L1",
      "*       06:00:00 " + pad("NITE_TLK3_##-##-##_02-02.MP2", 32) + "  2 Port1-ST *",
      "-m-w-f- 13:00:00 " + pad("WKLY_PGM3_##-##-##_01-01.MP2", 32) + "  5 Port1-2  1-start",
      "smtwtfs 22:00:00 " + pad("NITE_TLK3_##-##-##_01-02.MP2", 32) + "  2 *        1-end L2",
      "------s 07:00:00 " + pad("WKLY_PGM3_##-##-##_01-01.MP2", 32) + "  5 Port3-ST *",
  };
  std::string t = written();
  // Returns the text from the section header through its closing blank line, or an empty string
  // when the header is absent.
  auto section = [&](const char *name) {
    size_t a = t.find(name);
    return a == std::string::npos ? std::string() : t.substr(a, t.find("\r\n\r\n", a) + 4 - a);
  };
  // The '*' row joins program 1 as S2, so program 2 is never written and numbering goes 1, 3, 4,
  // 5.
  EXPECT_EQ(section("[PROGRAMS]"), "[PROGRAMS]\r\n1,S1,S2\r\n3,S3\r\n4,S4\r\n5,S5\r\n\r\n");
  // Monday, Wednesday and Friday each get their own schedule, and the every-day row is written
  // with no day phrase.
  EXPECT_EQ(section("[SCHEDULES]"), "[SCHEDULES]\r\n"
                                    "1,06:00:00 Every Monday-Friday,P1,L1,T1\r\n"
                                    "2,13:00:00 Every Monday,P3,T12\r\n"
                                    "3,13:00:00 Every Wednesday,P3,T12\r\n"
                                    "4,13:00:00 Every Friday,P3,T12\r\n"
                                    "5,22:00:00,P4,L2\r\n"
                                    "6,07:00:00 Every Saturday,P5,T3\r\n\r\n");
  EXPECT_EQ(section("[SOURCES]"), "[SOURCES]\r\n"
                                  "1,\"MRNG_SHW5_##-##-##_01-01.MP2\",F0,B0,A2,D1,R0,X2+0,O2-0\r\n"
                                  "2,\"NITE_TLK3_##-##-##_02-02.MP2\",F0,B0,A2,D2,R0\r\n"
                                  "3,\"WKLY_PGM3_##-##-##_01-01.MP2\",F0,B0,A2,D5,R0,P1+0\r\n"
                                  "4,\"NITE_TLK3_##-##-##_01-02.MP2\",F0,B0,A2,D2,R0,P1-0\r\n"
                                  "5,\"WKLY_PGM3_##-##-##_01-01.MP2\",F0,B0,A2,D5,R0\r\n\r\n");
  // The order of the sections.
  EXPECT_LT(t.find("[LISTING]"), t.find("[SOURCES]"));
  EXPECT_LT(t.find("[SOURCES]"), t.find("[PROGRAMS]"));
  EXPECT_LT(t.find("[PROGRAMS]"), t.find("[SCHEDULES]"));
  // Read back, the '*' row lists with its program's days.
  ASSERT_EQ(parse(t), 6);
  EXPECT_EQ(g_rpl.listing[1].substr(0, 17), "-mtwtf- 06:00:00 ");
  EXPECT_EQ(g_rpl.listing.size(), 7u);
}

TEST_F(RcvrPlaylistTest, SkipsLinesItCannotUse) {
  // Program 4 names no source, which the last case needs.
  const std::string head = "[SOURCES]\r\n1,\"A_PGM\",A1,D1\r\n\r\n[PROGRAMS]\r\n1,S1\r\n4,none\r\n"
                           "\r\n[SCHEDULES]\r\n";
  struct Case {
    const char *line, *console;
  } cases[] = {
      {"2,06:00:00 Every Mon,P1,T1", "2,06:00:00 Every Mon,P1,T1 -- BAD DATE\r\n"},
      {"2,06:00:00 Every Monday-Fri,P1,T1", "2,06:00:00 Every Monday-Fri,P1,T1 -- BAD DATE\r\n"},
      {"2,06:00:00 Every Monday,L1,T1", "2,06:00:00 Every Monday,L1,T1 -- NO Pgm spec\r\n"},
      {"2,06:00:00 Every Monday,P9,T1", "NO PGM FOUND FOR SCHED 2 P9\r\n"},
      {"2,06:00:00 Every Monday,P4,T1", "NO SRCS FOR PGM 4 in schedules\r\n"},
  };
  for (const Case &c : cases) {
    console_clear();
    // The good schedule after the bad one is still listed.
    EXPECT_EQ(parse(head + c.line + "\r\n3,07:00:00,P1,T1\r\n"), 1) << c.line;
    EXPECT_TRUE(incon(c.console)) << c.line << "\n" << console_text();
    // skipped holds exactly the console text for the refused line.
    EXPECT_EQ(g_rpl.skipped, c.console);
    ASSERT_EQ(g_rpl.listing.size(), 1u) << c.line;
    // A schedule with no day phrase lists as every day.
    EXPECT_EQ(g_rpl.listing[0].substr(0, 16), "smtwtfs 07:00:00");
  }

  // No schedules: nothing listed.
  console_clear();
  EXPECT_EQ(parse("[SOURCES]\r\n1,\"A_PGM\",A1,D1\r\n\r\n[PROGRAMS]\r\n1,S1\r\n"), 0);
  EXPECT_TRUE(g_rpl.listing.empty());
  EXPECT_TRUE(incon("1 sources, 1 pgms 0 schedules in playlist\r\n"));

  // Over 80000 bytes: refused whole, the listing kept.
  ASSERT_EQ(parse(head + "2,07:00:00,P1,T1\r\n"), 1);
  // Appending 80001 bytes puts the text over 80000.
  std::string big = head + "2,07:00:00,P1,T1\r\n" + std::string(80001, '#');
  EXPECT_EQ(parse(big), -1);
  // A refused text leaves the previous listing as it was.
  EXPECT_EQ(g_rpl.listing.size(), 1u);
  EXPECT_TRUE(incon("ERROR playlist is 80"));
}

TEST_F(RcvrPlaylistTest, UploadsToTheReceiver) {
  ASSERT_EQ(parse(fixturetext("PLAYLIST.TXT")), 3);
  std::string local = written();
  ASSERT_EQ(writeplaylist("rcvr"), 0);
  std::string got = slurp(store + "/PLAYLIST.TXT");
  // The same text but for the seconds of its DATE line.
  ASSERT_EQ(got.size(), local.size());
  // The texts are compared from the first blank line onward, which skips the DATE line.
  EXPECT_EQ(got.substr(got.find("\r\n\r\n")), local.substr(local.find("\r\n\r\n")));
  EXPECT_TRUE(incon("UPLOAD PLAYLIST.TXT\r\nDATE: "));
  EXPECT_TRUE(incon("UPLOADED PLAYLIST.TXT"));

  stopsim();
  // With the receiver stopped, the upload fails and returns -1.
  EXPECT_EQ(writeplaylist("rcvr"), -1);
  EXPECT_TRUE(incon("CONNECT to receiver FAILED\r\n"));
  // A local file that cannot be made.
  EXPECT_EQ(writeplaylist((data.dir + "/no/such/dir/PLAYLIST.TXT").c_str()), -1);
  EXPECT_TRUE(incon("ERROR 2 saving playlist to disk\r\n"));
}

} // namespace
