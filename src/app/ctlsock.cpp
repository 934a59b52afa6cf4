#include "app/ctlsock.h"

#include "app/commands.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/instlock.h"
#include "platform/sock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
const size_t kLineMax = 1024;
const int kReadWaitMs = 5000;
const uint64_t kStartWaitMs = 5000;     // for the socket of a copy just started
const uint64_t kStartingWaitMs = 30000; // while a copy holds the data folder

struct Ctl {
  int lfd = -1;
  int wake[2] = {-1, -1};
  std::string path;
  std::thread th;
} g_ctl;

std::string dirof(const std::string &path) {
  return path.substr(0, path.rfind('/'));
}

// The socket's folder is this user's alone: a real folder of this user's
// that no one else may enter (made so when make is set). 0, -EPERM, or
// -errno.
int ownfolder(const std::string &dir, bool make) {
  if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return -errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return -EPERM;
  if ((st.st_mode & 077) && (!make || chmod(dir.c_str(), 0700) != 0)) return -EPERM;
  return 0;
}

bool fillsun(const std::string &path, sockaddr_un *a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  memcpy(a->sun_path, path.c_str(), path.size());
  return true;
}

// One client: its line, the command run on the main thread, the answer.
void serveone(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    close(fd);
    return;
  }
  setsocktimeout(fd, kReadWaitMs);
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos && line.size() <= kLineMax) {
    ssize_t r = recvsome(fd, buf, sizeof buf);
    if (r <= 0) break;
    line.append(buf, (size_t)r);
  }
  std::string answer;
  if (line.find('\n') == std::string::npos) {
    answer = "2\ncommand line too long or not ended\n";
  } else {
    line.erase(line.find('\n'));
    std::string out;
    int rc = evl_call([&] { return runcommand(line, out, true); });
    answer = rc == EVL_CLOSED ? "1\ntvx-xfer is shutting down\n" : std::to_string(rc) + "\n" + out;
  }
  sendall(fd, answer.data(), answer.size());
  close(fd);
}

void serve() {
  for (;;) {
    pollfd p[2] = {{g_ctl.lfd, POLLIN, 0}, {g_ctl.wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(g_ctl.lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serveone(fd);
  }
}
} // namespace

std::string ctlpath(const std::string &datafolder) {
  std::string p = datafolder + "/control/tvx-xfer.sock";
  if (p.size() < sizeof(sockaddr_un::sun_path)) return p;
  // FNV-1a of the folder keeps one name per data folder.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : datafolder)
    h = (h ^ c) * 1099511628211ull;
  const char *run = getenv("XDG_RUNTIME_DIR");
  char name[80];
  snprintf(name, sizeof name, "/tvx-xfer-%u/%016llx.sock", (unsigned)geteuid(),
           (unsigned long long)h);
  return std::string(run && *run ? run : "/tmp") + name;
}

int ctl_start(const std::string &datafolder) {
  sockaddr_un a;
  g_ctl.path = ctlpath(datafolder);
  if (!fillsun(g_ctl.path, &a)) return -ENAMETOOLONG;
  std::string dir = dirof(g_ctl.path);
  if (int rc = ownfolder(dir, true)) {
    if (rc == -EPERM)
      logline("ERR %d control socket folder %s is not this user's own: no control socket", EPERM,
              dir.c_str());
    else
      conoutf("ERR %d control socket folder %s\r\n", -rc, dir.c_str());
    return rc;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // Only this process holds the data folder's lock, so a socket left by a
  // copy that crashed is stale.
  unlink(g_ctl.path.c_str());
  mode_t old = umask(077);
  int rc = bind(fd, (sockaddr *)&a, sizeof a);
  umask(old);
  if (rc != 0 || listen(fd, 8) != 0 || pipe2(g_ctl.wake, O_CLOEXEC) != 0) {
    int err = errno;
    close(fd);
    conoutf("ERR %d control socket %s\r\n", err, g_ctl.path.c_str());
    return -err;
  }
  g_ctl.lfd = fd;
  g_ctl.th = std::thread(serve);
  return 0;
}

void ctl_stop() {
  if (g_ctl.lfd < 0) return;
  while (write(g_ctl.wake[1], "x", 1) < 0 && errno == EINTR) {
  }
  if (g_ctl.th.joinable()) g_ctl.th.join();
  close(g_ctl.lfd);
  close(g_ctl.wake[0]);
  close(g_ctl.wake[1]);
  g_ctl.lfd = g_ctl.wake[0] = g_ctl.wake[1] = -1;
  unlink(g_ctl.path.c_str());
}

int ctl_client(const std::string &datafolder, const std::string &command) {
  sockaddr_un a;
  std::string path = ctlpath(datafolder);
  std::string marker = datafolder + "/running";
  uint64_t t0 = clk::tick_ms();
  bool foreign = false;
  int fd = -1;
  for (;;) {
    // The command may hold a password: it goes to this user's own copy only.
    struct stat st;
    foreign = ownfolder(dirof(path), false) == -EPERM ||
              (lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()));
    fd = !foreign && fillsun(path, &a) ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (!foreign && fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      foreign = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid();
      break;
    }
    if (fd >= 0) close(fd);
    fd = -1;
    if (foreign) break;
    // A copy started a moment ago (the line before this one in a script)
    // opens its socket at the end of its start-up: wait for it a little,
    // and as long as a copy holds the data folder while it starts.
    uint64_t waited = clk::tick_ms() - t0;
    if (waited >= kStartWaitMs && (waited >= kStartingWaitMs || !instlock_held(marker.c_str()))) {
      fprintf(stderr, "tvx-xfer: no running copy for %s\n", datafolder.c_str());
      return 1;
    }
    clk::sleep_ms(100);
  }
  if (foreign) {
    fprintf(stderr, "tvx-xfer: the control socket %s is not this user's own: nothing sent\n",
            path.c_str());
    if (fd >= 0) close(fd);
    return 1;
  }
  std::string line = command + "\n";
  std::string answer;
  char buf[4096];
  ssize_t r = sendall(fd, line.data(), line.size()) < 0 ? -1 : 0;
  while (r >= 0 && (r = recvsome(fd, buf, sizeof buf)) > 0)
    answer.append(buf, (size_t)r);
  close(fd);
  size_t nl = answer.find('\n');
  if (nl == std::string::npos) {
    fprintf(stderr, "tvx-xfer: the running copy did not answer\n");
    return 1;
  }
  int rc = atoi(answer.c_str());
  // An unhealthy status is still the status: it goes where status goes.
  bool report = rc == CMD_OK || rc == CMD_UNHEALTHY;
  fwrite(answer.data() + nl + 1, 1, answer.size() - nl - 1, report ? stdout : stderr);
  return rc;
}
