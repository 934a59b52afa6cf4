// The approved programs: the window's lines and the saved text and CSV files.
#include "schedule/approved.h"

#include "core/bytes.h"
#include "platform/dialogs.h"
#include "schedfix.h"

#include <sys/stat.h>

namespace {
class Approved : public TempDir {
protected:
  // Loads three sources and three programs. The R values are seconds, so R59 shows as 0:59 and
  // R1805 as 30:05 (30*60+5), and the URL source shows as (Live program) with no time.
  void SetUp() override {
    TempDir::SetUp();
    settings_defaults();
    const char list[] = "[SOURCES]\r\n"
                        "201,SHRT_PGM5_##-##-##_01-01.MP2,R59\r\n"
                        "202,LONG_PGM5_##-##-##_01-01.MP2,R1805\r\n"
                        "203,http://live.example/hour,R0\r\n"
                        "[PROGRAMS]\r\n"
                        "6001,Short Spot,X201\r\n"
                        "6002,Long Show,X202\r\n"
                        "6003,Live Hour,X203\r\n";
    // sizeof counts the trailing NUL, so one is taken off to pass only the text.
    parsebaselist(list, sizeof list - 1);
  }
  void TearDown() override {
    // The base list lives in globals, so it is emptied for the next test, and any dialog sink a
    // test set is removed.
    basepgms.clear();
    basefiles.clear();
    dlg_set_sink(nullptr);
    TempDir::TearDown();
  }
};

// In the base list's order (by base file name); the live pseudo-source has
// no run time, and minutes are two characters wide.
const char *const kText = "(Live program)                       Live Hour\r\n"
                          "LONG_PGM5_##-##-##_01-01.MP2  30:05  Long Show\r\n"
                          "SHRT_PGM5_##-##-##_01-01.MP2   0:59  Short Spot\r\n";
const char *const kCsv = "\"(Live program)\",,\"Live Hour\"\r\n"
                         "\"LONG_PGM5_##-##-##_01-01.MP2\",30:05,\"Long Show\"\r\n"
                         "\"SHRT_PGM5_##-##-##_01-01.MP2\",0:59,\"Short Spot\"\r\n";

TEST_F(Approved, WindowLinesAndFilesByExtension) {
  std::string shown;
  for (const std::string &l : approvedlines())
    shown += l + "\r\n";
  EXPECT_EQ(shown, kText);

  // A folder named lists.csv lets one case show that only the file name's own extension chooses
  // CSV.
  mkdir((dir + "/lists.csv").c_str(), 0755);
  struct Case {
    const char *name;
    const char *want;
  } cases[] = {
      {"/approved.CSV", kCsv},
      {"/approved.csv", kCsv},
      {"/approved.txt", kText},
      {"/approved", kText},
      {"/lists.csv/approved", kText}, // a folder's extension does not
                                      // count
      {"/approved.csvx", kText},
  };
  // Case is ignored in the extension. No extension, .txt or .csvx gives the text form.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = dir + c.name;
    ASSERT_EQ(saveapproved(p.c_str()), 0);
    EXPECT_EQ(slurp(p), c.want);
  }
}

// Collects every dialog raised, one "title: text" line each.
std::string said;
void sink(const char *title, const char *text, const char *) {
  said += std::string(title) + ": " + text + "\n";
}

TEST_F(Approved, FailuresAndNoBaseList) {
  dlg_set_sink(sink);
  said.clear();
  std::string p = dir + "/no/such/folder/approved.txt";
  // The missing folder gives -ENOENT back and a dialog naming errno 2 and the path.
  EXPECT_EQ(saveapproved(p.c_str()), -ENOENT);
  EXPECT_EQ(said, "Error creating file: Error 2 creating " + p + "\n");

  // With the base list emptied the window shows two lines, the first this notice. Saving then
  // returns -1, yet the file is still written with "<missing>".
  basepgms.clear();
  basefiles.clear();
  std::vector<std::string> lines = approvedlines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "BASELIST.TXT file not present on receiver.");
  p = dir + "/approved.txt";
  EXPECT_EQ(saveapproved(p.c_str()), -1);
  EXPECT_EQ(slurp(p), "<missing>");
}

TEST_F(Approved, TitleCarriesTheSerialNumberWhenShown) {
  copytext(g_set.sn, sizeof g_set.sn, "2001234");
  EXPECT_EQ(approvedtitle(), "Approved programs");
  // Only with FL_SHOWSN set is the serial number appended to the title.
  g_set.flags = FL_SHOWSN;
  EXPECT_EQ(approvedtitle(), "Approved programs 2001234");
}
} // namespace
