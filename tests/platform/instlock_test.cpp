#include "platform/instlock.h"

#include "common/env.h"
#include "common/tmpdir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class InstLock : public TempDir {
protected:
  std::optional<Env> rundir;
  void SetUp() override {
    TempDir::SetUp();
    rundir.emplace("XDG_RUNTIME_DIR", dir.c_str());
  }
  void TearDown() override {
    rundir.reset();
    TempDir::TearDown();
  }
};

// What another process gets for the lock: its exit code is 0 when it got
// the lock, 1 when it was held, 2 on any other failure. With hold set the
// child exits still holding it.
int other_process(const char *name, bool hold = false) {
  pid_t pid = fork();
  if (pid == 0) {
    int h = instlock_acquire(name);
    if (h >= 0 && !hold) instlock_release(h);
    _exit(h >= 0 ? 0 : h == -EAGAIN ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(InstLock, SecondProcessSeesItHeldUntilReleased) {
  int h = instlock_acquire("telvxmutex");
  ASSERT_GE(h, 0);
  EXPECT_EQ(other_process("telvxmutex"), 1);
  EXPECT_EQ(other_process("othername"), 0);
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC); // started programs must not keep it
  instlock_release(h);
  EXPECT_EQ(other_process("telvxmutex"), 0);
}

TEST_F(InstLock, ProcessEndFreesTheLock) {
  EXPECT_EQ(other_process("telvxmutex", true), 0);
  int h = instlock_acquire("telvxmutex");
  EXPECT_GE(h, 0);
  instlock_release(h);
}

TEST_F(InstLock, RefusesNamesThatAreNotPlainFileNames) {
  for (const char *bad : {"", "../x", "a/b", ".hidden", "sp ace"})
    EXPECT_EQ(instlock_acquire(bad), -EINVAL) << bad;
  EXPECT_EQ(instlock_acquire(nullptr), -EINVAL);
  setenv("XDG_RUNTIME_DIR", (dir + "/missing").c_str(), 1);
  EXPECT_EQ(instlock_acquire("telvxmutex"), -ENOENT);
  setenv("XDG_RUNTIME_DIR", ("/" + std::string(600, 'd')).c_str(), 1);
  EXPECT_EQ(instlock_acquire("telvxmutex"), -ENAMETOOLONG);
}

// The "running" marker: held by a live copy, not by one that crashed, and
// gone after a clean close.
TEST_F(InstLock, MarkerFileLockedWhileItsOwnerLives) {
  std::string marker = dir + "/running";
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c = instlock_file(marker.c_str()) >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) < 0) _exit(2);
    _exit(0); // ends without removing the marker, as a crash would
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(instlock_file(marker.c_str()), -EAGAIN);
  ASSERT_EQ(write(done[1], "x", 1), 1);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0); // left behind...
  int h = instlock_file(marker.c_str());      // ...but no longer stops a start
  ASSERT_GE(h, 0);
  instlock_drop(h, marker.c_str());
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_EQ(other_process("telvxmutex"), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    close(fd);
}
