// The command table, in process: names, arguments, and what each command changes.
#include "app/commands.h"
#include "app/settingsfx.h"
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"
#include "core/conf.h"
#include "core/sysinfo.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "notify/indicators.h"
#include "platform/dialogs.h"
#include "rss/feedpeer.h"
#include "rss/rss.h"

#include <atomic>
#include <sys/stat.h>
#include <sys/time.h>

// Each line goes through runcommand in the listed order, and both its return code and a fragment
// of its output are checked. The cases share state: the "Pause queue" cases pause and then resume
// the queue, which the check after the loop depends on. Refused arguments still return CMD_OK in
// some cases ("Transfer time ... 25:00", "Destination dir relative/path"); there the refusal shows
// only in the text.
TEST_F(AppSim, CommandsByNameWithTheirArguments) {
  struct Case {
    const char *line;
    int rc;
    // A substring that must appear somewhere in the output, not the whole output, so "unknown
    // command" also matches the longer message that names the word.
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
      {"Upload a report to rcvr db", CMD_UNKNOWN, "usage: upload report: activity debug"},
      {"Upload a report to rcvr activity 2", CMD_UNKNOWN, "usage: upload report:"},
      {"Email a report to support ftplog x", CMD_UNKNOWN, "usage: email report:"},
      {"Email a report to support chainsrpt 1", CMD_UNKNOWN, "usage: email report:"},
      {"mp2check a file", CMD_UNKNOWN, "usage: mp2check a file NAME"},
      {"Look up an error number 2", CMD_OK, "ERR 2\r\n"},
      {"Status emails ebnored,sometimes a@b.test", CMD_UNKNOWN, "usage: Status emails"},
      {"Status emails", CMD_UNKNOWN, "usage: Status emails"},
      {"help", CMD_OK, "Transfer time KEY hh:mm [DAYOFFSET]"},
  };
  // Kept in table order, because the pause cases must run as "on", then the refused "maybe", then
  // "off".
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(runcommand(c.line, out, true), c.rc) << c.line;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.line << ": " << out;
  }
  // The refused "Pause queue maybe" must not have changed the flag, and "Pause queue off" must
  // have cleared what "  pause QUEUE on " set.
  EXPECT_FALSE(pausequeue);
}

// A capture first decided as ST_MISC is decided again by each command: the rename gives it a local
// name and the transfer time makes it ST_TIMED with one timed entry, which "none" removes again.
TEST_F(AppSim, RenameAndTransferTimeDecideRecordedCapturesAgain) {
  // TZ is pinned to UTC and tzset makes the C library read it again, so localat and the dates in
  // the record's name agree whatever zone the host has.
  Env tz{"TZ", "UTC"};
  tzset();
  // The clock is set to 08:00 on the capture's own day (the "12-12-26" in its name), so 23:59 with
  // day offset 0 is still ahead and the timed entry is kept.
  clk::set_now(localat(2026, 12, 12, 8, 0));
  int i = oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_NEW);
  decide(i);
  ASSERT_EQ(getstat(&filesdb[i]), (uint32_t)ST_MISC);
  std::string out;
  EXPECT_EQ(runcommand("Rename MRNG_SHW5 MORNING%m%d", out, true), CMD_OK);
  // %m%d takes month and day from the name's date 12-12-26, giving "1212", and the record keeps
  // the ".mp2" extension.
  EXPECT_STREQ(filesdb[i].lclname, "MORNING1212.mp2");
  EXPECT_EQ(runcommand("Transfer time MRNG_SHW5 23:59 0", out, true), CMD_OK);
  EXPECT_EQ(getstat(&filesdb[i]), (uint32_t)ST_TIMED);
  ASSERT_EQ(timedlist().size(), 1u);
  // The status line shows the timed entry as yy/mm/dd hh:mm, then the receiver's name, then the
  // local name.
  EXPECT_NE(statustext().find("Timed transfers: 1\n  26/12/12 23:59 MRNG_SHW5_12-12-26_01-01.MP2 "
                              "MORNING1212.mp2\n"),
            std::string::npos)
      << statustext();
  // Stored in rename.bin for the next start.
  struct stat st;
  // The data folder is the fixture's fresh temporary folder, so rename.bin can only have been
  // written by the Rename command above.
  EXPECT_EQ(stat(datapath("rename.bin").c_str(), &st), 0);
  // "none" in place of a time removes the entry, leaving the timed list empty.
  EXPECT_EQ(runcommand("Transfer time MRNG_SHW5 none", out, true), CMD_OK);
  EXPECT_TRUE(timedlist().empty());
}

// The temporary folder is set with a trailing '/' and the destination is given without one. The
// command must still see that they are the same folder and refuse it, answering CMD_OK with
// "refused" in its text and leaving lcldir unchanged.
TEST_F(AppSim, DestinationNeverTheTemporaryFolder) {
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  std::string out;
  EXPECT_EQ(runcommand("Destination dir " + data.dir, out, true), CMD_OK);
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_STRNE(g_set.lcldir, data.dir.c_str());
  // A folder other than the temporary one is accepted and stored exactly as it was given.
  EXPECT_EQ(runcommand("Destination dir " + store, out, true), CMD_OK);
  EXPECT_STREQ(g_set.lcldir, store.c_str());
}

// Output type and Option save the settings at once, and a new output type renames the records
// already recorded to the new extension.
TEST_F(AppSim, OutputTypeAndOptionSaveTheSettingsAndRenameRecordedFiles) {
  settingsfx_init(); // a new output extension renames the records
  // Without a window width the stored info.bin would not be read back by loadsettings below.
  g_set.winw = 800;  // what makes info.bin valid to read back
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s", store.c_str());
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", data.dir.c_str());
  int i = oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_MISC);
  snprintf(filesdb[i].lclname, sizeof filesdb[i].lclname, "MORNING1212.mp2");
  std::string out;
  // Types are accepted by name, case aside; "Output type 6" in the first test was refused while
  // "0" below selects OUT_MP2.
  EXPECT_EQ(runcommand("Output type WAV44100HQ", out, true), CMD_OK);
  EXPECT_EQ(g_set.outtype, OUT_WAV44100HQ);
  EXPECT_STREQ(filesdb[i].lclname, "MORNING1212.wav"); // the output's extension
  // Option accepts "yes" as well as "on", and after each change it answers with the output type
  // and the set flags in lower case.
  EXPECT_EQ(runcommand("Option fileiscutid on", out, true), CMD_OK);
  EXPECT_EQ(runcommand("Option keepcart yes", out, true), CMD_OK);
  EXPECT_EQ(out, "output type wav44100hq, flags: keepcart fileiscutid\n");
  // Flag names are matched case aside: FILEISCUTID clears what fileiscutid set, leaving only
  // keepcart.
  EXPECT_EQ(runcommand("Option FILEISCUTID off", out, true), CMD_OK);
  EXPECT_EQ(g_set.flags, (uint32_t)FL_KEEPCART);
  EXPECT_EQ(runcommand("Output type 0", out, true), CMD_OK);
  // What the next start reads.
  settings_defaults();
  // The settings are reset to defaults first, so the values checked next can only have come from
  // the file that the commands saved.
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_set.outtype, OUT_MP2);
  EXPECT_EQ(g_set.flags, (uint32_t)FL_KEEPCART);
}

// Sites and programs are added through commands; the checks afterwards read the stored site, the
// export file and the status table.
TEST_F(AppSim, AddSiteAndProgramAreStored) {
  struct Case {
    const char *line;
    int rc;
    const char *says;
  } cases[] = {
      {"add site FTPX 127.0.0.1 u p Name", CMD_UNKNOWN, "usage: add site"},
      {"add site FTP 127.0.0.1 u p", CMD_UNKNOWN, "usage: add site"}, // no name
      {"add site FTP 127.0.0.1:70000 u p Name", CMD_UNKNOWN, "usage: add site"},
      {"add site FTP 127.0.0.1 u 0123456789abcdef0123456789abcdef Name", CMD_OK, "at most 31"},
      // Would store as a 0 byte: every login would send a shorter password.
      {"add site FTP 127.0.0.1 u \xfcpw Name", CMD_OK, "characters that cannot be stored"},
      {"add site ftp 127.0.0.1:2121 bob s3cret Demo site", CMD_OK, "site Demo site added"},
      {"add site SFTP 127.0.0.1 bob s3cret demo SITE", CMD_OK, "there is a site named"},
      {"download site file Nowhere /a /b", CMD_UNKNOWN, "usage: download site file"},
      {"download site file Demo site /a", CMD_UNKNOWN, "usage: download site file"}, // one path
      {"add program /n n_yyyymmdd.mp3 N daily 6:30 Nowhere", CMD_OK, "no site named Nowhere"},
      {"add program /n n_yyyymmdd.mp3 N weekly 6:30 Demo site", CMD_UNKNOWN, "usage: add program"},
      {"add program /n n_yyyymmdd.mp3 N daily 24:00 Demo site", CMD_UNKNOWN, "usage: add program"},
      {"add program /n undated.mp3 N daily 6:30 Demo site", CMD_OK, "not added"},
      {"add program /n n_yyyymmdd.mp3 ../N daily 6:30 Demo site", CMD_OK, "not added"},
      {"add program /n n_yyyymmdd.mp3 /srv/N daily 6:30 Demo site", CMD_OK, "not added"},
      {"add program /news news_yyyymmdd.mp3 NEWS daily 6:30 demo site", CMD_OK,
       "program NEWS added to demo site"},
      {"add program /top top.mp3 TOP hourly 0:00 Demo site", CMD_OK, "program TOP added"},
      {"add program /s s_mmdd.mp3 S same_day 23:00 Demo site", CMD_OK, "program S added"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(runcommand(c.line, out, true), c.rc) << c.line;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.line << ": " << out;
  }
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    // Only one site exists: the case-different duplicate was refused, and every refused line added
    // nothing.
    ASSERT_EQ(g_sites.sites.size(), 1u);
    const SiteRec &s = g_sites.sites[0];
    EXPECT_STREQ(s.login.host, "127.0.0.1");
    EXPECT_EQ(s.login.port, 2121);
    EXPECT_EQ(s.mode, FTPMODE_FTP);
    char pwd[64];
    // The password is kept in a form that pwdrecover turns back, so a round trip must give the
    // typed text.
    pwdrecover(s.login.pwd, pwd, sizeof pwd);
    EXPECT_STREQ(pwd, "s3cret");
    ASSERT_EQ(s.pgms.size(), 3u);
    EXPECT_EQ(s.pgms[0].ckfreq, FREQ_DAILY);
    // The check time is kept in minutes after midnight: 6:30 is 6*60+30 = 390.
    EXPECT_EQ(s.pgms[0].cktime, 390);
    EXPECT_EQ(s.pgms[0].siteid, s.id);
    // An hourly check at 0:00 is stored as minute 1.
    EXPECT_EQ(s.pgms[1].cktime, 1); // the hour's minute 0 is reserved
    EXPECT_EQ(s.pgms[2].ckfreq, FREQ_SAMEDAY);
  }
  // Stored for the next start, and in the status table now.
  std::string text = slurp(datapath("ftpexport.txt"));
  // The export file holds one tagged line per field, each ended by CRLF: sn for the name, sh for
  // the host, su for the user, pp for a program's path.
  EXPECT_NE(text.find("sn Demo site\r\nsh 127.0.0.1\r\nsu bob\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pp /news\r\n"), std::string::npos);
  EXPECT_NE(ftpstatustext().find("Demo site  NEWS  mp3  daily 06:30"), std::string::npos)
      << ftpstatustext();
  // The global site table and its id counters are reset, so later tests do not find these sites.
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  g_sites.sites.clear();
  g_sites.maxsiteid = g_sites.maxpgmid = 0;
  g_sites.nhits = 0;
}

// The file checker matches a recorded name against the expected pattern, with "##" in the date
// fields. Before any record it reports one missing, and after a record for the day's date it
// reports none.
TEST_F(AppSim, PerformFileCheckCountsTheMissingProgram) {
  clk::set_now(localat(2026, 12, 12, 8, 0));
  basefiles.clear();
  BaseFile b{};
  snprintf(b.name, sizeof b.name, "MRNG_SHW5_##-##-##_01-01.MP2");
  b.id = 5;
  // One bit per weekday; 0x7F sets all seven, so the program is expected on 12-12 whatever weekday
  // that is.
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
  // Four files of 3 MiB whose modification times are 9, 8, 1 and 9 days old. Only audio older than
  // 7 days is listed or deleted, so NOTES.txt stays even at 9 days old.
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
    // 3<<20 bytes is 3 MiB, which the listing shows as "3M" and the delete reports as "3 Mb".
    put(p, std::string(3 << 20, 'a'));
    // utimes sets the access time and the modification time to the same age.
    struct timeval tv[2] = {{(time_t)(now - f.age), 0}, {(time_t)(now - f.age), 0}};
    ASSERT_EQ(utimes(p.c_str(), tv), 0);
  }
  std::string out;
  EXPECT_EQ(runcommand("Cleanup dest folder", out, true), CMD_OK);
  // Oldest first: 12/12 less 9 days is 12/03 and less 8 days is 12/04, each at 8:00 as in UTC.
  EXPECT_EQ(out, "2 files older than 7 days\n"
                 "12/03  8:00   3M  OLDER.mp2\n"
                 "12/04  8:00   3M  OLD.wav\n");
  // NEW.mp2 is one day old, so naming it deletes nothing and 0 Mb are freed.
  EXPECT_EQ(runcommand("Cleanup dest folder delete NEW.mp2", out, true), CMD_OK);
  EXPECT_EQ(out, "0 Mb freed\n");
  EXPECT_EQ(runcommand("Cleanup dest folder delete OLD.wav", out, true), CMD_OK);
  EXPECT_EQ(out, "3 Mb freed\n");
  // "all" deletes only the old audio still left, OLDER.mp2, so 3 Mb again.
  EXPECT_EQ(runcommand("Cleanup dest folder delete all", out, true), CMD_OK);
  EXPECT_EQ(out, "3 Mb freed\n");
  // An unknown word after the command is a usage error and deletes nothing.
  EXPECT_EQ(runcommand("Cleanup dest folder remove", out, true), CMD_UNKNOWN);
  for (auto &f : files)
    EXPECT_EQ(access((dest.dir + "/" + f.name).c_str(), F_OK) == 0,
              !strcmp(f.name, "NEW.mp2") || !strcmp(f.name, "NOTES.txt"))
        << f.name;
}

// Flags are comma-separated and matched case aside, with the addresses after them; the ebnored
// threshold keeps its value of 200.
TEST_F(AppSim, StatusEmailsSaveFlagsAndAddressesKeepingTheThresholds) {
  std::string out;
  EXPECT_EQ(
      runcommand("Status emails ebnored,DiskYellow  ops@station.test eng@station.test", out, true),
      CMD_OK);
  EXPECT_EQ(g_set.emailflags, uint32_t(EM_EBNORED | EM_DISKYELLOW)) << out;
  EXPECT_EQ(g_set.stemails, std::vector<std::string>({"ops@station.test", "eng@station.test"}));
  EXPECT_EQ(g_set.ebnored, 200);
  // "none" clears both the flags and the address list.
  EXPECT_EQ(runcommand("Status emails none", out, true), CMD_OK);
  EXPECT_EQ(g_set.emailflags, 0u);
  EXPECT_TRUE(g_set.stemails.empty());
}

// Switching the daily clean-up on cleans at once; "Play tone" reaches the
// receiver's UDP port.
TEST_F(AppSim, CleandestOnCleansAtOnceAndToneGoesByUdp) {
  // Saving "cleandest on" runs a clean-up at once, before any daily timer.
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
    // The first letter picks the age: OLD.mp2 is 8 days old and NEW.mp2 is 1 day old, on either
    // side of the 7-day limit.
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

// "status" for monitoring: CMD_UNHEALTHY and a line per reason, or "Health: ok".
TEST_F(AppSim, StatusSaysWhyTheCopyIsUnhealthy) {
  // Resets every reason before each case: no failed refreshes, the queue neither started nor
  // running, and every indicator green.
  auto healthy = [] {
    g_refresh.failedrun = 0;
    queuestarted = false;
    queuerunning = false;
    for (int i = 0; i < NINDICATORS; i++)
      setindicator(i, IND_GREEN, nullptr, nullptr);
  };
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *says; // null: healthy
  } cases[] = {
      {"fresh", [] {}, nullptr},
      {"queue running", [] { queuestarted = true, queuerunning = true; }, nullptr},
      // One missed refresh (Lan red with it) is not yet an alarm.
      {"one failed refresh",
       [] {
         g_refresh.failedrun = 1;
         setindicator(IND_LAN, IND_RED, nullptr, nullptr);
       },
       nullptr},
      {"two failed refreshes",
       [] {
         g_refresh.failedrun = 2;
         setindicator(IND_LAN, IND_RED, nullptr, nullptr);
       },
       "  receiver not reached or not listed: the last 2 refreshes failed\n"},
      {"queue ended", [] { queuestarted = true; }, "  transfer queue stopped\n"},
      {"disk red", [] { setindicator(IND_DEST, IND_RED, "Dest", nullptr); },
       "  indicator Dest red: \"Dest\"\n"},
      {"yellow", [] { setindicator(IND_EBNO, IND_YELLOW, nullptr, nullptr); }, nullptr},
  };
  for (const Case &c : cases) {
    healthy();
    c.make();
    std::string out;
    int rc = runcommand("status", out, true);
    if (!c.says) {
      EXPECT_EQ(rc, CMD_OK) << c.what << ": " << out;
      EXPECT_EQ(out.rfind("Health: ok\n", 0), 0u) << c.what << ": " << out;
    } else {
      EXPECT_EQ(rc, CMD_UNHEALTHY) << c.what;
      EXPECT_EQ(out.rfind(std::string("Health: UNHEALTHY\n") + c.says, 0), 0u)
          << c.what << ": " << out;
    }
  }
  // Every reason at once, each on its line.
  g_refresh.failedrun = 3;
  queuestarted = true;
  setindicator(IND_TEMP, IND_RED, "Temp", nullptr);
  setindicator(IND_DEST, IND_RED, "Dest", nullptr);
  EXPECT_EQ(healthproblems(), "  receiver not reached or not listed: the last 3 refreshes failed\n"
                              "  transfer queue stopped\n"
                              "  indicator Temp red: \"Temp\"\n"
                              "  indicator Dest red: \"Dest\"\n");
  // Clears the reds and the started queue again so they do not reach later tests.
  healthy();
}

// Whether the table lock was free when each question came, as another
// thread finds it (the asking thread's own lock would let it in).
namespace {
// One entry per dialog shown, in order, as "title: free" or "title: HELD".
std::vector<std::string> g_asked; // "title: free" or "title: HELD"
void note(const char *title) {
  bool free = false;
  // The probe runs on another thread because tablelock is recursive: the asking thread could
  // always relock a lock it already holds. The join comes before free is read, so the lambda's
  // reference is still valid.
  std::thread([&] {
    if ((free = tablelock.try_lock())) tablelock.unlock();
  }).join();
  g_asked.push_back(std::string(title) + (free ? ": free" : ": HELD"));
}
int notemessage(const char *title, const char *text) {
  note(title);
  return dlg_headless()->message(title, text);
}
int noteyesno(const char *title, const char *text, int safe) {
  note(title);
  return dlg_headless()->yesno(title, text, safe);
}
int noteinput(const char *title, const char *prompt, char *buf, size_t size) {
  note(title);
  return dlg_headless()->input(title, prompt, buf, size);
}
int notefolder(const char *title, char *buf, size_t size) {
  note(title);
  return dlg_headless()->folder(title, buf, size);
}
// Each dialog first records the lock's state and then answers as the headless implementation
// would.
const DialogImpl kNoting = {notemessage, noteyesno, noteinput, notefolder};
} // namespace

// Every question must be asked with the table lock free. Run with false as the last argument, each
// line raises the dialog whose title is listed.
TEST_F(AppSim, QuestionsAreAskedWithTheTableLockFree) {
  oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_MISC);
  // The No-email flag is set so that the Status emails line asks to clear it.
  g_set.flags |= FL_NOEMAIL;
  g_asked.clear();
  dlg_set_impl(&kNoting);
  struct Case {
    const char *line, *title;
  } cases[] = {
      {"Enable misc transfers on", "CAUTION: about to add files to queue"},
      {"Rename MRNG_SHW5 MORNING%q", "Illegal local pattern - only m d y w 3 n z j p or 1 after %"},
      {"Transfer time MRNG_SHW5 25:00", "BAD TIME ENTRY (just hh:mm [dayoffset])"},
      {"Status emails ebnored a@b.test", "Is it ok to clear the No-email flag?"},
  };
  std::vector<std::string> want;
  for (const Case &c : cases) {
    std::string out;
    runcommand(c.line, out, false);
    want.push_back(std::string(c.title) + ": free");
  }
  // Without a receiver address the settings save refuses the form and shows its message, which is
  // probed as well.
  g_set.rcvrip[0] = 0; // a form the save refuses with a message
  std::string out;
  runcommand("Output type 1", out, false);
  want.push_back("IP/SN error: free");
  // Restores the default dialogs before comparing, so a failed check leaves no hook behind.
  dlg_set_impl(nullptr);
  EXPECT_EQ(g_asked, want);
}

// A file that holds the queue without moving on for ten minutes (a stalled
// download) makes the copy unhealthy, by name, until its bytes come again.
TEST_F(AppSim, StatusSaysWhenTheQueueIsStuckOnOneFile) {
  // The tick is frozen so that only advance_ms moves the queue's notion of time.
  clk::set_tick_frozen(true);
  // Static, so the lambda given to startqueue can use it without capturing anything.
  static std::atomic<int> step;
  step = 0;
  auto waitstep = [](int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (step != n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return step == n;
  };
  // A handshake through step: the job sets 1 and waits for 2, reports progress, sets 3 and waits
  // for 4, then returns.
  startqueue([](int) {
    step = 1;
    while (step == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue_progress(); // bytes of its download
    step = 3;
    while (step == 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });
  ASSERT_EQ(add2queue(oldrec("STUK_PGM5_12-10-26_01-01.MP2", ST_NEW)), 0);
  ASSERT_TRUE(waitstep(1));
  const char *stuck = "  transfer queue stuck on STUK_PGM5_12-10-26_01-01.MP2: no progress for ";
  EXPECT_EQ(healthproblems().find(stuck), std::string::npos);
  // Advancing exactly QUEUE_STUCK_MS with no progress makes the file stuck, reported as 600 s.
  clk::advance_ms(QUEUE_STUCK_MS);
  std::string out;
  EXPECT_EQ(runcommand("status", out, true), CMD_UNHEALTHY);
  EXPECT_NE(out.find(std::string(stuck) + "600 s\n"), std::string::npos) << out;
  step = 2;
  // After queue_progress the file has moved on again, so the stuck line must be gone.
  ASSERT_TRUE(waitstep(3));
  EXPECT_EQ(healthproblems().find(stuck), std::string::npos);
  step = 4;
  // Step 4 lets the job return before the queue is stopped.
  stopqueue();
}

// Queue editing holds the queue for its countdown and lets it go at the end
// (or at "Start queue"), but an operator's pause outlasts it.
TEST_F(AppSim, QueueEditingLeavesThePauseAlone) {
  // Runs once with an operator pause and once without. The edit countdown must end with the pause
  // as the operator left it, whether the timer runs down or "Start queue" ends it.
  queuestarted = true;
  ASSERT_EQ(add2queue(oldrec("EDIT_PGM5_12-10-26_01-01.MP2", ST_NEW)), 0);
  std::string out;
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    ASSERT_EQ(runcommand(paused ? "Pause queue on" : "Pause queue off", out, true), CMD_OK);
    ASSERT_EQ(runcommand("Edit queue", out, true), CMD_OK);
    EXPECT_EQ(out, "Queue restart in 30 sec\n");
    EXPECT_TRUE(queueediting);
    // Each call counts one second of the edit countdown; QEDIT_SECS calls run it to its end.
    for (unsigned s = 0; s < QEDIT_SECS; s++)
      mainwin_timer(QEDIT_TIMER);
    EXPECT_FALSE(g_win.editing);
    EXPECT_FALSE(queueediting);
    EXPECT_EQ(pausequeue.load(), paused);
    ASSERT_EQ(runcommand("Edit queue", out, true), CMD_OK);
    ASSERT_EQ(runcommand("Start queue", out, true), CMD_OK);
    EXPECT_FALSE(queueediting);
    EXPECT_EQ(pausequeue.load(), paused);
  }
}

// A new time zone moves every wall-clock plan: the FTP checks too.
TEST_F(AppSim, TimeChangePlansTheFtpChecksAgain) {
  // A site and daily program are added so that there is an FTP check to plan again.
  std::string out;
  ASSERT_EQ(runcommand("add site ftp 127.0.0.1:2121 bob s3cret Zone site", out, true), CMD_OK);
  ASSERT_EQ(runcommand("add program /n n_yyyymmdd.mp3 N daily 6:30 Zone site", out, true), CMD_OK);
  Env tz{"TZ", "UTC"};
  tzset();
  // Settles on UTC first and then kills the FTP timer, so the timer being armed afterwards can
  // only come from the second timechange.
  timechange(); // whatever zone the last test left
  evl_killtimer(FTP_TIMER);
  setenv("TZ", "EST5EDT", 1);
  tzset();
  activity_clear();
  timechange();
  std::vector<std::string> log = activity_lines();
  // The activity log must record the new zone, whose name starts with "E".
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
    return l.find("timezone now E") != std::string::npos;
  }));
  EXPECT_TRUE(evl_timer_armed(FTP_TIMER));
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  g_sites.sites.clear();
  g_sites.maxsiteid = g_sites.maxpgmid = 0;
  g_sites.nhits = 0;
}

// Work in the destination folder (a network drive, maybe) and the file check
// run with the table lock free; each takes it for the records it looks up.
TEST_F(AppSim, DestinationWorkAndTheFileCheckRunWithTheTableLockFree) {
  // Console text is watched through conhook; when a line holds the case's marker, the lock's state
  // is recorded at that moment.
  settingsfx_init();
  struct Case {
    const char *line, *marker;
  } cases[] = {
      {"Option cleandest on", " -- cleanupdest, dest dir"}, // the save asks for a clean-up
      {"Cleanup dest folder delete NOSUCH.mp2", "deleting 1 files..."},
      {"Perform file check", "**********  ckfiles()"},
  };
  // Static, so the captureless hook can read the marker of the case in progress.
  static const char *marker;
  g_asked.clear();
  // The old hook is kept and put back after the cases.
  void (*was)(const char *) = conhook;
  conhook = [](const char *text) {
    if (text && strstr(text, marker)) note(marker);
  };
  std::vector<std::string> want;
  for (const Case &c : cases) {
    marker = c.marker;
    std::string out;
    // Deleting a file that does not exist still logs "deleting 1 files..." and answers CMD_OK.
    EXPECT_EQ(runcommand(c.line, out, true), CMD_OK) << c.line;
    want.push_back(std::string(c.marker) + ": free");
  }
  conhook = was;
  EXPECT_EQ(g_asked, want);
}

// The RSS window from the command table: opened by "Rss feed", its list, the
// selected item with its link, the interval menu, its text box, and rss.dat
// saved as it closes.
TEST_F(AppSim, RssWindowCommands) {
  // A local feed serves one RSS item, with the reply's length worked out from the body.
  FeedPeer peer;
  std::string body = "<rss><channel><item><title>Storm &amp; rain</title>"
                     "<pubDate>Mon, 27 May 2024 14:05:00 +0000</pubDate>"
                     "<link>http://news.test/1</link><category>weather</category>"
                     "<description>Wet.</description></item></channel></rss>";
  peer.replies("", "HTTP/1.1 200 OK\r\nLast-Modified: lm\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  peer.run();
  confset("rss_host", "127.0.0.1");
  confset("rss_port", std::to_string(peer.port).c_str());
  // Messages go to rss_msg only when mainwin_msg does not take them, because || stops at the first
  // true result.
  evl_set_msgproc([](unsigned m, long w, long l) -> long {
    mainwin_msg(m, w, l) || rss_msg(m, w);
    return 0;
  });
  std::string out;
  // Before "Rss feed" opens the window, item commands only say that it is not open.
  EXPECT_EQ(runcommand("Rss item 1", out, true), CMD_OK);
  EXPECT_NE(out.find("the RSS window is not open"), std::string::npos) << out;
  EXPECT_EQ(runcommand("Rss feed", out, true), CMD_OK);
  EXPECT_NE(out.find("Refresh interval: 15 min\nDate   Time Typ Title\r\n"), std::string::npos)
      << out;
  // Waits until the read has ended and its thread has been joined, so the item list is filled
  // before the cases run.
  ASSERT_TRUE(pump([] { return !g_rss.reading && !g_rss.th.joinable(); }));
  struct Case {
    const char *line;
    int rc;
    const char *says;
  } cases[] = {
      {"Rss feed", CMD_OK, "05/27 14:05  W  Storm & rain\r\n"},
      {"Rss item 1", CMD_OK,
       "Storm & rain\r\n2024/05/27 14:05:00\r\n\r\nWet.\r\n\r\nOpen item's web page: "
       "http://news.test/1\n"},
      {"Rss item 2", CMD_OK, "no such item"},
      {"Rss item x", CMD_UNKNOWN, "usage: Rss item N"},
      {"Rss refresh interval 7", CMD_UNKNOWN, "usage: Rss refresh interval"},
      {"Rss refresh interval 30", CMD_OK, "Wait is now 30 minutes"},
      {"Rss refresh interval off", CMD_OK, "Automatic refresh is now off"},
      {"Rss feed", CMD_OK, "Refresh interval: Off\n"},
      {"Rss log", CMD_OK, "1 items\r\n"},
      {"Rss close", CMD_OK, "RSS window closed"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(runcommand(c.line, out, true), c.rc) << c.line;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.line << ": " << out;
  }
  // Closing the window leaves the refresh timer unarmed.
  EXPECT_FALSE(evl_timer_armed(RSS_TIMER));
  // The first five bytes, including the NUL after "lm", are compared; the length argument keeps
  // the NUL in the string. "lm" is the Last-Modified value that the feed sent.
  EXPECT_EQ(slurp(datapath("rss.dat")).compare(0, 5, std::string("M:lm\0", 5)), 0);
  g_rss.items.clear();
  // Clears the items and the config so the feed peer's host and port do not reach later tests.
  conf_defaults();
}
