// Receiver command connection: login, the reply header reader and the
// request helpers. Each helper that opens a connection also closes it.
#include "receiver/rcvrconn.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "platform/clock.h"
#include "platform/sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> rcvrport{RCVRPORT};
RcvrCaps g_caps;
std::atomic<bool> watchbusy{false};
std::atomic<bool> rcvrcancel{false};

namespace {
std::mutex g_lastlock;
std::string g_watchlast;
// The connections rcvrconnect handed out and rcvrclose has not closed yet.
// Shut and closed under the lock, so a stop never shuts a number reused.
std::mutex g_openlock;
std::set<int> g_open;

const int kConnTimeout = 20;   // seconds, every request but the watch
const int kConnWaitMs = 20000; // for one connection attempt to complete
const int kFetchHead = 1023;   // first receive of a fetch into a buffer
const int kMemHead = 512;      // first receive of a fetch into memory
const size_t kPiece = 32768;   // upload pieces

void logerr(char *buf) {
  actlog(buf);
  conout(buf);
}

// A new socket with the receive time-out; -1 after reporting.
int rcvrsocket(int timeout) {
  char buf[100];
  int soc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (soc < 0) {
    snprintf(buf, sizeof buf - 2, "ERR  %d opening socket to receiver", errno);
    logerr(buf);
    return -1;
  }
  int err;
  if (timeout > 0 && (err = setsocktimeout(soc, timeout * 1000)) != 0) {
    snprintf(buf, sizeof buf - 2, "ERR  %d soc=%d setsockopt rtns %d", err, soc, -1);
    logerr(buf);
  }
  return soc;
}

// Receive exactly len bytes. 0, or the error (ECONNRESET when the peer closed).
int recvexact(int soc, void *out, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = recvsome(soc, (char *)out + got, len - got);
    if (r < 0) return errno ? errno : EIO;
    if (r == 0) return ECONNRESET;
    got += (size_t)r;
  }
  return 0;
}

bool starts(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool hasend(const char *buf, int n) {
  int run = 0;
  for (int i = 0; i < n; i++) {
    if (buf[i] == '\r' || buf[i] == '\n') {
      if (++run == 4) return true;
    } else {
      run = 0;
    }
  }
  return false;
}

// The command for a fetch: listings go as they stand, anything else is a
// file name to download. Returns the length or -1 when it does not fit.
int fetchcmd(const char *req, char *out, size_t size) {
  bool listing = starts(req, "DIR") || starts(req, "EXTDIR") || starts(req, "CUSTDIR");
  int n = snprintf(out, size, listing ? "%s\r\n\r\n" : "DOWNLOAD %s\r\n\r\n", req);
  return n > 0 && (size_t)n < size ? n : -1;
}

int64_t readnum(const char *p) {
  while (*p == ' ' || *p == '\t')
    p++;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// An upload's reply: any answer means stored, except the receiver's refusal.
bool stored(const char *reply, ssize_t n) {
  return n > 0 && !starts(reply, "INVALID-REQUEST");
}

// The upload header; returns its length or -1.
int uploadhdr(char *out, size_t size, const char *name, int64_t len) {
  struct tm tm;
  clk::localnow(&tm);
  long long wall = (long long)timegm(&tm); // the local wall clock as seconds since 1970
  int n = snprintf(out, size,
                   "UPLOAD %s\r\nDATE: %d/%d/%d %d:%02d:%02d\r\nTIMESTAMP: %lld\r\n"
                   "CONTENT-LENGTH: %lld\r\n\r\n",
                   name, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, wall, (long long)len);
  return n > 0 && (size_t)n < size ? n : -1;
}
} // namespace

int rcvrhead(int soc, char *buf, int lim) {
  int n = 0;
  while (n < lim) {
    ssize_t r = recvsome(soc, buf + n, (size_t)(lim - n));
    if (r <= 0) return n > 0 ? n : (int)r;
    n += (int)r;
    buf[n] = 0;
    if (hasend(buf, n) || starts(buf, "FILE_NOT_FOUND") || starts(buf, "INVALID-REQUEST")) break;
  }
  return n;
}

void watchlast_set(const char *text, size_t len) {
  std::lock_guard<std::mutex> lk(g_lastlock);
  g_watchlast.assign(text, len);
}

std::string watchlast() {
  std::lock_guard<std::mutex> lk(g_lastlock);
  return g_watchlast;
}

uint32_t loginkey(uint32_t challenge, uint32_t serial) {
  uint32_t product = challenge * 16807u; // wraps modulo 2^32 by design
  return (product % 2147483647u) ^ serial;
}

void rcvrclose(int soc) {
  if (soc < 0) return;
  std::lock_guard<std::mutex> lk(g_openlock);
  g_open.erase(soc);
  shutdown(soc, SHUT_WR);
  close(soc);
}

void rcvrcancelall() {
  rcvrcancel = true;
  std::lock_guard<std::mutex> lk(g_openlock);
  for (int soc : g_open)
    shutdown(soc, SHUT_RDWR);
}

int rcvrconnect(int timeout, int tries) {
  if (!g_set.rcvrip[0]) return -1;
  if (rcvrcancel) {
    errno = ECANCELED;
    return -1;
  }
  char buf[120];
  int soc = rcvrsocket(timeout);
  if (soc < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)rcvrport.load());
  if (inet_pton(AF_INET, g_set.rcvrip, &a.sin_addr) != 1) {
    conout("BAD IP ADDRESS. can't connect.\r\n");
    close(soc);
    return -1;
  }
  for (int left = tries;; left--) {
    int err = connectwait(soc, &a, kConnWaitMs);
    if (err == 0) break;
    if (err < 0) err = ETIMEDOUT;
    conoutf("ERROR %d connecting to rcvr %d tries remain\r\n", err, left);
    if (!rcvrcancel) clk::sleep_ms(3000);
    // A socket whose connect failed cannot be connected again: take a new one.
    close(soc);
    if (left <= 1 || rcvrcancel) {
      snprintf(buf, sizeof buf - 2, "ERR  %d connecting to rcvr", err);
      logerr(buf);
      errno = err; // callers report it in their own lines
      return -1;
    }
    if ((soc = rcvrsocket(timeout)) < 0) return -1;
  }
  {
    std::lock_guard<std::mutex> lk(g_openlock);
    g_open.insert(soc);
  }
  if (rcvrcancel) { // the stop came while this one was connecting
    rcvrclose(soc);
    errno = ECANCELED;
    return -1;
  }
  // A failed login step is logged with its error number; the socket closes.
  auto fail = [&](int err, const char *what) {
    snprintf(buf, sizeof buf - 2, "ERR  %d %s", err, what);
    logerr(buf);
    rcvrclose(soc);
    errno = err;
    return -1;
  };
  uint8_t key[4];
  int err = recvexact(soc, key, 4);
  if (err) return fail(err, "recv key blank from rcvr");
  uint32_t challenge =
      (uint32_t)key[0] << 24 | (uint32_t)key[1] << 16 | (uint32_t)key[2] << 8 | key[3];
  uint32_t ans = loginkey(challenge, (uint32_t)strtoul(g_set.sn, nullptr, 10));
  uint8_t out[4] = {(uint8_t)(ans >> 24), (uint8_t)(ans >> 16), (uint8_t)(ans >> 8), (uint8_t)ans};
  if (sendall(soc, out, 4) < 0) return fail(errno, "send key to rcvr");
  // The reply's text is not read, but a receiver that closes instead of
  // answering has refused the login.
  char reply[256];
  ssize_t r = recvsome(soc, reply, 255);
  if (r <= 0) return fail(r < 0 ? errno : ECONNRESET, "login to rcvr");
  return soc;
}

int rdhdr(char *buf, int n, char *content, int contsize, int64_t *contlen, uint32_t *ts,
          int count) {
  buf[n] = 0;
  *contlen = 0;
  int64_t stamp = 0;
  const char *date = nullptr;
  int end = -1;
  for (int i = 0; i < n; i++) {
    char c = buf[i];
    if (c == '\r' || c == '\n') {
      if (++count == 4) {
        end = i + 1;
        break;
      }
      continue;
    }
    if (count == 2) {
      const char *p = buf + i;
      if (ts && starts(p, "TIMESTAMP:"))
        stamp = readnum(p + 10);
      else if (starts(p, "DATE:"))
        date = p + 5;
      else if (starts(p, "CONTENT-LENGTH:") || starts(p, "Content-length:"))
        *contlen = readnum(p + 15);
    }
    count = 0;
  }
  if (ts) {
    if (stamp == 0 && date) {
      while (*date == ' ')
        date++;
      // The date ends with its line; rcvrtime must not read past it.
      char text[64];
      size_t len = strcspn(date, "\r\n");
      copytext(text, len + 1 < sizeof text ? len + 1 : sizeof text, date);
      stamp = rcvrtime(text);
    }
    *ts = (uint32_t)stamp;
  }
  if (end < 0) return -1;
  int arrived = n - end;
  int copy = arrived < contsize ? arrived : contsize;
  if (copy > 0) memcpy(content, buf + end, (size_t)copy);
  buf[end] = 0;
  return arrived;
}

// The caller's connection, or a new one of the request's own (*own set,
// when asked); -1 after saying the connect failed.
static int usesoc(int soc, bool *own) {
  if (own) *own = soc < 0;
  if (soc >= 0) return soc;
  soc = rcvrconnect(kConnTimeout);
  if (soc < 0) conout("CONNECT to receiver FAILED\r\n");
  return soc;
}

int quickcmd(const char *cmd, char *reply, int size, int soc) {
  if (size < 1) return -1;
  reply[0] = 0;
  bool own;
  if ((soc = usesoc(soc, &own)) < 0) return -1;
  ssize_t r = -1;
  if (sendall(soc, cmd, strlen(cmd)) >= 0) r = recvsome(soc, reply, (size_t)size - 1);
  if (own) rcvrclose(soc);
  if (r <= 0) {
    conoutf("quickcmd '%s' FAILED\r\n", cmd);
    return -1;
  }
  reply[r >= 2 ? r - 2 : 0] = 0;
  if (starts(reply, "INVALID-REQUEST")) {
    conoutf("%s\r\n", reply);
    return -1;
  }
  return 0;
}

int rcvrfetch(const char *req, char *buf, int size, int soc, uint32_t *ts) {
  if (ts) *ts = 0;
  if (size < 1) return -1;
  buf[0] = 0;
  char cmd[600];
  int clen = fetchcmd(req, cmd, sizeof cmd);
  if (clen < 0) return -1;
  bool own;
  if ((soc = usesoc(soc, &own)) < 0) return -1;
  char head[kFetchHead + 1];
  int n = sendall(soc, cmd, (size_t)clen) < 0 ? -1 : rcvrhead(soc, head, kFetchHead);
  if (n <= 0) {
    if (own) rcvrclose(soc);
    return -1;
  }
  int64_t want;
  int keep = size - 1;
  int arrived = rdhdr(head, n, buf, keep, &want, ts, 0);
  if (arrived < 0 || want <= 0) {
    if (!starts(req, "PLAYLIST") && strcasecmp(req, "BASEPLUS.TXT") != 0) {
      conout(head);
      conout("ERROR -- NO CONTENT-LENGTH\r\n");
    }
    if (own) rcvrclose(soc);
    return -1;
  }
  if (want < keep) keep = (int)want;
  int64_t have = arrived < want ? arrived : want;
  int kept = have < keep ? (int)have : keep;
  // Content beyond the buffer is read and dropped on a shared connection,
  // so that the next reply on it starts where it should.
  char scrap[8192];
  while (have < want && (kept < keep || !own)) {
    ssize_t r;
    if (kept < keep) {
      r = recvsome(soc, buf + kept, (size_t)(keep - kept));
      if (r > 0) kept += (int)r;
    } else {
      int64_t left = want - have;
      r = recvsome(soc, scrap, left < (int64_t)sizeof scrap ? (size_t)left : sizeof scrap);
    }
    if (r <= 0) {
      conout("SOCKET CLOSED EARLY\r\n");
      if (own) rcvrclose(soc);
      buf[0] = 0;
      return -1;
    }
    have += r;
  }
  buf[kept] = 0;
  if (own) rcvrclose(soc);
  return kept;
}

char *rcvrgetmem(const char *req, int soc, int64_t *size, uint32_t *ts) {
  if (size) *size = 0;
  if (ts) *ts = 0;
  char cmd[600];
  int clen = fetchcmd(req, cmd, sizeof cmd);
  if (clen < 0) return nullptr;
  bool own;
  if ((soc = usesoc(soc, &own)) < 0) return nullptr;
  char *data = nullptr;
  char head[kMemHead + 1], first[kMemHead];
  int64_t want = 0;
  int n, arrived;
  if (sendall(soc, cmd, (size_t)clen) < 0) {
    conoutf("ERROR sending to rcvr... %sERROR %d soc=%d\r\n", req, errno, soc);
  } else if ((n = rcvrhead(soc, head, kMemHead)) <= 0) {
    conoutf("ERROR %d in recv. soc=%d\r\n", n < 0 ? errno : ECONNRESET, soc);
  } else if ((arrived = rdhdr(head, n, first, kMemHead, &want, ts, 2)) >= 0 && want > 0) {
    if (want > RCVR_MEMMAX) {
      conoutf("ERROR -- CONTENT-LENGTH %lld too big for %s\r\n", (long long)want, req);
    } else if ((data = (char *)malloc((size_t)want + 1)) != nullptr) {
      int64_t have = arrived < want ? arrived : want;
      memcpy(data, first, (size_t)have);
      while (have < want) {
        ssize_t r = recvsome(soc, data + have, (size_t)(want - have));
        if (r <= 0) break;
        have += r;
      }
      if (have < want) {
        conout("SOCKET CLOSED EARLY\r\n");
        free(data);
        data = nullptr;
      } else {
        data[want] = 0;
        if (size) *size = want;
      }
    }
  }
  if (own) rcvrclose(soc);
  return data;
}

int rcvrupload(int *soc, const char *path, const char *rname) {
  char name[300];
  copytext(name, sizeof name, rname);
  for (char *p = name; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  char buf[1200];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    snprintf(buf, sizeof buf - 2, "ERR %d opening %s", errno, path);
    logerr(buf);
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((*soc = usesoc(*soc, nullptr)) < 0) {
    close(fd);
    return -1;
  }
  int n = uploadhdr(buf, sizeof buf, name, (int64_t)st.st_size);
  if (n < 0) {
    close(fd);
    return 1;
  }
  conout(buf);
  bool sent = sendall(*soc, buf, (size_t)n) >= 0;
  static_assert(kPiece <= 65536, "upload piece on the stack");
  char piece[kPiece];
  int64_t done = 0;
  while (sent && done < st.st_size) {
    ssize_t r = read(fd, piece, sizeof piece);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The receiver still waits for the rest: no reply will come, and what it
      // holds is not the file.
      snprintf(buf, sizeof buf - 2, "ERR %d reading %s", r < 0 ? errno : 0, path);
      logerr(buf);
      close(fd);
      return 1;
    }
    sent = sendall(*soc, piece, (size_t)r) >= 0;
    done += r;
  }
  close(fd);
  char reply[512];
  ssize_t r = sent ? recvsome(*soc, reply, sizeof reply - 1) : -1;
  if (r > 0) {
    reply[r] = 0;
    conout(reply);
  }
  return stored(reply, r) ? 0 : 1;
}

int rcvrputmem(const void *data, const char *rname, int64_t len, int soc) {
  char buf[600];
  int n = uploadhdr(buf, sizeof buf, rname, len);
  if (n < 0) return 1;
  bool own;
  if ((soc = usesoc(soc, &own)) < 0) return 1;
  conout(buf);
  char reply[256];
  ssize_t r = -1;
  if (sendall(soc, buf, (size_t)n) >= 0 && sendall(soc, data, (size_t)len) >= 0) {
    r = recvsome(soc, reply, sizeof reply - 1);
    if (r < 0) conoutf("RECV error %d uploading %s\r\n", errno, rname);
  }
  if (r > 0) {
    reply[r] = 0;
    conout(reply);
  }
  if (own) rcvrclose(soc);
  return stored(reply, r) ? 0 : 1;
}

int askunique(int soc) {
  if (!g_caps.custdir) return 1;
  char reply[513] = "";
  if (soc >= 0) {
    static const char cmd[] = "REQUEST UNIQUE\r\n\r\n";
    ssize_t r = sendall(soc, cmd, sizeof cmd - 1) < 0 ? -1 : recvsome(soc, reply, 512);
    reply[r > 0 ? r : 0] = 0;
  } else {
    quickcmd("REQUEST UNIQUE\r\n\r\n", reply, sizeof reply);
  }
  return starts(reply, "NO") ? 0 : 1;
}

int watchhold(const char *what, int maxsec) {
  int waited = 0;
  while (watchbusy && waited < maxsec) {
    clk::sleep_ms(1000);
    waited++;
  }
  if (waited) {
    char buf[80];
    snprintf(buf, sizeof buf - 2, "%s held %d sec for watch", what, waited);
    actlog(buf);
    conout(("holdbuf--" + watchlast() + "--end\r\n").c_str());
  }
  return waited;
}
