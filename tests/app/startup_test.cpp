// Command line, data folder and fresh-installation rules, in process.
#include "app/app.h"
#include "common/env.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "schedule/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Puts a program name in front as argv[0], as parse_cmdline gets from a real command line.
int parse(std::vector<const char *> args, StartOpts &o) {
  args.insert(args.begin(), "tvx-xfer");
  return parse_cmdline((int)args.size(), (char **)args.data(), o);
}

// Each test starts with an empty console and default settings.
class AppDir : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    console_clear();
    settings_defaults();
  }
};
} // namespace

// Options with values fill their StartOpts fields, and one bare argument goes to cmdline; help and
// version return 0, while an unknown option, a missing value or two bare arguments return 2.
TEST(CommandLine, Arguments) {
  StartOpts o;
  EXPECT_EQ(
      parse({"--data", "/d", "--console", "--sn", "2001234", "--ip", "10.1.1.1", "--dest", "/x"},
            o),
      APP_RUN);
  EXPECT_EQ(o.data, "/d");
  EXPECT_TRUE(o.console);
  EXPECT_EQ(o.sn + " " + o.ip + " " + o.dest, "2001234 10.1.1.1 /x");
  EXPECT_TRUE(o.cmdline.empty());

  StartOpts a;
  EXPECT_EQ(parse({"2001234"}, a), APP_RUN);
  EXPECT_EQ(a.cmdline, "2001234");

  struct Case {
    std::vector<const char *> args;
    int rc;
  } cases[] = {
      {{"--help"}, 0}, {{"--version"}, 0}, {{"--bogus"}, 2},
      {{"--data"}, 2}, {{"1", "2"}, 2},    {{"--sn", "2001234", "--ip"}, 2},
  };
  for (const Case &c : cases) {
    StartOpts x;
    EXPECT_EQ(parse(c.args, x), c.rc) << c.args[0];
  }
}

// The folder is the override if given, else ProgramData, ALLUSERSPROFILE plus "Application Data",
// or XDG_DATA_HOME, each with Veltrax/Qrv-100 appended; when it cannot be made, the current
// directory is used and -1 is returned.
TEST_F(AppDir, DataFolderFromTheEnvironment) {
  // getcwd fills a fixed buffer, so the string is cut back to the C string's length.
  std::string cwd(1024, 0);
  ASSERT_NE(getcwd(&cwd[0], cwd.size()), nullptr);
  cwd.resize(strlen(cwd.c_str()));
  std::string file = dir + "/plainfile";
  put(file, "");
  std::string pd = dir + "/pd", au = dir + "/au", xdg = dir + "/xdg";
  mkdir(au.c_str(), 0755);
  std::string given = dir + "/given/", underfile = file + "/data",
              toolong = dir + "/" + std::string(600, 'x');
  struct Case {
    const char *override, *programdata, *allusers, *xdghome;
    std::string want, line;
  } cases[] = {
      {nullptr, pd.c_str(), au.c_str(), xdg.c_str(), pd + "/Veltrax/Qrv-100",
       "has ProgramData\r\n"},
      {nullptr, nullptr, au.c_str(), xdg.c_str(), au + "/Application Data/Veltrax/Qrv-100",
       "using allusersprofile\r\n"},
      {nullptr, nullptr, nullptr, xdg.c_str(), xdg + "/Veltrax/Qrv-100", ""},
      // Set but empty counts as unset.
      {nullptr, "", "", xdg.c_str(), xdg + "/Veltrax/Qrv-100", ""},
      {given.c_str(), pd.c_str(), nullptr, nullptr, dir + "/given", ""},
      {underfile.c_str(), nullptr, nullptr, nullptr, cwd,
       "NO PGMDATA folder, using current directory\r\n"},
      {nullptr, (file).c_str(), nullptr, nullptr, cwd,
       "ERROR 20 creating " + file + "/Veltrax\r\n"},
      {toolong.c_str(), nullptr, nullptr, nullptr, cwd, "NO PGMDATA folder"},
  };
  for (const Case &c : cases) {
    Env e1("ProgramData", c.programdata), e2("ALLUSERSPROFILE", c.allusers),
        e3("XDG_DATA_HOME", c.xdghome);
    console_clear();
    int rc = finddatafolder(c.override);
    EXPECT_EQ(pgmdata, c.want);
    EXPECT_EQ(rc, c.want == cwd ? -1 : 0) << c.want;
    if (c.want != cwd) {
      EXPECT_TRUE(dir_exists(pgmdata)) << pgmdata;
    }
    EXPECT_NE(console_text().find(c.line), std::string::npos) << console_text();
  }
  // A folder made by an earlier case is reported as already there.
  console_clear();
  finddatafolder(pd.c_str());
  EXPECT_EQ(console_text(), "pgmdata folder existed\r\n");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A relative override is resolved against the current directory.
  finddatafolder("rel/data");
  EXPECT_EQ(pgmdata, dir + "/rel/data");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// Serial numbers must be 7 digits from 2000000 to 2099999, so 2100001, a letter and a 6-digit
// value each fail; the 17-character address is too long.
TEST_F(AppDir, FreshInstallationValues) {
  struct Case {
    const char *sn, *ip, *dest, *msg;
  } cases[] = {
      {"", "", "", "tvx-xfer: fresh installation: give --sn SERIAL --ip ADDRESS --dest FOLDER"},
      {"2010001", "10.0.0.1", "/x", ""}, // accepted when typed in by hand
      {"2100001", "10.0.0.1", "/x", "invalid SN: 7 digits from 2000000 to 2099999"},
      {"20a0001", "10.0.0.1", "/x", "invalid SN: 7 digits from 2000000 to 2099999"},
      {"200123", "10.0.0.1", "/x", "invalid SN: 7 digits from 2000000 to 2099999"},
      {"2001234", "", "/x", "IP cannot be blank"},
      {"2001234", "1234567890.123456", "/x", "IP too long"},
      {"2001234", "10.0.0.1", "", "Dest directory cannot be blank"},
  };
  // The temp folder comes from TMPDIR with a '/' added, as the check on g_set.tempdir below shows.
  Env tmp("TMPDIR", dir.c_str());
  for (const Case &c : cases) {
    StartOpts o;
    o.sn = c.sn, o.ip = c.ip, o.dest = c.dest;
    settings_defaults();
    std::string msg;
    EXPECT_EQ(firststart(o, msg), c.msg[0] ? -1 : 0) << c.sn;
    EXPECT_EQ(msg, c.msg);
  }
  // The accepted values make an info.bin that loads again.
  StartOpts o;
  // From dir, "dest/" becomes dir/dest with the trailing '/' dropped, fixed before the working
  // folder changes.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  o.sn = "2001234", o.ip = "127.0.0.1", o.dest = "dest/";
  settings_defaults();
  std::string msg;
  ASSERT_EQ(firststart(o, msg), 0);
  EXPECT_STREQ(g_set.lcldir, (dir + "/dest").c_str()); // fixed before the working folder moves
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_STREQ(g_set.tempdir, (dir + "/").c_str());
  // pgmdata points at dir, so savesettings writes and loadsettings reads the same info.bin.
  snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
  savesettings(SAVE_ALL);
  settings_defaults();
  EXPECT_EQ(loadsettings(), 1);
  EXPECT_STREQ(g_set.sn, "2001234");
}

// app_exit posts an exit through the message handler, so evl_run returns status 0 after printing
// the shutdown line.
TEST(Shutdown, ExitCommandEndsTheMainLoopWithStatus0) {
  ASSERT_EQ(evl_init(), 0);
  evl_set_msgproc(app_msgproc);
  console_clear();
  app_exit(true);
  EXPECT_EQ(evl_run(), 0);
  EXPECT_EQ(console_text(), "\r\nPROGRAM SHUTTING DOWN\r\n");
}

// promorenames rewrites the XDS_Promo_Day keys as XDS_PROMO_Day in both tables, returns 1 when it
// changed something and 0 otherwise, and saves rename.bin.
TEST_F(AppDir, PromoKeysAreFoundAfterTheChange) {
  snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
  RenameRec a = {}, b = {};
  copytext(a.key, sizeof a.key, "XDS_PRZ");
  copytext(b.key, sizeof b.key, "XDS_Promo_Day");
  g_renames = {a, b}; // sorted: 'R' before 'r'
  TimesRec t = {};
  copytext(t.key, sizeof t.key, "XDS_Promo_Day");
  g_times = {t};
  EXPECT_EQ(promorenames(), 1);
  EXPECT_GE(findrename("XDS_PROMO_Day"), 0);
  EXPECT_GE(findrename("XDS_PRZ"), 0);
  EXPECT_GE(findtimes("XDS_PROMO_Day"), 0);
  std::vector<uint8_t> saved;
  ASSERT_GT(readwhole((dir + "/rename.bin").c_str(), saved), 0);
  // After the change 'O' sorts before 'Z', so XDS_PROMO_Day comes first in the saved table, and
  // its key starts 4 bytes into the file.
  EXPECT_EQ(std::string((const char *)saved.data() + 4), "XDS_PROMO_Day");
  EXPECT_EQ(promorenames(), 0); // nothing left to change
}
