// Export and import of the system info and the approved programs through the
// web interface: the files travel whole, a refused import changes nothing.
#include "app/exportfile.h"
#include "common/caltime.h"
#include "core/bytes.h"
#include "core/tables.h"
#include "schedule/names.h"
#include "schedule/playlist.h"
#include "transfer/dbfixture.h"
#include "web/dlg1.h"

#include <openssl/evp.h>
#include <sys/stat.h>

namespace {
// Encodes bytes as base64 with OpenSSL. The buffer holds four characters per three input bytes,
// rounded up, plus one for the NUL that EVP_EncodeBlock writes, and is then cut to the returned
// length. For the 7 bytes "hello\r\n" it allocates 4*3+1 = 13 and keeps 12.
std::string b64(const std::string &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize((size_t)EVP_EncodeBlock((unsigned char *)&out[0], (const unsigned char *)bytes.data(),
                                     (int)bytes.size()));
  return out;
}

// Decodes a JSON string of base64. Four characters never give more than three bytes, so the
// input's length is room enough. A 4-character group ending in one '=' comes back as 3 bytes; the
// loop below drops the last one, leaving 2.
std::string unb64(const Json &j) {
  std::string s = j.get<std::string>(), out(s.size(), '\0');
  int n = EVP_DecodeBlock((unsigned char *)&out[0], (const unsigned char *)s.data(), (int)s.size());
  // A negative count marks text that is not base64, and that fails the test here.
  EXPECT_GE(n, 0);
  out.resize((size_t)n);
  while (!s.empty() && s.back() == '=') // the decoder counts the padding
    s.pop_back(), out.pop_back();
  return out;
}

// Each test starts from a state saved on disk: a fixed clock, empty rename, times and base lists,
// a work folder as the temp folder, serial 2001234 and one rename record. savesettings then writes
// the info.bin and rename.bin that the tests read back.
class ExportWeb : public DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    clk::set_now(localat(2026, 3, 7, 9, 5, 4));
    g_renames.clear();
    g_times.clear();
    basefiles.clear();
    basepgms.clear();
    std::string temp = dir + "/work/";
    mkdir(temp.c_str(), 0755);
    copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    g_set.winw = 800; // an info.bin that loads again
    // A local name with a byte that is not UTF-8 must come back as it was.
    g_renames.push_back(RenameRec{});
    copytext(g_renames[0].key, sizeof g_renames[0].key, "MRNG_SHW5");
    copytext(g_renames[0].pat, sizeof g_renames[0].pat, "Caf\xe9 %m%d");
    // The refused-import test compares these files byte for byte, so they must exist before any
    // import.
    ASSERT_EQ(savesettings(SAVE_ALL), 0);
  }
  void TearDown() override {
    g_renames.clear();
    basefiles.clear();
    basepgms.clear();
    // Restores the default settings so that the serial, the folder and the window width do not
    // reach the next test.
    settings_defaults();
    DbTest::TearDown();
  }
};

TEST_F(ExportWeb, ExportIsTheExportFileByteForByte) {
  Json out;
  std::string err;
  ASSERT_EQ(exportsys_get(Json::object(), out, err), 0) << err;
  EXPECT_EQ(out["name"], "export.txt");
  std::string got = unb64(out["data"]);
  // The decoded data must equal writeexport()'s text exactly, including the rename line with its
  // 0xE9 byte and its CRLF ending.
  EXPECT_EQ(got, writeexport());
  EXPECT_NE(got.find("NM MRNG_SHW5 Caf\xe9 %m%d\r\n"), std::string::npos);
}

TEST_F(ExportWeb, RefusedImportsChangeNothing) {
  std::string whole = writeexport();
  // Each case is a body that the import must refuse with 400 and an error holding want. The cases
  // are text without the export header, a whole export padded past EXPORT_MAX, data that is not
  // base64 at all, and a body with no name.
  struct Case {
    const char *what;
    Json body;
    const char *want;
  } cases[] = {
      {"not an export file",
       {{"name", "notes.txt"}, {"data", b64("hello\r\n")}},
       "ERROR - not a valid Telvox export file\r\n"},
      {"over 64 KB",
       {{"name", "big.txt"}, {"data", b64(whole + std::string(EXPORT_MAX, '#'))}},
       "big.txt <<--ERROR reading export file\r\n"},
      {"bytes not in base64", {{"name", "x.txt"}, {"data", "#Telvox export"}}, "base64"},
      {"no name", {{"data", b64(whole)}}, "name"},
  };
  g_renames.clear(); // what a refused import must not bring back
  // Snapshots of both files as SetUp saved them. Each refused case must leave them identical and
  // the in-memory list still empty.
  std::string info = slurp(path("info.bin")), ren = slurp(path("rename.bin"));
  for (const Case &c : cases) {
    Json out;
    std::string err;
    EXPECT_EQ(importsys_post(c.body, out, err), 400) << c.what;
    EXPECT_NE(err.find(c.want), std::string::npos) << c.what << " -> " << err;
    EXPECT_TRUE(g_renames.empty()) << c.what;
    EXPECT_EQ(slurp(path("info.bin")), info) << c.what;
    EXPECT_EQ(slurp(path("rename.bin")), ren) << c.what;
  }
}

TEST_F(ExportWeb, GoodImportTakesTheRenamesAndSaysSo) {
  // The appended lines add a second rename and a different serial after the real export text.
  std::string text = writeexport() + "NM NEWS_HRL1 news hourly\r\nSN 2009999\r\n";
  g_renames.clear();
  Json out;
  std::string err;
  ASSERT_EQ(importsys_post({{"name", "export.txt"}, {"data", b64(text)}}, out, err), 0) << err;
  std::string report = out["report"];
  // The serial already set is kept, and the report names the one it did not take.
  EXPECT_NE(report.find("SN 2001234 exists, not importing 2009999\r\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find(" -- temp folder\r\n"), std::string::npos) << report;
  std::vector<RenameRec> r;
  std::vector<TimesRec> t;
  std::string b = slurp(path("rename.bin"));
  // Reading rename.bin back shows that the import saved both renames, in the order of the text,
  // with the non-UTF-8 byte intact.
  ASSERT_EQ(decode_renames((const uint8_t *)b.data(), b.size(), r, t), 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].key, "MRNG_SHW5");
  EXPECT_STREQ(r[0].pat, "Caf\xe9 %m%d");
  EXPECT_STREQ(r[1].key, "NEWS_HRL1");
  EXPECT_STREQ(r[1].pat, "news hourly");
}

TEST_F(ExportWeb, ApprovedListAndItsFileByName) {
  Json out;
  std::string err;
  // Before any base list is parsed there is no approved list to serve.
  EXPECT_EQ(approvedfile_get({{"name", "approved.csv"}}, out, err), 404);
  const char list[] = "[SOURCES]\r\n"
                      "202,LONG_PGM5_##-##-##_01-01.MP2,R1805\r\n"
                      "203,http://live.example/hour,R0\r\n"
                      "[PROGRAMS]\r\n"
                      "6002,Long Show,X202\r\n"
                      "6003,Live Hour,X203\r\n";
  // sizeof counts the string's terminating NUL, hence the minus one.
  parsebaselist(list, sizeof list - 1);
  ASSERT_EQ(approved_get(Json::object(), out, err), 0);
  EXPECT_EQ(out["title"], "Approved programs");
  // The file source's R1805 shows as 30:05 (1805 s = 30 min 5 s). The live source shows "(Live
  // program)" and no runtime.
  EXPECT_EQ(out["lines"], Json({"(Live program)                       Live Hour",
                                "LONG_PGM5_##-##-##_01-01.MP2  30:05  Long Show"}));
  // The extension picks the format regardless of case. ".CSV" gives quoted fields with an empty
  // runtime for the live program, and ".txt" gives the listing lines with CRLF. An empty name, or
  // one with "../", is refused with 400.
  struct Case {
    const char *name;
    int status;
    const char *want;
  } cases[] = {
      {"approved.CSV", 0,
       "\"(Live program)\",,\"Live Hour\"\r\n\"LONG_PGM5_##-##-##_01-01.MP2\",30:05,\"Long "
       "Show\"\r\n"},
      {"approved.txt", 0,
       "(Live program)                       Live Hour\r\n"
       "LONG_PGM5_##-##-##_01-01.MP2  30:05  Long Show\r\n"},
      {"", 400, "name"},
      {"../approved.csv", 400, "name"},
  };
  for (const Case &c : cases) {
    // Cleared each time so that one case's answer cannot satisfy the next.
    out = Json();
    err.clear();
    ASSERT_EQ(approvedfile_get({{"name", c.name}}, out, err), c.status) << c.name << " " << err;
    if (c.status == 0) {
      EXPECT_EQ(out["name"], c.name);
      EXPECT_EQ(unb64(out["data"]), c.want) << c.name;
    } else {
      EXPECT_NE(err.find(c.want), std::string::npos) << c.name << " -> " << err;
    }
  }
}
} // namespace
