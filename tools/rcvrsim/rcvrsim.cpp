// The stand-in receiver. One thread accepts connections, one thread per
// connection serves commands, one thread turns store changes (seen through
// inotify) and the clock into watch events.
//
// A connection: 4-byte challenge, 4-byte answer, a one-line login reply; then
// commands, each ended by an empty line ("\r\n\r\n"), answered in order.
#include "rcvrsim.h"

#include "platform/files.h"
#include "platform/sock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The per-file metadata, one "name,runtime,altstart,olyid,chain" line each, is kept inside the
// store; its leading '.' keeps it out of listings and watch events, because validname rejects dot
// names.
const char kMetaName[] = ".rcvrsim.meta";
const size_t kCmdMax = 16384; // a command longer than this is refused
// Also serves as the read timeout for a web request.
const int kLoginWaitMs = 20000;
const int kHangupWaitMs = 5000; // for the client to close after we hung up
// Applied at login as whole seconds.
const int kSendWaitMs = 30000;  // for a client to take what is sent

// A command connection. Its serve thread closes fd and sets it to -1 under sim->lock, then sets
// done so that reap knows the thread can be joined.
struct Conn {
  int fd = -1;
  // Set once WATCH ALL arrives. From then on, every send on this connection goes under wlock.
  bool watching = false;
  std::thread th;
  std::atomic<bool> done{false};
};
} // namespace

struct Rcvrsim {
  RcvrsimConfig cfg;
  int port = 0;
  // Cleared by rcvrsim_stop; each thread loop checks it to end.
  std::atomic<bool> running{true};
  // Both pipes are non-blocking; one byte written makes the reader's poll return.
  int wake[2] = {-1, -1};   // wakes the accept thread
  int evwake[2] = {-1, -1}; // wakes the event thread
  int ino = -1;             // store changes
  std::thread acceptth, eventth, webth, udpth;
  int webfd = -1, udpfd = -1; // listeners
  int webport = -1, udpport = -1;
  // Published by the web thread so that stop can shut a connection whose recv would otherwise
  // block.
  std::atomic<int> webconn{-1}; // the web connection being served

  std::mutex lock; // guards everything below
  // May be swapped by rcvrsim_setfaults, so the accept thread reads it again under the lock on
  // every round.
  int lfd = -1;
  // Only the accept thread closes these, since it may still be polling the old descriptor when
  // setfaults replaces it.
  std::vector<int> retired; // listeners shut down, closed by the accept thread
  RcvrsimFaults faults;
  std::map<std::string, std::string> values;
  // The first UNIQUE after a clear answers YES and claims the flag; every later UNIQUE on any
  // connection answers NO until UNIQUE CLR.
  bool uniqueowned = false;
  // Holds at most 10000 entries; record drops the oldest first.
  std::vector<std::string> commands;
  int refused = 0;
  std::list<Conn *> conns;
  std::condition_variable released; // a stalled download may go on
  // A counter, not a flag. Each held download waits for it to differ from the value it saw, so one
  // release frees every download held at that moment but none that start later.
  uint64_t releases = 0;
  int held = 0; // downloads waiting for a release now

  // Serialises broadcasts and a watcher's own replies, so their bytes never interleave inside one
  // message.
  std::mutex wlock; // watchers, and every send to a watcher
  std::vector<int> watchers;
};

namespace {

// Negative on failure, as the callers test.
long sendstr(int fd, const std::string &s) {
  return sendall(fd, s.data(), s.size());
}

// Hang up politely: no more sending, then wait (bounded) for the client to
// close, so that it reads everything sent before the end.
void hangup(int fd) {
  // The FIN goes out first; the reads then wait until the client closes, an error occurs, or 5
  // seconds pass, and whatever arrives is thrown away.
  shutdown(fd, SHUT_WR);
  setsocktimeout(fd, kHangupWaitMs);
  char buf[4096];
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

void wakeup(int fd) {
  // One byte is enough to make the reader's poll return.
  char c = 1;
  if (write(fd, &c, 1) < 0) { /* the pipe is full: a wake-up is pending anyway */
  }
}

void drain(int fd) {
  char buf[64];
  // Ends at EAGAIN instead of blocking, because the pipes are made non-blocking.
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Seconds of the local wall clock since 1970: how the receiver counts time.
int64_t wallnow() {
  // tm_gmtoff shifts the UTC count by the local offset, so gmtime of the result shows local clock
  // fields. At UTC+2, 12:00 UTC yields a count that gmtime shows as 14:00.
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  return (int64_t)t + tm.tm_gmtoff;
}

// The fields come from gmtime of the count as given, with month, day and hour unpadded: month 3,
// day 5, 9:07:03 prints as "3/5/<year> 9:07:03".
std::string datetext(int64_t secs) {
  time_t t = (time_t)secs;
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Same fields as datetext but zero-padded, taken from wallnow, so they show local time.
std::string timeevent() {
  time_t t = (time_t)wallnow();
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool validname(const std::string &name) {
  // A leading '.' is rejected, which hides the metadata file and every ".upload." and ".add."
  // temporary. Rejecting '/' keeps every name inside the root folder.
  if (name.empty() || name[0] == '.' || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < ' ' || c == '/' || c == 127) return false;
  return true;
}

// '?' matches one character, '*' any run.
bool globmatch(const char *pat, const char *s) {
  // star remembers the last '*' and resume the text position it stood for. On a mismatch, the star
  // takes one more character and matching restarts after it. For "a*c" against "abbc", the star
  // absorbs "b", then "bb", and then 'c' matches. Matching is case-sensitive, with no escapes.
  const char *star = nullptr, *resume = nullptr;
  while (*s) {
    if (*pat == '*') {
      star = pat++;
      resume = s;
    } else if (*pat == '?' || *pat == *s) {
      pat++;
      s++;
    } else if (star) {
      pat = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match empty text, so "ab*" matches "ab".
  while (*pat == '*')
    pat++;
  return *pat == 0;
}

// Does no checking; every caller runs validname first.
std::string path(const Rcvrsim *sim, const std::string &name) {
  return sim->cfg.root + "/" + name;
}

// A missing file gives an empty map. Fields that sscanf cannot read keep -1,0,0,0, so a line
// "a.mp3," gives runtime -1, which fileline replaces with a value computed from the size.
std::map<std::string, RcvrsimMeta> readmeta(const Rcvrsim *sim) {
  std::map<std::string, RcvrsimMeta> out;
  FILE *f = fopen(path(sim, kMetaName).c_str(), "r");
  if (!f) return out;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char *comma = strchr(line, ',');
    if (!comma) continue;
    *comma = 0;
    RcvrsimMeta m;
    long long v[4] = {-1, 0, 0, 0};
    sscanf(comma + 1, "%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3]);
    m.runtime = v[0];
    m.altstart = v[1];
    m.olyid = v[2];
    m.chain = v[3];
    out[line] = m;
  }
  fclose(f);
  return out;
}

// L_DIR gives name, size and time. L_EXT adds runtime, altstart and olyid, then chain. L_WATCH is
// L_EXT with the raw modification seconds placed before chain.
enum LineKind { L_DIR, L_EXT, L_WATCH };

// One listing line (without its end) for a file of the store.
std::string fileline(const std::string &name, const struct stat &st, const RcvrsimMeta *m,
                     LineKind kind, bool binary) {
  // For a 2400-byte file with runtime -1 in its metadata, an EXT line reads
  // "name,2400,<time>,100,0,0,0", because 2400/24 = 100. Without metadata, the default-constructed
  // RcvrsimMeta supplies the fields.
  int64_t t = (int64_t)st.st_mtime;
  std::string s = name + "," + std::to_string((long long)st.st_size) + "," +
                  (binary ? std::to_string((long long)t) : datetext(t));
  if (kind == L_DIR) return s;
  RcvrsimMeta def;
  if (!m) m = &def;
  int64_t runtime = m->runtime >= 0 ? m->runtime : (int64_t)st.st_size / 24;
  s += "," + std::to_string((long long)runtime) + "," + std::to_string((long long)m->altstart) +
       "," + std::to_string((long long)m->olyid);
  if (kind == L_WATCH) s += "," + std::to_string((long long)t);
  return s + "," + std::to_string((long long)m->chain);
}

std::string listing(const Rcvrsim *sim, const std::string &pattern, LineKind kind, bool binary) {
  // A std::map keeps the lines sorted by name. stat follows symbolic links, so a link to a regular
  // file is listed as that file.
  std::map<std::string, struct stat> files;
  if (DIR *d = opendir(sim->cfg.root.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      struct stat st;
      if (!validname(name) || !globmatch(pattern.c_str(), name.c_str())) continue;
      if (stat(path(sim, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[name] = st;
    }
    closedir(d);
  }
  // The metadata file is read once per listing, not once per file.
  auto meta = readmeta(sim);
  std::string out;
  for (auto &f : files) {
    auto it = meta.find(f.first);
    out += fileline(f.first, f.second, it == meta.end() ? nullptr : &it->second, kind, binary);
    out += "\r\n";
  }
  return out;
}

std::string value(Rcvrsim *sim, const char *key) {
  std::lock_guard<std::mutex> lk(sim->lock);
  // operator[] inserts a missing key as empty, so an unknown key reads as "".
  return sim->values[key];
}

void record(Rcvrsim *sim, const std::string &what);

void towatchers(Rcvrsim *sim, const std::string &bytes) {
  std::lock_guard<std::mutex> lk(sim->wlock);
  // The failed fd is left in the list; its serve thread removes it after its receive ends. Holding
  // wlock across every send means one slow watcher can delay the rest for up to the send timeout.
  for (int fd : sim->watchers)
    if (sendstr(fd, bytes) < 0) shutdown(fd, SHUT_RDWR); // its thread sees the end
}

void broadcast(Rcvrsim *sim, const std::string &text) {
  // Events are framed like replies, ending in a blank line.
  towatchers(sim, text + "\r\n\r\n");
}

int openlistener(int port, int *got) {
  // Binds loopback only. Port 0 takes a free port, which getsockname reports through *got;
  // SO_REUSEADDR lets the same port be bound again once the refuse fault is lifted.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, (sockaddr *)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  *got = ntohs(a.sin_port);
  return fd;
}

// The login exchange. Returns true when the client may send commands.
bool login(Rcvrsim *sim, int fd, const RcvrsimFaults &f) {
  // With NOKEY nothing is sent, and serve hangs up at once.
  if (f.login == SIMLOGIN_NOKEY) return false;
  uint32_t challenge;
  // A configured challenge of 0 or more is used on every connection; a negative one means a fresh
  // random challenge each time.
  if (sim->cfg.challenge >= 0) {
    challenge = (uint32_t)sim->cfg.challenge;
  } else {
    std::random_device rd;
    challenge = rd();
  }
  // Sent most significant byte first, and the answer is read the same way.
  uint8_t key[4] = {(uint8_t)(challenge >> 24), (uint8_t)(challenge >> 16),
                    (uint8_t)(challenge >> 8), (uint8_t)challenge};
  if (f.login == SIMLOGIN_SHORTKEY) {
    // The client gets two of the four bytes and then the end of the connection.
    sendall(fd, key, 2);
    return false;
  }
  if (sendall(fd, key, 4) < 0) return false;
  uint8_t ans[4];
  size_t got = 0;
  // A client that sends no answer within 20 seconds is dropped; a refused login is counted only
  // once four bytes have arrived.
  setsocktimeout(fd, kLoginWaitMs);
  while (got < 4) {
    ssize_t r = recvsome(fd, ans + got, 4 - got);
    if (r <= 0) return false;
    got += (size_t)r;
  }
  uint32_t answer =
      (uint32_t)ans[0] << 24 | (uint32_t)ans[1] << 16 | (uint32_t)ans[2] << 8 | ans[3];
  if (f.login == SIMLOGIN_REFUSE || answer != rcvrsim_answer(challenge, sim->cfg.sn.c_str())) {
    std::lock_guard<std::mutex> lk(sim->lock);
    sim->refused++;
    return false;
  }
  // Commands may come at any pace; a client that stops reading still may
  // not hold a sender (a watch broadcast) for long.
  timeval none{0, 0}, sendlimit{kSendWaitMs / 1000, 0};
  // A zero timeval means no receive timeout, so an idle client is kept.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendlimit, sizeof sendlimit);
  return sendstr(fd, "LOGIN OK\r\n") >= 0;
}

// in holds bytes read past the current command, such as upload content that arrived in the same
// recv as its header.
struct Session {
  Rcvrsim *sim;
  Conn *c;
  std::string in; // received, not yet taken
};

// Reply on the connection; a watcher's sends are kept apart from events.
bool reply(Session &s, const std::string &text) {
  // watching changes only on this connection's own thread, so reading it here without a lock is
  // consistent.
  if (!s.c->watching) return sendstr(s.c->fd, text) >= 0;
  std::lock_guard<std::mutex> lk(s.sim->wlock);
  return sendstr(s.c->fd, text) >= 0;
}

bool request(Session &s, const std::string &what) {
  Rcvrsim *sim = s.sim;
  // Each request answers from values when the key is set, and falls back to configured or computed
  // text when it is empty.
  if (what == "VER") {
    // The version as it stands: a reader finds it two characters before its
    // '.', so a one-digit major version takes the blank after "VERSION".
    std::string v = value(sim, "ver");
    return reply(s, "VERSION " + (v.empty() ? sim->cfg.fw : v) + "\r\n");
  }
  if (what == "TIME") {
    std::string t = value(sim, "time");
    return reply(s, "TIME " + (t.empty() ? timeevent() : t) + "\r\n\r\n");
  }
  if (what == "MODE") return reply(s, "MODE " + value(sim, "mode") + "\r\n\r\n");
  // With "unique" unset, two clients asking in turn get YES and then NO.
  if (what == "UNIQUE") {
    std::string v = value(sim, "unique");
    if (v.empty()) {
      std::lock_guard<std::mutex> lk(sim->lock);
      v = sim->uniqueowned ? "NO" : "YES";
      sim->uniqueowned = true;
    }
    return reply(s, v + "\r\n");
  }
  if (what == "UNIQUE CLR") {
    {
      std::lock_guard<std::mutex> lk(sim->lock);
      sim->uniqueowned = false;
    }
    return reply(s, value(sim, "uniqueclr") + "\r\n");
  }
  if (what == "RFSTATS") {
    // Unless set outright, the counters follow the mode the receiver is in.
    std::string v = value(sim, "rfstats");
    // With mode "1", the reply is "1,12,0,0,0".
    return reply(s, (v.empty() ? value(sim, "mode") + ",12,0,0,0" : v) + "\r\n");
  }
  // These replies end in a single CRLF, unlike TIME and MODE, which end in a blank line.
  static const char *const simple[][2] = {
      {"SVRSTATS", "svrstats"}, {"RFSUM", "rfsum"}, {"TMAPS", "tmaps"}, {"MAPS", "maps"}};
  for (auto &e : simple)
    if (what == e[0]) return reply(s, value(sim, e[1]) + "\r\n");
  return reply(s, "INVALID-REQUEST\r\n");
}

// An empty pattern lists everything. CUSTDIR gives the EXT lines in text form. extralisting is
// added only to a "*" listing and is counted in the length. False ends the connection: without a
// length, the client can find the end of the body only when the connection closes.
bool dolisting(Session &s, const std::string &verb, std::string pattern, const RcvrsimFaults &f) {
  if (pattern.empty()) pattern = "*";
  bool binary = verb == "DIRB" || verb == "EXTDIRB";
  LineKind kind = verb == "DIR" || verb == "DIRB" ? L_DIR : L_EXT;
  std::string body = listing(s.sim, pattern, kind, binary);
  if (pattern == "*") body += f.extralisting;
  std::string head = verb + "\r\n";
  if (!f.nolength) head += "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  // With cutlisting 10 and a 50-byte body, the header still says 50, only 10 bytes follow, and the
  // connection ends.
  if (f.cutlisting >= 0 && (size_t)f.cutlisting < body.size()) {
    body.resize((size_t)f.cutlisting);
    sendstr(s.c->fd, head + body);
    return false;
  }
  if (sendstr(s.c->fd, head) < 0 || sendstr(s.c->fd, body) < 0) return false;
  return !f.nolength;
}

// Whether this download is to be cut: every one, or only the next
// cutcount ones.
bool takecut(Rcvrsim *sim) {
  // Decrements the shared fault set, not the caller's copy, so the count holds across commands
  // until setfaults replaces it. With cutcount 2, the first two eligible downloads are cut and the
  // rest are whole.
  std::lock_guard<std::mutex> lk(sim->lock);
  int &n = sim->faults.cutcount;
  if (n < 0) return true;
  if (n == 0) return false;
  n--;
  return true;
}

bool download(Session &s, const std::string &name, const RcvrsimFaults &f) {
  // An invalid name never touches the file system and is answered as not found.
  int fd = validname(name) ? open(path(s.sim, name).c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat st;
  // Directories and other non-regular files are also answered as not found.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  // Framed like every reply to a download: a reader that waits for the
  // header's end is not left waiting.
  if (fd < 0) return reply(s, "FILE_NOT_FOUND\r\n\r\n");
  int64_t t = (int64_t)st.st_mtime;
  // zerostamp zeroes only TIMESTAMP; DATE still carries the real time.
  std::string head = "DOWNLOAD " + name +
                     "\r\nTIMESTAMP: " + std::to_string(f.zerostamp ? 0LL : (long long)t) +
                     "\r\nDATE: " + datetext(t) + "\r\n";
  if (!f.nolength) head += "CONTENT-LENGTH: " + std::to_string((long long)st.st_size) + "\r\n";
  head += "\r\n";
  bool ok = sendstr(s.c->fd, head) >= 0;
  // The header is already out, so the client holds a header with no content until a release or a
  // stop.
  if (ok && !f.stallfile.empty() && name == f.stallfile) {
    std::unique_lock<std::mutex> lk(s.sim->lock);
    uint64_t seen = s.sim->releases;
    s.sim->held++;
    s.sim->released.wait(lk, [&] { return s.sim->releases != seen || !s.sim->running; });
    s.sim->held--;
  }
  int64_t limit = st.st_size;
  // Only a file longer than the cut is eligible, so takecut's count is spent only on downloads it
  // actually shortens. With cutdownload 1000 on a 5000-byte file, the header claims 5000, 1000
  // bytes follow, and the connection ends.
  if (f.cutdownload >= 0 && f.cutdownload < limit && takecut(s.sim)) limit = f.cutdownload;
  // Pieces never exceed this buffer. At 100 KB/s a piece is 100*1024/20 = 5120 bytes; below 20
  // KB/s the 1024-byte floor applies, and the longer sleep keeps the average rate.
  static thread_local char buf[65536];
  // A rate limit sends pieces of about a twentieth of a second each.
  int64_t piece = f.ratekbps > 0 ? std::max<int64_t>(1024, f.ratekbps * 1024 / 20) : sizeof buf;
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t done = 0; ok && done < limit;) {
    size_t want = (size_t)std::min<int64_t>({(int64_t)sizeof buf, piece, limit - done});
    ssize_t r = read(fd, buf, want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break; // the file shrank: the client sees the connection end early
    ok = sendall(s.c->fd, buf, (size_t)r) >= 0;
    done += r;
    // Sleeps until the bytes sent so far are due, measured from t0, so slow sends do not add up.
    // 5120 bytes at 100 KB/s are due 50 ms after t0.
    if (f.ratekbps > 0)
      std::this_thread::sleep_until(t0 +
                                    std::chrono::milliseconds(done * 1000 / (f.ratekbps * 1024)));
  }
  close(fd);
  // True only when the whole file went out with a length; otherwise the connection ends.
  return ok && limit == st.st_size && !f.nolength;
}

// Looks only at lines after the first, with a case-sensitive prefix test, and strips leading
// blanks: "CONTENT-LENGTH: 12" gives "12". An absent key gives "".
std::string headerval(const std::string &cmd, const char *key) {
  size_t at = 0;
  while ((at = cmd.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (cmd.compare(at, strlen(key), key) == 0) {
      size_t v = at + strlen(key);
      size_t e = cmd.find("\r\n", v);
      std::string val = cmd.substr(v, e == std::string::npos ? std::string::npos : e - v);
      val.erase(0, val.find_first_not_of(' '));
      return val;
    }
  }
  return std::string();
}

bool upload(Session &s, const std::string &name, const std::string &cmd) {
  std::string len = headerval(cmd, "CONTENT-LENGTH:");
  // The length must be digits only, so signs, blanks and an empty value are refused.
  if (!validname(name) || len.empty() || len.find_first_not_of("0123456789") != std::string::npos) {
    reply(s, "INVALID-REQUEST\r\n");
    return false; // the content that may follow cannot be framed
  }
  long long want = strtoll(len.c_str(), nullptr, 10);
  // A nonzero TIMESTAMP becomes the file time. Otherwise DATE is read as UTC fields with optional
  // seconds, a year below 100 gets 2000 added, and failing both, the current wall time is used.
  int64_t t = strtoll(headerval(cmd, "TIMESTAMP:").c_str(), nullptr, 10);
  int mo, d, y, h, mi, se = 0;
  if (t == 0 && sscanf(headerval(cmd, "DATE:").c_str(), "%d/%d/%d %d:%d:%d", &mo, &d, &y, &h, &mi,
                       &se) >= 5) {
    struct tm tm {};
    tm.tm_year = (y < 100 ? y + 2000 : y) - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    t = (int64_t)timegm(&tm);
  }
  if (t == 0) t = wallnow();
  // The thread id keeps two connections uploading the same name apart, and the leading dot keeps
  // the temporary out of listings and watch events.
  std::string tmp = path(s.sim, ".upload." + name + "." + std::to_string((long)gettid()));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  long long got = 0;
  static thread_local char buf[65536];
  // Buffered bytes are used before the socket is read. Reading goes on even if the temporary could
  // not be opened or a write failed, so the content is consumed and the next command stays framed.
  while (got < want) {
    const char *p;
    size_t n;
    if (!s.in.empty()) {
      n = (size_t)std::min<long long>((long long)s.in.size(), want - got);
      p = s.in.data();
    } else {
      ssize_t r = recvsome(s.c->fd, buf, (size_t)std::min<long long>(sizeof buf, want - got));
      if (r <= 0) break;
      n = (size_t)r;
      p = buf;
    }
    if (ok && write(fd, p, n) != (ssize_t)n) ok = false;
    if (p == s.in.data()) s.in.erase(0, n);
    got += (long long)n;
  }
  if (fd >= 0) {
    // The time is set before the rename, so the rename's watch event and any listing already show
    // it.
    timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    futimens(fd, ts);
    if (close(fd) != 0) ok = false;
  }
  // The rename replaces any old file in one step. A short upload only deletes its temporary and
  // returns false with no reply.
  if (!ok || got < want || rename(tmp.c_str(), path(s.sim, name).c_str()) != 0) {
    unlink(tmp.c_str());
    if (got < want) return false; // the client went away mid-upload
    return reply(s, "UPLOAD FAILED " + name + "\r\n");
  }
  // Reports the length announced, which equals the bytes written on this path.
  return reply(s, "UPLOADED " + name + " " + std::to_string(want) + "\r\n");
}

// Answer one command. Returns false when the connection is to end.
bool command(Session &s, const std::string &cmd) {
  // Faults are copied once per command, so a setfaults during a long download does not change it
  // midway.
  RcvrsimFaults f;
  {
    std::lock_guard<std::mutex> lk(s.sim->lock);
    f = s.sim->faults;
  }
  // Recorded before any fault acts, so stalled and raw-reply commands are logged too.
  record(s.sim, cmd);
  // Reads and discards until the client closes, and never replies.
  if (f.stall) {
    char buf[4096];
    while (recv(s.c->fd, buf, sizeof buf, 0) > 0) {
    }
    return false;
  }
  // The raw bytes replace any answer, and the connection then ends.
  if (!f.rawreply.empty()) {
    sendstr(s.c->fd, f.rawreply);
    return false;
  }
  // The verb is the first line up to its first space and the argument is the rest: "DOWNLOAD a
  // b.mp3" gives the argument "a b.mp3".
  std::string line = cmd.substr(0, cmd.find("\r\n"));
  size_t sp = line.find(' ');
  std::string verb = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (verb == "REQUEST") return request(s, arg);
  if (verb == "DIR" || verb == "DIRB" || verb == "EXTDIR" || verb == "EXTDIRB" || verb == "CUSTDIR")
    return dolisting(s, verb, arg, f);
  bool named = verb == "DOWNLOAD" || verb == "UPLOAD" || verb == "DEL" || verb == "DELETE";
  if (named && arg.empty()) return reply(s, "INVALID-REQUEST\r\n");
  if (verb == "DOWNLOAD") return download(s, arg, f);
  if (verb == "UPLOAD") return upload(s, arg, cmd);
  if (verb == "DEL" || verb == "DELETE") {
    if (validname(arg) && unlink(path(s.sim, arg).c_str()) == 0)
      return reply(s, "DELETED " + arg + "\r\n");
    return reply(s, "FILE_NOT_FOUND\r\n");
  }
  // WATCH ALL gets no reply and registers under wlock, so a broadcast never runs while a
  // registration is half done.
  if (line == "WATCH ALL") {
    std::lock_guard<std::mutex> lk(s.sim->wlock);
    s.c->watching = true;
    s.sim->watchers.push_back(s.c->fd);
    return true;
  }
  return reply(s, "INVALID-REQUEST\r\n");
}

// Commands are split at each blank line and answered in order; a buffer that already holds several
// commands is used up before recv is called again.
void serve(Rcvrsim *sim, Conn *c) {
  RcvrsimFaults f;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    f = sim->faults;
  }
  Session s{sim, c, std::string()};
  bool ok;
  // The greeting replaces the challenge entirely, so the login never runs.
  if (!f.greeting.empty()) {
    sendstr(c->fd, f.greeting);
    ok = false;
  } else {
    ok = login(sim, c->fd, f);
  }
  char buf[4096];
  while (ok) {
    size_t end = s.in.find("\r\n\r\n");
    if (end == std::string::npos) {
      // More than 16384 bytes without a terminating blank line is refused, and the connection
      // ends.
      if (s.in.size() > kCmdMax) {
        reply(s, "INVALID-REQUEST\r\n");
        break;
      }
      ssize_t r = recvsome(c->fd, buf, sizeof buf);
      if (r <= 0) {
        ok = false;
        break;
      }
      s.in.append(buf, (size_t)r);
      continue;
    }
    std::string cmd = s.in.substr(0, end);
    s.in.erase(0, end + 4);
    ok = command(s, cmd);
  }
  // The fd is taken out of watchers before it is closed, so a broadcast never writes to a closed
  // descriptor or a reused number.
  if (c->watching) {
    std::lock_guard<std::mutex> lk(sim->wlock);
    auto &w = sim->watchers;
    for (size_t i = 0; i < w.size(); i++)
      if (w[i] == c->fd) w.erase(w.begin() + (long)i--);
  }
  // During a stop, the polite wait for the client's close is skipped.
  if (sim->running) hangup(c->fd);
  // Closing under the lock keeps rcvrsim_stop's shutdown loop, which runs under the same lock,
  // from touching a closed or reused fd.
  std::lock_guard<std::mutex> lk(sim->lock);
  close(c->fd);
  c->fd = -1;
  c->done = true;
}

// Joins outside the lock, because each serve thread takes the lock as its last step; joining while
// holding it would deadlock.
void reap(Rcvrsim *sim, bool all) {
  std::list<Conn *> dead;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    for (auto it = sim->conns.begin(); it != sim->conns.end();) {
      if (all || (*it)->done) {
        dead.push_back(*it);
        it = sim->conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Conn *c : dead) {
    c->th.join();
    delete c;
  }
}

void acceptloop(Rcvrsim *sim) {
  while (sim->running) {
    int fd;
    {
      std::lock_guard<std::mutex> lk(sim->lock);
      for (int r : sim->retired)
        close(r);
      sim->retired.clear();
      // While refusing, lfd is -1, and poll ignores a negative fd, so only the wake pipe can end
      // the wait.
      fd = sim->lfd;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {sim->wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    // A wake-up only starts a new round, which closes retired listeners and reads lfd again.
    if (p[1].revents) {
      drain(sim->wake[0]);
      continue;
    }
    if (!(p[0].revents & POLLIN)) continue;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int one = 1; // replies go out in pieces: header, then content
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Finished connections are freed on each new accept, and the rest at stop.
    reap(sim, false);
    Conn *conn = new Conn;
    conn->fd = c;
    std::lock_guard<std::mutex> lk(sim->lock);
    sim->conns.push_back(conn);
    conn->th = std::thread(serve, sim, conn);
  }
}

void storeevent(Rcvrsim *sim, const inotify_event *e) {
  // Events for dot names, such as temporaries and the metadata file, are ignored.
  if (!e->len || !validname(e->name)) return;
  std::string name = e->name;
  // Renaming a file out of the folder is reported as a deletion.
  if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
    broadcast(sim, "FWATCH-DELETED " + name);
    return;
  }
  struct stat st;
  // A file already gone by the time of the stat produces no event.
  if (stat(path(sim, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto meta = readmeta(sim);
  auto it = meta.find(name);
  broadcast(sim, "FWATCH-NEW " +
                     fileline(name, st, it == meta.end() ? nullptr : &it->second, L_WATCH, false));
}

int64_t monotonicms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Milliseconds from a clock that wall-clock changes do not move.
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void eventloop(Rcvrsim *sim) {
  int ino = sim->ino;
  // The pings keep to a deadline on the clock: a poll that wakes late (it
  // always may) still pings, and the next one is due a period later.
  int64_t period = sim->cfg.pingsec > 0 ? (int64_t)sim->cfg.pingsec * 1000 : -1;
  // A pingsec of 0 or less means no pings, and poll then waits without a limit.
  int64_t due = period > 0 ? monotonicms() + period : -1;
  while (sim->running) {
    pollfd p[2] = {{ino, POLLIN, 0}, {sim->evwake[0], POLLIN, 0}};
    // An overdue ping gives a zero wait, so poll returns at once.
    int wait =
        due < 0 ? -1 : (int)std::min<int64_t>(std::max<int64_t>(due - monotonicms(), 0), INT_MAX);
    int r = poll(p, 2, wait);
    // The wake byte only ends the wait; the loop test then sees running.
    if (r > 0 && p[1].revents) drain(sim->evwake[0]);
    if (r > 0 && (p[0].revents & POLLIN)) {
      alignas(inotify_event) char buf[8192];
      ssize_t n;
      // The inotify fd is non-blocking, so reading ends at EAGAIN. Each record is a header
      // followed by len name bytes, which is how q steps to the next.
      while ((n = read(ino, buf, sizeof buf)) > 0)
        for (char *q = buf; q < buf + n; q += sizeof(inotify_event) + ((inotify_event *)q)->len)
          storeevent(sim, (inotify_event *)q);
    }
    if (due >= 0 && monotonicms() >= due) {
      std::string t = value(sim, "time");
      broadcast(sim, "TIME " + (t.empty() ? timeevent() : t));
      // The next deadline counts from when the ping went out. With 10 s pings and a wake at 10020
      // ms, the next is due at 20020 ms.
      due = monotonicms() + period;
    }
  }
}

// The content goes to a dot-named temporary and is renamed into place, so the folder never shows a
// half-written file and watchers see one move event. Failures return a negative errno.
int writefile(Rcvrsim *sim, const std::string &name, const void *data, size_t len, int64_t mtime) {
  std::string tmp = path(sim, ".add." + name);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  // Straight to the file, not through the write that tests make fail.
  if (pwritefull(fd, data, len, 0) < 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    return -err;
  }
  // The time is set before the rename, so the event already carries it.
  timespec ts[2] = {{(time_t)mtime, 0}, {(time_t)mtime, 0}};
  futimens(fd, ts);
  close(fd);
  if (rename(tmp.c_str(), path(sim, name).c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return -err;
  }
  return 0;
}

// The default pages: the statistics section with each value at its key's
// fixed column, and a 15-minute log of two rows.
std::string statspage() {
  // These pages are the defaults of the "stats" and "log15" values.
  return "RECEIVER STATUS\r\n"
         "Uptime: 3 days\r\n"
         "SVI STATISTICS  NORMAL\r\n"
         "Connected:                  Yes\r\n"
         "Reconnects:         3\r\n"
         "Total Down Time:    0:05:10\r\n"
         "Total Up Time:      71:02:03\r\n"
         "SVI Mode:                 Full\r\n";
}

std::string log15page() {
  return "<HTML><HEAD><TITLE>15 minute log</TITLE></HEAD><BODY>\r\n"
         "<TABLE BORDER=1>\r\n"
         "<TR><TH>Time</TH><TH>Packets</TH><TH>Datagrams</TH><TH>Bad</TH><TH>Cont</TH>"
         "<TH>Ebno</TH><TH>BER</TH><TH>Lock</TH><TH>Evnt</TH></TR>\r\n"
         "<TR><TD>10:00</TD><TD>1200</TD><TD>3400</TD><TD>0</TD><TD>0</TD><TD>12.5</TD>"
         "<TD>0</TD><TD>0</TD><TD>0</TD></TR>\r\n"
         "<TR><TD>10:15</TD><TD>1180</TD><TD>3390</TD><TD>1</TD><TD>0</TD><TD>11.8</TD>"
         "<TD>0</TD><TD>0</TD><TD>1</TD></TR>\r\n"
         "</TABLE></BODY></HTML>\r\n";
}

// Runs under lock, so log lines from different threads never interleave.
void record(Rcvrsim *sim, const std::string &what) {
  std::lock_guard<std::mutex> lk(sim->lock);
  // At 10000 entries the oldest is dropped first.
  if (sim->commands.size() >= 10000) sim->commands.erase(sim->commands.begin());
  sim->commands.push_back(what);
  if (sim->cfg.cmdlog.empty()) return;
  // One line each, as a test in another process reads them back.
  std::string line = what;
  // Trailing CR and LF are removed and inner ones become spaces: "UPLOAD a\r\nCONTENT-LENGTH: 3"
  // is logged as "UPLOAD a CONTENT-LENGTH: 3".
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  for (char &c : line)
    if (c == '\r' || c == '\n') c = ' ';
  // The file is opened and closed for each line, so a reader in another process sees every line as
  // soon as it is written.
  if (FILE *f = fopen(sim->cfg.cmdlog.c_str(), "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// Only 200 and 404 are produced, with the header name spelt "Content-length".
void webpage(int fd, const RcvrsimFaults &f, int status, const std::string &body) {
  std::string head = status == 200 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n";
  head += "Content-Type: text/html\r\n";
  if (!f.webnolength) head += "Content-length: " + std::to_string(body.size()) + "\r\n";
  sendstr(fd, head + "\r\n" + body);
}

// One request per connection, as the receiver's small server does.
void webrequest(Rcvrsim *sim, int fd) {
  RcvrsimFaults f;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    f = sim->faults;
  }
  // A client that stays silent for 20 seconds is dropped.
  setsocktimeout(fd, kLoginWaitMs);
  std::string in;
  char buf[4096];
  size_t hend;
  // Reads until the headers end or 16384 bytes arrive; headers that never end get no answer.
  while ((hend = in.find("\r\n\r\n")) == std::string::npos && in.size() < kCmdMax) {
    ssize_t r = recvsome(fd, buf, sizeof buf);
    if (r <= 0) return;
    in.append(buf, (size_t)r);
  }
  if (hend == std::string::npos) return;
  // Reads and discards until the client closes, and never answers.
  if (f.webstall) {
    while (recvsome(fd, buf, sizeof buf) > 0) {
    }
    return;
  }
  std::string line = in.substr(0, in.find("\r\n"));
  std::string method = line.substr(0, line.find(' '));
  size_t p1 = line.find(' ');
  // "GET /stats.txt HTTP/1.0" gives the target "/stats.txt"; a request line with no space gives an
  // empty target.
  std::string target =
      p1 == std::string::npos ? "" : line.substr(p1 + 1, line.find(' ', p1 + 1) - p1 - 1);
  if (f.web404) {
    webpage(fd, f, 404, "<HTML><BODY>404 Not Found: " + target + "</BODY></HTML>\r\n");
    return;
  }
  if (method == "POST" && target == "/COMMAND.HTM") {
    // The headers are passed with their last CRLF, so headerval can find the final header too.
    std::string len = headerval(in.substr(0, hend + 2), "Content-Length:");
    // A missing or unreadable length gives 0, and the body is capped at 16384 bytes.
    size_t want = (size_t)std::min<long long>(strtoll(len.c_str(), nullptr, 10), kCmdMax);
    std::string body = in.substr(hend + 4);
    while (body.size() < want) {
      ssize_t r = recvsome(fd, buf, sizeof buf);
      if (r <= 0) break;
      body.append(buf, (size_t)r);
    }
    body.resize(std::min(body.size(), want));
    // The posted body is recorded alongside the commands.
    record(sim, "POST " + body);
    webpage(fd, f, 200, "<HTML><BODY>Command accepted</BODY></HTML>\r\n");
    return;
  }
  if (method == "GET" && target == "/stats.txt") {
    webpage(fd, f, 200, value(sim, "stats"));
    return;
  }
  if (method == "GET" && target == "/LOG15.HTML") {
    webpage(fd, f, 200, value(sim, "log15"));
    return;
  }
  webpage(fd, f, 404, "<HTML><BODY>404 Not Found: " + target + "</BODY></HTML>\r\n");
}

// Connections are served one at a time, so a slow client delays the next.
void webloop(Rcvrsim *sim) {
  while (sim->running) {
    int c = accept4(sim->webfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The stop shuts the listener, which makes accept fail and ends the loop.
      break; // the listener was shut down
    }
    // Published so that rcvrsim_stop can shut the connection being served.
    sim->webconn = c;
    webrequest(sim, c);
    sim->webconn = -1;
    if (sim->running) hangup(c);
    close(c);
  }
}

void udploop(Rcvrsim *sim) {
  char buf[2048];
  while (sim->running) {
    ssize_t r = recv(sim->udpfd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    // A receive that stop cuts short is not recorded, because running is already false.
    if (r < 0 || !sim->running) break;
    record(sim, "UDP " + std::string(buf, (size_t)r));
  }
}

int openudp(int port, int *got) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  *got = ntohs(a.sin_port);
  return fd;
}

// "ebno": the new reading, with the 6-hour minimum and maximum widened to it.
std::string withebno(const std::string &rfsum, long ebno) {
  // With rfsum "1250,1180,1310,0,0,0" and ebno 1100, the result is "1100,1100,1310,0,0,0". The
  // reading replaces the first field, and the minimum and maximum only widen.
  long v[6] = {0, 0, 0, 0, 0, 0};
  int n =
      sscanf(rfsum.c_str(), "%ld,%ld,%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // With fewer than three numbers, the minimum and maximum both start at the reading.
  if (n < 3) v[1] = v[2] = ebno;
  v[0] = ebno;
  v[1] = std::min(v[1], ebno);
  v[2] = std::max(v[2], ebno);
  char buf[160];
  snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld,%ld,%ld", v[0], v[1], v[2], v[3], v[4], v[5]);
  return buf;
}
} // namespace

uint32_t rcvrsim_answer(uint32_t challenge, const char *sn) {
  // The product wraps modulo 2^32 in unsigned arithmetic before the remainder is taken.
  uint32_t product = challenge * 16807u;
  // The serial is read as a decimal number, and text without digits reads as 0. With challenge 2:
  // 33614 % 2147483647 is 33614, which is then XORed with the serial.
  return (product % 2147483647u) ^ (uint32_t)strtoul(sn, nullptr, 10);
}

Rcvrsim *rcvrsim_start(const RcvrsimConfig &cfg) {
  struct stat st;
  if (stat(cfg.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  Rcvrsim *sim = new Rcvrsim;
  sim->cfg = cfg;
  // These keys, plus "ebno", are the only ones rcvrsim_setvalue accepts.
  sim->values = {{"ver", ""},
                 {"time", ""},
                 {"mode", "1"},
                 {"svrstats", "1765500000,24,0"},
                 {"rfstats", ""},
                 {"rfsum", "1250,1180,1310,0,0,0"},
                 {"unique", ""},
                 {"uniqueclr", "UNIQUE CLEARED"},
                 // Tone maps on their usual outputs, disarmed; MAPS names the first seven.
                 {"tmaps", "tmaps 0312453000000000 0"},
                 {"maps", "\"Stereo 1 (T1)\",\"Stereo 2 (T2)\",\"Mono 1 Left (T1L)\","
                          "\"Mono 1 Right (T1R)\",\"Mono 2 Left (T2L)\",\"Mono 2 Right (T2R)\","
                          "\"Stereo 2 (T2)\",0"},
                 {"stats", statspage()},
                 {"log15", log15page()}};
  // Any failure here closes whatever was opened and returns null.
  sim->lfd = openlistener(cfg.port, &sim->port);
  if (sim->lfd < 0 || pipe2(sim->wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(sim->evwake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (sim->lfd >= 0) close(sim->lfd);
    for (int fd : {sim->wake[0], sim->wake[1], sim->evwake[0], sim->evwake[1]})
      if (fd >= 0) close(fd);
    delete sim;
    return nullptr;
  }
  // Watched before start returns, so that no change made after it is missed.
  sim->ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Without inotify, no FWATCH events are sent, and the event thread still pings, since poll
  // ignores the -1 fd.
  if (sim->ino >= 0)
    inotify_add_watch(sim->ino, cfg.root.c_str(),
                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
  if (cfg.webport >= 0) sim->webfd = openlistener(cfg.webport, &sim->webport);
  if (cfg.udpport >= 0) sim->udpfd = openudp(cfg.udpport, &sim->udpport);
  if ((cfg.webport >= 0 && sim->webfd < 0) || (cfg.udpport >= 0 && sim->udpfd < 0)) {
    sim->webport = sim->udpport = -1; // the port asked for is taken
  }
  // The threads start only after every descriptor and value is ready.
  sim->acceptth = std::thread(acceptloop, sim);
  sim->eventth = std::thread(eventloop, sim);
  if (sim->webfd >= 0) sim->webth = std::thread(webloop, sim);
  if (sim->udpfd >= 0) sim->udpth = std::thread(udploop, sim);
  return sim;
}

int rcvrsim_port(const Rcvrsim *sim) {
  return sim->port;
}

int rcvrsim_webport(const Rcvrsim *sim) {
  return sim->webport;
}

int rcvrsim_udpport(const Rcvrsim *sim) {
  return sim->udpport;
}

void rcvrsim_stop(Rcvrsim *sim) {
  if (!sim) return;
  sim->running = false;
  // The accept and event threads are woken and joined first, so no new connection or event begins
  // during teardown.
  wakeup(sim->wake[1]);
  wakeup(sim->evwake[1]);
  sim->acceptth.join();
  sim->eventth.join();
  // A shut listener ends accept; a shut socket ends a receive.
  for (int fd : {sim->webfd, sim->udpfd})
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  // Shutting the web connection in progress ends its blocking recv, so the web thread can be
  // joined.
  int wc = sim->webconn;
  if (wc >= 0) shutdown(wc, SHUT_RDWR);
  if (sim->webth.joinable()) sim->webth.join();
  if (sim->udpth.joinable()) sim->udpth.join();
  for (int fd : {sim->webfd, sim->udpfd})
    if (fd >= 0) close(fd);
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    for (Conn *c : sim->conns)
      if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    sim->released.notify_all(); // running is false: stalled downloads end
  }
  // Each connection was shut above, so every serve thread's recv ends and the joins in reap
  // complete.
  reap(sim, true);
  if (sim->lfd >= 0) close(sim->lfd);
  // Listeners retired after the accept thread's last round are closed here.
  for (int fd : sim->retired)
    close(fd);
  for (int fd : {sim->wake[0], sim->wake[1], sim->evwake[0], sim->evwake[1]})
    close(fd);
  delete sim;
}

int rcvrsim_addfile(Rcvrsim *sim, const char *name, const void *data, size_t len, int64_t mtime) {
  // An mtime of 0 means the current wall time.
  if (!validname(name)) return -EINVAL;
  return writefile(sim, name, data, len, mtime ? mtime : wallnow());
}

int rcvrsim_delfile(Rcvrsim *sim, const char *name) {
  if (!validname(name)) return -EINVAL;
  return unlink(path(sim, name).c_str()) == 0 ? 0 : -errno;
}

int rcvrsim_setmeta(Rcvrsim *sim, const char *name, const RcvrsimMeta &meta) {
  if (!validname(name)) return -EINVAL;
  // The read, change and rewrite happen under the lock, so concurrent calls cannot lose each
  // other's entries.
  std::lock_guard<std::mutex> lk(sim->lock);
  auto all = readmeta(sim);
  all[name] = meta;
  std::string text;
  for (auto &e : all)
    text += e.first + "," + std::to_string((long long)e.second.runtime) + "," +
            std::to_string((long long)e.second.altstart) + "," +
            std::to_string((long long)e.second.olyid) + "," +
            std::to_string((long long)e.second.chain) + "\n";
  // The temporary is dot-named, so it produces no watch event.
  std::string tmp = path(sim, std::string(kMetaName) + ".tmp");
  FILE *f = fopen(tmp.c_str(), "w");
  if (!f) return -errno;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0) ok = false;
  // Every failure is reported as -EIO.
  if (!ok || rename(tmp.c_str(), path(sim, kMetaName).c_str()) != 0) {
    unlink(tmp.c_str());
    return -EIO;
  }
  return 0;
}

void rcvrsim_setfaults(Rcvrsim *sim, const RcvrsimFaults &faults) {
  std::lock_guard<std::mutex> lk(sim->lock);
  bool wasrefusing = sim->faults.refuse;
  sim->faults = faults;
  // Only a change in refuse acts. Shutting the listener refuses new connects, and lifting the
  // fault reopens on the same port.
  if (faults.refuse && !wasrefusing && sim->lfd >= 0) {
    // A listener that is shut down stops listening: connects are refused.
    shutdown(sim->lfd, SHUT_RDWR);
    sim->retired.push_back(sim->lfd);
    sim->lfd = -1;
  } else if (!faults.refuse && wasrefusing) {
    int got;
    sim->lfd = openlistener(sim->port, &got);
  }
  // The accept thread wakes and takes up the new lfd.
  wakeup(sim->wake[1]);
}

int rcvrsim_held(Rcvrsim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  return sim->held;
}

void rcvrsim_release(Rcvrsim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  // Waiters compare against releases, so this frees exactly those held now.
  sim->releases++;
  sim->released.notify_all();
}

int rcvrsim_setvalue(Rcvrsim *sim, const char *key, const char *value) {
  bool modechange;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    // "ebno" is folded into rfsum and never broadcast.
    if (strcmp(key, "ebno") == 0) {
      sim->values["rfsum"] = withebno(sim->values["rfsum"], strtol(value, nullptr, 10));
      return 0;
    }
    auto it = sim->values.find(key);
    if (it == sim->values.end()) return -1;
    // MODE is broadcast only on a real change, and after the lock is released: setting "1" when
    // mode is already "1" sends nothing.
    modechange = it->first == "mode" && it->second != value;
    it->second = value;
  }
  // The receiver tells its watchers when its delivery mode changes.
  if (modechange) broadcast(sim, std::string("MODE ") + value);
  return 0;
}

void rcvrsim_event(Rcvrsim *sim, const char *text) {
  // The text is framed with a blank line, like every event.
  broadcast(sim, text);
}

void rcvrsim_sendraw(Rcvrsim *sim, const std::string &bytes) {
  // The bytes go to the watchers exactly as given, with no framing.
  towatchers(sim, bytes);
}

int rcvrsim_watchers(Rcvrsim *sim) {
  std::lock_guard<std::mutex> lk(sim->wlock);
  return (int)sim->watchers.size();
}

std::vector<std::string> rcvrsim_commands(Rcvrsim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  // Returns a copy, so the caller can read it without holding the lock.
  return sim->commands;
}

int rcvrsim_refused(Rcvrsim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  return sim->refused;
}
