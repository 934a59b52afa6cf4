// The support staff's requests as the programs run them: REQUEST.TXT left
// on the stand-in receiver (listed by a refresh, or announced by the watch
// stream), the report commands of the menus, and the reports that reach the
// receiver's store or the mail relay stand-in.
#include "common/servers.h"
#include "procs.h"

namespace {
const char kCapture[] = "PGM1_SHW5_12-10-26_01-01.MP2";

class Requests : public Station {
protected:
  std::set<std::string> captures;

  // Captures enough for a listing the refresh takes as whole.
  void SetUp() override {
    Station::SetUp();
    for (int i = 1; i <= 6; i++) {
      std::string name = "PGM" + std::to_string(i) + "_SHW5_12-10-26_01-01.MP2";
      put(store + "/" + name, std::string(2400, 'x'));
      captures.insert(name);
    }
  }
  std::string stored(const std::string &name) { return slurp(store + "/" + name); }
  bool there(const std::string &name) { return file_there(store + "/" + name); }
  // Waits until the request file is gone from the receiver and the run
  // that deleted it has said so on the console.
  bool ran() {
    return until([&] { return !there("REQUEST.TXT") && has(xfer.err, "DELETED REQUEST.TXT"); });
  }
  // A request file arriving while the program runs: the watch announces it.
  void request(const std::string &text) { arrive("REQUEST.TXT", text); }
  std::string err() { return slurp(xfer.err); }
  // The firmware's capabilities are known once the watch has asked.
  void watching() {
    ASSERT_TRUE(until([&] { return command("status").find("custdir=1") != std::string::npos; }))
        << command("status");
  }
};
} // namespace

// A request file announced by the watch: every report reaches the receiver
// under its upper-case name, the set command acts, lines that are no command
// change nothing, and the file is deleted.
TEST_F(Requests, AnnouncedRequestFileUploadsEveryReportAndIsDeleted) {
  startsim(0);
  startxfer();
  ASSERT_TRUE(until([&] { return recorded().count(kCapture) == 1; })) << err();
  request("set testingflag on\r\nupload debug\r\nupload export\r\nupload db\r\nupload ckqueue\r\n"
          "upload altrpt\r\nupload chainsrpt\r\nupload activity\r\nupload ftpexport\r\n"
          "\x01\x02garbage\r\nupload\r\nfrobnicate the receiver\r\nupload nosuchreport\r\n"
          "set nosuchsetting on\r\n");
  ASSERT_TRUE(ran()) << err();
  std::set<std::string> want = {"DEBUG.TXT",  "EXPORT.TXT",    "FILESDB.TXT",  "CKQUEUE.TXT",
                                "ALTRPT.TXT", "CHAINSRPT.TXT", "ACTIVITY.TXT", "FTPEXPORT.TXT"};
  want.insert(captures.begin(), captures.end());
  EXPECT_EQ(foldernames(store), want);
  std::string e = err();
  EXPECT_NE(e.find("14 lines in requests\r\n"), std::string::npos) << e;
  EXPECT_NE(e.find("TESTING FLAG IS NOW SET\r\n"), std::string::npos) << e;

  // The export is the one "Export system info" writes (but for its time line).
  std::string mine = dir + "/mine.txt";
  command("Export system info " + mine);
  auto untimed = [](std::string t) {
    size_t a = t.find("\r\n#"), b = t.find("\r\n", a + 2);
    return a == std::string::npos ? t : t.erase(a, b - a);
  };
  EXPECT_EQ(untimed(stored("EXPORT.TXT")), untimed(slurp(mine)));
  EXPECT_NE(stored("EXPORT.TXT").find(" testing"), std::string::npos);
  std::string db = stored("FILESDB.TXT");
  EXPECT_EQ(db.rfind("Filename,Status,Src,Combine,Localname,Shortname,Size,Date,Runtime,Iscustom,"
                     "Olyid,Olystart\r\n",
                     0),
            0u)
      << db;
  EXPECT_NE(db.find(std::string("\r\n") + kCapture + ","), std::string::npos) << db;
  std::string q = stored("CKQUEUE.TXT");
  EXPECT_EQ(q.rfind("queuerunning=1 pausequeue=0 in=", 0), 0u) << q;
  EXPECT_NE(q.find("\r\nwe could enter critical section\r\nlast file "), std::string::npos) << q;
  // The month's log as it stood.
  std::string act = stored("ACTIVITY.TXT");
  EXPECT_FALSE(act.empty());
  EXPECT_EQ(slurp(activitylog()).rfind(act, 0), 0u) << act;
  EXPECT_NE(stored("DEBUG.TXT").find("upload debug -- request\r\n"), std::string::npos);
  EXPECT_EQ(stored("CHAINSRPT.TXT").find("UI 1.36.6 rev"), 0u) << stored("CHAINSRPT.TXT");
}

// A second copy that the receiver says does not own the file skips the
// commands that need ownership and still runs the reports.
TEST_F(Requests, RefusedOwnershipSkipsChecksAndFtpButRunsReports) {
  startsim(0, {"--set", "unique=NO"});
  startxfer();
  watching();
  request("checkcustom\r\nmp2check PGM1_SHW5_12-10-26_01-01.MP2\r\nftp "
          "PGM1_SHW5_12-10-26_01-01.MP2\r\nupload debug\r\nrptcustom 3\r\n");
  ASSERT_TRUE(ran()) << err();
  EXPECT_TRUE(there("DEBUG.TXT"));
  std::string e = err();
  EXPECT_EQ(count(e, "another UI is doing this\r\n"), 4u) << e;
  EXPECT_EQ(e.find("ftpq "), std::string::npos) << e;
  EXPECT_EQ(e.find("mp2que"), std::string::npos) << e;
  EXPECT_EQ(e.find("UNIQUE CLEARED"), std::string::npos) << e;
  EXPECT_NE(command("FTP file to support").find("0 files waiting"), std::string::npos);
}

// With noemail, "email debug" goes to the receiver as DEBUG.TXT; before it,
// a mail without a support address fails naming the key. A settings save
// sends the new export to the receiver.
TEST_F(Requests, NoEmailTurnsEmailIntoUploadAndAMailNeedsTheSupportAddress) {
  startsim(0);
  startxfer();
  EXPECT_NE(command("Email a report to support debug").find("request queued: email debug"),
            std::string::npos);
  ASSERT_TRUE(until([&] { return has(xfer.err, "report not mailed: set support_email"); }))
      << err();
  EXPECT_FALSE(there("DEBUG.TXT"));

  EXPECT_FALSE(there("EXPORT.TXT"));
  command("Option noemail on");
  ASSERT_TRUE(until([&] { return there("EXPORT.TXT"); })) << err();
  EXPECT_NE(stored("EXPORT.TXT").find("noemail"), std::string::npos) << stored("EXPORT.TXT");
  // So does an import.
  std::string file = dir + "/import.txt";
  put(file, stored("EXPORT.TXT") + "NM IMPO_RTED Imported\r\n");
  ASSERT_EQ(unlink((store + "/EXPORT.TXT").c_str()), 0);
  command("Import system info " + file);
  ASSERT_TRUE(until([&] {
    return stored("EXPORT.TXT").find("NM IMPO_RTED Imported\r\n") != std::string::npos;
  })) << err();

  request("email debug\r\n");
  ASSERT_TRUE(ran()) << err();
  EXPECT_TRUE(there("DEBUG.TXT"));
  EXPECT_NE(err().find("noemail(1) is true - changing email request to upload\r\n"),
            std::string::npos);
}

// Mailed reports reach the relay: the export as text, the activity log as an
// inlined file, both to the support address under its name.
TEST_F(Requests, MailedReportsArriveAtTheRelay) {
  TestServer smtp{"smtpd.sh"};
  ASSERT_EQ(smtp.start(), "");
  startsim(0);
  startxfer(true, "smtp_host = localhost\nsmtp_ip = 127.0.0.1\nsmtp_port = " +
                      std::to_string(smtp.port()) + "\nsmtp_ehlo = station.test\nsmtp_user = " +
                      smtp.get("user") + "\nsmtp_password = " + smtp.get("password") +
                      "\nsupport_email = support@net.test\n");
  auto mail = [&](int n) { return slurp(smtp.get("maildir") + "/" + std::to_string(n) + ".eml"); };
  command("Email a report to support export");
  ASSERT_TRUE(until([&] { return mail(1) != "<missing>"; })) << err();
  command("Email a report to support activity");
  ASSERT_TRUE(until([&] { return mail(2) != "<missing>"; })) << err();

  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string exp = mail(1), act = mail(2);
  EXPECT_NE(exp.find("To: Telvox support <support@net.test>\r\n"), std::string::npos) << exp;
  EXPECT_NE(exp.find(std::string("\r\nSubject: 2001234 export ") + host + "\r\n"),
            std::string::npos)
      << exp;
  EXPECT_NE(exp.find("\r\n\r\n#Telvox export"), std::string::npos) << exp;
  EXPECT_NE(act.find(std::string("\r\nSubject: 2001234 activity on ") + host + "\r\n"),
            std::string::npos)
      << act;
  EXPECT_NE(act.find("\r\nLOG " + activitylog() + " from " + host + "\r\n"), std::string::npos)
      << act;
}

// A request file listed by the first refresh: the 16th and 17th "ftp" lines
// find 15 names waiting and the ring full.
TEST_F(Requests, ListedRequestFileFillsTheSupportRing) {
  std::string lines;
  for (int i = 1; i <= 17; i++)
    lines += "ftp FILE" + std::to_string(i) + ".MP2\r\n";
  put(store + "/REQUEST.TXT", lines);
  startsim(0);
  startxfer();
  ASSERT_TRUE(ran()) << err();
  std::string e = err();
  EXPECT_NE(e.find("17 lines in requests\r\n"), std::string::npos) << e;
  EXPECT_NE(e.find("ftpq FILE15.MP2 Queued"), std::string::npos) << e;
  EXPECT_EQ(e.find("ftpq FILE16.MP2"), std::string::npos) << e;
  EXPECT_EQ(count(e, "FTP QUEUE FULL"), 2u) << e;
  std::string q = command("FTP file to support");
  EXPECT_NE(q.find("15 files waiting"), std::string::npos) << q;
  EXPECT_NE(q.find("  FILE1.MP2\n"), std::string::npos) << q;
  EXPECT_EQ(q.find("FILE16"), std::string::npos) << q;
  // The menu finds it full too.
  q = command("FTP file to support MORE.MP2");
  EXPECT_NE(q.find("FTP QUEUE FULL\n15 files waiting"), std::string::npos) << q;
}

// A request file over 2048 bytes runs no line at all (cut at the limit, its
// last line would run half a command); it is logged and deleted.
TEST_F(Requests, OversizedRequestFileRunsNothing) {
  std::string text = "set testingflag on\r\nupload debug\r\n";
  text += std::string(2049 - text.size() - 2, '#') + "\r\n";
  ASSERT_EQ(text.size(), 2049u);
  put(store + "/REQUEST.TXT", text);
  startsim(0);
  startxfer();
  ASSERT_TRUE(ran()) << err();
  std::string e = err();
  EXPECT_NE(e.find("REQUEST.TXT over 2048 bytes, not run"), std::string::npos) << e;
  EXPECT_EQ(e.find("TESTING FLAG"), std::string::npos) << e;
  EXPECT_FALSE(there("DEBUG.TXT"));
  EXPECT_NE(slurp(activitylog()).find("REQUEST.TXT over 2048 bytes, not run"), std::string::npos);
}

// A request file the receiver stalls on holds only the request thread: the
// main loop answers, a capture that arrives is recorded, and SIGTERM ends the
// program in order.
TEST_F(Requests, StalledRequestFileHoldsNeitherTheMainLoopNorTheShutdown) {
  startsim(0, {"--stall-file", "REQUEST.TXT"});
  startxfer();
  request("upload debug\r\n");
  ASSERT_TRUE(until([&] { return has(xfer.err, "reading REQUEST.TXT"); })) << err();
  EXPECT_NE(answered("status").find("Transfer queue:"), std::string::npos) << err();
  const char late[] = "LATE_SHW5_12-10-26_01-01.MP2";
  arrive(late, std::string(2400, 'y'));
  EXPECT_TRUE(until([&] { return has(xfer.err, std::string(late) + " added "); }, 15)) << err();
  kill(xfer.pid, SIGTERM);
  int rc = -2;
  ASSERT_TRUE(ends(xfer, &rc)) << err();
  EXPECT_EQ(rc, 0) << err();
  EXPECT_EQ(recorded().count(late), 1u);
  EXPECT_FALSE(has(xfer.err, "lines in requests")) << err();
  EXPECT_FALSE(there("DEBUG.TXT"));
}
