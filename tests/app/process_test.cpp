// The real program, started as a station would start it, in a data folder of
// its own; instance locks and stored values in folders of the test's own.
#include "core/coretmp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}
long size_of(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

class Process : public ::testing::Test {
protected:
  std::string base, data, dest;
  int nrun = 0;

  void SetUp() override {
    base = newtmpdir("tvxproc");
    ASSERT_FALSE(base.empty());
    data = base + "/data";
    dest = base + "/dest";
    for (const char *d : {"/run", "/cfg", "/tmp"})
      mkdir((base + d).c_str(), 0700);
  }
  void TearDown() override { rmtree(base); }

  // Starts the program; its standard error goes to *errfile.
  std::string answers;         // TVX_ANSWERS for the next start
  std::string rundir = "/run"; // its runtime folder, under base

  pid_t start(std::vector<std::string> args, std::string *errfile) {
    *errfile = base + "/stderr" + std::to_string(nrun++) + ".txt";
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(errfile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      setenv("XDG_RUNTIME_DIR", (base + rundir).c_str(), 1);
      setenv("XDG_CONFIG_HOME", (base + "/cfg").c_str(), 1);
      setenv("TMPDIR", (base + "/tmp").c_str(), 1);
      unsetenv("ProgramData");
      if (answers.empty())
        unsetenv("TVX_ANSWERS");
      else
        setenv("TVX_ANSWERS", answers.c_str(), 1);
      std::vector<char *> argv;
      argv.push_back((char *)TVX_XFER_BIN);
      for (std::string &a : args)
        argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(TVX_XFER_BIN, argv.data());
      _exit(127);
    }
    return pid;
  }
  // Exit status, or -1 when killed by a signal.
  int finish(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int run(std::vector<std::string> args, std::string *err) {
    std::string file;
    int rc = finish(start(args, &file));
    *err = slurp(file);
    return rc;
  }
  // Waits (bounded) until the program has written what start-up writes.
  bool waitfor(const std::vector<std::string> &paths, pid_t pid) {
    for (int i = 0; i < 600; i++) {
      bool all = true;
      for (const std::string &p : paths)
        all = all && exists(p);
      if (all) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
      usleep(50000);
    }
    return false;
  }
  std::string monthlog() const {
    static const char *m[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char name[64];
    snprintf(name, sizeof name, "/logs/activity%02d%s.txt", tm.tm_mon + 1, m[tm.tm_mon]);
    return name;
  }
};
} // namespace

TEST_F(Process, FreshStartSecondCopyRefusedOrderlyShutdown) {
  std::string err;
  pid_t pid = start(
      {"--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1", "--dest", dest}, &err);
  std::string log = data + monthlog();
  ASSERT_TRUE(waitfor({data + "/running", data + "/info.bin", data + "/strings.bin", log}, pid))
      << slurp(err);
  EXPECT_EQ(size_of(data + "/info.bin"), 3696);
  EXPECT_TRUE(exists(dest));

  // A second copy for the same receiver is refused by the lock and touches
  // nothing.
  std::string running = slurp(data + "/running");
  std::string err2;
  EXPECT_EQ(run({"--data", data, "--sn", "2001234", "--ip", "127.0.0.1", "--dest", dest}, &err2),
            1);
  EXPECT_NE(err2.find("a UI is already running (process " + std::to_string(pid) + ")"),
            std::string::npos)
      << err2;
  EXPECT_EQ(slurp(data + "/running"), running);
  // A restart argument waits for the running copy's lock, then gives up.
  EXPECT_EQ(run({"update", "--data", data}, &err2), 1);
  EXPECT_NE(err2.find("a UI is already running"), std::string::npos) << err2;
  EXPECT_EQ(slurp(data + "/running"), running);
  // Answering yes makes it a second copy, which needs a proper serial number.
  answers = "a UI is already running=yes\nAlt UI select SN=2/../..";
  EXPECT_EQ(run({"--data", data, "--console"}, &err2), 1);
  answers.clear();
  EXPECT_NE(err2.find("you entered an invalid SN, quitting"), std::string::npos) << err2;
  EXPECT_EQ(slurp(data + "/running"), running);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_FALSE(exists(data + "/running"));
  std::string out = slurp(err);
  size_t down = out.find("\r\nPROGRAM SHUTTING DOWN\r\n");
  ASSERT_NE(down, std::string::npos) << out;
  size_t saved = out.find("info.bin saved\r\n", down);
  EXPECT_NE(saved, std::string::npos) << out.substr(down);
  EXPECT_EQ(size_of(data + "/info.bin"), 3696);
  EXPECT_NE(slurp(log).find("db entries"), std::string::npos) << slurp(log);

  // The settings written by the first run load on the next start; SIGINT
  // ends it the same way.
  pid = start({"--data", data, "--console"}, &err);
  ASSERT_TRUE(waitfor({data + "/running"}, pid)) << slurp(err);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(finish(pid), 0);
  out = slurp(err);
  EXPECT_NE(out.find("binary info file -- sn=2001234  ip=127.0.0.1  0 renames, 0 times"),
            std::string::npos)
      << out;
  EXPECT_FALSE(exists(data + "/running"));
}

TEST_F(Process, FreshInstallationWithoutValuesExitsWithStatus2) {
  std::string err;
  // Without the web interface no first-start page can ask for them.
  mkdir(data.c_str(), 0700);
  put(data + "/tvx-xfer.conf", "web_listen = off\n");
  EXPECT_EQ(run({"--data", data}, &err), 2);
  EXPECT_EQ(err, "tvx-xfer: fresh installation: give --sn SERIAL --ip ADDRESS --dest FOLDER\n");
  EXPECT_FALSE(exists(data + "/info.bin"));
  EXPECT_FALSE(exists(data + "/running"));
  EXPECT_EQ(run({"--data", data, "--sn", "2100001", "--ip", "1.2.3.4", "--dest", dest}, &err), 2);
  EXPECT_FALSE(exists(data + "/info.bin"));
}

TEST_F(Process, FreshInstallationFromAnExportFile) {
  std::string file = base + "/station.txt";
  put(file, "#Telvox export\r\n#3/7/2026 9:05:04\r\n#UI rev 1.36.6 on computer st1 linux\r\n"
            "IP 10.9.9.9\r\nSN 2001234\r\nDR /no/such/folder\r\n"
            "NM MRNG_SHW5 Morning %m%d\r\nNM NEWS_HRL1 news hourly\r\nTM MRNG_SHW5 05:30\r\n");
  std::string err;
  // Not an export file, the question answered no, the file's folder not on
  // this machine: each ends the program with nothing written.
  put(base + "/notes.txt", "IP 10.9.9.9\r\n");
  EXPECT_EQ(run({"--data", data, "--import", base + "/notes.txt", "--yes"}, &err), 2);
  EXPECT_EQ(err, "Error importing file. Try again?\n");
  EXPECT_EQ(run({"--data", data, "--import", base + "/none.txt", "--yes"}, &err), 2);
  EXPECT_EQ(err, "ERROR 2 reading " + base + "/none.txt\n");
  EXPECT_EQ(run({"--data", data, "--console", "--import", file, "--dest", dest}, &err), 2);
  EXPECT_NE(err.find("Date: 3/7/2026 9:05:04\nSaved by: UI rev 1.36.6 on computer st1 linux\n"
                     "Serial #: 2001234\nRcvr IP: 10.9.9.9\nRenames: 2\n"
                     "MRNG_SHW5   Morning %m%d\r\nNEWS_HRL1   news hourly\r\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\nnot imported\n"), std::string::npos) << err;
  EXPECT_EQ(run({"--data", data, "--import", file, "--yes"}, &err), 2);
  EXPECT_EQ(err, "Dest directory cannot be blank\n");
  EXPECT_FALSE(exists(data + "/info.bin"));
  EXPECT_FALSE(exists(data + "/rename.bin"));

  // --ip replaces the file's address; the renames and times come along.
  pid_t pid = start(
      {"--data", data, "--console", "--import", file, "--yes", "--ip", "127.0.0.1", "--dest", dest},
      &err);
  ASSERT_TRUE(waitfor({data + "/info.bin", data + "/rename.bin", data + monthlog()}, pid))
      << slurp(err);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_NE(slurp(err).find("sn=2001234\r\nip=127.0.0.1\r\nlcldir=" + dest + "\r\n"),
            std::string::npos)
      << slurp(err);
  pid = start({"--data", data, "--console"}, &err);
  ASSERT_TRUE(waitfor({data + "/running"}, pid)) << slurp(err);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_NE(slurp(err).find("sn=2001234  ip=127.0.0.1  2 renames, 1 times"), std::string::npos)
      << slurp(err);
}

TEST_F(Process, SecondCopyForASerialNumberHasItsOwnFolderAndLock) {
  std::string alt = data + "/2001234";
  mkdir(data.c_str(), 0755);
  mkdir(alt.c_str(), 0755);
  put(alt + "/running", ""); // left by a copy that crashed
  std::string err;
  // Its first start takes the serial number from the argument.
  pid_t pid =
      start({"2001234", "--data", data, "--console", "--ip", "127.0.0.1", "--dest", dest}, &err);
  ASSERT_TRUE(waitfor({alt + "/info.bin", alt + monthlog()}, pid)) << slurp(err);
  EXPECT_FALSE(exists(data + "/info.bin"));
  EXPECT_NE(slurp(err).find("sn=2001234\r\nip=127.0.0.1\r\n"), std::string::npos) << slurp(err);

  std::string err2;
  EXPECT_EQ(run({"2001234", "--data", data, "--console"}, &err2), 1);
  EXPECT_NE(err2.find("UI for this SN is already running"), std::string::npos) << err2;

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_FALSE(exists(alt + "/running"));
  EXPECT_NE(slurp(err).find("temp for altui"), std::string::npos);
  EXPECT_TRUE(exists(base + "/tmp/2001234"));
}

TEST_F(Process, ValuesTypedAfterADamagedInfoBinKeepTheRenames) {
  mkdir(data.c_str(), 0755);
  put(data + "/info.bin", std::string(3696, '\0'));
  std::string rec(224, '\0');
  rec.replace(0, 9, "ABC_SHOW1");
  rec.replace(64, 11, "abc%m%d.wav");
  put(data + "/rename.bin", std::string("\xe0\0\0\0", 4) + rec);
  std::string err;
  pid_t pid = start(
      {"--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1", "--dest", dest}, &err);
  ASSERT_TRUE(waitfor({data + "/running", data + "/strings.bin"}, pid)) << slurp(err);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  EXPECT_NE(slurp(err).find("info.bin file corrupt. too many zeros\r\n"), std::string::npos);
  EXPECT_NE(slurp(err).find("\r\n1 renames\r\n"), std::string::npos) << slurp(err);
  EXPECT_EQ(slurp(data + "/rename.bin"), std::string("\xe0\0\0\0", 4) + rec);
}

TEST_F(Process, OneDataFolderNeverHasTwoCopies) {
  std::string err;
  pid_t pid = start(
      {"--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1", "--dest", dest}, &err);
  ASSERT_TRUE(waitfor({data + "/running", data + "/info.bin"}, pid)) << slurp(err);
  // Another login (or a service beside a shell) has another runtime folder,
  // so the single-instance lock there does not see the first copy.
  mkdir((base + "/run2").c_str(), 0700);
  rundir = "/run2";
  std::string err2;
  EXPECT_EQ(run({"--data", data, "--console"}, &err2), 1);
  EXPECT_NE(err2.find("another copy is using the data folder " + data), std::string::npos) << err2;
  EXPECT_TRUE(exists(data + "/running"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
}
