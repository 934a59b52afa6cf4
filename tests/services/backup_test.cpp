// The weekly backup: its schedule, and whole runs against OpenSSH's sshd and
// the stand-in receiver on loopback.
#include "common/servers.h"
#include "common/simrcvr.h"
#include "common/tmpdir.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "ftp/sftp.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "services/backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// 2024-05-29 is a Wednesday, 2024-06-01 a Saturday.
const int64_t kWed0529Noon = 1716984000;
// Saturday midnight comes 216000 s (two and a half days) after the Wednesday noon instant, so each
// case below can write its answer as an offset from this constant.
const int64_t kSat0601 = 1717200000; // 00:00 UTC

// Each case gives the current time, serial number and whether a backup has just run, along with
// the expected start time and delay. For serial "21000" the slot is Saturday + 20600 s. From
// Wednesday noon that is 216000 + 20600 = 236600 s ahead, so the expected delay is 236600000 ms.
TEST(BackupSchedule, TheComingSaturdaySpreadByTheSerialNumber) {
  struct Case {
    int64_t now;
    const char *sn;
    bool justran;
    int64_t at;
    unsigned ms;
  } cases[] = {
      // Serial units 1000: Saturday 00:10:00 + 20000 s = 05:43:20 UTC.
      {kWed0529Noon, "21000", false, kSat0601 + 20600,
       (unsigned)(kSat0601 + 20600 - kWed0529Noon) * 1000},
      // On the Saturday before the slot: today; after a run: next week.
      {kSat0601 + 3600, "21000", false, kSat0601 + 20600, 17000u * 1000},
      {kSat0601 + 3600, "21000", true, kSat0601 + 7 * 86400 + 20600, 0},
      // Past the slot and not run: at once.
      {kSat0601 + 30000, "21000", false, kSat0601 + 20600, 1000},
      // No serial number yet: the night's first slot.
      {kWed0529Noon, "", false, kSat0601 + 600, 0},
  };
  for (const Case &c : cases) {
    BackupWhen w = bkupwhen(c.now, c.sn, c.justran);
    EXPECT_EQ(w.at, c.at) << c.now << " " << c.sn << " " << c.justran;
    // A zero ms in a case means the delay is not checked, as in the after-a-run and no-serial
    // rows.
    if (c.ms) {
      EXPECT_EQ(w.ms, c.ms) << c.now;
    }
  }
}

TEST(BackupSchedule, FolderNames) {
  // Spaces in the second part become underscores, and a longer name is cut to 50 characters, as
  // the 60-character case shows.
  EXPECT_EQ(bkupfolder("2001234", "STUDIO PC 2"), "2001234_STUDIO_PC_2");
  EXPECT_EQ(bkupfolder("2001234", std::string(60, 'h').c_str()), "2001234_" + std::string(50, 'h'));
}

// Joins every activity line with newlines so that one find can search the whole log.
std::string activity_text() {
  std::string all;
  for (const std::string &l : activity_lines())
    all += l + "\n";
  return all;
}

std::string host() {
  // Zero-filled, with one byte held back from gethostname, so the name stays terminated even if it
  // is cut.
  char h[300] = "";
  gethostname(h, sizeof h - 1);
  // An empty serial leaves the folder name starting with the joining underscore, and substr(1)
  // drops it. What remains is the cleaned host part that the backup itself appends after the
  // serial.
  return bkupfolder("", h).substr(1);
}

class Backup : public TempDir {
protected:
  // Each test of this fixture starts its own sshd, and the backup settings below point at it.
  TestServer srv{"sshd.sh"};
  Rcvrsim *sim = nullptr;
  std::string site; // the installation's folder on the site

  void SetUp() override {
    TempDir::SetUp();
    // The program data folder is the temp dir, so local files such as export.txt and
    // namechglog.txt are read and written there.
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
    sftpabort(false);
    ASSERT_EQ(srv.start(), "");
    sim = startrcvr(path("rcvr"));
    ASSERT_NE(sim, nullptr);
    // Points the receiver web port setting at the simulator.
    g_set.webport = rcvrsim_webport(sim);
    g_caps.is200 = 0;
    confset("ssh_known_hosts", path("known_hosts").c_str());
    confset("backup_sftp_host", "127.0.0.1");
    confset("backup_sftp_port", srv.get("port").c_str());
    confset("backup_user", srv.get("user").c_str());
    confset("backup_password", srv.get("password").c_str());
    confset("backup_sftp_folder", srv.get("home").c_str());
    // A fixed export text, which the test then expects both in the weekly export file and in the
    // local export.txt.
    backup_exporttext = [] { return std::string("EXPORT FILE\r\n"); };
    // The folder the backup is expected to create on the site: the SFTP home, then the serial and
    // host joined by an underscore.
    site = srv.get("home") + "/" + g_set.sn + "_" + host();
    ASSERT_EQ(evl_init(), 0);
    // The backup's completion reaches backupdone only through this message, so run() depends on
    // the event loop dispatching it.
    evl_set_msgproc([](unsigned msg, long, long) -> long {
      if (msg == EV_BACKUPDONE) backupdone();
      return 0;
    });
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    // The password must never show up in the console or the activity log, whether the run
    // succeeded or failed.
    EXPECT_EQ(console_text().find(srv.get("password")), std::string::npos);
    EXPECT_EQ(activity_text().find(srv.get("password")), std::string::npos);
    // The backup is ended before the event loop and the simulator it talks to are taken down.
    backupjoin();
    evl_quit(0);
    rcvrsim_stop(sim);
    backup_exporttext = nullptr;
    backup_xdstext = nullptr;
    g_caps.is200 = 0;
    clk::reset();
    conf_defaults();
    TempDir::TearDown();
  }
  void run() {
    ASSERT_TRUE(startbackup());
    // A second start while one is running is refused.
    EXPECT_FALSE(startbackup()); // one at a time
    ASSERT_EQ(evl_run_until([] { return !backuprunning(); }), 0);
  }
  std::string weekly(const char *sub) {
    char b[64];
    // For example, "export" in week 22 gives site/export/export22.txt.
    snprintf(b, sizeof b, "/%s/%s%02d.txt", sub, sub, weekno_today());
    return site + b;
  }
};

TEST_F(Backup, EveryFileOfTheWeekUnderTheInstallationsFolder) {
  rcvrsim_addfile(sim, "PLAYLIST.TXT", "[SOURCES]\r\n", 11);
  rcvrsim_addfile(sim, "TRACE.TXT", "trace lines\r\n", 13);
  rcvrsim_addfile(sim, "BASELIST.TXT", "BASE\r\n", 6);
  rcvrsim_setvalue(sim, "stats", "STATS PAGE\r\n");
  put(path("namechglog.txt"), "chg log\r\n");
  g_set.flags |= FL_XDS;
  backup_xdstext = [] { return std::string("XDS STATUS\r\n"); };
  run();

  EXPECT_EQ(strncmp(g_set.bkstatus, "ok ", 3), 0) << g_set.bkstatus << console_text();
  for (const char *sub : {"export", "log15", "playlist", "stats", "trace", "ftpexport", "xds"})
    EXPECT_TRUE(dir_exists((site + "/" + sub).c_str())) << sub;
  std::string cpu = slurp(site + "/cpu.txt");
  char tail[64];
  // The cpu.txt line carries the address, version, outside address, zero-padded week and platform.
  snprintf(tail, sizeof tail, " %s ip_unknown wk=%02d linux\r\n", kVersionText, weekno_today());
  EXPECT_NE(cpu.find(std::string(" 127.0.0.1") + tail), std::string::npos) << cpu;
  EXPECT_EQ(slurp(weekly("export")), "EXPORT FILE\r\n");
  // The export is also kept locally in the program data folder.
  EXPECT_EQ(slurp(path("export.txt")), "EXPORT FILE\r\n");
  EXPECT_EQ(slurp(weekly("playlist")), "[SOURCES]\r\n");
  EXPECT_EQ(slurp(weekly("trace")), "trace lines\r\n");
  EXPECT_EQ(slurp(site + "/baselist.txt"), "BASE\r\n");
  EXPECT_EQ(slurp(weekly("stats")), "STATS PAGE\r\n");
  EXPECT_EQ(slurp(site + "/namechglog.txt"), "chg log\r\n");
  EXPECT_EQ(slurp(weekly("xds")), "XDS STATUS\r\n");
  EXPECT_FALSE(file_exists(weekly("ftpexport").c_str())); // no FTP sites
  EXPECT_FALSE(file_exists(weekly("log15").c_str()));
  EXPECT_NE(activity_text().find("bkup backing up files to Telvox"), std::string::npos);
  EXPECT_NE(console_text().find("backup returned\r\n"), std::string::npos);

  // The second model: the day's front-panel log and the 15-minute table.
  g_caps.is200 = 1;
  struct tm tm;
  // The front-panel log name uses today's local date as mm-dd-yyyy, e.g. fpanel_06-01-2024.log,
  // and on this model its text becomes the weekly trace.
  clk::localnow(&tm);
  char fp[40];
  snprintf(fp, sizeof fp, "fpanel_%02d-%02d-%04d.log", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_year + 1900);
  rcvrsim_addfile(sim, fp, "panel\r\n", 7);
  std::string page = std::string(60, ' ') +
                     "<TABLE><TR><TD>Time</TD></TR><TR><TD>10:15</TD><TD>1</TD><TD>2</TD>"
                     "<TD>3</TD><TD>4</TD><TD>12.5</TD><TD>0</TD><TD>1</TD><TD>0</TD></TR></TABLE>";
  rcvrsim_setvalue(sim, "log15", page.c_str());
  run();
  EXPECT_EQ(slurp(weekly("trace")), "panel\r\n");
  EXPECT_NE(slurp(weekly("log15")).find("10:15"), std::string::npos) << console_text();
}

TEST_F(Backup, FailuresEndWithTheFailStatusAndSayWhy) {
  // The site refuses the login.
  confset("backup_password", "wrong");
  run();
  EXPECT_EQ(strncmp(g_set.bkstatus, "fail ", 5), 0) << g_set.bkstatus;
  EXPECT_NE(activity_text().find("ERROR logging in SFTP for bkup"), std::string::npos);

  // The receiver cannot be reached: what came before it is on the site.
  confset("backup_password", srv.get("password").c_str());
  // Sleeps return at once, so the retries, about 60 s in all, pass without waiting.
  clk::set_instant_sleep(true); // its 20 tries, 3 s apart
  rcvrsim_stop(sim);
  sim = nullptr;
  activity_clear();
  run();
  EXPECT_EQ(strncmp(g_set.bkstatus, "fail ", 5), 0) << g_set.bkstatus;
  EXPECT_NE(activity_text().find("backup cannot connect to rcvr"), std::string::npos)
      << activity_text();
  EXPECT_EQ(slurp(weekly("export")), "EXPORT FILE\r\n");

  // No site configured: a line naming the key, nothing reached.
  confset("backup_sftp_host", "");
  console_clear();
  run();
  EXPECT_NE(console_text().find("backup_sftp_host"), std::string::npos) << console_text();
}
} // namespace
