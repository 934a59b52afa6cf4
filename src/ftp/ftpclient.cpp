/*
 * A plain FTP client that sends commands on a control socket, opens passive data connections and
 * moves whole files. Each command goes through command(), which echoes the text (masking PASS) to
 * the given log window or the console and reads the reply. ftplogin and ftpopen log in. Each
 * transfer runs ftppasv, then dataopen, then copystream between read and write callbacks, then
 * transferend for the data close and the final 226. Downloads go to a SafeFile, so a failed copy
 * leaves the local name as it was. It also holds the two-byte-per-character password store and the
 * packed date.
 */
#include "ftp/ftpclient.h"

#include "core/bytes.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

FtpState g_ftp;
const char *const kPwdMask = "********";

// Text goes to the log window when one is given, otherwise to the console.
void echo(logwin log, const char *text) {
  if (log)
    log(text);
  else
    conout(text);
}

// Text longer than the 1200-byte buffer is cut short.
void echof(logwin log, const char *fmt, ...) {
  char buf[1200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  echo(log, buf);
}

void toftplog(const char *text) {
  if (ftploghook) ftploghook(text);
}

// Each character becomes two bytes, and each pair depends on the previous character, starting from
// 'a'. out must hold 2n + 1 bytes, otherwise -1 is returned.
int pwdstore(const char *pwd, char *out, size_t size) {
  size_t n = strlen(pwd);
  if (size < 2 * n + 1) return -1;
  int d = 'a';
  for (size_t i = 0; i < n; i++) {
    int e = (unsigned char)pwd[i];
    int g = (d - e + 159) / 2;
    out[2 * i] = (char)(g + 2);
    out[2 * i + 1] = (char)((d - e - g - 99) & 0xff);
    d = e;
  }
  out[2 * n] = 0;
  return 0;
}

void pwdrecover(const char *stored, char *out, size_t size) {
  if (size == 0) return;
  size_t o = 0;
  int c = 'a';
  // Decoding stops at an odd final byte, at the end of the text, or when out is full.
  for (size_t i = 0; stored[i] && stored[i + 1] && o + 1 < size; i += 2) {
    c = (c - (unsigned char)stored[i + 1] - (unsigned char)stored[i] - 97) & 0xff;
    out[o++] = (char)c;
  }
  out[o] = 0;
}

// Stores the password and decodes it back. The result is kept only when the round trip gives the
// same text, and nullptr means it was accepted.
const char *pwdkeep(const char *pwd, char *out, size_t size) {
  if (pwdstore(pwd, out, size) != 0) return "password: too long (at most 31 characters)";
  // Some bytes outside ASCII store as a 0 byte, which would cut the
  // password short at every login.
  char back[128];
  pwdrecover(out, back, sizeof back);
  if (strcmp(back, pwd) == 0) return nullptr;
  return "password: characters that cannot be stored (use letters, digits and ASCII signs)";
}

// Packs the fields from low to high: minute in 6 bits, hour 5, day 5, month 4, and year in the
// remaining bits.
uint32_t packdate(int year, int month, int day, int hour, int minute) {
  return (((((uint32_t)year * 16 + (uint32_t)month) * 32 + (uint32_t)day) * 32 + (uint32_t)hour) *
              64 +
          (uint32_t)minute);
}

namespace {
// Sends cmd (echoed, the password masked) and reads its reply (echoed).
int command(int soc, const char *cmd, int expected, char *reply, size_t size, logwin log) {
  // Without cmd, only a reply is read. transferend and the greeting use that form.
  if (cmd) {
    if (strncmp(cmd, "PASS ", 5) == 0)
      echof(log, "PASS %s\r\n", kPwdMask);
    else
      echo(log, cmd);
  }
  // A result of 1 means the expected code came back and a negative result means the exchange
  // failed, judging by how every caller here tests it.
  int r = ftpreply(soc, cmd, expected, reply, size);
  echo(log, reply);
  return r;
}

// Read and drop whatever the server still sends, until it closes.
void drain(int soc) {
  char b[4096];
  while (recvsome(soc, b, sizeof b) > 0) {
  }
}

// The failed-login end: the sending side shut, the rest read, closed.
int loginfail(int soc, const char *reply, logwin log) {
  echo(log, reply);
  toftplog(reply);
  // Shutting only the sending side lets the server finish its answer before the socket is closed.
  shutdown(soc, SHUT_WR);
  drain(soc);
  sockclose(soc);
  return -1;
}

// The numbers of a PASV reply: six comma-separated decimal numbers of at
// most 255 each. 0, or -1 for anything else.
int pasvnumbers(const char *p, unsigned n[6]) {
  for (int i = 0; i < 6; i++) {
    // The numbers must be separated by single commas with nothing between them. Anything else
    // after a number is refused.
    if (i > 0 && *p++ != ',') return -1;
    if (*p < '0' || *p > '9') return -1;
    unsigned v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (unsigned)(*p++ - '0');
      // Stops as soon as a value passes 255, so a long run of digits cannot overflow v.
      if (v > 255) return -1;
    }
    n[i] = v;
  }
  return 0;
}

bool isprivate(const unsigned a[4]) {
  // Covers 10/8, 172.16/12 and 192.168/16 only.
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

long sockrd(void *ctx, void *buf, size_t len) {
  ssize_t r = recvsome(*(int *)ctx, buf, len);
  return r < 0 ? -1 : (long)r;
}
long sockwr(void *ctx, const void *buf, size_t len) {
  return sendall(*(int *)ctx, buf, len);
}

// The end of a data transfer: data socket closed, then the control reply.
int transferend(int soc, int data, logwin log, bool ok) {
  // The data socket is shut and drained before the control reply is read, because the server sends
  // 226 once the data side has ended.
  shutdown(data, SHUT_WR);
  drain(data);
  close(data);
  char reply[1300];
  int r = command(soc, nullptr, 226, reply, sizeof reply, log);
  // A failed copy (ok false) gives -1 even when the server answered 226.
  return ok && r == 1 ? 0 : -1;
}
} // namespace

long filerd(void *ctx, void *buf, size_t len) {
  ssize_t r;
  do
    r = read(*(int *)ctx, buf, len);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : (long)r;
}

long safewr(void *ctx, const void *buf, size_t len) {
  SafeFile &sf = *(SafeFile *)ctx;
  if (safe_write(sf, buf, len) != 0) return -1;
  // Each 8 MB filled starts on its way to the disk at once, so the flush
  // before the rename does not wait for the whole file.
  const off_t step = 8 << 20;
  // Example: a write that moves the end from 8,388,000 to 8,453,536 crosses 8,388,608. end/step is
  // 1 and (end-len)/step is 0, so [0, 8 MB) starts syncing.
  off_t end = lseek(sf.fd, 0, SEEK_CUR);
  if (end > 0 && end / step != (end - (off_t)len) / step)
    sync_file_range(sf.fd, (end / step - 1) * step, step, SYNC_FILE_RANGE_WRITE);
  return (long)len;
}

int64_t copystream(const CopyEnds &ends, int64_t size, const Progress *pg) {
  static const size_t kPiece = 65536;
  char *buf = new char[kPiece];
  // The progress callback returns the total at which it wants its next call. Without one, no
  // reports are made.
  int64_t total = 0, next = pg ? pg->tell(pg->ctx, 0, size) : 0;
  for (;;) {
    long n = ends.rd(ends.rctx, buf, kPiece);
    if (n == 0) break;
    if (n < 0 || ends.wr(ends.wctx, buf, (size_t)n) != n) {
      // Returns the byte count, or -1 when a read failed and -2 when a write was short.
      total = n < 0 ? -1 : -2;
      break;
    }
    total += n;
    if (pg && total > next) next = pg->tell(pg->ctx, total, size);
  }
  delete[] buf;
  return total;
}

// Connects, reads the 220 greeting, then sends USER, PASS and TYPE I, followed by FEAT. Every
// refusal goes through loginfail, which closes the socket, and the reply lands in the FTP log.
// Returns the control socket.
int ftplogin(FtpSite *site, logwin log) {
  int port = site->port ? site->port : 21;
  int soc = myconnect(site->host, "", port, true);
  char reply[1300];
  if (soc < 0) {
    snprintf(reply, sizeof reply, "ERR %d logging into %s\r\n", errno, site->host);
    toftplog(reply);
    return -1;
  }
  char pwd[64], cmd[200];
  if (command(soc, nullptr, 220, reply, sizeof reply, log) != 1) return loginfail(soc, reply, log);
  snprintf(cmd, sizeof cmd, "USER %s\r\n", site->user);
  if (command(soc, cmd, 331, reply, sizeof reply, log) != 1) return loginfail(soc, reply, log);
  pwdrecover(site->pwd, pwd, sizeof pwd);
  snprintf(cmd, sizeof cmd, "PASS %s\r\n", pwd);
  // The decoded password is wiped from pwd, and after sending from cmd, so it does not stay in
  // stack memory.
  memset(pwd, 0, sizeof pwd);
  int r = command(soc, cmd, 230, reply, sizeof reply, log);
  memset(cmd, 0, sizeof cmd);
  if (r != 1) return loginfail(soc, reply, log);
  if (command(soc, "TYPE I\r\n", 200, reply, sizeof reply, log) != 1)
    return loginfail(soc, reply, log);

  // Feature detection reads the socket itself. The last bytes of each piece
  // are kept so "211 " or "MLST" split between two receives is still seen.
  site->mlsd = false;
  echo(log, "FEAT\r\n");
  if (sendall(soc, "FEAT\r\n", 6) < 0) return loginfail(soc, "FEAT not sent\r\n", log);
  char piece[1024 + 4];
  size_t kept = 0;
  for (;;) {
    // At most 1023 bytes are added after the kept 4, so piece[kept + n] stays inside its 1028
    // bytes.
    ssize_t n = recvsome(soc, piece + kept, 1023);
    if (n <= 0) break;
    piece[kept + n] = 0;
    echo(log, piece + kept);
    // Only the first byte of each receive is tested for a 5xx refusal.
    if (piece[kept] == '5') break;
    if (strstr(piece, "MLST")) site->mlsd = true;
    if (strstr(piece, "211 ")) break;
    size_t len = kept + (size_t)n;
    // The last 4 bytes are carried over so a 4-character token split across two receives is still
    // found: "ML" + "ST" is seen as "MLST".
    kept = len < 4 ? len : 4;
    memmove(piece, piece + len - kept, kept);
  }
  if (site->mlsd) {
    echo(log, "using MLSD\r\n");
    command(soc, "OPTS MLST size;modify;type;\r\n", 200, reply, sizeof reply, log);
  }
  return soc;
}

void ftpquit(int soc) {
  char reply[1300];
  command(soc, "QUIT\r\n", 221, reply, sizeof reply, nullptr);
  shutdown(soc, SHUT_WR);
  drain(soc);
  sockclose(soc);
}

int ftpopen(int soc, const char *host, const char *ip, const char *user, const char *pwd) {
  // A socket that is already open is ended with QUIT, and the call returns 0 without logging in.
  if (soc > 0) {
    ftpquit(soc);
    return 0;
  }
  // Unlike ftplogin, this uses the account port from g_ftp and a password given in plain text.
  soc = myconnect(host, ip, g_ftp.account_port, true);
  if (soc < 0) return -1;
  char reply[1300], cmd[300];
  int ok = command(soc, nullptr, 220, reply, sizeof reply, nullptr) == 1;
  if (ok) {
    snprintf(cmd, sizeof cmd, "USER %s\r\n", user);
    ok = command(soc, cmd, 331, reply, sizeof reply, nullptr) == 1;
  }
  if (ok) {
    snprintf(cmd, sizeof cmd, "PASS %s\r\n", pwd);
    ok = command(soc, cmd, 230, reply, sizeof reply, nullptr) == 1;
    memset(cmd, 0, sizeof cmd);
  }
  if (ok) ok = command(soc, "TYPE I\r\n", 200, reply, sizeof reply, nullptr) == 1;
  if (ok) return soc;
  shutdown(soc, SHUT_WR);
  drain(soc);
  sockclose(soc);
  return -1;
}

int pasvaddr(const char *reply, const char *peer, char *addr, size_t size, unsigned *port) {
  // The numbers are searched for after the 3-digit code and its separator. A reply of 4 characters
  // or fewer gives an empty search, which fails.
  const char *p = strlen(reply) > 4 ? reply + 4 : reply + strlen(reply);
  while (*p && (*p < '0' || *p > '9'))
    p++;
  unsigned n[6];
  if (!*p || pasvnumbers(p, n) != 0) return -1;
  *port = n[4] * 256 + n[5];
  if (isprivate(n)) {
    copytext(addr, size, peer);
    conoutf("pasv using server addr %s for %u.%u.%u.%u\r\n", peer, n[0], n[1], n[2], n[3]);
  } else {
    snprintf(addr, size, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
  }
  return 0;
}

int ftppasv(int soc) {
  char reply[1300];
  int r = command(soc, "PASV\r\n", 227, reply, sizeof reply, nullptr);
  // -2 when the PASV exchange itself failed; -1 for a 5xx, a reply that cannot be read, or a data
  // connection that fails to open.
  if (r < 0) return -2;
  if (reply[0] == '5') return -1;
  char peer[INET_ADDRSTRLEN] = "", addr[INET_ADDRSTRLEN];
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(soc, (sockaddr *)&a, &len) == 0)
    inet_ntop(AF_INET, &a.sin_addr, peer, sizeof peer);
  unsigned port;
  if (pasvaddr(reply, peer, addr, sizeof addr, &port) != 0) {
    conout(reply);
    conout("---BAD PASV REPLY\r\n");
    return -1;
  }
  int data = myconnect(nullptr, addr, (int)port, true);
  if (data < 0) {
    char buf[200];
    snprintf(buf, sizeof buf - 2, "ERROR %d opening data connection to %s:%u", errno, addr, port);
    actlog(buf);
    conout(buf);
    return -1;
  }
  // A stalled data connection fails in this long, not the control
  // connection's three minutes.
  int err = setsocktimeout(data, g_ftp.datarecv_ms);
  if (err) conoutf("ERR %d setsockopt timeout\r\n", err);
  return data;
}

int ftplist(int soc, const char *path, char *out) {
  out[0] = 0;
  int data = ftppasv(soc);
  if (data < 0) {
    snprintf(out, FTPLIST_SIZE, "ftp error %d", errno);
    return -1;
  }
  char cmd[600], reply[1300];
  snprintf(cmd, sizeof cmd, "LIST %s\r\n", path);
  if (command(soc, cmd, 150, reply, sizeof reply, nullptr) != 1) {
    close(data);
    return -1;
  }
  size_t len = 0;
  // The listing is cut at FTPLIST_SIZE - 1 bytes, and the rest is left unread.
  while (len < FTPLIST_SIZE - 1) {
    ssize_t n = recvsome(data, out + len, FTPLIST_SIZE - 1 - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  out[len] = 0;
  shutdown(data, SHUT_RDWR);
  close(data);
  // When the end is not 226, out holds the server's reply instead of the listing.
  if (command(soc, nullptr, 226, reply, sizeof reply, nullptr) == 1) return 0;
  copytext(out, FTPLIST_SIZE, reply);
  return -1;
}

// Opens the data connection with its receive time-out and sends the
// command. The data socket, or -1; -2 when the command was refused (5xx).
// The command's reply goes to reply when given.
static int dataopen(int soc, const char *cmd, logwin log, char *reply = nullptr, size_t rsize = 0) {
  int data = ftppasv(soc);
  if (data < 0) {
    echo(log, "ERR opening data connection\r\n");
    toftplog("ERR opening data connection\r\n");
    return -1;
  }
  char own[1300];
  if (!reply) reply = own, rsize = sizeof own;
  if (command(soc, cmd, 150, reply, rsize, log) != 1) {
    close(data);
    if (reply[0] != '5') return -1;
    toftplog(reply);
    return -2;
  }
  return data;
}

int ftpgetmem(int soc, const char *remote, size_t max, std::string &out, char *reply,
              size_t rsize) {
  out.clear();
  reply[0] = 0;
  char cmd[600];
  snprintf(cmd, sizeof cmd, "RETR %s\r\n", remote);
  int data = dataopen(soc, cmd, nullptr, reply, rsize);
  // An empty reply means PASV failed before the command was sent. Every other failure, including a
  // refused RETR, is -2.
  if (data < 0) return reply[0] ? -2 : -1;
  char buf[8192];
  // At most max bytes are kept. The socket is then shut both ways rather than drained, so any
  // remaining data is dropped.
  while (out.size() < max) {
    ssize_t n = recvsome(data, buf, std::min(sizeof buf, max - out.size()));
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  shutdown(data, SHUT_RDWR);
  close(data);
  return command(soc, nullptr, 226, reply, rsize, nullptr) == 1 ? 0 : -2;
}

int ftpretr(int soc, const char *remote, const char *local, const Progress *pg, logwin log) {
  SafeFile sf;
  // The safe file is opened before the data connection, so a local failure sends no RETR.
  int err = safe_begin(sf, local);
  if (err) {
    echof(log, "ERR %d opening %s\r\n", -err, local);
    return -1;
  }
  char cmd[600];
  snprintf(cmd, sizeof cmd, "RETR %s\r\n", remote);
  int data = dataopen(soc, cmd, log);
  if (data < 0) {
    safe_abort(sf);
    return data;
  }
  CopyEnds ends{sockrd, &data, safewr, &sf};
  int64_t got = copystream(ends, -1, pg);
  // err stays 0 when transferend fails, so the "writing" message appears only when the commit
  // itself failed.
  if (transferend(soc, data, log, got >= 0) != 0 || (err = safe_commit(sf)) != 0) {
    if (err) echof(log, "ERR %d writing %s\r\n", -err, local);
    safe_abort(sf);
    return -1;
  }
  // The last report passes the received total as both done and size, because RETR gives no size in
  // advance.
  if (pg) pg->tell(pg->ctx, got, got);
  return 0;
}

int ftpstor(int soc, const char *local, const char *remote, const Progress *pg, logwin log) {
  int fd = open(local, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    echof(log, "ERR %d opening %s\r\n", errno, local);
    return -1;
  }
  // The local size lets the progress callback show a total during the upload.
  int64_t size = file_size(local);
  char cmd[600];
  snprintf(cmd, sizeof cmd, "STOR %s\r\n", remote);
  int data = dataopen(soc, cmd, log);
  if (data < 0) {
    close(fd);
    return data;
  }
  CopyEnds ends{filerd, &fd, sockwr, &data};
  int64_t sent = copystream(ends, size, pg);
  close(fd);
  int r = transferend(soc, data, log, sent >= 0);
  if (r == 0 && pg) pg->tell(pg->ctx, sent, sent);
  return r;
}
