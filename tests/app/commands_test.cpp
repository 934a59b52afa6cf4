// The command table, in process: names, arguments, and what each command changes.
#include "app/commands.h"
#include "app/settingsfx.h"
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"
#include "core/conf.h"
#include "core/sysinfo.h"
#include "notify/indicators.h"

#include <sys/stat.h>
#include <sys/time.h>

TEST_F(AppSim, CommandsByNameWithTheirArguments) {
  struct Case {
    const char *line;
    int rc;
    const char *says;
  } cases[] = {
      {"Frobnicate", CMD_UNKNOWN, "unknown command 'Frobnicate'"},
      {"Refreshment", CMD_UNKNOWN, "unknown command"}, // a name is a whole word
      {"  pause QUEUE on ", CMD_OK, "queue paused"},   // case and blanks do not matter
      {"Pause queue maybe", CMD_UNKNOWN, "usage: Pause queue on|off"},
      {"Pause queue off", CMD_OK, "queue running"},
      {"Move to top x", CMD_UNKNOWN, "usage: Move to top LINE"},
      {"Move to top 1", CMD_OK, "not moved"}, // editing is off
      {"Rename MRNG_SHW5", CMD_UNKNOWN, "usage: Rename KEY PATTERN"},
      {"Transfer time MRNG_SHW5 25:00", CMD_OK, "refused: 25:00"},
      {"Destination dir relative/path", CMD_OK, "ERROR changing directory"},
      {"Output type 6", CMD_UNKNOWN, "usage: Output type"},
      {"Option nosuchflag on", CMD_UNKNOWN, "usage: Option NAME on|off"},
      {"Option keepcart", CMD_UNKNOWN, "usage: Option NAME on|off"},
      {"Look up an error number 2", CMD_OK, "ERR 2\r\n"},
      {"Status emails ebnored,sometimes a@b.test", CMD_UNKNOWN, "usage: Status emails"},
      {"Status emails", CMD_UNKNOWN, "usage: Status emails"},
      {"help", CMD_OK, "Transfer time KEY hh:mm [DAYOFFSET]"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(runcommand(c.line, out, true), c.rc) << c.line;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.line << ": " << out;
  }
  EXPECT_FALSE(pausequeue);
}

TEST_F(AppSim, RenameAndTransferTimeDecideRecordedCapturesAgain) {
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 12, 8, 0));
  int i = oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_NEW);
  decide(i);
  ASSERT_EQ(getstat(&filesdb[i]), (uint32_t)ST_MISC);
  std::string out;
  EXPECT_EQ(runcommand("Rename MRNG_SHW5 MORNING%m%d", out, true), CMD_OK);
  EXPECT_STREQ(filesdb[i].lclname, "MORNING1212.mp2");
  EXPECT_EQ(runcommand("Transfer time MRNG_SHW5 23:59 0", out, true), CMD_OK);
  EXPECT_EQ(getstat(&filesdb[i]), (uint32_t)ST_TIMED);
  ASSERT_EQ(timedlist().size(), 1u);
  EXPECT_NE(statustext().find("Timed transfers: 1\n  26/12/12 23:59 MRNG_SHW5_12-12-26_01-01.MP2 "
                              "MORNING1212.mp2\n"),
            std::string::npos)
      << statustext();
  // Stored in rename.bin for the next start.
  struct stat st;
  EXPECT_EQ(stat(datapath("rename.bin").c_str(), &st), 0);
  EXPECT_EQ(runcommand("Transfer time MRNG_SHW5 none", out, true), CMD_OK);
  EXPECT_TRUE(timedlist().empty());
}

TEST_F(AppSim, DestinationNeverTheTemporaryFolder) {
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  std::string out;
  EXPECT_EQ(runcommand("Destination dir " + data.dir, out, true), CMD_OK);
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_STRNE(g_set.lcldir, data.dir.c_str());
  EXPECT_EQ(runcommand("Destination dir " + store, out, true), CMD_OK);
  EXPECT_STREQ(g_set.lcldir, store.c_str());
}

TEST_F(AppSim, OutputTypeAndOptionSaveTheSettingsAndRenameRecordedFiles) {
  settingsfx_init(); // a new output extension renames the records
  g_set.winw = 800;  // what makes info.bin valid to read back
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s", store.c_str());
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  int i = oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_MISC);
  snprintf(filesdb[i].lclname, sizeof filesdb[i].lclname, "MORNING1212.mp2");
  std::string out;
  EXPECT_EQ(runcommand("Output type WAV44100HQ", out, true), CMD_OK);
  EXPECT_EQ(g_set.outtype, OUT_WAV44100HQ);
  EXPECT_STREQ(filesdb[i].lclname, "MORNING1212.wav"); // the output's extension
  EXPECT_EQ(runcommand("Option fileiscutid on", out, true), CMD_OK);
  EXPECT_EQ(runcommand("Option keepcart yes", out, true), CMD_OK);
  EXPECT_EQ(out, "output type wav44100hq, flags: keepcart fileiscutid\n");
  EXPECT_EQ(runcommand("Option FILEISCUTID off", out, true), CMD_OK);
  EXPECT_EQ(g_set.flags, (uint32_t)FL_KEEPCART);
  EXPECT_EQ(runcommand("Output type 0", out, true), CMD_OK);
  // What the next start reads.
  settings_defaults();
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_set.outtype, OUT_MP2);
  EXPECT_EQ(g_set.flags, (uint32_t)FL_KEEPCART);
}

TEST_F(AppSim, PerformFileCheckCountsTheMissingProgram) {
  clk::set_now(localat(2026, 12, 12, 8, 0));
  basefiles.clear();
  BaseFile b{};
  snprintf(b.name, sizeof b.name, "MRNG_SHW5_##-##-##_01-01.MP2");
  b.id = 5;
  b.qval = 0x7F; // every day
  basefiles.push_back(b);
  std::string out;
  EXPECT_EQ(runcommand("Perform file check", out, true), CMD_OK);
  EXPECT_EQ(out, "1 files missing\n");
  oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_MISC); // it came
  EXPECT_EQ(runcommand("Perform file check", out, true), CMD_OK);
  EXPECT_EQ(out, "0 files missing\n");
  basefiles.clear();
}

// Lists the audio older than 7 days, oldest first; deletes only those.
TEST_F(AppSim, CleanupDestFolderListsAndDeletesOnlyOldAudio) {
  Env tz{"TZ", "UTC"};
  tzset();
  int64_t now = localat(2026, 12, 12, 8, 0);
  clk::set_now(now);
  TmpDir dest;
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s", dest.dir.c_str());
  struct {
    const char *name;
    int64_t age;
  } files[] = {{"OLDER.mp2", 9 * 86400},
               {"OLD.wav", 8 * 86400},
               {"NEW.mp2", 86400},
               {"NOTES.txt", 9 * 86400}};
  for (auto &f : files) {
    std::string p = dest.dir + "/" + f.name;
    put(p, std::string(3 << 20, 'a'));
    struct timeval tv[2] = {{(time_t)(now - f.age), 0}, {(time_t)(now - f.age), 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }
  std::string out;
  EXPECT_EQ(runcommand("Cleanup dest folder", out, true), CMD_OK);
  EXPECT_EQ(out, "2 files older than 7 days\n"
                 "12/03  8:00   3M  OLDER.mp2\n"
                 "12/04  8:00   3M  OLD.wav\n");
  EXPECT_EQ(runcommand("Cleanup dest folder delete NEW.mp2", out, true), CMD_OK);
  EXPECT_EQ(out, "0 Mb freed\n");
  EXPECT_EQ(runcommand("Cleanup dest folder delete OLD.wav", out, true), CMD_OK);
  EXPECT_EQ(out, "3 Mb freed\n");
  EXPECT_EQ(runcommand("Cleanup dest folder delete all", out, true), CMD_OK);
  EXPECT_EQ(out, "3 Mb freed\n");
  EXPECT_EQ(runcommand("Cleanup dest folder remove", out, true), CMD_UNKNOWN);
  for (auto &f : files)
    EXPECT_EQ(access((dest.dir + "/" + f.name).c_str(), F_OK) == 0,
              !strcmp(f.name, "NEW.mp2") || !strcmp(f.name, "NOTES.txt"))
        << f.name;
}

TEST_F(AppSim, StatusEmailsSaveFlagsAndAddressesKeepingTheThresholds) {
  std::string out;
  EXPECT_EQ(
      runcommand("Status emails ebnored,DiskYellow  ops@station.test eng@station.test", out, true),
      CMD_OK);
  EXPECT_EQ(g_set.emailflags, uint32_t(EM_EBNORED | EM_DISKYELLOW)) << out;
  EXPECT_EQ(g_set.stemails, std::vector<std::string>({"ops@station.test", "eng@station.test"}));
  EXPECT_EQ(g_set.ebnored, 200);
  EXPECT_EQ(runcommand("Status emails none", out, true), CMD_OK);
  EXPECT_EQ(g_set.emailflags, 0u);
  EXPECT_TRUE(g_set.stemails.empty());
}

// Switching the daily clean-up on cleans at once; "Play tone" reaches the
// receiver's UDP port.
TEST_F(AppSim, CleandestOnCleansAtOnceAndToneGoesByUdp) {
  settingsfx_init();
  g_set.winw = 800;
  int64_t now = localat(2026, 12, 12, 8, 0);
  clk::set_now(now);
  TmpDir dest;
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s", dest.dir.c_str());
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  for (const char *f : {"OLD.mp2", "NEW.mp2"}) {
    std::string p = dest.dir + "/" + f;
    put(p, "audio");
    int64_t t = now - (f[0] == 'O' ? 8 : 1) * 86400;
    struct timeval tv[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }
  std::string out;
  EXPECT_EQ(runcommand("Option cleandest on", out, true), CMD_OK);
  EXPECT_NE(access((dest.dir + "/OLD.mp2").c_str(), F_OK), 0) << out;
  EXPECT_EQ(access((dest.dir + "/NEW.mp2").c_str(), F_OK), 0);

  confset("udp_target", "127.0.0.1");
  confset("udp_port", std::to_string(rcvrsim_udpport(sim)).c_str());
  debug_tone(true);
  conf_defaults();
  std::string want = "UDP SYSTEMCOMMAND:" + cfg.sn + ":TONE ON";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool got = false;
  while (!got && std::chrono::steady_clock::now() < end) { // the stand-in's own thread takes it
    for (const std::string &c : rcvrsim_commands(sim))
      got = got || c == want;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(got);
}
