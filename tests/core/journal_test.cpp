// Activity-log lines on the journal stream: only when standard error is the
// stream JOURNAL_STREAM names, each line with its priority.
#include "common/env.h"
#include "common/tmpdir.h"
#include "core/log.h"
#include "platform/journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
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
