// Activity-log lines on the journal stream: only when standard error is the
// stream JOURNAL_STREAM names, each line with its priority.
#include "common/env.h"
#include "common/tmpdir.h"
#include "core/log.h"
#include "platform/journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Standard error goes to a file of the test's folder for the test's length.
class Journal : public TempDir {
protected:
  int saved = -1;
  std::string err;
  void SetUp() override {
    TempDir::SetUp();
    err = path("stderr");
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    saved = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  void TearDown() override {
    dup2(saved, 2);
    close(saved);
    journal_init(); // off again, with the variable put back
    TempDir::TearDown();
  }
  // "device:inode" of a file, as the manager writes it.
  static std::string streamid(const std::string &file) {
    struct stat st;
    stat(file.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  static void log(const char *text) {
    char buf[200];
    snprintf(buf, sizeof buf, "%s", text);
    actlog(buf);
  }
};
} // namespace

TEST_F(Journal, ErrorLinesAsErrorsTheRestAsInfoOneEntryPerLine) {
  Env js("JOURNAL_STREAM", streamid(err).c_str());
  ASSERT_TRUE(journal_init());
  log("ERR 5 cannot open x");
  log("ERROR 2 opening log file");
  log("QUEUE STOPPED");
  log("first\r\nsecond");
  log("ERR  111 connecting to rcvr");
  EXPECT_EQ(slurp(err), "<3>ERR 5 cannot open x\n"
                        "<3>ERROR 2 opening log file\n"
                        "<6>QUEUE STOPPED\n"
                        "<6>first\n<6>second\n"
                        "<3>ERR  111 connecting to rcvr\n");
}

// A child that inherited the variable but whose standard error goes
// elsewhere (a pipe, a file) writes plain output only.
TEST_F(Journal, NothingUnlessStandardErrorIsTheNamedStream) {
  put(path("other"), "");
  for (const char *value : {(const char *)nullptr, "", "garbage", "1:2"}) {
    Env js("JOURNAL_STREAM", value);
    EXPECT_FALSE(journal_init()) << (value ? value : "(unset)");
    log("ERR 5 cannot open x");
  }
  Env js("JOURNAL_STREAM", streamid(path("other")).c_str());
  EXPECT_FALSE(journal_init());
  log("ERR 5 cannot open x");
  EXPECT_EQ(slurp(err), "");
}

// The manager's stream is a socket; once its reader is gone the lines are
// lost but the program goes on (no SIGPIPE).
TEST_F(Journal, OnTheStreamSocketAndAfterItsReaderIsGone) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  dup2(sv[0], 2);
  close(sv[0]);
  struct stat st;
  ASSERT_EQ(fstat(2, &st), 0);
  Env js("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str());
  ASSERT_TRUE(journal_init());
  log("ERR 13 opening x");
  char buf[64];
  ssize_t n = recv(sv[1], buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "<3>ERR 13 opening x\n");
  close(sv[1]);
  log("still running");
  log("still running");
  SUCCEED();
}
