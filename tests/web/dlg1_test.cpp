// The settings and schedule dialogs' handlers: every bad field is refused
// with its message and leaves the files as they were; a good save is in the
// file afterwards.
#include "core/bytes.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "platform/dialogs.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/dbfixture.h"
#include "web/dlg1.h"

#include <sys/stat.h>
#include <thread>

namespace {
using Handler = int (*)(const Json &, Json &, std::string &);

// Fixture over DbTest that resets every global table the dialog handlers read, so each test starts
// from empty renames, times, liners, overlay info and alternate uses, with no system errors
// logged.
class Dialogs : public DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    // Handlers fill these globals on a good save, so leftovers from an earlier test would break
    // the emptiness checks after refusals.
    g_renames.clear();
    g_times.clear();
    liners.clear();
    basefiles.clear();
    basepgms.clear();
    olyinfo.clear();
    altuses.clear();
    altsmenu = false;
    syserrs_clear();
    // Receiver IP and serial number start non-blank, so a case that blanks only one of them is
    // refused for that field alone.
    copytext(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    // The work folder is created under the test folder; a failed mkdir because it already exists
    // is harmless, since only its existence matters to the tempdir check.
    temp = dir + "/work/";
    mkdir(temp.c_str(), 0755);
    copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
    copytext(g_set.lcldir, sizeof g_set.lcldir, dir.c_str());
    g_set.winw = 800; // an info.bin that loads again
    g_set.flags = FL_UXTIME;
    // Writes a known info.bin up front so the refused cases compare against real file contents and
    // savedinfo has a file to decode.
    ASSERT_EQ(savesettings(SAVE_INFO), 0);
  }
  // Path of the work folder, ending in '/', also stored as the settings tempdir.
  std::string temp;

  // Each body is refused with a message holding want, and the file stays.
  void refused(Handler h, const char *file,
               const std::vector<std::pair<Json, std::string>> &cases) {
    // Each case sends one request body and expects status 400.
    for (auto &c : cases) {
      // The snapshot is taken per case, so a refused case that still wrote the file fails on that
      // case and not a later one.
      std::string before = slurp(path(file)), err;
      Json out;
      EXPECT_EQ(h(c.first, out, err), 400) << c.first.dump();
      // Only a fragment of the message has to appear, so a case names the distinguishing part
      // rather than the full text.
      EXPECT_NE(err.find(c.second), std::string::npos) << c.first.dump() << " -> " << err;
      EXPECT_EQ(slurp(path(file)), before) << c.first.dump();
    }
  }
  // Reads the settings back from info.bin rather than g_set, proving the save reached the file;
  // decode_info signals success with 1.
  Settings savedinfo() {
    std::string b = slurp(path("info.bin"));
    Settings s;
    EXPECT_EQ(decode_info((const uint8_t *)b.data(), b.size(), s), 1);
    return s;
  }
  // decode_renames signals success with 0, unlike decode_info; the ASSERT only leaves this helper,
  // not the calling test.
  void savedrenames(std::vector<RenameRec> &r, std::vector<TimesRec> &t) {
    std::string b = slurp(path("rename.bin"));
    ASSERT_EQ(decode_renames((const uint8_t *)b.data(), b.size(), r, t), 0);
  }
};

// Every case changes a single field, so the message found must come from that field's check.
TEST_F(Dialogs, SysInfoRefusesEveryBadField) {
  // k32 is one past the 31-character serial limit; ext31 is refused by a message about its '.',
  // matching the dot the handler prepends to an extension.
  std::string k32(32, '7'), ext31(31, 'w');
  refused(
      sysinfo_post, "info.bin",
      {{{{"rcvrip", ""}}, "IP/SN error: Values cannot be blank"},
       {{{"sn", ""}}, "IP/SN error: Values cannot be blank"},
       {{{"xdsip", ""}, {"options", {{"xds", true}}}}, "IP is blank: IP address cannot be blank"},
       {{{"rcvrip", "127.000.000.0001"}}, "at most 15 characters"},
       {{{"rcvrip", "127.0.0.x"}}, "dotted IPv4"},
       {{{"rcvrip", "127.0.0.1\n"}}, "control characters"},
       {{{"rcvrip", 127}}, "must be text"},
       {{{"xdsip", "host.lan"}}, "digits and dots only"},
       {{{"sn", "2001\x7f"
                "34"}},
        "control characters"},
       {{{"sn", "2001/34"}}, "letters and digits only"},
       {{{"sn", k32}}, "at most 31 characters"},
       {{{"specext", "/x"}}, "cannot contain '/'"},
       {{{"specext", ext31}}, "with its '.'"},
       {{{"tempdir", "/no/such/folder"}}, "existing folder"},
       {{{"tempdir", "work"}}, "existing folder"},
       {{{"tempdir", ""}}, "existing folder"},
       {{{"outtype", 6}}, "Output type must be a whole number from 0 to 5"},
       {{{"outtype", "wav48k"}}, "Output type must be a whole number"},
       {{{"outtype", 1.5}}, "Output type must be a whole number"},
       {{{"outtype", 18446744073709551615ull}}, "Output type must be a whole number"},
       {{{"outchans", -1}}, "Output channels must be a whole number from 0 to 2"},
       {{{"webport", 65536}}, "Web port must be a whole number from 0 to 65535"},
       {{{"normpct", "12abc"}}, "Normalize percent must be a whole number"},
       {{{"options", {{"nosuch", true}}}}, "no option named 'nosuch'"},
       {{{"options", {{"uxtime", false}}}}, "no option named 'uxtime'"},
       {{{"options", {{"keepcart", 1}}}}, "must be true or false"},
       {{{"options", {{"nocutid", true}, {"catcutid", true}}}}, "Choose one cutID option"}});
  // The in-memory settings are unchanged too, so a refused body is rejected before any field is
  // applied.
  EXPECT_STREQ(g_set.rcvrip, "127.0.0.1");
  EXPECT_EQ(g_set.flags, FL_UXTIME);
}

// A good body passes normpct as text, a bare extension and a tempdir without a trailing slash, to
// show the handler normalising each.
TEST_F(Dialogs, SysInfoSaveIsInInfoBin) {
  Json out;
  std::string err;
  Json in = {{"outtype", OUT_WAV48K},
             {"normpct", "250"},
             {"specext", "wv"},
             {"options", {{"keepcart", true}, {"fileiscutid", true}}},
             {"tempdir", dir}};
  ASSERT_EQ(sysinfo_post(in, out, err), 0) << err;
  EXPECT_TRUE(out["saved"].get<bool>());
  Settings s = savedinfo();
  EXPECT_EQ(s.outtype, OUT_WAV48K);
  // The text "250" is accepted as a number and then brought down to the 100 ceiling.
  EXPECT_EQ(s.normpct, 100); // brought into 10-100
  EXPECT_STREQ(s.specext, ".wv");
  // The handler appends '/' to the folder it stores.
  EXPECT_EQ(std::string(s.tempdir), dir + "/");
  // Bits the dialog does not show pass through.
  EXPECT_EQ(uint32_t(s.flags), FL_UXTIME | FL_KEEPCART | FL_FILEISCUTID);
  // The reply echoes the stored settings back to the dialog.
  EXPECT_EQ(out["outtype"], OUT_WAV48K);
  // Choosing another cutID option clears the one before.
  ASSERT_EQ(sysinfo_post({{"options", {{"fileiscutid", false}, {"catcutid", true}}}}, out, err), 0)
      << err;
  EXPECT_EQ(uint32_t(savedinfo().flags), FL_UXTIME | FL_KEEPCART | FL_CATCUTID);
}

TEST_F(Dialogs, DebugOptionsAndSystemErrors) {
  Json out;
  std::string err;
  // The first case also sets continuity, and the check after the refusals shows it was not saved
  // alongside the bad timeout.
  refused(debug_post, "info.bin",
          {{{{"timeout", "soon"}, {"continuity", true}}, "Update time-out needs a number"},
           {{{"timeout", "10\r"}}, "control characters"},
           {{{"timeout", std::string(16, '1')}}, "at most 15 characters"},
           {{{"hourly", "yes"}}, "must be true or false"}});
  EXPECT_EQ(g_set.emailflags, 0u);
  // "2h" is read as two hours, stored as 120 minutes.
  ASSERT_EQ(debug_post({{"timeout", "2h"}, {"hourly", true}, {"continuity", true}}, out, err), 0);
  EXPECT_EQ(g_debugopts.updtimeout_min, 120);
  EXPECT_TRUE(g_debugopts.hourlyclean);
  EXPECT_EQ(savedinfo().emailflags, uint32_t(EM_CONTINUITY));

  // An action the handler does not know is refused.
  EXPECT_EQ(debugaction_post({{"action", "format disk"}}, out, err), 400);
  ASSERT_EQ(debugaction_post({{"action", "makeerror"}}, out, err), 0);
  ASSERT_EQ(syserrs_get({}, out, err), 0);
  // SetUp cleared the error list, so the one made just now is the only entry.
  EXPECT_EQ(out["count"], 1);
  EXPECT_NE(out["text"].get<std::string>().find("ERR 2 creating a fake error"), std::string::npos);
  // Non-digits, a sign, one past the largest 32-bit int and a trailing blank are each refused.
  for (const char *bad : {"x", "-1", "2147483648", "5 "})
    EXPECT_EQ(errlookup_get({{"num", bad}}, out, err), 400) << bad;
  ASSERT_EQ(errlookup_get({{"num", "5"}}, out, err), 0);
  std::string text = out["text"];
  // The reply starts with the lookup_error text for number 5 and also carries the logged fake
  // error.
  EXPECT_EQ(text.rfind(lookup_error(5), 0), 0u);
  EXPECT_NE(text.find("fake error"), std::string::npos);
  ASSERT_EQ(syserrsclear_post({}, out, err), 0);
  EXPECT_EQ(out["count"], 0);
}

TEST_F(Dialogs, RenameEditorRefusesBadRowsAndSavesNoneOfThem) {
  // The lambda pairs this good row with one bad row, so each refusal also proves the good row was
  // not saved on its own.
  Json good = {{"key", "GOOD_ROW5"}, {"pat", "GOOD%m%d"}, {"time", ""}};
  auto row = [&](const char *key, const std::string &pat, const std::string &time) {
    return Json{{"rows", {good, {{"key", key}, {"pat", pat}, {"time", time}}}}};
  };
  refused(renamesave_post, "rename.bin",
          {{row("ABCD_EFG5", "EFG%q", ""),
            "Illegal local pattern - only m d y w 3 n z j p or 1 after %: EFG%q"},
           {row("ABCD_EFG5", "EFG%", ""), "Illegal local pattern"},
           {row("ABCD_EFG5", "", "25:00"), "BAD TIME ENTRY (just hh:mm [dayoffset]): 25:00"},
           {row("ABCD_EFG5", "", "12:60"), "BAD TIME ENTRY"},
           {row("ABCD_EFG5", "", "12:00:00"), "BAD TIME ENTRY"},
           {row("ABCD_EFG5", "", "noon"), "BAD TIME ENTRY"},
           {row("ABCD_EFG5", "EFG\x01", ""), "control characters"},
           {row("ABCD_EFG5", std::string(160, 'a'), ""), "at most 159 characters"},
           {row("ABCD_EFG5", "", std::string(32, '1')), "at most 31 characters"},
           {row("ABCD_EFG5", "../EFG%m%d", ""), "stays in the destination folder"},
           {row("ABCD_EFG5", "/etc/EFG", ""), "stays in the destination folder"},
           {row("", "EFG", ""), "cannot be blank"},
           {row("ABCD EFG5", "EFG", ""), "hold blanks"},
           {row(std::string(32, 'K').c_str(), "EFG", ""), "at most 31 characters"},
           {row("GOOD_ROW5", "EFG", ""), "listed twice"},
           {{{"rows", "ABCD_EFG5 EFG"}}, "rows must be a list"},
           {{{"rows", {good}}, {"retro", "yes"}}, "must be true or false"}});
  // Nothing reached memory either, so rows are checked as a whole before any is stored.
  EXPECT_TRUE(g_renames.empty());
  EXPECT_TRUE(g_times.empty());
}

TEST_F(Dialogs, RenameEditorSavesToRenameBin) {
  Json out;
  std::string err;
  // The second row has an empty time, so only the first yields a times record.
  Json rows = {{{"key", "ABCD_EFG5%p"}, {"pat", "EFG%M%D"}, {"time", "06:30 1"}},
               {{"key", "ZZZZ_NOT5"}, {"pat", "x"}, {"time", ""}}};
  ASSERT_EQ(renamesave_post({{"rows", rows}}, out, err), 0) << err;
  EXPECT_EQ(out["changed"], 2);
  std::vector<RenameRec> r;
  std::vector<TimesRec> t;
  savedrenames(r, t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].key, "ABCD_EFG5%p");
  // %M and %D are stored lower-cased as %m and %d.
  EXPECT_STREQ(r[0].pat, "EFG%m%d"); // code letters lower-cased
  EXPECT_STREQ(r[1].pat, "x");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_STREQ(t[0].time, "06:30 1");
  // The editor lists them back; emptied values delete.
  ASSERT_EQ(renames_get({}, out, err), 0);
  ASSERT_EQ(out["rows"].size(), 2u);
  // Emptying both pattern and time of the first row removes its rename and its time; the second
  // row is kept.
  rows[0]["pat"] = "";
  rows[0]["time"] = "";
  ASSERT_EQ(renamesave_post({{"rows", rows}}, out, err), 0) << err;
  savedrenames(r, t);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_STREQ(r[0].key, "ZZZZ_NOT5");
  EXPECT_TRUE(t.empty());
}

TEST_F(Dialogs, PreviewShowsTheLocalNameOfAChosenCapture) {
  addrec("ABCD_EFG5_01-02-24_01-02.MP2", ST_OK);
  addrec("show.mp3", ST_OK);
  // The second record is marked kind 'F', so captures lists only the first.
  filesdb[1].kind = 'F';
  Json out;
  std::string err;
  ASSERT_EQ(renames_get({}, out, err), 0);
  ASSERT_EQ(out["captures"].size(), 1u); // FTP items have no rename
  // The key in captures ends in %p, not the literal ending of the file name.
  EXPECT_EQ(out["captures"][0]["key"], "ABCD_EFG5%p");
  struct {
    const char *pat, *want;
  } cases[] = {{"EFG%m%d", "EFG0102.mp2"},
               {"EFG%M%D%p", "EFG010201.mp2"},
               {"%3%j", "Tue002.mp2"},
               {"x", "ABCD_EFG5_01-02-24_01-02.mp2"},
               {"", "ABCD_EFG5_01-02-24_01-02.mp2"}};
  for (auto &c : cases) {
    Json in = {{"capture", "ABCD_EFG5_01-02-24_01-02.MP2"}, {"pattern", c.pat}};
    ASSERT_EQ(renamepreview_post(in, out, err), 0) << c.pat << ": " << err;
    EXPECT_EQ(out["lclname"], c.want) << c.pat;
  }
  EXPECT_EQ(renamepreview_post({{"capture", "ABCD_EFG5_01-02-24_01-02.MP2"}, {"pattern", "E%k"}},
                               out, err),
            400);
  EXPECT_NE(err.find("Illegal local pattern"), std::string::npos);
  // The FTP item is not a capture, so the preview reports it as not found.
  EXPECT_EQ(renamepreview_post({{"capture", "show.mp3"}, {"pattern", "E%m"}}, out, err), 404);
  // A preview saves nothing.
  EXPECT_TRUE(g_renames.empty());
  // slurp yields "<missing>" for an absent file, so rename.bin was never written.
  EXPECT_EQ(slurp(path("rename.bin")), "<missing>");
}

TEST_F(Dialogs, RefreshRenamesListsAndProcessesChangedFiles) {
  ASSERT_EQ(setrename("ABCD_EFG5", "NEW%m%d"), 0);
  // Its stored name OLD0102 differs from the NEW0102 the rename now gives, so it is listed.
  int moved = addrec("ABCD_EFG5_01-02-24_01-01.MP2", ST_OK);
  copytext(filesdb[moved].lclname, sizeof filesdb[moved].lclname, "OLD0102.mp2");
  // Already named as the rename gives, so it is not listed.
  int same = addrec("ABCD_EFG5_01-03-24_01-01.MP2", ST_OK);
  copytext(filesdb[same].lclname, sizeof filesdb[same].lclname, "NEW0103.mp2");
  // No local name yet, so it is listed with the new-status-misc line.
  int blank = addrec("WXYZ_PGM5_01-02-24_01-01.MP2", ST_OK);
  filesdb[blank].lclname[0] = 0;
  // Still converting, so it is left out of the list even with no local name.
  int busy = addrec("BUSY_PGM5_01-02-24_01-01.MP2", ST_CONVERTING);
  filesdb[busy].lclname[0] = 0;
  Json out;
  std::string err;
  ASSERT_EQ(refreshrenames_get({}, out, err), 0);
  ASSERT_EQ(out["lines"].size(), 2u) << out.dump();
  EXPECT_EQ(out["lines"][0]["line"],
            "ABCD_EFG5_01-02-24_01-01.MP2  ok     OLD0102.mp2                NEW0102.mp2");
  EXPECT_EQ(out["lines"][1]["line"], "WXYZ_PGM5_01-02-24_01-01.MP2  ok     new status misc");
  // A line whose record changed hands since it was listed is skipped.
  Json sel = out["lines"];
  // A ref to a real record with a name that does not match it; the handler skips it, so done stays
  // 2 and that record keeps ST_OK.
  sel.push_back({{"ref", same}, {"name", "SOMETHING_ELSE"}});
  // A non-numeric ref is refused outright.
  EXPECT_EQ(refreshrenames_post({{"lines", {{{"ref", "x"}}}}}, out, err), 400);
  ASSERT_EQ(refreshrenames_post({{"lines", sel}}, out, err), 0);
  EXPECT_EQ(out["done"], 2);
  EXPECT_EQ(getstat(&filesdb[moved]), uint32_t(ST_NEW));
  EXPECT_EQ(getstat(&filesdb[blank]), uint32_t(ST_MISC));
  EXPECT_EQ(getstat(&filesdb[same]), uint32_t(ST_OK));
}

TEST_F(Dialogs, AlternateTransfersNamesAreCheckedAndSaved) {
  Json out;
  std::string err;
  // With no alternate liners installed, the dialog cannot open and answers 409.
  ASSERT_EQ(altxfer_get({}, out, err), 409);
  EXPECT_EQ(err.rfind("No alternate custom liners: There are no alternate custom liners installed "
                      "on this receiver.",
                      0),
            0u);
  // 9001 is the base liner and 9002 its alternate; the olyinfo and altuse records below tie 9002
  // to 9001 and the MRNG_SHW5 stem.
  liners.push_back(Liner{9001, 0, "MRNG_SHW5_O1_LINER.MP2", -1});
  liners.push_back(Liner{9002, 9001, "MRNG_SHW5_O1_ALT.MP2", -1});
  OlyInfo o{};
  o.olyid = 9002;
  o.baseid = 9001;
  copytext(o.fname, sizeof o.fname, "MRNG_SHW5_O1_ALT.MP2");
  olyinfo.push_back(o);
  AltUse a{};
  a.olyid = 9002;
  copytext(a.stem, sizeof a.stem, "MRNG_SHW5");
  copytext(a.olyname, sizeof a.olyname, "ALT");
  altuses.push_back(a);
  int rec = addrec("MRNG_SHW5_01-02-24_01-01.MP2", ST_OK);
  // A custom record whose olyid is the base liner makes one transferable entry showing the
  // alternate overlay file.
  filesdb[rec].custom = 1;
  filesdb[rec].olyid = 9001;
  ASSERT_EQ(altxfer_get({}, out, err), 0) << err;
  ASSERT_EQ(out["entries"].size(), 1u);
  EXPECT_EQ(out["entries"][0]["overlay"], "MRNG_SHW5_O1_ALT.MP2");
  auto names = [](Json alt, const std::string &lcl) {
    return Json{{"names", {{{"alt", alt}, {"lclname", lcl}}}}};
  };
  refused(altxfersave_post, "altuses.bin",
          {{names(1, "ALT%m%d"), "alt must be a whole number from 0 to 0"},
           {names("zero", "ALT%m%d"), "alt must be a whole number"},
           {names(0, "ALT\t%m%d"), "control characters"},
           {names(0, std::string(128, 'a')), "at most 127 characters"},
           {names(0, "../ALT"), "stays in the destination folder"},
           {{{"names", "ALT"}}, "names must be a list"}});
  // Refusals leave the in-memory alternate use unnamed as well.
  EXPECT_STREQ(altuses[0].lclname, "");
  ASSERT_EQ(altxfersave_post(names(0, "ALT%m%d"), out, err), 0) << err;
  std::string b = slurp(path("altuses.bin"));
  // The file holds exactly one fixed-size alternate record.
  ASSERT_EQ(b.size(), size_t(ALTREC_SIZE));
  AltUse back;
  decodealt((const uint8_t *)b.data(), &back);
  EXPECT_STREQ(back.lclname, "ALT%m%d");
  // Closing with a changed name asks; only yes saves it.
  refused(altxferclose_post, "altuses.bin", {{names(0, "/ALT"), "stays in the destination"}});
  // No answer is queued, so the question about changed names is not answered yes and nothing is
  // saved.
  ASSERT_EQ(altxferclose_post(names(0, "WEST%m%d"), out, err), 0) << err;
  EXPECT_FALSE(out["saved"].get<bool>());
  EXPECT_EQ(slurp(path("altuses.bin")), b);
  // Queues yes for the question whose text starts this way, so the next close saves.
  dlg_answer("Local names have been changed", "yes");
  // The question comes with the table lock free (as another thread finds it).
  static bool lockfree;
  lockfree = false;
  dlg_set_sink([](const char *, const char *, const char *) {
    // Tried from a separate thread, so success means no thread holds the table lock while the
    // question is asked.
    std::thread([] {
      if ((lockfree = tablelock.try_lock())) tablelock.unlock();
    }).join();
  });
  ASSERT_EQ(altxferclose_post(names(0, "WEST%m%d"), out, err), 0) << err;
  dlg_set_sink(nullptr);
  // Drops the queued answer so it cannot affect a later test.
  dlg_clear_answers();
  EXPECT_TRUE(lockfree);
  EXPECT_TRUE(out["saved"].get<bool>());
  decodealt((const uint8_t *)slurp(path("altuses.bin")).data(), &back);
  EXPECT_STREQ(back.lclname, "WEST%m%d");
  // Only an entry as listed can be transferred.
  EXPECT_EQ(altxfertransfer_post({{"entries", {{{"ref", rec}, {"oly", 0}, {"alt", 1}}}}}, out, err),
            400);
}
} // namespace
