// tvx-xfer as systemd runs it: the notify socket (NOTIFY_SOCKET, with a
// watchdog) is a datagram socket of the test's, standard error is the
// "journal" stream (JOURNAL_STREAM), and "status" is what a monitoring
// system would call.
#include "procs.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {
class ServiceRun : public Station {
protected:
  int nfd = -1;
  std::string sock;

  void SetUp() override {
    Station::SetUp();
    sock = dir + "/notify";
    nfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    memcpy(a.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(bind(nfd, (sockaddr *)&a, sizeof a), 0);
    // Captures enough for a listing the refresh takes as whole.
    for (int i = 1; i <= 6; i++)
      put(store + "/PGM" + std::to_string(i) + "_SHW5_12-10-26_01-01.MP2", std::string(2400, 'x'));
  }
  void TearDown() override {
    close(nfd);
    Station::TearDown();
  }
  // The next message to the manager, or "" after the deadline.
  std::string next(int seconds = 30) {
    pollfd p{nfd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return "";
    char buf[512];
    ssize_t n = recv(nfd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : "";
  }
};
} // namespace

TEST_F(ServiceRun, ReadyOnceStartedKeepAlivesFromTheRunningLoopStoppingAtTheEnd) {
  startsim(0);
  env = {"NOTIFY_SOCKET=" + sock, "WATCHDOG_USEC=400000"};
  startxfer(false);
  std::string m = next();
  ASSERT_EQ(m.rfind("READY=1\n", 0), 0u) << m << slurp(xfer.err);
  EXPECT_NE(m.find("STATUS=serving receiver 2001234 at 127.0.0.1"), std::string::npos) << m;
  // Ready means started: the settings are stored and commands are taken.
  EXPECT_TRUE(file_there(data + "/info.bin"));
  int rc = -1;
  std::string st = command("status", &rc);
  EXPECT_EQ(rc, 0) << st;
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(next(), "WATCHDOG=1") << i << slurp(xfer.err);
  kill(xfer.pid, SIGTERM);
  for (m = next(); m == "WATCHDOG=1"; m = next())
    ;
  EXPECT_EQ(m, "STOPPING=1") << slurp(xfer.err);
  EXPECT_EQ(finish(xfer), 0) << slurp(xfer.err);
  // Nothing after the stop notice.
  pollfd p{nfd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << next();
}

TEST_F(ServiceRun, JournalHasTheActivityLogAndStatusTurnsUnhealthyWhenTheReceiverIsGone) {
  startsim(0);
  console = false;
  journal = true;
  startxfer(true);
  int rc = -1;
  std::string st = command("status", &rc);
  EXPECT_EQ(rc, 0) << st;
  EXPECT_EQ(st.rfind("Health: ok\n", 0), 0u) << st;

  // The receiver now refuses every login: one failed refresh is tolerated,
  // the second makes the copy unhealthy.
  stop(sim, SIGKILL);
  startsim(port, {"--login", "refuse"});
  ASSERT_NE(command("Refresh").find("refresh started"), std::string::npos);
  ASSERT_TRUE(until([&] {
    st = command("status", &rc);
    return st.find(" FAILED (receiver not reached") != std::string::npos;
  })) << st;
  EXPECT_EQ(rc, 0) << st;
  EXPECT_NE(st.find("  Lan: red"), std::string::npos) << st;
  ASSERT_TRUE(until([&] {
    command("Refresh");
    st = command("status", &rc);
    return rc == 3;
  })) << st;
  EXPECT_EQ(st.rfind("Health: UNHEALTHY\n  receiver not reached or not listed: the last ", 0), 0u)
      << st;

  // Every line of the month's activity file is in the journal, errors as
  // errors; the file keeps its own form.
  std::string journalled = slurp(xfer.err);
  std::string file = slurp(activitylog());
  int lines = 0, errs = 0;
  for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) {
    ASSERT_GT(end - at, 15u) << file;
    std::string text = file.substr(at + 15, end - at - 15); // after "MM/DD hh:mm:ss "
    bool err = text.compare(0, 3, "ERR") == 0;
    EXPECT_NE(journalled.find((err ? "<3>" : "<6>") + text + "\n"), std::string::npos)
        << text << "\n"
        << journalled;
    lines++;
    errs += err;
  }
  EXPECT_GT(lines, errs);
  EXPECT_GE(errs, 2) << file; // the two refreshes
  EXPECT_EQ(stop(xfer), 0);
}

TEST_F(ServiceRun, FirstStartPageWaitsWithoutTrippingTheStartTimeOutAndAStopCancelsIt) {
  env = {"NOTIFY_SOCKET=" + sock, "WATCHDOG_USEC=400000"};
  put(data + "/tvx-xfer.conf", "web_listen = 127.0.0.1:0\n");
  chmod((data + "/tvx-xfer.conf").c_str(), 0600);
  xfer = start(TVX_XFER_BIN, {"--data", data});
  // Not ready while it waits: the status says for what, and the start
  // time-out is pushed out.
  std::string m = next();
  EXPECT_EQ(m.rfind("STATUS=waiting for the first-start setup on http://127.0.0.1:", 0), 0u)
      << m << slurp(xfer.err);
  EXPECT_NE(m.find("\nEXTEND_TIMEOUT_USEC="), std::string::npos) << m;
  EXPECT_TRUE(has(xfer.out, "first start: open http://127.0.0.1:")) << slurp(xfer.out);
  // A stop meanwhile cancels the first start: nothing set up, nothing kept.
  kill(xfer.pid, SIGTERM);
  EXPECT_EQ(finish(xfer), 2) << slurp(xfer.err);
  EXPECT_EQ(foldernames(data), (std::set<std::string>{"help", "olys", "tvx-xfer.conf"}));
}
