// The dialogs' requests as the server hands them over: every field's bad
// values refused with their message and nothing saved; good values in the
// files the program keeps them in.
#include "common/caltime.h"
#include "common/env.h"
#include "common/sitesdb.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "schedule/playlist.h"
#include "schedule/rcvrplaylist.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"
#include "web/deliveries.h"
#include "web/dlgcheck.h"
#include "web/routes.h"
#include "web/webstate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <utime.h>

namespace {

// Runs a registered route the way the server would, from the POST or GET table. out and err are
// reset first so nothing left by an earlier call is read as this call's result. A missing route is
// a non-fatal failure and returns -1, a status no test expects.
int call(bool post, const char *name, const Json &in, Json &out, std::string &err) {
  const std::map<std::string, webfn> &t = post ? g_ui.posts : g_ui.gets;
  auto it = t.find(name);
  if (it == t.end()) {
    ADD_FAILURE() << "no handler " << name;
    return -1;
  }
  out = Json::object();
  err.clear();
  return it->second(in, out, err);
}

// One refused variant of a request: change is applied to a copy of the good request as a JSON
// merge patch, status is the code expected back and message must appear in err.
struct Bad {
  const char *what;
  Json change; // merged into a good request
  int status;
  const char *message; // part of the error text
};

class StationDialogs : public TempDir {
protected:
  // Routes and the event loop are set up once for the suite; call looks handlers up in g_ui
  // afterwards.
  static void SetUpTestSuite() {
    evl_init();
    web_routes_init();
  }
  void SetUp() override {
    TempDir::SetUp();
    // Points the program's data directory at the test's temp dir, so every saved file lands there.
    copytext(pgmdata, sizeof pgmdata, dir.c_str());
    mkdir(path("logs").c_str(), 0755);
    // Defaults first, then the fields a valid info.bin is checked for.
    settings_defaults();
    // What a valid info.bin holds.
    g_set.winx = g_set.winy = 10;
    copytext(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
    copytext(g_set.sn, sizeof g_set.sn, "TVX00042");
    copytext(g_set.lcldir, sizeof g_set.lcldir, dir.c_str());
    copytext(g_set.tempdir, sizeof g_set.tempdir, (dir + "/").c_str());
    resetsitesdb();
    basefiles.clear();
    nfiles = 0;
    console_clear();
  }
  void TearDown() override {
    // Drops prepared dialog answers so none of them answers another test's question.
    dlg_clear_answers();
    clk::reset();
    resetsitesdb();
    basefiles.clear();
    TempDir::TearDown();
  }
  std::string file(const char *name) {
    std::string s;
    readbytes(path(name), s);
    return s;
  }
  // Each bad request refused with its message, the file untouched.
  void refuses(const char *name, const Json &good, const std::vector<Bad> &bad,
               const char *stored) {
    // Taken once; every refusal must leave these bytes exactly as they were.
    std::string before = file(stored);
    for (const Bad &b : bad) {
      Json in = good, out;
      // Merge patch adds or overwrites the keys it names and replaces arrays whole; the rest of
      // good stays.
      in.merge_patch(b.change);
      std::string err;
      EXPECT_EQ(call(true, name, in, out, err), b.status) << b.what;
      EXPECT_NE(err.find(b.message), std::string::npos) << b.what << ": " << err;
      EXPECT_EQ(file(stored), before) << b.what << ": saved anyway";
    }
  }
};

// A site request that passes every check; id 0 asks for a new site, and mode 2 is stored as
// FTPMODE_FTPS.
Json goodsite() {
  return {{"id", 0},
          {"name", "Network feed"},
          {"host", "127.0.0.1"},
          {"user", "station"},
          {"port", 21},
          {"mode", 2},
          {"startdir", "/"},
          {"password", "secret"}};
}

TEST_F(StationDialogs, SiteFieldsRefusedThenSavedInFtpdata) {
  // A 64-character name, refused as too long.
  std::string s63(64, 'a');
  refuses(
      "ftpsites/site", goodsite(),
      {
          {"no host", {{"host", ""}}, 400, "Please fill in all spaces"},
          {"no user", {{"user", ""}}, 400, "Please fill in all spaces"},
          {"name too long", {{"name", s63}}, 400, "name has at most"},
          {"control character",
           {{"user", "a\x01"
                     "b"}},
           400,
           "user must not contain control characters"},
          {"DEL character", {{"host", "h\x7f"}}, 400, "host must not contain control characters"},
          {"port out of range",
           {{"port", 65536}},
           400,
           "port must be a whole number from 0 to 65535"},
          {"negative port", {{"port", -1}}, 400, "port must be a whole number"},
          {"mode 3", {{"mode", 3}}, 400, "mode must be a whole number"},
          {"port as words", {{"port", "twenty"}}, 400, "port must be a whole number"},
          {"password of 32", {{"password", std::string(32, 'p')}}, 400, "password has at most"},
          // "0" then U+02C0: the second character stores a 0 byte.
          {"password cut by its stored form",
           {{"password", "0\xcb\x80"}},
           400,
           "password: characters that cannot be stored"},
          {"start dir too long", {{"startdir", std::string(62, 'd')}}, 400, "startdir has at most"},
          {"name not a text", {{"name", 5}}, 400, "name must be text"},
          {"unknown site", {{"id", 9}}, 404, "no such site"},
      },
      "ftpdata");
  // None of the refused requests added a site.
  EXPECT_TRUE(g_sites.sites.empty());

  Json out;
  std::string err;
  ASSERT_EQ(call(true, "ftpsites/site", goodsite(), out, err), 0) << err;
  std::string d = file("ftpdata");
  // ftpdata starts with a 4-byte header followed by the site records.
  ASSERT_GE(d.size(), 4u + SITEREC_SIZE);
  SiteRec s{};
  decodesite((const uint8_t *)d.data() + 4, &s);
  EXPECT_STREQ(s.name, "Network feed");
  EXPECT_STREQ(s.login.host, "127.0.0.1");
  EXPECT_EQ(s.mode, FTPMODE_FTPS);
  // The stored id is the one returned to the page.
  EXPECT_EQ(s.id, out["id"].get<int>());
  char pwd[40];
  // The password is stored in encoded form; pwdrecover gives back the text.
  pwdrecover(s.login.pwd, pwd, sizeof pwd);
  EXPECT_STREQ(pwd, "secret");

  // A second site of the same name is refused; an edit without a password
  // keeps the stored one.
  EXPECT_EQ(call(true, "ftpsites/site", goodsite(), out, err), 400);
  Json edit = goodsite();
  // Without a password key the stored password is kept while the host changes.
  edit.erase("password");
  edit["id"] = s.id;
  edit["host"] = "localhost";
  ASSERT_EQ(call(true, "ftpsites/site", edit, out, err), 0) << err;
  d = file("ftpdata");
  decodesite((const uint8_t *)d.data() + 4, &s);
  EXPECT_STREQ(s.login.host, "localhost");
  pwdrecover(s.login.pwd, pwd, sizeof pwd);
  EXPECT_STREQ(pwd, "secret");
}

TEST_F(StationDialogs, ProgramRulesThenSavedInFtpdata) {
  Json out;
  std::string err;
  ASSERT_EQ(call(true, "ftpsites/site", goodsite(), out, err), 0) << err;
  int siteid = out["id"];
  // airdays 0x3e sets bits 1 to 5; cktime arrives as h:mm text.
  Json good = {{"siteid", siteid},  {"id", 0},         {"rmtpath", "/shows"},
               {"title", "Show"},   {"ministry", "M"}, {"pattern", "show_mmddyy*.mp2"},
               {"lclname", "SHOW"}, {"airdays", 0x3e}, {"ckfreq", 2},
               {"cktime", "6:30"}};
  refuses(
      "ftpsites/pgm", good,
      {
          {"no local name",
           {{"lclname", ""}},
           400,
           "Enter a local name. same rules as on the UI Renames page"},
          {"two stars", {{"pattern", "a*b*mmdd"}}, 400, "a*b*mmdd"},
          {"no date token",
           {{"pattern", "show.mp2"}},
           400,
           "show.mp2\r\rIf it's one you need, contact Telvox Support"},
          {"daily for one day",
           {{"airdays", 2}},
           400,
           "You should not use a daily schedule for a weekly pgm"},
          {"hour 24", {{"cktime", "24:00"}}, 400, "cktime:"},
          {"minute 60", {{"cktime", "6:60"}}, 400, "cktime:"},
          {"air days 128", {{"airdays", 128}}, 400, "airdays must be a whole number"},
          {"schedule 10", {{"ckfreq", 10}}, 400, "ckfreq must be a whole number"},
          {"schedule 2^64-1", {{"ckfreq", UINT64_MAX}}, 400, "ckfreq must be a whole number"},
          {"schedule 1.5", {{"ckfreq", 1.5}}, 400, "ckfreq must be a whole number"},
          {"path of 126", {{"rmtpath", std::string(126, 'p')}}, 400, "rmtpath has at most"},
          {"local name of 128", {{"lclname", std::string(128, 'l')}}, 400, "lclname has at most"},
          {"tab in the title",
           {{"title", "a\tb"}},
           400,
           "title must not contain control characters"},
          {"no such site", {{"siteid", siteid + 1}}, 404, "no such site"},
      },
      "ftpdata");

  // Hourly at minute 0: saved at minute 1, with the notice.
  Json hourly = good;
  hourly["ckfreq"] = FREQ_HOURLY;
  hourly["cktime"] = "0:00";
  hourly["pattern"] = "news.mp3";
  // Minute 0 is moved to minute 1, and the reply carries the notice.
  ASSERT_EQ(call(true, "ftpsites/pgm", hourly, out, err), 0) << err;
  EXPECT_EQ(out["notice"], ":00 minutes is reserved: Hourly time changed to :01");
  ASSERT_EQ(call(true, "ftpsites/pgm", good, out, err), 0) << err;
  std::string d = file("ftpdata");
  // Header, one site, then the two programs in the order they were saved.
  ASSERT_EQ(d.size(), 4u + SITEREC_SIZE + 2 * PGMREC_SIZE);
  FtpPgm p1{}, p2{};
  decodepgm((const uint8_t *)d.data() + 4 + SITEREC_SIZE, &p1);
  decodepgm((const uint8_t *)d.data() + 4 + SITEREC_SIZE + PGMREC_SIZE, &p2);
  // cktime is stored in minutes: 0:00 became 1, and 6:30 becomes 6 × 60 + 30 = 390.
  EXPECT_EQ(p1.cktime, 1);
  EXPECT_STREQ(p1.pattern, "news.mp3");
  EXPECT_STREQ(p2.pattern, "show_mmddyy*.mp2");
  EXPECT_EQ(p2.cktime, 6 * 60 + 30);
  EXPECT_EQ(p2.airdays, 0x3e);
  EXPECT_EQ(p2.siteid, siteid);

  // A new local name: the program's files records follow it.
  FileRec &r = ftpfiles[0];
  copytext(r.name, sizeof r.name, "show_030524.mp2");
  copytext(r.lclname, sizeof r.lclname, "SHOW");
  // olyid and chainid tie this files record to the program and the site.
  r.olyid = p2.id;
  r.chainid = (int16_t)siteid;
  r.kind = 'F';
  r.sortq = todaykey(); // inside the window: kept
  setstat(&r, ST_NEW);
  nftpfiles = 1;
  Json edit = good;
  edit["id"] = p2.id;
  edit["lclname"] = "SHOW2";
  ASSERT_EQ(call(true, "ftpsites/pgm", edit, out, err), 0) << err;
  // The record's local name now begins with SHOW2 and a dot.
  EXPECT_EQ(std::string(r.lclname).substr(0, 6), "SHOW2.") << r.lclname;
  d = file("ftpdata");
  decodepgm((const uint8_t *)d.data() + 4 + SITEREC_SIZE + PGMREC_SIZE, &p2);
  EXPECT_STREQ(p2.lclname, "SHOW2");
  EXPECT_EQ(p2.id, edit["id"].get<int>());
}

TEST_F(StationDialogs, DeletingASiteAsksFirst) {
  Json out;
  std::string err;
  ASSERT_EQ(call(true, "ftpsites/site", goodsite(), out, err), 0) << err;
  Json del = {{"id", out["id"]}};
  // Answers the confirmation in advance; no gives 409 and keeps the site.
  dlg_answer("Really delete this site?", "no");
  EXPECT_EQ(call(true, "ftpsites/deletesite", del, out, err), 409);
  EXPECT_EQ(g_sites.sites.size(), 1u);
  dlg_answer("Really delete this site?", "yes");
  EXPECT_EQ(call(true, "ftpsites/deletesite", del, out, err), 0) << err;
  EXPECT_EQ(file("ftpdata").size(), 4u); // the header alone
}

// A site's name from an older ftpdata or an imported file may be Latin-1:
// the downloaded export holds its bytes as they are.
TEST_F(StationDialogs, ExportCarriesBytesThatAreNotUtf8) {
  SiteRec s{};
  s.id = 1;
  copytext(s.name, sizeof s.name, "Caf\xe9 feed");
  copytext(s.login.host, sizeof s.login.host, "127.0.0.1");
  g_sites.sites.push_back(s);
  Json out;
  std::string err, got;
  ASSERT_EQ(call(false, "ftpsites/export", Json::object(), out, err), 0) << err;
  Json sent = Json::parse(web_dump(out)); // what the page receives
  EXPECT_EQ(sent["name"], "ftpexport.txt");
  ASSERT_TRUE(sent["data"].is_string());
  // Base64 carries the bytes unchanged, so the decoded text equals exporttext() byte for byte,
  // 0xE9 included.
  ASSERT_TRUE(frombase64(sent["data"].get<std::string>(), got));
  EXPECT_EQ(got, exporttext());
  EXPECT_NE(got.find("\r\nsn Caf\xe9 feed\r\n"), std::string::npos);
}

// Numbers arrive as text; emailflags is 1 | 4 = 5; addresses are separated by CRLF.
Json goodindicators() {
  return {{"ebnored", "2.00"},   {"ebnoyellow", "7.456"},
          {"ebnodrop", "2"},     {"diskred", "2.5"},
          {"diskyellow", "10"},  {"popupdelay", "2994"},
          {"emailflags", 1 | 4}, {"addrs", "eng@station.test\r\nchief@station.test\r\n"}};
}

TEST_F(StationDialogs, IndicatorFieldsRefusedThenSavedInInfoBin) {
  std::string addrs17;
  // 17 addresses, one more than the 16-line limit.
  for (int i = 0; i < 17; i++)
    addrs17 += "a" + std::to_string(i) + "@x.test\n";
  refuses(
      "statusind", goodindicators(),
      {
          {"not a number", {{"ebnored", "abc"}}, 400, "ebnored: a number from 0 to 50.00"},
          {"negative", {{"ebnoyellow", "-1"}}, 400, "ebnoyellow:"},
          {"too high", {{"ebnodrop", "50.01"}}, 400, "ebnodrop:"},
          {"too long", {{"diskred", std::string(17, '1')}}, 400, "diskred has at most"},
          {"control character",
           {{"diskyellow", "1\x01"}},
           400,
           "diskyellow must not contain control characters"},
          {"delay too long", {{"popupdelay", "600001"}}, 400, "popupdelay must be a whole number"},
          {"delay not whole", {{"popupdelay", "1.5"}}, 400, "popupdelay must be a whole number"},
          {"flag 128", {{"emailflags", 128}}, 400, "emailflags must be a whole number"},
          {"address of 65", {{"addrs", std::string(65, 'a')}}, 400, "addrs: a line is too long"},
          {"17 addresses", {{"addrs", addrs17}}, 400, "addrs: at most 16 lines"},
          {"bell in the addresses",
           {{"addrs", "a@b\x07"}},
           400,
           "addrs must not contain control characters"},
      },
      "info.bin");

  // With "Do not send email" set, No to the question leaves all as it was.
  g_set.flags |= FL_NOEMAIL;
  dlg_answer("Is it ok to clear the No-email flag?", "no");
  // An empty patch sends the good request unchanged; the No answer turns it into 409 and info.bin
  // stays as it was.
  refuses("statusind", goodindicators(),
          {{"no-email kept", Json::object(), 409, "the No-email flag stays set"}}, "info.bin");

  dlg_answer("Is it ok to clear the No-email flag?", "yes");
  Json out;
  std::string err;
  ASSERT_EQ(call(true, "statusind", goodindicators(), out, err), 0) << err;
  std::string info = file("info.bin"), strings = file("strings.bin");
  Settings s;
  ASSERT_EQ(decode_info((const uint8_t *)info.data(), info.size(), s), 1);
  // Stored in hundredths: 7.456 × 100 = 745.6, which rounds to 746, and 2.5 gives 250.
  EXPECT_EQ(s.ebnoyellow, 746);
  EXPECT_EQ(s.diskred, 250);
  // The low seven bits hold the flags sent, 1 | 4 = 5.
  EXPECT_EQ(s.emailflags & 0x7f, 5u);
  EXPECT_FALSE(s.flags & FL_NOEMAIL);
  decode_strings((const uint8_t *)strings.data(), strings.size(), s);
  // Addresses go to strings.bin, split on line breaks, with the empty text after the last CRLF
  // dropped.
  EXPECT_EQ(s.stemails, (std::vector<std::string>{"eng@station.test", "chief@station.test"}));
}

TEST_F(StationDialogs, FileCheckerTimesAndAddresses) {
  BaseFile b{};
  copytext(b.name, sizeof b.name, "WKNDSHOWA_##-##-##_01_01.MP2");
  b.id = 12;
  // Hour above bit 6, minute in the low 6 bits: 6 × 64 + 30 = 414 for 6:30.
  b.qtime = (6 << 6) | 30;
  basefiles.push_back(b);
  refuses("ckfiles/maintime", {{"time", "6:30"}},
          {
              {"hour 24", {{"time", "24:00"}}, 400, "sorry. bad time. need hh:mm"},
              {"minute 60", {{"time", "7:60"}}, 400, "sorry. bad time. need hh:mm"},
              {"words", {{"time", "(time)"}}, 400, "sorry. bad time. need hh:mm"},
              {"trailing text", {{"time", "7:00x"}}, 400, "sorry. bad time. need hh:mm"},
              {"too long", {{"time", std::string(16, '1')}}, 400, "time has at most"},
              {"newline", {{"time", "7:00\n"}}, 400, "time must not contain control characters"},
          },
          "info.bin");
  // Stems must name a program in basefiles, and at least one must be chosen.
  refuses("ckfiles/special", {{"stems", {"WKNDSHOWA"}}, {"time", "6:30"}},
          {
              {"bad time", {{"time", "(time)"}}, 400, "need time in hh:mm format"},
              {"unknown stem", {{"stems", {"NOSUCHPGM"}}}, 400, "not a program of the list"},
              {"nothing chosen", {{"stems", Json::array()}}, 400, "select one or more"},
          },
          "strings.bin");
  std::string s64(64, 'a');
  refuses("ckfiles/addrs", {{"addrs", "a@b.test"}},
          {{"address of 64", {{"addrs", s64}}, 400, "a line is too long"},
           {"tab", {{"addrs", "a@b\t"}}, 400, "control"}},
          "strings.bin");

  Json out;
  std::string err;
  ASSERT_EQ(call(true, "ckfiles/maintime", {{"time", "6:30"}}, out, err), 0) << err;
  // Echoed with the hour padded to two places.
  EXPECT_EQ(out["maintime"], " 6:30");
  ASSERT_EQ(call(true, "ckfiles/special", {{"stems", {"WKNDSHOWA"}}, {"time", "18:05"}}, out, err),
            0)
      << err;
  ASSERT_EQ(call(true, "ckfiles/addrs", {{"addrs", "a@b.test\r\nc@d.test"}}, out, err), 0) << err;
  // "Edit filecheck time": the stem stays.
  EXPECT_EQ(call(true, "ckfiles/edittime", {{"old", "WKNDSHOWA 18:05"}, {"text", "WKNDSHOWB 7:00"}},
                 out, err),
            400);
  // The stem in the new text must match the old line.
  EXPECT_EQ(err, "sorry, don't change the pgm name");
  EXPECT_EQ(call(true, "ckfiles/edittime", {{"old", "WKNDSHOWA 18:05"}, {"text", "WKNDSHOWA 7:77"}},
                 out, err),
            400);
  EXPECT_EQ(err, "sorry, strange time");
  ASSERT_EQ(call(true, "ckfiles/edittime", {{"old", "WKNDSHOWA 18:05"}, {"text", "WKNDSHOWA 7:00"}},
                 out, err),
            0)
      << err;

  Settings s;
  std::string info = file("info.bin"), strings = file("strings.bin");
  ASSERT_EQ(decode_info((const uint8_t *)info.data(), info.size(), s), 1);
  // 6 × 60 + 30 = 390 minutes.
  EXPECT_EQ(s.ckmaintime, 390);
  decode_strings((const uint8_t *)strings.data(), strings.size(), s);
  // The edited line is stored as the stem, a space, then the hour padded to two places.
  EXPECT_EQ(s.cktimes, std::vector<std::string>{"WKNDSHOWA  7:00"});
  EXPECT_EQ(s.ckemails, (std::vector<std::string>{"a@b.test", "c@d.test"}));
}

TEST_F(StationDialogs, Mp2CheckRefusesBadNamesAndReportsALocalFile) {
  writebytes(path("notes.txt"), "not audio", 9);
  // The file being checked is the one that must stay unchanged.
  refuses(
      "mp2check", {{"where", "local"}, {"name", path("notes.txt")}},
      {
          {"where", {{"where", "disk"}}, 400, "where:"},
          {"relative path", {{"name", "notes.txt"}}, 400, "a full path is needed"},
          {"missing file", {{"name", path("none.mp2")}}, 400, "not a file"},
          {"a folder", {{"name", dir}}, 400, "not a file"},
          {"empty", {{"name", ""}}, 400, "type or pick"},
          {"control", {{"name", path("a\nb")}}, 400, "name must not contain control characters"},
          {"too long", {{"name", "/" + std::string(1023, 'x')}}, 400, "name has at most"},
      },
      "notes.txt");
  Json out, res;
  std::string err;
  ASSERT_EQ(call(true, "mp2check", {{"where", "local"}, {"name", path("notes.txt")}}, out, err), 0)
      << err;
  // The job id comes back as a number, but mp2result takes it as text.
  Json q = {{"id", std::to_string(out["id"].get<int>())}};
  do
    ASSERT_EQ(call(false, "mp2result", q, res, err), 0) << err;
  while (res["state"] != "done" && usleep(10000) == 0);
  EXPECT_EQ(res["text"], "verifying " + path("notes.txt") + "\r\nNOT RIFF FILE: " +
                             path("notes.txt") + "\r\n0 frames checked, 0 bad\r\n");
  EXPECT_EQ(call(false, "mp2result", {{"id", "999"}}, res, err), 404);
}

// The FTP status window's clicks and the hourly window's transfer.
TEST_F(StationDialogs, StatusGridClicksQueueTheirFiles) {
  clk::set_now(localat(2026, 3, 5, 9, 0));
  queue_init();
  Json out;
  std::string err;
  ASSERT_EQ(call(true, "ftpsites/site", goodsite(), out, err), 0) << err;
  int siteid = out["id"];
  Json pgm = {{"siteid", siteid},  {"id", 0},         {"rmtpath", "/shows"},
              {"title", ""},       {"ministry", ""},  {"pattern", "show_mmddyy.mp2"},
              {"lclname", "SHOW"}, {"airdays", 0x7f}, {"ckfreq", FREQ_DAILY},
              {"cktime", "6:00"}};
  ASSERT_EQ(call(true, "ftpsites/pgm", pgm, out, err), 0) << err;
  // The program route returns its record under pgm, unlike the site route's top-level id.
  int pgmid = out["pgm"]["id"];
  FileRec &r = ftpfiles[0];
  copytext(r.name, sizeof r.name, "show_030526.mp2");
  r.kind = 'F';
  // Dated on the clock's day and tied to the program and site, so its grid cell shows found.
  r.sortq = packdate(2026, 3, 5);
  r.olyid = (int16_t)pgmid;
  r.chainid = (int16_t)siteid;
  setstat(&r, ST_NEW);
  nftpfiles = 1;

  ASSERT_EQ(call(false, "ftpstatus", {{"open", "1"}}, out, err), 0) << err;
  ASSERT_EQ(out["rows"].size(), 1u);
  EXPECT_EQ(out["rows"][0]["cells"][2], CELL_FOUND);
  // Slot 2 is the clock's day.
  EXPECT_EQ(out["days"][2], "3/5");
  // A slot of 18, a negative slot, text and a missing slot are all refused.
  for (const Json &bad : {Json{{"slot", 18}}, Json{{"slot", -1}}, Json{{"slot", "x"}}, Json{}})
    EXPECT_EQ(call(true, "ftpstatus/date", bad, out, err), 400) << bad.dump();
  EXPECT_EQ(call(true, "ftpstatus/cell", {{"row", 512}, {"slot", 2}}, out, err), 400);

  ASSERT_EQ(call(true, "ftpstatus/date", {{"slot", 1}}, out, err), 0) << err;
  EXPECT_EQ(out["queued"], 0); // nothing of yesterday
  // Nothing to queue in slot 3: 409.
  EXPECT_EQ(call(true, "ftpstatus/cell", {{"row", 0}, {"slot", 3}}, out, err), 409);
  ASSERT_EQ(call(true, "ftpstatus/date", {{"slot", 2}}, out, err), 0) << err;
  EXPECT_EQ(out["queued"], 1);
  EXPECT_EQ(count(console_text(), "show_030526.mp2 -- queue\r\n"), 1u);
  ASSERT_EQ(call(false, "ftpstatus", Json::object(), out, err), 0) << err;
  EXPECT_EQ(out["rows"][0]["cells"][2], CELL_QUEUED);

  // A late day whose site is gone: said on the console, nothing requested.
  {
    // Held while the shared grid is edited directly.
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    g_sites.hits[0].cells[4] = CELL_LATE;
    g_sites.hits[0].siteid = (int16_t)(siteid + 1);
  }
  EXPECT_EQ(call(true, "ftpstatus/cell", {{"row", 0}, {"slot", 4}}, out, err), 409);
  EXPECT_EQ(count(console_text(), "attempting to download late file\r\nSITE NOT FOUND\r\n"), 1u);

  // The hourly window: a row's transfer marks the hour queued.
  Json hourly = pgm;
  hourly["ckfreq"] = FREQ_HOURLY;
  hourly["pattern"] = "news.mp3";
  hourly["cktime"] = "0:15";
  ASSERT_EQ(call(true, "ftpsites/pgm", hourly, out, err), 0) << err;
  int hid = out["pgm"]["id"];
  EXPECT_EQ(call(true, "ftphourly/xfer", {{"pgmid", pgmid}}, out, err), 404); // not hourly
  ASSERT_EQ(call(true, "ftphourly/xfer", {{"pgmid", hid}}, out, err), 0) << err;
  EXPECT_EQ(out["queued"], 1);
  ASSERT_EQ(call(false, "ftphourly", Json::object(), out, err), 0) << err;
  // The clock is at 9:00, so the current hour is 9.
  EXPECT_EQ(out["hour"], 9);
  ASSERT_EQ(out["rows"].size(), 1u);
  EXPECT_EQ(out["rows"][0]["label"], ":15 SHOW");
  // One bit per hour: the transfer set bit 9.
  EXPECT_EQ(out["rows"][0]["queued"], 1u << 9);
}

// Deliveries per hour from the activity logs, sized from the files database.
TEST_F(StationDialogs, DeliveriesCountedPerHourFromTheLogs) {
  Env tz("TZ", "America/Chicago");
  // Applies the zone, so log times are read as local hours there.
  tzset();
  int64_t now = localat(2026, 3, 2, 10, 20);
  FileRec &a = filesdb[newfilerec("WKND_SHOW_03-01-26_01_01.MP2", ST_OK)];
  a.size = 3 * 1048576;
  FileRec &b = filesdb[newfilerec("NEWS_HOUR_03-02-26_01_01.MP2", ST_OK)];
  b.size = 1048576 / 2;
  // Writes one month's log and sets its modification time; a file last written long ago is not
  // read.
  auto log = [&](int month, const char *abbr, const std::string &text, int64_t mtime) {
    char name[64];
    snprintf(name, sizeof name, "logs/activity%02d%s.txt", month, abbr);
    writebytes(path(name), text.data(), text.size());
    struct utimbuf t = {(time_t)mtime, (time_t)mtime};
    utime(path(name).c_str(), &t);
  };
  log(3, "Mar",
      "03/01 23:59:59 xfer WKND_SHOW_03-01-26_01_01.MP2 WKND.wav\r\n"
      "03/02 09:05:00 xfer NEWS_HOUR_03-02-26_01_01.MP2 NEWS.wav\r\n"
      "03/02 09:45:10 xfer NEWS_HOUR_03-02-26_01_01.MP2 NEWS.wav\r\n"
      "03/02 09:50:00 ERR  2 moving temp to NEWS.wav\r\n"
      "03/02 10:00:00 xfer GONE_FROM_03-02-26_01_01.MP2 GONE.wav\r\n"
      "12/30 10:00:00 xfer LAST_YEAR_12-30-25_01_01.MP2 OLD.wav\r\n",
      now);
  // Last month's file was last written a year ago: none of it counts.
  log(2, "Feb", "02/28 12:00:00 xfer STALE_FEB_02-28-25_01_01.MP2 X.wav\r\n", now - 365 * 86400);

  // Two days back from the hour of now gives 2 × 24 + 1 = 49 hourly buckets, from 10:00 two days
  // earlier through 10:00 now.
  DeliveryHours d = deliveries(now, 2);
  ASSERT_EQ(d.t.size(), 49u);
  EXPECT_EQ(d.t.front(), localat(2026, 2, 28, 10, 0));
  EXPECT_EQ(d.t.back(), localat(2026, 3, 2, 10, 0));
  int total = 0;
  for (int c : d.count)
    total += c;
  // The ERR line, the line outside the window and the stale file's line are not counted.
  EXPECT_EQ(total, 4);
  // Bucket 0 is 10:00 on the 28th, so 23:00 on the 1st is 14 + 23 = 37; that record is 3 MiB.
  EXPECT_EQ(d.count[37], 1); // 23:00 on the 1st
  EXPECT_DOUBLE_EQ(d.mb[37], 3.0);
  // Two transfers of the half-MiB record make 1.0.
  EXPECT_EQ(d.count[47], 2); // 09:00
  EXPECT_DOUBLE_EQ(d.mb[47], 1.0);
  EXPECT_EQ(d.count[48], 1); // 10:00, no record left: counted, no size
  EXPECT_DOUBLE_EQ(d.mb[48], 0.0);

  Json out;
  std::string err;
  // 0 and 32 are out of range; words and negatives are refused too.
  for (const char *bad : {"0", "32", "seven", "-1"})
    EXPECT_EQ(call(false, "deliveries", {{"days", bad}}, out, err), 400) << bad;
}

TEST_F(StationDialogs, PlaylistRowsCheckedThenMadeIntoTheReceiversFile) {
  g_rpl = RcvrPlaylist();
  Json row = {{"days", "-mtwtf-"}, {"time", "06:00:00"}, {"name", "MRNG_SHW5_##-##-##_01-01.MP2"},
              {"d", "1"},          {"port", "Port1-ST"}, {"window", "2-closed"},
              {"rest", ""}};
  // A continuation row, marked by * in days.
  Json cont = row;
  cont["days"] = "*";
  cont["name"] = "NITE_TLK3_##-##-##_01-01.MP2";
  Json good = {{"aval", 2}, {"target", "download"}, {"rows", {row, cont}}};
  // Because merge patch replaces arrays whole, the request sent carries only this one changed row.
  auto with = [&](const char *key, const char *value) {
    Json r = row;
    r[key] = value;
    return Json{{"rows", {r}}};
  };
  refuses("rcvrplaylist", good,
          {{"a day letter out of place", with("days", "m-twtf-"), 400, "row 1: Days:"},
           {"short days", with("days", "-mtw"), 400, "row 1: Days:"},
           {"a time without seconds", with("time", "06:00"), 400, "row 1: Time: hh:mm:ss"},
           {"a name with a blank", with("name", "MRNG SHW5"), 400, "row 1: Source:"},
           {"a name with a comma", with("name", "MRNG,SHW5"), 400, "row 1: Source:"},
           {"a D that is no number", with("d", "x"), 400, "row 1: D: a number"},
           {"a port without Port", with("port", "1-ST"), 400, "row 1: Port:"},
           {"a window on port 7", with("window", "7-start"), 400, "row 1: Window:"},
           {"a liner that is not L", with("rest", "X1"), 400, "row 1: Liner:"},
           {"neither port nor liner", with("port", "*"), 400, "needs its port"},
           {"another target", {{"target", "disk"}}, 400, "target: rcvr or download"}},
          "PLAYLIST.TXT");
  Json out;
  std::string err, text;
  ASSERT_EQ(call(true, "rcvrplaylist", good, out, err), 0) << err;
  EXPECT_EQ(out["name"], "PLAYLIST.TXT");
  ASSERT_TRUE(frombase64(out["data"].get<std::string>(), text));
  // The row and its continuation make one program, numbered 1.
  EXPECT_NE(text.find("[PROGRAMS]\r\n1,S1,S2\r\n\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[SCHEDULES]\r\n1,06:00:00 Every Monday-Friday,P1,T1\r\n\r\n"),
            std::string::npos)
      << text;
  // A download leaves the editor's playlist as it was read.
  EXPECT_TRUE(g_rpl.listing.empty());
}

} // namespace

// The files window's requests: a line named by its reference and its name,
// a stale one refused; Save as's messages become the refusal.
TEST_F(StationDialogs, FilesWindowLinesTransferAndSaveAs) {
  queue_init();
  int ok = newfilerec("MRNG_SHW5_12-12-26_01-01.MP2", ST_OK);
  // A misc record, listed while no filter is set.
  int gone = newfilerec("EVNG_SHW5_12-12-26_01-01.MP2", ST_MISC);
  filesdb[ok].runtime = filesdb[gone].runtime = 1000;
  copytext(filesdb[ok].lclname, sizeof filesdb[ok].lclname, "MORNING.mp2");
  Json out;
  std::string err;
  ASSERT_EQ(call(false, "files", {{"open", "1"}}, out, err), 0) << err;
  ASSERT_EQ(out["lines"].size(), 2u);
  EXPECT_EQ(out["lines"][0]["name"], "EVNG_SHW5_12-12-26_01-01.MP2");
  EXPECT_EQ(out["hint"], "Double-click to manually transfer files");
  // An unknown filter name is refused.
  EXPECT_EQ(call(false, "files", {{"filter", "Some"}}, out, err), 400);
  ASSERT_EQ(call(false, "files", {{"filter", "Ok"}}, out, err), 0) << err;
  EXPECT_EQ(out["lines"].size(), 1u);
  EXPECT_EQ(out["hint"], "");

  // The record was reused for another file since the page listed it.
  setstat(&filesdb[gone], ST_EMPTY);
  newfilerec("OTHR_SHW5_12-12-26_01-01.MP2", ST_MISC);
  // The ref and name no longer match a listed line: 409.
  EXPECT_EQ(call(true, "filestransfer", {{"ref", gone}, {"name", "EVNG_SHW5_12-12-26_01-01.MP2"}},
                 out, err),
            409);
  EXPECT_NE(err.find("no longer listed"), std::string::npos) << err;

  Json save = {{"ref", ok}, {"name", "MRNG_SHW5_12-12-26_01-01.MP2"}, {"path", path("none/x")}};
  // A save-as into a directory that does not exist is refused with this message.
  EXPECT_EQ(call(true, "filessaveas", save, out, err), 400);
  EXPECT_EQ(err, "Select File Error: ERROR in Xfers/saveas (tell Telvox Support!)");
  // 130 characters, over the limit the message names.
  save["path"] = path(std::string(130, 'x').c_str());
  EXPECT_EQ(call(true, "filessaveas", save, out, err), 400);
  EXPECT_EQ(err, "Sorry, save-as name too long: Please enter a save-as name less than 127 chars");
  // Neither refused save-as queued anything.
  EXPECT_EQ(queue_outstanding(), 0);
  save["path"] = path("copy");
  ASSERT_EQ(call(true, "filessaveas", save, out, err), 0) << err;
  ASSERT_EQ(queue_outstanding(), 1);
  // The queued copy's local name is the chosen path with the original local name's extension; the
  // original keeps its own.
  EXPECT_STREQ(filerec(queue_view().refs[0])->lclname, path("copy.mp2").c_str());
  EXPECT_STREQ(filesdb[ok].lclname, "MORNING.mp2");
  // Frees the temporary copy that the queue held.
  clearqueue();
  ASSERT_EQ(call(true, "filesclose", Json::object(), out, err), 0);
}
