// The control socket is the program's own user's: a socket folder that
// another user made first is refused by the copy, and the client sends
// nothing (a command may hold a password) to a socket someone else serves.
// Both need a second user, so they run as root and skip otherwise.
#include "app/ctlsock.h"
#include "common/tmpdir.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const uid_t kOther = 65534; // nobody

class CtlSock : public TempDir {
protected:
  std::string data, sockdir;
  void SetUp() override {
    TempDir::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user as well";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // the other user reaches its folder
    data = dir + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    std::string sock = ctlpath(data);
    sockdir = sock.substr(0, sock.rfind('/'));
  }
  // The socket's folder, made first by the other user.
  void othersfolder() {
    if (sockdir != data) {
      ASSERT_EQ(mkdir(sockdir.c_str(), 0700), 0);
    }
    ASSERT_EQ(chown(sockdir.c_str(), kOther, kOther), 0);
  }
};

TEST_F(CtlSock, AFolderOfAnotherUserIsRefused) {
  othersfolder();
  activity_clear();
  EXPECT_EQ(ctl_start(data), -EPERM);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines().front().find("ERR 1 control socket folder " + sockdir +
                                          " is not this user's own"),
            std::string::npos)
      << activity_lines().front();
  struct stat st;
  EXPECT_NE(lstat(ctlpath(data).c_str(), &st), 0) << "a socket was made there";
}

TEST_F(CtlSock, TheClientSendsNothingToAnotherUsersSocket) {
  othersfolder();
  int got[2];
  ASSERT_EQ(pipe(got), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = ctlpath(data);
  memcpy(a.sun_path, path.c_str(), path.size());
  // The other user serves the socket and passes on whatever it is sent.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || chmod(path.c_str(), 0777) != 0 ||
        listen(fd, 4) != 0)
      _exit(3);
    (void)!write(ready[1], "r", 1);
    for (;;) {
      int c = accept(fd, nullptr, nullptr);
      char buf[512];
      ssize_t n;
      while (c >= 0 && (n = read(c, buf, sizeof buf)) > 0 && buf[n - 1] != '\n')
        (void)!write(got[1], buf, (size_t)n);
      if (c >= 0 && n > 0) (void)!write(got[1], buf, (size_t)n);
      if (c >= 0) close(c); // no answer: the client gives up
    }
  }
  close(got[1]);
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the other user's socket did not start";
  EXPECT_EQ(ctl_client(data, "add site FTP 127.0.0.1 station s3cret Feed"), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fcntl(got[0], F_SETFL, O_NONBLOCK);
  char buf[512];
  EXPECT_LE(read(got[0], buf, sizeof buf), 0) << "the command went to the other user";
  close(got[0]);
  close(ready[0]);
}
} // namespace
