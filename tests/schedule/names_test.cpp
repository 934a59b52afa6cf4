/*
 * Exercises the naming rules that turn a capture's receiver name into a local file name: the
 * sorted rename and times tables, expandpat's % codes, the extension chosen from settings, the
 * editor checks, retiring keys missing from FILENAMES.TXT, and the month and date patterns. The
 * fixture sends dialog boxes to a sink that records their title and text, and starts each test
 * with empty tables, default settings and a clear console. TearDown undoes the global hooks, the
 * fake clock, the trace flag and the dialog sink, so no test sees another's.
 */
#include "schedule/names.h"

#include "common/caltime.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

std::string g_title, g_text;
void boxes(const char *title, const char *text, const char *) {
  g_text = text;
  g_title = title;
}

struct NamesTest : ::testing::Test {
  void SetUp() override {
    dlg_set_sink(boxes);
    g_title.clear();
    g_renames.clear();
    g_times.clear();
    g_set = Settings();
    console_clear();
  }
  void TearDown() override {
    clk::reset();
    patterntrace = false;
    dlg_set_sink(nullptr);
  }
};

// A zeroed record, so renkey, lclname, kind, custom and combparts all start empty; only the
// receiver name and ST_NEW are set.
FileRec capture(const char *name) {
  FileRec r;
  memset(&r, 0, sizeof r);
  snprintf(r.name, sizeof r.name, "%s", name);
  r.status = ST_NEW;
  return r;
}

// The dated and parts flags tell whether the pattern used a day-level or a part code; callers that
// do not ask get scratch locals.
std::string expand(const char *pat, int y, int m, int d, const char *rname, bool *dated = nullptr,
                   bool *parts = nullptr) {
  char out[256];
  bool a, b;
  expandpat(pat, y, m, d, rname, out, sizeof out, dated ? dated : &a, parts ? parts : &b);
  return out;
}

// Local noon of a date: the fake clock for month tests.
int64_t localnoon(int y, int m, int d) {
  return localat(y, m, d, 12, 0);
}

// Receiver names end in _MM-DD-YY_PP-NN, part PP of NN: a key with %p matches multipart captures
// and is kept as renkey, and a pattern without %p gives both parts one name with combparts 2 so
// they are joined.
TEST_F(NamesTest, MultiPartKeyAndPartsToCombine) {
  setrename("ABCD_EFG5%p", "EFG%m%d");
  FileRec p1 = capture("ABCD_EFG5_01-02-24_01-02.MP2");
  FileRec p2 = capture("ABCD_EFG5_01-02-24_02-02.MP2");
  EXPECT_EQ(localname(&p1, nullptr, 0), NAME_PATTERN);
  EXPECT_STREQ(p1.renkey, "ABCD_EFG5%p");
  EXPECT_STREQ(p1.lclname, "EFG0102.mp2");
  EXPECT_EQ(p1.combparts, 2);

  setrename("ABCD_EFG5%p", "EFG%m%d%p");
  localname(&p1, nullptr, 0);
  localname(&p2, nullptr, 0);
  EXPECT_STREQ(p1.lclname, "EFG010201.mp2");
  EXPECT_STREQ(p2.lclname, "EFG010202.mp2");
  EXPECT_EQ(p1.combparts, 0);
  EXPECT_EQ(p2.combparts, 0);

  // A single-part capture has the bare key and never combines.
  setrename("ABCD_EFG5", "ONE%m%d");
  FileRec s = capture("ABCD_EFG5_01-02-24_01-01.MP2");
  localname(&s, nullptr, 0);
  EXPECT_STREQ(s.renkey, "ABCD_EFG5");
  EXPECT_STREQ(s.lclname, "ONE0102.mp2");
  EXPECT_EQ(s.combparts, 0);
}

TEST_F(NamesTest, PatternCodes) {
  // 2024-03-15 is a Friday, day 75 of a leap year.
  const char *rn = "ABCD_EFG5_03-15-24_02-03.MP2";
  // Each case gives the expansion and whether it counted as dated or used parts: %m and %y alone
  // are not dated, %n counts Sunday as 1 and %z as 0, %1 and %p give part 2 unpadded and padded,
  // and every unknown or unfinished code, %% included, becomes ##.
  struct {
    const char *pat;
    const char *want;
    bool dated, parts;
  } cases[] = {
      {"A%m%y", "A0324.", false, false}, {"A%d", "A15.", true, false},
      {"A%w", "AFR.", true, false},      {"A%3", "AFri.", true, false}, // one longer
      {"A%j", "A075.", true, false},     {"A%n", "A6.", true, false},   // one shorter
      {"A%z", "A5.", true, false},       {"A%1", "A2.", false, true},
      {"A%p", "A02.", false, true},      {"A%q%M", "A####.", false, false},
      {"A%", "A##.", false, false},      {"%%d", "##d.", false, false},
  };
  for (auto &c : cases) {
    bool dated, parts;
    EXPECT_EQ(expand(c.pat, 2024, 3, 15, rn, &dated, &parts), c.want) << c.pat;
    EXPECT_EQ(dated, c.dated) << c.pat;
    EXPECT_EQ(parts, c.parts) << c.pat;
  }
  // Day codes across a year end and a leap day; an impossible date is a Sunday.
  EXPECT_EQ(expand("%j%w%n", 2024, 12, 31, rn), "366TU3.");
  EXPECT_EQ(expand("%j%3", 2023, 12, 31, rn), "365Sun.");
  EXPECT_EQ(expand("%m%d%w", 2023, 2, 29, rn), "0229SU.");
  // Output is bounded by its buffer.
  char small[6];
  bool a, b;
  // A 6-byte buffer takes five characters and the NUL; the trailing '.' is cut as well.
  expandpat("%3%3%3", 2024, 3, 15, rn, small, sizeof small, &a, &b);
  EXPECT_STREQ(small, "FriFr");
}

TEST_F(NamesTest, ExcludedMiscAndTimesOnly) {
  // A pattern of x or X excludes the program: the record keeps its receiver name with a lower-case
  // extension.
  setrename("ABCD_EFG5", "x");
  settimes("WXYZ_PGM7", "05:00");
  FileRec x = capture("ABCD_EFG5_01-02-24_01-01.MP2");
  EXPECT_EQ(localname(&x, nullptr, 0), NAME_EXCLUDED);
  EXPECT_STREQ(x.lclname, "ABCD_EFG5_01-02-24_01-01.mp2");
  setrename("ABCD_EFG5", "X");
  EXPECT_EQ(localname(&x, nullptr, 0), NAME_EXCLUDED);

  // A key found only in the times table: part 1 of 1 is NAME_TIMESONLY under its receiver name,
  // while part 1 of 3 falls to NAME_MISC.
  FileRec t = capture("WXYZ_PGM7_01-02-24_01-03.MP2");
  EXPECT_EQ(localname(&t, nullptr, 0), NAME_MISC); // the times key has no "%p"
  FileRec t1 = capture("WXYZ_PGM7_01-02-24_01-01.MP2");
  EXPECT_EQ(localname(&t1, nullptr, 0), NAME_TIMESONLY);
  EXPECT_STREQ(t1.lclname, "WXYZ_PGM7_01-02-24_01-01.mp2");
  EXPECT_EQ(t.combparts, 0); // the receiver name already tells parts apart
}

TEST_F(NamesTest, Extensions) {
  // .MP4 captures keep mp4 whatever the output type; MP2 captures take the output type's
  // extension, or specext when set; custom with olyid 7 turns the ABCD capture to wav unless
  // FL_ALLCUSTMP2 is set, while the ZOZO one keeps mp2; F and f items keep mp3 and wav in lower
  // case and turn other types into the output type's extension.
  struct {
    uint8_t kind;
    const char *name;
    int outtype;
    const char *specext;
    uint8_t custom;
    int16_t olyid;
    uint32_t flags;
    const char *want;
  } cases[] = {
      {0, "ABCD_EFG5_01-02-24_01-01.MP4", OUT_WAV48K, "", 0, 0, 0, "ABCD_EFG5_01-02-24_01-01.mp4"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP4", OUT_MP2, ".aud", 0, 0, 0, "ABCD_EFG5_01-02-24_01-01.mp4"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP2", OUT_WAV44100, "", 0, 0, 0,
       "ABCD_EFG5_01-02-24_01-01.wav"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP2", OUT_MP2, ".aud", 0, 0, 0, "ABCD_EFG5_01-02-24_01-01.aud"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP2", OUT_MP2, "", 1, 7, 0, "ABCD_EFG5_01-02-24_01-01.wav"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP2", OUT_MP2, "", 1, 0, 0, "ABCD_EFG5_01-02-24_01-01.mp2"},
      {0, "ABCD_EFG5_01-02-24_01-01.MP2", OUT_MP2, "", 1, 7, FL_ALLCUSTMP2,
       "ABCD_EFG5_01-02-24_01-01.mp2"},
      {0, "ZOZO_VAR5_01-02-24_01-01.MP2", OUT_MP2, "", 1, 7, 0, "ZOZO_VAR5_01-02-24_01-01.mp2"},
      {'F', "show.MP3", OUT_WAV48K, "", 0, 0, 0, "show.mp3"},
      {'f', "show.Wav", OUT_MP2, "", 0, 0, 0, "show.wav"},
      {'F', "show.ogg", OUT_WAV48K, "", 0, 0, 0, "show.wav"},
      {'F', "show.ogg", OUT_MP2, "", 0, 0, 0, "show.mp2"},
      {'F', "show.MP4", OUT_MP2, "", 0, 0, 0, "show.mp2"},
  };
  for (auto &c : cases) {
    // Every setting is written on each row, an empty specext included, so no row inherits the
    // previous one's.
    g_set.outtype = c.outtype;
    snprintf(g_set.specext, sizeof g_set.specext, "%s", c.specext);
    g_set.flags = c.flags;
    FileRec r = capture(c.name);
    r.kind = c.kind;
    r.custom = c.custom;
    r.olyid = c.olyid;
    char buf[128];
    snprintf(buf, sizeof buf, "%s", c.name);
    setlocalext(&r, buf, sizeof buf);
    EXPECT_STREQ(buf, c.want) << c.name << " type " << c.outtype;
  }
}

TEST_F(NamesTest, FtpItemsAndPreview) {
  // An F item keeps its pattern in lclname and takes its date from sortq: 2024-12-31 gives 12 31
  // 24 366, and %p gives 01.
  FileRec f = capture("morning.mp3");
  f.kind = 'F';
  f.sortq = packdate(2024, 12, 31);
  strcpy(f.lclname, "AM%m%d%y%j%p");
  char preview[64];
  EXPECT_EQ(localname(&f, preview, sizeof preview), NAME_PATTERN);
  EXPECT_STREQ(preview, "AM12312436601.mp3");
  EXPECT_STREQ(f.lclname, "AM%m%d%y%j%p"); // a preview leaves the record alone
  // With a null preview the expansion replaces the pattern in lclname.
  localname(&f, nullptr, 0);
  EXPECT_STREQ(f.lclname, "AM12312436601.mp3");

  // XDS captures carry "-YYYY-MM-DD"; their key comes from the XDS link.
  setrename("XDSKEY", "X%y%m%d");
  FileRec x = capture("Show-2025-01-07 x.mp2");
  x.kind = 'X';
  snprintf(x.renkey, sizeof x.renkey, "XDSKEY");
  localname(&x, nullptr, 0);
  EXPECT_STREQ(x.lclname, "X250107.mp2");
  EXPECT_STREQ(x.renkey, "XDSKEY");
  EXPECT_EQ(x.combparts, 0);
  // The hook's program name ending in "x of 3" sets combparts to 3; it is reset at once so later
  // tests see no hook.
  xdspgmname = [](const FileRec *) { return "Weekend Show x of 3"; };
  localname(&x, nullptr, 0);
  xdspgmname = nullptr;
  EXPECT_EQ(x.combparts, 3);
}

TEST_F(NamesTest, LongPatternKeepsExtensionInsideField) {
  g_set.outtype = OUT_WAV48K;
  // 150 letters plus %3%j is longer than lclname: the pattern text is cut so the field fills to
  // its last byte with .wav still at the end.
  std::string pat(150, 'a');
  pat += "%3%j";
  setrename("ABCD_EFG5", pat.c_str());
  FileRec r = capture("ABCD_EFG5_01-02-24_01-01.MP2");
  localname(&r, nullptr, 0);
  EXPECT_EQ(strlen(r.lclname), sizeof r.lclname - 1);
  EXPECT_STREQ(r.lclname + strlen(r.lclname) - 4, ".wav");
  // An 8-byte buffer fits three letters and .wav; a 4-byte one has no room for the extension and
  // keeps only three letters.
  char tiny[8];
  EXPECT_EQ(localname(&r, tiny, sizeof tiny), NAME_PATTERN);
  EXPECT_STREQ(tiny, "aaa.wav");
  char four[4];
  EXPECT_EQ(localname(&r, four, sizeof four), NAME_PATTERN);
  EXPECT_STREQ(four, "aaa");
  snprintf(g_set.specext, sizeof g_set.specext, "noDot"); // set by hand, without its '.'
  localname(&r, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "aaaaaaa");
}

// Keys are kept in byte order, so B sorts before a and b, and 0xe9 after all of them; setting an
// existing key replaces its pattern without adding a row.
TEST_F(NamesTest, RenameTableOrderAndLimits) {
  setrename("b", "2");
  setrename("B", "1");
  setrename("\xe9", "3"); // byte-wise: above every ASCII key
  setrename("a", "0");
  setrename("b", "22");
  ASSERT_EQ(g_renames.size(), 4u);
  const char *want[] = {"B", "a", "b", "\xe9"};
  for (int i = 0; i < 4; i++)
    EXPECT_STREQ(g_renames[i].key, want[i]);
  EXPECT_STREQ(g_renames[findrename("b")].pat, "22");
  EXPECT_EQ(findrename("c"), -1);
  EXPECT_EQ(delrename("a"), 0);
  EXPECT_EQ(delrename("a"), -1);

  g_renames.clear();
  // Fills the table to MAXRENAMES distinct keys; a new key is then refused with -1.
  for (int i = 0; i < MAXRENAMES; i++) {
    char k[16];
    snprintf(k, sizeof k, "K%05d", i);
    ASSERT_EQ(setrename(k, "p"), 0);
  }
  EXPECT_EQ(setrename("ZZZ", "p"), -1);
  EXPECT_EQ(setrename("K00007", "q"), 0); // replacing still works when full
}

TEST_F(NamesTest, EditorChecks) {
  char p1[] = "EFG%M%D%Y";
  EXPECT_EQ(checkpattern(p1), 0);
  EXPECT_STREQ(p1, "EFG%m%d%y");
  // Each bad pattern shows the same title, with the pattern buffer as left by the check as the
  // text.
  for (const char *bad : {"EFG%q", "EFG%", "%P%x"}) {
    char p[32];
    snprintf(p, sizeof p, "%s", bad);
    g_title.clear();
    EXPECT_EQ(checkpattern(p), -1) << bad;
    EXPECT_EQ(g_title, "Illegal local pattern - only m d y w 3 n z j p or 1 after %");
    EXPECT_EQ(g_text, p);
  }
  // Hours 0-23 with one or two digits, minutes 0-59, then an optional day offset, which may be
  // negative or end in '*'.
  for (const char *good : {"05:00", "23:59 -1", "5:00 2*", "00:00"})
    EXPECT_EQ(checktime(good), 0);
  for (const char *bad : {"24:00", "12:60", "1:2:3", "noon", "-1:00"}) {
    g_title.clear();
    EXPECT_EQ(checktime(bad), -1) << bad;
    EXPECT_EQ(g_title, "BAD TIME ENTRY (just hh:mm [dayoffset])");
  }
  // A refused row changes nothing, not even its valid half.
  EXPECT_EQ(saverenamerow("ABCD_EFG5", "EFG%q", true, "05:00", true, false), -1);
  EXPECT_TRUE(g_renames.empty());
  EXPECT_TRUE(g_times.empty());
  EXPECT_EQ(saverenamerow("ABCD_EFG5", "EFG%M", true, "05:00", true, false), 0);
  EXPECT_STREQ(g_renames[0].pat, "EFG%m");
  EXPECT_STREQ(g_times[0].time, "05:00");
  // An empty pattern and an empty time remove both entries for the key.
  EXPECT_EQ(saverenamerow("ABCD_EFG5", "", true, "", true, false), 0);
  EXPECT_TRUE(g_renames.empty());
  EXPECT_TRUE(g_times.empty());
}

TEST_F(NamesTest, RetireRenamesMissingFromFilenames) {
  // The listing is made longer than 4000 bytes, since a short one retires nothing.
  std::string files;
  while (files.size() <= 4000)
    files += "KEEP_PGM5_01-01-24_01-01.MP2\r\n";
  setrename("KEEP_PGM5", "k");
  setrename("GONE_PGM5", "g");
  setrename("GONE_PGM5%p", "g");
  setrename("LOCAL", "l");     // too short to be a program code
  setrename("GONEXPGM5", "l"); // no '_' as 5th character
  settimes("GONE_PGM7", "05:00");
  settimes("KEEP_PGM5", "05:00");
  // Three go: both GONE_PGM5 renames, the %p key with its bare one, and the GONE_PGM7 times entry;
  // KEEP_PGM5, LOCAL and GONEXPGM5 stay.
  EXPECT_EQ(retirerenames(files.data(), files.size()), 3);
  EXPECT_EQ(g_renames.size(), 3u);
  EXPECT_EQ(findrename("GONE_PGM5"), -1);
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_STREQ(g_times[0].key, "KEEP_PGM5");
  EXPECT_NE(console_text().find("retire rename GONE_PGM5 g\r\n"), std::string::npos);
  EXPECT_NE(console_text().find("retire timed GONE_PGM7\r\n"), std::string::npos);
  EXPECT_NE(activity_lines()[0].find("deleted 3 old renames/times"), std::string::npos);
  // A short FILENAMES.TXT (an empty or failed listing) retires nothing.
  EXPECT_EQ(retirerenames("x", 1), 0);
  EXPECT_EQ(g_renames.size(), 3u);
}

TEST_F(NamesTest, MonthPatterns) {
  // Qqq gives the quarter as 1st-4th, yyyy the year, Mmmm and Mmm the English month name and
  // abbreviation, Eeee and Eee the Spanish ones, mm two digits; mmm and the mm inside summer stay
  // as written, and fillmonth returns 1 only when it replaced something.
  struct {
    const char *pat;
    int y, m;
    const char *want;
    int any;
  } cases[] = {
      {"/show/Qqq-yyyy", 2024, 5, "/show/2nd-2024", 1},
      {"Qqq", 2024, 12, "4th", 1},
      {"Qqq Qqq", 2024, 1, "1st 1st", 1},
      {"Mmmm_Mmm_mm", 2024, 9, "September_Sep_09", 1},
      {"Eeee/Eee", 2024, 2, "Febrero/Feb", 1},
      {"mmm/summer/mm.", 2024, 7, "mmm/summer/07.", 1},
      {"plain", 2024, 7, "plain", 0},
  };
  for (auto &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.pat);
    EXPECT_EQ(fillmonth(buf, sizeof buf, c.y, c.m), c.any) << c.pat;
    EXPECT_STREQ(buf, c.want) << c.pat;
  }
  // A 12-byte buffer: output stops at 11 characters and the NUL.
  char tight[12] = "Mmmm-Mmmm";
  fillmonth(tight, sizeof tight, 2024, 9);
  EXPECT_STREQ(tight, "September-M"); // cut at the buffer, never past it
}

TEST_F(NamesTest, DatePatterns) {
  // The fake clock at 2024-11-20 picks the year when the pattern has none: Jan05 becomes 2025
  // while Jun05 stays 2024.
  clk::set_now(localnoon(2024, 11, 20));
  // matchdate returns the packed date, or 0 when the name does not fit; month names match in any
  // case, M and D take one or two digits, + stands for a separator such as - or a space, and a
  // month-only date is day 1.
  struct {
    const char *name, *pat;
    int want;
  } cases[] = {
      {"show_Jan05.mp3", "show_Mmmdd*", packdate(2025, 1, 5)}, // next year
      {"show_Jun05.mp3", "show_Mmmdd*", packdate(2024, 6, 5)},
      {"show_dec24.mp3", "show_Mmmdd.mp3", packdate(2024, 12, 24)},
      {"news_031524.mp3", "news_mmddyy.mp3", packdate(2024, 3, 15)},
      {"news_20240315.mp3", "*yyyymmdd.mp3", packdate(2024, 3, 15)},
      {"x-2024-03-15.mp3", "?-yyyy+mm+dd*", packdate(2024, 3, 15)},
      {"Pod March 15, 2024.mp3", "Pod Mmmm+dd,+yyyy.mp3", packdate(2024, 3, 15)},
      {"pgm abc_3-5-24_final.mp3", "pgm*_M+D+yy_final.mp3", packdate(2024, 3, 5)},
      {"pgm_12-25-24_final.mp3", "pgm*_M+D+yy_final.mp3", packdate(2024, 12, 25)},
      {"mon_2024_07.mp3", "mon_yyyy+mm.mp3", packdate(2024, 7, 1)},
      {"news_031524.mp3", "talk_mmddyy.mp3", 0}, // before the date
      {"news_031524.mp2", "news_mmddyy.mp3", 0}, // after the date
      {"news_131524.mp3", "news_mmddyy.mp3", 0}, // month 13
      {"news_03x524.mp3", "news_mmddyy.mp3", 0}, // not a digit
      {"news.mp3", "news.mp3", 0},               // no token
      {"sh", "show_Mmmdd*", 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(matchdate(c.name, c.pat), c.want) << c.name << " / " << c.pat;
  console_clear();
  matchdate("news.mp3", "news.mp3");
  EXPECT_EQ(console_text(), " --no date pattern\r\n");
  console_clear();
  matchdate("news_131524.mp3", "news_mmddyy.mp3");
  EXPECT_EQ(console_text(), "BAD DATE in 'news_131524.mp3' pattern 'news_mmddyy.mp3'\r\n");
  // The trace flag adds each step, such as the month found and the date built; TearDown clears it.
  patterntrace = true;
  console_clear();
  matchdate("show_jan05.mp3", "show_Mmmdd*");
  EXPECT_NE(console_text().find("month 'jan'=1\r\n"), std::string::npos);
  EXPECT_NE(console_text().find("DATE: 1/5/2025\r\n"), std::string::npos);
}

} // namespace
