// A fresh installation set up from the command line from an export file on
// the stand-in receiver and on a backup site (vsftpd on 127.0.0.1); each
// refusal ends with status 2 and the data folder as start-up found it. (The
// file on disk and the values typed in: tests/app/process_test.cpp.)
#include "common/servers.h"
#include "procs.h"

#include <sys/time.h>

namespace {
// An export file of the station: its date line and one rename tell which
// file was taken.
std::string exporttext(const std::string &date, const std::string &rename) {
  return "#Telvox export\r\n#" + date + "\r\n#UI rev 1.36.6 on computer studio linux\r\n" +
         "IP 10.9.9.9\r\nSN 2001234\r\nDR /no/such/folder\r\nNM " + rename + "\r\n" +
         "TM MRNG_SHW5 05:30\r\n";
}

class FirstStart : public Station {
protected:
  // What start-up makes before it looks for settings: nothing more may be
  // there after a first start that was refused.
  const std::set<std::string> untouched = {"help", "olys", "tvx-xfer.conf"};

  void SetUp() override {
    Station::SetUp();
    console = false;
  }
  void conf(const std::string &more = "") {
    put(data + "/tvx-xfer.conf",
        "receiver_port = " + std::to_string(port) + "\nweb_listen = off\n" + more);
    chmod((data + "/tvx-xfer.conf").c_str(), 0600);
  }
  // A refused first start: status 2; what it printed goes to *out.
  void refused(std::vector<std::string> args, std::string *out) {
    args.insert(args.begin(), {"--data", data});
    EXPECT_EQ(run(TVX_XFER_BIN, args, out), 2) << *out;
    EXPECT_EQ(foldernames(data), untouched) << *out;
  }
  // A first start that imports: once the settings are saved the program
  // runs on; stopped, it ends with status 0. Its console goes to *out.
  void imports(std::vector<std::string> args, std::string *out) {
    args.insert(args.begin(), {"--data", data, "--console", "--yes", "--dest", dest});
    xfer = start(TVX_XFER_BIN, args);
    ASSERT_TRUE(until([&] { return has(xfer.err, "timed xfers\r\n"); })) << slurp(xfer.err);
    EXPECT_EQ(stop(xfer), 0);
    *out = slurp(xfer.out) + slurp(xfer.err);
    EXPECT_TRUE(file_there(data + "/info.bin"));
    EXPECT_NE(out->find("sn=2001234\r\nip=127.0.0.1\r\nlcldir=" + dest + "\r\n"), std::string::npos)
        << *out;
    EXPECT_NE(out->find("\r\n1 renames\r\n1 timed xfers\r\n"), std::string::npos) << *out;
  }
};
} // namespace

TEST_F(FirstStart, FromTheReceiversExportFile) {
  std::vector<std::string> way = {"--import-from-receiver", "--sn", "2001234", "--ip", "127.0.0.1"};
  std::string out;
  port = 1; // nothing answers there
  conf();
  refused(way, &out);
  EXPECT_NE(out.find("Could not find receiver -- try again?\n"), std::string::npos) << out;

  startsim(0);
  conf();
  refused(way, &out);
  EXPECT_NE(out.find("Could not import file from receiver\nPlease select an option\n"),
            std::string::npos)
      << out;

  // Longer than an export file may be: not taken, although wherever it is
  // cut near 64 KB (65535 to 65537 bytes) a line has just ended.
  std::string big = exporttext("12/5/2026 2:00:00", "NEWS_HRL1 news hourly");
  const std::string line = "CM station@example.org\r\n";
  while (big.size() + 2 * line.size() < 65535)
    big += line;
  big += "CM " + std::string(65535 - big.size() - 5, 'x') + "\r\n\n\n" + line;
  put(store + "/EXPORT.TXT", big);
  refused(way, &out);
  EXPECT_NE(out.find("Could not import file from receiver\nPlease select an option\n"),
            std::string::npos)
      << out;

  put(store + "/EXPORT.TXT", exporttext("12/5/2026 2:00:00", "NEWS_HRL1 news hourly"));
  // Shown, then asked: the safe answer imports nothing.
  std::vector<std::string> asked = way;
  asked.insert(asked.end(), {"--dest", dest});
  refused(asked, &out);
  EXPECT_NE(out.find("Date: 12/5/2026 2:00:00\nSaved by: UI rev 1.36.6 on computer studio linux\n"
                     "Serial #: 2001234\nRcvr IP: 127.0.0.1\nRenames: 1\n"
                     "NEWS_HRL1   news hourly\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nnot imported\n"), std::string::npos) << out;

  imports(way, &out);
  EXPECT_NE(slurp(data + "/rename.bin").find("news hourly"), std::string::npos);
}

TEST_F(FirstStart, FromTheBackupSiteNewestFirstOrTheOneNamed) {
  TestServer ftpd("vsftpd.sh");
  std::string failed = ftpd.start();
  ASSERT_EQ(failed, "") << failed;
  startsim(0);
  // Installations of the receiver a week apart and one long gone; a receiver
  // whose folder holds no export files; another receiver's.
  std::string home = ftpd.get("home");
  time_t now = time(nullptr);
  auto backup = [&](const std::string &path, const std::string &text, time_t when) {
    std::string full = home + "/" + path;
    ASSERT_EQ(system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str()), 0);
    put(full, text);
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    utimes(full.c_str(), tv);
  };
  backup("2001234_studio1/export/export48.txt", exporttext("11/28/2026 5:43:20", "OLD_SHOW1 old"),
         now - 14 * 86400);
  backup("2001234_studio2/export/export49.txt", exporttext("12/5/2026 5:43:20", "NEW_SHOW1 new"),
         now - 7 * 86400);
  // Listed with its year rather than its time of day: older than both.
  backup("2001234_studio0/export/export10.txt", exporttext("3/7/2026 5:43:20", "OLDER_SH1 x"),
         now - 300 * 86400);
  backup("2001999_other/playlist/playlist49.txt", "PLAYLIST\r\n", now - 7 * 86400);
  backup("2009999_x/export/export49.txt", exporttext("12/5/2026 5:43:20", "X1 x"), now);
  ASSERT_EQ(system(("chmod -R a+rX '" + home + "'").c_str()), 0);

  std::string site =
      "backup_ftp_host = 127.0.0.1\nbackup_ftp_port = " + std::to_string(ftpd.port()) +
      "\nbackup_user = " + ftpd.get("user") + "\n";
  std::vector<std::string> way = {"--import-from-backup", "--sn", "2001234", "--ip", "127.0.0.1"};
  std::string out;
  // No host: the line names the key.
  conf();
  refused(way, &out);
  EXPECT_NE(out.find("backup site: set backup_ftp_host in tvx-xfer.conf"), std::string::npos)
      << out;
  // A refused login: the server's reply and the status; the password never
  // shows, not on the console either.
  conf(site + "backup_password = not-" + ftpd.get("password") + "\n");
  std::vector<std::string> loud = way;
  loud.push_back("--console");
  refused(loud, &out);
  EXPECT_NE(out.find("530 Login incorrect.\r\n\nFTP failed or no backups found. please choose "
                     "another method\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("PASS ********\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("not-" + ftpd.get("password")), std::string::npos) << out;
  // Folders of the serial number without export files.
  conf(site + "backup_password = " + ftpd.get("password") + "\n");
  refused({"--import-from-backup", "--sn", "2001999", "--ip", "127.0.0.1", "--yes"}, &out);
  EXPECT_NE(out.find("FTP failed or no backups found. please choose another method"),
            std::string::npos)
      << out;
  // The list newest first; the one named is shown (the safe answer: not
  // imported), one that is not there is refused.
  std::vector<std::string> named = way;
  named.insert(named.end(), {"--backup", "export48.txt", "--dest", dest});
  refused(named, &out);
  size_t newer = out.find("  2001234_studio2/export/export49.txt\n");
  size_t older = out.find("  2001234_studio1/export/export48.txt\n");
  size_t oldest = out.find("  2001234_studio0/export/export10.txt\n");
  EXPECT_LT(newer, older) << out;
  EXPECT_LT(older, oldest) << out;
  EXPECT_NE(oldest, std::string::npos) << out;
  EXPECT_EQ(out.find("2009999"), std::string::npos) << out;
  EXPECT_NE(out.find("Date: 11/28/2026 5:43:20\n"), std::string::npos) << out;
  named[6] = "export47.txt";
  refused(named, &out);
  EXPECT_NE(out.find("no backup is named export47.txt"), std::string::npos) << out;

  imports(way, &out);
  EXPECT_NE(out.find("Date: 12/5/2026 5:43:20\n"), std::string::npos) << out;
  EXPECT_NE(slurp(data + "/rename.bin").find("NEW_SHOW1"), std::string::npos);
}
