// The export file: its text, and both readers with their refusals.
#include "app/exportfile.h"

#include "app/commands.h"

#include "common/caltime.h"
#include "core/bytes.h"
#include "core/log.h"
#include "schedule/olyinfo.h"
#include "schedule/timed.h"
#include "transfer/dbfixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Freezes the clock and empties altuses, olyinfo and the timed list, so each test starts from the
// same state and the export's date line always reads 3/7/2026 9:05:04.
class Export : public DbTest {
protected:
  std::string tmp; // an existing temporary folder
  void SetUp() override {
    DbTest::SetUp();
    clk::set_now(localat(2026, 3, 7, 9, 5, 4));
    altuses.clear();
    olyinfo.clear();
    cleartimed();
    // The trailing slash stays part of the value; the TD line and the import report are compared
    // with this exact text.
    tmp = dir + "/work/";
    mkdir(tmp.c_str(), 0755);
  }
  // The timed list is cleared and the defaults restored here, so the values station() puts in the
  // global settings never reach the next test.
  void TearDown() override {
    cleartimed();
    altuses.clear();
    settings_defaults();
    DbTest::TearDown();
  }
  // A station with something in every table.
  void station() {
    // g is a reference, so every field set below goes straight into the global settings that
    // writeexport reads.
    Settings &g = g_set;
    copytext(g.rcvrip, sizeof g.rcvrip, "10.1.2.3");
    copytext(g.sn, sizeof g.sn, "2001234");
    copytext(g.lcldir, sizeof g.lcldir, (dir + "/audio files").c_str());
    copytext(g.tempdir, sizeof g.tempdir, tmp.c_str());
    copytext(g.bkstatus, sizeof g.bkstatus, "ok 3/1 weekly");
    copytext(g.specext, sizeof g.specext, "mpg");
    // The export writes these three bits as one decimal number followed by their names, as on the
    // FL line below.
    g.flags = FL_ENABLEMISC | FL_KEEPCART | FL_NOEMAIL;
    g.namechgbits = 5;
    g.outtype = OUT_WAV44100;
    g.outchans = 2;
    g.normpct = 90;
    g.winx = 10, g.winy = 20, g.winw = 800, g.winh = 550;
    copytext(g.xdsip, sizeof g.xdsip, "10.1.2.9");
    g.ebnored = 250, g.ebnoyellow = 650, g.ebnodrop = 150;
    g.diskred = 300, g.diskyellow = 1200;
    // Written in decimal on the EF line: 0x10003 is 65539.
    g.emailflags = 0x10003;
    g.popupdelay = 1500;
    // The high half is 7 and the low half 0xfffffffe; the HF line gives the low half first as a
    // signed number, so it reads "HF -2 7".
    g.helpfiletime = (uint64_t)7 << 32 | 0xfffffffe;
    g.webport = 8080;
    g.ckemails = {"ck1@station.test", "ck2@station.test"};
    g.ckignores = {"AAAA_BBB1", "CCCC_DDD2"};
    g.cktimes = {"EEEE_FFF3  6:00"};
    g.stemails = {"eng@station.test"};
    // Each entry becomes its own NM or TM line, in this order.
    g_renames = {{"MRNG_SHW5", "Morning %m%d"}, {"NEWS_HRL1", "news hourly"}};
    g_times = {{"MRNG_SHW5", "05:30 1"}};
    // Zero-initialised so only the id, stem and local name reach the AU line, which reads "AU 41
    // SPOT_ALT1 alt spot one".
    AltUse a = {};
    a.olyid = 41;
    copytext(a.stem, sizeof a.stem, "SPOT_ALT1");
    copytext(a.lclname, sizeof a.lclname, "alt spot one");
    altuses = {a};
  }
  // Writes text to a file in the test folder and returns its path, for the import tests.
  std::string file(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    put(p, text);
    return p;
  }
};

std::string hostname() {
  char h[300] = "";
  // Passing one byte less than the buffer leaves its last byte zero, so the name is terminated
  // even if gethostname cuts it short.
  gethostname(h, sizeof h - 1);
  return h;
}

// Builds the whole expected export from station(): a header, a date line, a line naming the
// computer, one "#" line per key, then one value line per set value, all ending in CRLF. The
// header lists LF but no LF line follows, because station() leaves the old log name empty.
TEST_F(Export, TextByteForByte) {
  station();
  // These two give the "SS 1 0" line.
  hasssrc = true;
  hasssrchp = false;
  std::string want = "#Telvox export\r\n"
                     "#3/7/2026 9:05:04\r\n"
                     "#UI rev 1.36.6 on computer " +
                     hostname() +
                     " linux\r\n"
                     "#IP receiver IP address\r\n"
                     "#SN receiver serial number\r\n"
                     "#DR destination directory\r\n"
                     "#FL flags\r\n"
                     "#NC namechangebits one bit per namechange\r\n"
                     "#OF output format\r\n"
                     "#OC output channels (0=same as input, 1=always mono, 2=always stereo)\r\n"
                     "#NZ normalize %\r\n"
                     "#EX file extension (if not default mp2 or wav)\r\n"
                     "#LF log file name\r\n"
                     "#TD temp directory\r\n"
                     "#BK last offsite backup\r\n"
                     "#PS window position: x y wid ht\r\n"
                     "#XI XDS receiver IP address\r\n"
                     "#EL ebno red threshold*100\r\n"
                     "#EH ebno yellow threshold*100\r\n"
                     "#ED ebno drop threshold*100\r\n"
                     "#DL disk space red threshold Gb*100\r\n"
                     "#DH disk space yellow threshold Gb*100\r\n"
                     "#EF email flags\r\n"
                     "#PD popup window delay ms\r\n"
                     "#SS has_ssrc has_hp (both 0 or 1)\r\n"
                     "#HF help filetime\r\n"
                     "#WP web port\r\n"
                     "#AU alt liner use (lclname)\r\n"
                     "#NM renames\r\n"
                     "#TM timed transfers\r\n"
                     "#CM checkfiles email addr\r\n"
                     "#CI checkfiles ignore pgm\r\n"
                     "#CT checkfiles special time\r\n"
                     "#SM status email addr\r\n"
                     "IP 10.1.2.3\r\n"
                     "SN 2001234\r\n"
                     "DR " +
                     dir +
                     "/audio files\r\n"
                     "FL 262150 enablemisc keepcart noemail\r\n"
                     "NC 5\r\n"
                     "OF 2 wav44100\r\n"
                     "OC 2\r\n"
                     "NZ 90\r\n"
                     "EX mpg\r\n"
                     "TD " +
                     tmp +
                     "\r\n"
                     "BK ok 3/1 weekly\r\n"
                     "PS 10 20 800 550\r\n"
                     "XI 10.1.2.9\r\n"
                     "EL 250\r\n"
                     "EH 650\r\n"
                     "ED 150\r\n"
                     "DL 300\r\n"
                     "DH 1200\r\n"
                     "EF 65539\r\n"
                     "PD 1500\r\n"
                     "SS 1 0\r\n"
                     "HF -2 7\r\n"
                     "WP 8080\r\n"
                     "AU 41 SPOT_ALT1 alt spot one\r\n"
                     "NM MRNG_SHW5 Morning %m%d\r\n"
                     "NM NEWS_HRL1 news hourly\r\n"
                     "TM MRNG_SHW5 05:30 1\r\n"
                     "CM ck1@station.test\r\n"
                     "CM ck2@station.test\r\n"
                     "CI AAAA_BBB1\r\n"
                     "CI CCCC_DDD2\r\n"
                     "CT EEEE_FFF3  6:00\r\n"
                     "SM eng@station.test\r\n";
  EXPECT_EQ(writeexport(), want);
  hasssrc = false;

  // No log file name and no special extension: no lines for them.
  g_set.specext[0] = 0;
  // The search includes the leading CRLF, so it finds only a value line; the "#EX" header line
  // always follows a CRLF with "#", never with "EX ".
  EXPECT_EQ(writeexport().find("\r\nEX "), std::string::npos);
  EXPECT_EQ(writeexport().find("\r\nLF "), std::string::npos);
}

// Everything an import brings back, as text (the clock is frozen, so two
// exports of the same state are the same).
std::string state() {
  std::string t = writeexport();
  // Moves past the CRLF to the start of "PS"; the erase then runs through the CRLF after it, so
  // "\r\nPS 10 20 800 550\r\nXI" becomes "\r\nXI". The window line goes because an import leaves
  // the window where it is.
  size_t ps = t.find("\r\nPS ") + 2;
  t.erase(ps, t.find("\r\n", ps) + 2 - ps);
  return t;
}

TEST_F(Export, ImportGivesBackWhatWasExported) {
  station();
  std::string p = dir + "/station.txt";
  ASSERT_EQ(exportfile(p.c_str()), 0);
  std::string before = state();

  // A fresh system with another window position: the file fills it again,
  // and the window stays where it is.
  settings_defaults();
  altuses.clear();
  // Differs from station()'s 10 20 800 550, so the checks below show that PS is not taken.
  g_set.winx = 99, g_set.winy = 98, g_set.winw = 600, g_set.winh = 400;
  std::string report;
  ASSERT_EQ(importfile(p.c_str(), &report), 0) << report;
  EXPECT_EQ(state(), before);
  EXPECT_EQ(g_set.winx, 99);
  EXPECT_EQ(g_set.winh, 400);
  // Set by the import, which took the XI line from the file.
  EXPECT_TRUE(xdsconfigured);
  EXPECT_NE(report.find(tmp + " -- temp folder\r\n"), std::string::npos) << report;

  // And saved: a new start loads the same.
  settings_defaults();
  altuses.clear();
  // Returns 1 once the saved settings are read, which shows the import also saved what it took.
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_renames.size(), 2u);
  EXPECT_STREQ(g_times[0].time, "05:30 1");
  EXPECT_EQ(g_set.cktimes, std::vector<std::string>{"EEEE_FFF3  6:00"});
  EXPECT_EQ(g_set.stemails, std::vector<std::string>{"eng@station.test"});
  EXPECT_EQ(g_set.diskyellow, 1200);
}

TEST_F(Export, RefusedFilesChangeNothing) {
  station();
  // The station's full export, the base for the oversized and truncated files.
  std::string whole = writeexport();
  std::string before = state();
  struct Case {
    const char *what;
    std::string text;
    const char *says;
  } cases[] = {
      {"header short of its 14 characters", "#Telvox expor\r\nNM A B\r\n",
       "ERROR - not a valid Telvox export file\r\n"},
      {"a text file", "IP 10.9.9.9\r\nSN 2009999\r\n",
       "ERROR - not a valid Telvox export file\r\n"},
      {"over 64 KB", whole + std::string(65536, '#') + "\r\n",
       " <<--ERROR reading export file\r\n"},
      {"truncated", whole.substr(0, whole.find("NM NEWS") + 6),
       "ERROR - not a valid Telvox export file\r\n"},
      {"empty", "", "ERROR - not a valid Telvox export file\r\n"},
  };
  // For each refused file: the import returns -1, the report gives the reason and the state is as
  // before, so nothing was half-taken. The truncated file ends at "NM NEW", inside a line with no
  // CRLF. The oversized one is the full export plus 65536 more bytes, which the reader refuses
  // with the reading error.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = file("in.txt", c.text), report;
    EXPECT_EQ(importfile(p.c_str(), &report), -1);
    EXPECT_NE(report.find(c.says), std::string::npos) << report;
    EXPECT_EQ(state(), before);
  }
  // A missing file gets a report of just its path and the reading error.
  std::string missing = dir + "/none.txt", report;
  EXPECT_EQ(importfile(missing.c_str(), &report), -1);
  EXPECT_EQ(report, missing + " <<--ERROR reading export file\r\n");
  // The settings file was never written, so nothing was saved by any refused import.
  EXPECT_EQ(slurp(datapath("info.bin")), "<missing>"); // nothing saved
}

// Each case is one bad line added to a full export. The import still succeeds; the line is
// skipped, with "value too long" in the report only where the case names it, and the state is
// unchanged.
TEST_F(Export, LinesThatCannotBeTakenAreSkipped) {
  station();
  std::string before = state();
  struct Case {
    const char *line;
    const char *says; // nullptr: skipped silently
  } cases[] = {
      {"ZZ 12345", nullptr},
      {"FLX 7", nullptr},
      {"fl 7", nullptr},
      {"FL seven", nullptr},
      {"OF 9", nullptr},
      {"IP 1.2.3", nullptr}, // under 10 characters
      {"IP 10.200.200.200.1", "value too long"},
      {"SN 20012340000000000000000000000000", "value too long"},
      {"EX an_extension_longer_than_its_own_field", "value too long"},
      {"NM LONGKEY_1 ", nullptr}, // no local name
      {"CI AAAA_BBB1X", "value too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Added after the whole export, so every good line is read first and only the last line is at
    // stake.
    std::string t = writeexport() + c.line + "\r\n";
    std::string p = file("in.txt", t), report;
    ASSERT_EQ(importfile(p.c_str(), &report), 0);
    if (c.says) {
      EXPECT_NE(report.find(c.says), std::string::npos) << report;
    }
    EXPECT_EQ(state(), before);
  }
  // Over-long values of the tables and folders: the line is left out, never
  // cut to its field.
  std::string t = writeexport() + "DR /" + std::string(1100, 'd') + "\r\nNM LONG_PAT1 " +
                  std::string(200, 'p') + "\r\nTM LONG_PAT1 " + std::string(40, '1') +
                  "\r\nAU 7 SPOT_ALT1_TOO_LONG x\r\nSM " + std::string(60, 'a') + "@st.test\r\n";
  // Five oversized lines in one file, each for a folder, a table or a list; the state still
  // matches, so none of them was cut short and taken.
  std::string p = file("in.txt", t), report;
  ASSERT_EQ(importfile(p.c_str(), &report), 0);
  EXPECT_EQ(state(), before) << report;
}

// An import over a station that is already set up: its receiver IP, serial, temp folder and log
// name are kept and reported, while XI and BK are taken.
TEST_F(Export, ProtectiveChecksAndTheFirstStart) {
  station();
  copytext(g_set.oldlog, sizeof g_set.oldlog, "/var/log/old.txt");
  std::string other = dir + "/other/";
  mkdir(other.c_str(), 0755);
  // NC= with a value is the older layout; OF 9 is then read as the name change bits, not refused
  // as an output type.
  std::string text = "#Telvox export\r\n#1/2/2025 3:04:05\r\n"
                     "IP 10.7.7.7\r\nSN 2002222\r\nXI 10.7.7.8\r\nLF /elsewhere/log.txt\r\nTD " +
                     other + "\r\nDR " + dir + "/gone\r\nBK none yet\r\nNC= 3\r\nOF 9\r\n";
  // 18 status addresses for a list that holds 16: the first 16 are taken and the report counts the
  // 2 left out.
  for (int i = 0; i < 18; i++)
    text += "SM a" + std::to_string(i) + "@st.test\r\n";
  std::string p = file("in.txt", text), report;
  ASSERT_EQ(importfile(p.c_str(), &report), 0);
  EXPECT_STREQ(g_set.rcvrip, "10.1.2.3");
  EXPECT_STREQ(g_set.sn, "2001234");
  EXPECT_STREQ(g_set.xdsip, "10.7.7.8");
  EXPECT_STREQ(g_set.tempdir, tmp.c_str());
  EXPECT_STREQ(g_set.oldlog, "/var/log/old.txt");
  EXPECT_STREQ(g_set.bkstatus, "none yet");
  EXPECT_EQ(g_set.outtype, 3); // the older layout: NC= the output type, OF the bits
  EXPECT_EQ(g_set.namechgbits, 9u);
  ASSERT_EQ(g_set.stemails.size(), 16u);
  EXPECT_EQ(g_set.stemails[15], "a15@st.test");
  // The file has no NM lines and the renames set by station() are gone, so an import replaces the
  // rename table with the file's.
  EXPECT_TRUE(g_renames.empty());
  for (const char *says :
       {"IP 10.1.2.3 exists, not importing 10.7.7.7\r\n",
        "SN 2001234 exists, not importing 2002222\r\n",
        "Logfile already /var/log/old.txt\r\nnot importing /elsewhere/log.txt\r\n",
        "2 status e-mail addresses not imported (the list holds 16)\r\n"})
    EXPECT_NE(report.find(says), std::string::npos) << says << "\n" << report;
  EXPECT_NE(report.find("Temp folder is " + tmp + " - not importing " + other + "\r\n"),
            std::string::npos)
      << report;

  // The first start takes the values over, clears what does not exist, and
  // saves nothing.
  unlink(datapath("info.bin").c_str());
  g_set.oldlog[0] = 0;
  // Reads the file text from memory and returns 1 when it takes it.
  EXPECT_EQ(importfirst(text.data(), text.size()), 1);
  EXPECT_STREQ(g_set.rcvrip, "10.7.7.7");
  EXPECT_STREQ(g_set.sn, "2002222");
  EXPECT_STREQ(g_set.tempdir, other.c_str());
  EXPECT_STREQ(g_set.oldlog, "");
  EXPECT_STREQ(g_set.lcldir, ""); // the destination does not exist here
  EXPECT_EQ(slurp(datapath("info.bin")), "<missing>");
  std::string bad = "#Telvox expor\r\n";
  // A bad header returns 0 and leaves every value as it was.
  EXPECT_EQ(importfirst(bad.data(), bad.size()), 0);
  EXPECT_STREQ(g_set.sn, "2002222");
}

// With defaults only, an IP line under 10 characters is still ignored at the first start, while
// the SN line is taken.
TEST_F(Export, ShortIpLineIgnoredAtFirstStart) {
  std::string text = "#Telvox export\r\nIP 1.2.3\r\nSN 2001111\r\n";
  ASSERT_EQ(importfirst(text.data(), text.size()), 1);
  EXPECT_STREQ(g_set.rcvrip, "");
  EXPECT_STREQ(g_set.sn, "2001111");
}

TEST_F(Export, CommandsTakePathsOnTheStationMachine) {
  station();
  std::string out, p = dir + "/cmd export.txt";
  // A relative path is refused as CMD_UNKNOWN, with a message asking for an absolute path.
  EXPECT_EQ(runcommand("Export system info cmd.txt", out, false), CMD_UNKNOWN);
  EXPECT_NE(out.find("absolute path"), std::string::npos) << out;
  ASSERT_EQ(runcommand("Export system info " + p, out, false), CMD_OK);
  EXPECT_EQ(out, "exported to " + p + "\n");
  EXPECT_EQ(slurp(p), writeexport());

  // Cleared so the import below visibly restores them.
  g_set.sn[0] = 0;
  g_renames.clear();
  ASSERT_EQ(runcommand("Import system info " + p, out, false), CMD_OK);
  EXPECT_NE(out.find("imported " + p), std::string::npos) << out;
  EXPECT_STREQ(g_set.sn, "2001234");
  EXPECT_EQ(g_renames.size(), 2u);
  put(p, "not an export\r\n");
  ASSERT_EQ(runcommand("Import system info " + p, out, false), CMD_OK);
  // An invalid file still returns CMD_OK; the output gives the reason and "nothing imported".
  EXPECT_EQ(out, "ERROR - not a valid Telvox export file\r\nnothing imported\n");

  ASSERT_EQ(runcommand("Show approved programs", out, false), CMD_OK);
  // Only the first two lines of the output are compared.
  EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1)),
            "Approved programs\nBASELIST.TXT file not present on receiver.");
  ASSERT_EQ(runcommand("Show approved programs " + dir + "/a.csv", out, false), CMD_OK);
  EXPECT_EQ(out, "no base list to save\n");
}
} // namespace
