#include "notify/email.h"

#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/tls.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/tz.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

EmailState g_email;

// emailq.bin, all numbers little-endian:
//   0  8  "TVXMAILQ"
//   8  4  message count
//   then per message: u16 length + recipients, u16 length + name,
//   u16 length + subject, u32 mode, u32 tries, u32 length + body.
namespace {
const char kMagic[8] = {'T', 'V', 'X', 'M', 'A', 'I', 'L', 'Q'};
enum { MAILQ_HEAD = 12, MAILBODY_MAX = 16 << 20 };
static_assert(sizeof kMagic + 4 == MAILQ_HEAD, "queue file header");

const char *const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void putfield(std::vector<uint8_t> &out, const std::string &s, int width) {
  uint8_t n[4];
  if (width == 2)
    put_le16(n, (uint16_t)s.size());
  else
    put_le32(n, (uint32_t)s.size());
  out.insert(out.end(), n, n + width);
  out.insert(out.end(), s.begin(), s.end());
}

bool getfield(const uint8_t *in, size_t len, size_t &pos, std::string &s, int width, size_t max) {
  if (pos + (size_t)width > len) return false;
  size_t n = width == 2 ? get_le16(in + pos) : get_le32(in + pos);
  pos += (size_t)width;
  if (n > max || pos + n > len) return false;
  s.assign((const char *)in + pos, n);
  pos += n;
  return true;
}

// Under the lock.
void savequeue() {
  std::vector<uint8_t> data = encode_mailq(g_email.queue);
  std::string path = datapath("emailq.bin");
  int err = writewhole(path.c_str(), data.data(), data.size());
  if (err) conoutf("ERR %d writing %s\r\n", -err, path.c_str());
}

// The length of a list of NUL-ended entries up to and with its empty
// entry, or max + 1 when it is longer than max.
size_t listlen(const char *p, size_t max) {
  size_t n = 0;
  for (;;) {
    size_t e = strnlen(p + n, max + 1 - n);
    n += e + 1;
    if (n > max) return max + 1;
    if (e == 0) return n;
  }
}

// Header text may not break the header: line ends become blanks.
std::string oneline(const char *s, size_t max) {
  std::string out(s ? s : "", s ? strnlen(s, max) : 0);
  for (char &c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// The run is over: a message queued from now on starts a new thread.
long endrun(long result) {
  std::lock_guard<std::mutex> lk(g_email.lock);
  g_email.running = false;
  return result;
}

// Sends a command (echoed, or its mask) and reads the reply (echoed): the
// reply's length, or 0 or less when the connection is gone.
int smtpcmd(tls *t, const char *cmd, const char *shown, char *reply, int size) {
  conout(shown ? shown : cmd);
  if (tlssend(t, cmd) != 0) {
    copytext(reply, (size_t)size, "NO REPLY\r\n");
    return -1;
  }
  int r = tlsreply(t, reply, size);
  conout(reply);
  return r;
}

// SMTP transparency: a line that begins with '.' gets another in front.
struct Stuffer {
  bool linestart = true;
  std::string out;
  void add(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
      if (linestart && p[i] == '.') out += '.';
      out += p[i];
      linestart = p[i] == '\n';
    }
  }
};

int sendstuffed(tls *t, Stuffer &st, const char *p, size_t n) {
  st.out.clear();
  st.add(p, n);
  return tlswrite(t, st.out.data(), st.out.size());
}

void inline_files(tls *t, const Mail &m, Stuffer &st) {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const char *p = m.body.c_str();
  const char *end = p + m.body.size();
  std::vector<char> buf(32768);
  while (p < end && *p) {
    char line[1200];
    conoutf("inlining file %s\r\n", p);
    snprintf(line, sizeof line, "\r\nLOG %s from %s\r\n\r\n", p, host);
    tlswrite(t, line, strlen(line));
    st.linestart = true;
    int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      snprintf(line, sizeof line, "ERROR %d opening %s for emailing\r\n", errno, p);
      conout(line);
      sendstuffed(t, st, line, strlen(line));
    } else {
      long n;
      while ((n = filerd(&fd, buf.data(), buf.size())) > 0)
        if (sendstuffed(t, st, buf.data(), (size_t)n) != 0) {
          conout("ERROR sending file\r\n");
          close(fd);
          return;
        }
      close(fd);
    }
    if (m.mode == MAIL_FILE) return;
    p += strlen(p) + 1;
  }
}

// What became of one message.
enum Outcome {
  SENT,    // the relay took it
  LOST,    // the connection went on it
  LATER,   // the relay turned it away for now (4xx)
  REFUSED, // the relay refused it for good (5xx)
};

// A reply that turns the message away: RSET, and the outcome with the
// relay's words in the activity log.
Outcome turnedaway(tls *t, const Mail &m, const std::string &to, char *reply, int size) {
  Outcome o = reply[0] == '4' ? LATER : REFUSED;
  char buf[1600];
  snprintf(buf, sizeof buf - 2, "email '%s' to %s %s: %s", m.subject.c_str(), to.c_str(),
           o == LATER ? "deferred" : "refused", reply);
  actlog(buf);
  smtpcmd(t, "RSET\r\n", nullptr, reply, size);
  return o;
}

Outcome sendone(tls *t, const Mail &m, const char *user, const char *support) {
  char reply[1024], cmd[600];
  struct tm tm;
  clk::localnow(&tm);
  int bias = 0;
  char zname[16], zone[16];
  tz_at(clk::now(), &bias, zname, sizeof zname);
  zonetext(bias, zone, sizeof zone);
  conoutf("emailing '%s' to %s%s (tz %s)\r\n", m.subject.c_str(), m.rcpt.c_str(),
          m.name.empty() ? " (no name)" : "", zone + 1);

  const char *lost = nullptr;
  snprintf(cmd, sizeof cmd, "MAIL FROM:<%s>\r\n", user);
  if (smtpcmd(t, cmd, nullptr, reply, sizeof reply) <= 0)
    lost = "sendemail error, email from...\r\n";
  bool later = reply[0] == '4';
  std::vector<std::string> to;
  for (size_t p = 0; p < m.rcpt.size() && m.rcpt[p]; p += to.back().size() + 1) {
    to.push_back(m.rcpt.c_str() + p);
    if (!m.name.empty()) break;
  }
  // A recipient turned away for now (greylisting) keeps the whole message
  // for the next run: nobody gets it twice.
  for (size_t i = 0; !lost && !later && i < to.size(); i++) {
    snprintf(cmd, sizeof cmd, "RCPT TO:<%s>\r\n", to[i].c_str());
    if (smtpcmd(t, cmd, nullptr, reply, sizeof reply) <= 0)
      lost = "sendemail error, rcpt to...\r\n";
    later = reply[0] == '4';
  }
  if (!lost && !later && smtpcmd(t, "DATA\r\n", nullptr, reply, sizeof reply) <= 0)
    lost = "sendemail error, data beginning...\r\n";
  if (lost) {
    conout(lost);
    return LOST;
  }
  // No data may follow a refused DATA: it would be read as commands.
  if (reply[0] != '3') return turnedaway(t, m, to[0], reply, sizeof reply);

  char buf[1600];
  std::string head;
  if (!m.name.empty()) {
    snprintf(buf, sizeof buf, "To: %s <%s>\r\n", m.name.c_str(), to[0].c_str());
    head = buf;
  } else {
    for (size_t i = 0; i < to.size(); i++)
      head += (i ? ",<" : "To: <") + to[i] + ">";
    head += "\r\n";
  }
  char from[400];
  snprintf(from, sizeof from, "UI %s at %s <%s>", kVersionText, g_set.sn, user);
  snprintf(
      buf, sizeof buf,
      "From: %s\r\nReply-To: %s\r\nSubject: %s\r\nDate: %s, %02d %s %d %02d:%02d:%02d %s\r\n\r\n",
      from, support, m.subject.c_str(), kDays[tm.tm_wday % 7], tm.tm_mday,
      monthabbr[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  head += buf;
  if (tlswrite(t, head.data(), head.size()) != 0) conout("ERROR sending...\r\n");
  conout("header sent\r\n");

  Stuffer st;
  if (m.mode == MAIL_TEXT)
    sendstuffed(t, st, m.body.data(), m.body.size());
  else
    inline_files(t, m, st);

  conout("sending close\r\n");
  if (tlswrite(t, "\r\n.\r\n", 5) != 0 || tlsreply(t, reply, sizeof reply) <= 0) {
    conout("possible sendemail error, after data...\r\n");
    return LOST;
  }
  conout(reply);
  if (reply[0] != '2') return turnedaway(t, m, to[0], reply, sizeof reply);
  conout("email sent\r\n");
  return SENT;
}

// The relay connection, from the login to QUIT: a copy of its socket is
// kept where emailstop can end it.
struct Relay {
  tls *t;
  int watch;
  explicit Relay(tls *tl) : t(tl), watch(dup(tl->soc)) {
    std::lock_guard<std::mutex> lk(g_email.lock);
    if (watch >= 0) g_email.socs.push_back(watch);
  }
  ~Relay() {
    tlsquit(t);
    std::lock_guard<std::mutex> lk(g_email.lock);
    auto &v = g_email.socs;
    v.erase(std::remove(v.begin(), v.end(), watch), v.end());
    if (watch >= 0) close(watch);
  }
};

// The sending thread's run: 0, or -1 when it failed.
long sendqueue() {
  {
    std::lock_guard<std::mutex> lk(g_email.lock);
    if (g_email.queue.empty()) {
      g_email.running = false;
      return 0;
    }
  }
  // Whatever the relay needs must be set: the messages wait until it is.
  const std::string &host = confstr("smtp_host");
  const std::string &ip = confstr("smtp_ip");
  const char *ehlo = confneed("smtp_ehlo", "e-mail not sent");
  const char *user = ehlo ? confneed("smtp_user", "e-mail not sent") : nullptr;
  const char *pwd = user ? confneed("smtp_password", "e-mail not sent") : nullptr;
  const char *support = pwd ? confneed("support_email", "e-mail not sent") : nullptr;
  if (!support || (host.empty() && !confneed("smtp_host", "e-mail not sent"))) return endrun(-1);
  std::string plain = std::string(user) + '\0' + user + '\0' + pwd;
  std::vector<unsigned char> b64(4 * (plain.size() / 3 + 1) + 1);
  EVP_EncodeBlock(b64.data(), (const unsigned char *)plain.data(), (int)plain.size());
  std::fill(plain.begin(), plain.end(), 0);

  conoutf("tlslogin %s %s %s\r\n", host.c_str(), ip.c_str(), user);
  char reply[1024], cmd[600];
  tls *t = tlslogin(host.c_str(), ip.c_str(), ehlo, nullptr, reply, sizeof reply,
                    (int)confint("smtp_port"));
  if (!t) {
    conout("ERROR opening STARTTLS\r\n");
    toftplog("ERROR opening STARTTLS\r\n");
    return endrun(-1);
  }
  Relay relay(t);
  snprintf(cmd, sizeof cmd, "EHLO %s\r\n", ehlo);
  // A relay that is gone fails the run just as a refusal does: the
  // messages stay queued.
  bool ok = smtpcmd(t, cmd, nullptr, reply, sizeof reply) > 0 && reply[0] != '5';
  if (ok) {
    snprintf(cmd, sizeof cmd, "AUTH PLAIN %s\r\n", (const char *)b64.data());
    char shown[40];
    snprintf(shown, sizeof shown, "AUTH PLAIN %s\r\n", kPwdMask);
    ok = smtpcmd(t, cmd, shown, reply, sizeof reply) > 0 && reply[0] != '5';
    memset(cmd, 0, sizeof cmd);
  }
  std::fill(b64.begin(), b64.end(), 0);
  if (!ok) return endrun(-1);
  long result = 0;
  for (;;) {
    Mail m;
    {
      std::lock_guard<std::mutex> lk(g_email.lock);
      if (g_email.queue.empty() || g_email.stopping) {
        g_email.running = false;
        break;
      }
      m = g_email.queue.front();
    }
    Outcome o = sendone(t, m, user, support);
    if (o != SENT) result = -1;
    bool again = o == LOST || o == LATER; // the message waits for the next run
    std::lock_guard<std::mutex> lk(g_email.lock);
    for (auto it = g_email.queue.begin(); it != g_email.queue.end(); ++it) {
      if (it->id != m.id) continue;
      if (again && ++it->tries < MAIL_TRIES) break;
      if (again) {
        char buf[600];
        snprintf(buf, sizeof buf - 2, "email '%s' to %s dropped after %d tries", m.subject.c_str(),
                 m.rcpt.c_str(), MAIL_TRIES);
        actlog(buf);
      }
      g_email.queue.erase(it);
      break;
    }
    savequeue();
    if (again) { // the rest waits for the next run
      g_email.running = false;
      break;
    }
  }
  return result;
}

void *emailth(void *) {
  g_email.tid = (pid_t)syscall(SYS_gettid);
  trimconsole();
  evl_post(EV_EMAILDONE, sendqueue(), 0);
  std::lock_guard<std::mutex> lk(g_email.lock);
  g_email.alive--;
  g_email.gone.notify_all();
  return nullptr;
}

// Under the lock. False when no thread could be started. The thread is
// never joined: its end is counted (alive) and handled (unhandled).
bool startthread() {
  g_email.started = clk::now();
  pthread_t th;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int err = pthread_create(&th, &attr, emailth, nullptr);
  pthread_attr_destroy(&attr);
  if (err) {
    conoutf("ERROR %d creating sendmail thread\r\n", err);
    return false;
  }
  g_email.running = true;
  g_email.unhandled++;
  g_email.alive++;
  return true;
}
} // namespace

void zonetext(int bias, char *out, size_t size) {
  int m = bias < 0 ? -bias : bias;
  snprintf(out, size, "%c%04d", bias >= 0 ? '-' : '+', m / 60 * 100 + m % 60);
}

std::vector<uint8_t> encode_mailq(const std::deque<Mail> &q) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  uint8_t n[4];
  put_le32(n, (uint32_t)q.size());
  out.insert(out.end(), n, n + 4);
  for (const Mail &m : q) {
    putfield(out, m.rcpt, 2);
    putfield(out, m.name, 2);
    putfield(out, m.subject, 2);
    put_le32(n, (uint32_t)m.mode);
    out.insert(out.end(), n, n + 4);
    put_le32(n, (uint32_t)m.tries);
    out.insert(out.end(), n, n + 4);
    putfield(out, m.body, 4);
  }
  return out;
}

int decode_mailq(const uint8_t *in, size_t len, std::deque<Mail> &q) {
  q.clear();
  if (len < MAILQ_HEAD || memcmp(in, kMagic, sizeof kMagic) != 0) return -1;
  uint32_t count = get_le32(in + 8);
  size_t pos = MAILQ_HEAD;
  for (uint32_t i = 0; i < count; i++) {
    Mail m;
    if (!getfield(in, len, pos, m.rcpt, 2, MAILRCPT_SIZE) ||
        !getfield(in, len, pos, m.name, 2, MAILSUBJ_MAX) ||
        !getfield(in, len, pos, m.subject, 2, MAILSUBJ_MAX) || pos + 8 > len)
      return -1;
    m.mode = (int)get_le32(in + pos);
    m.tries = (int)get_le32(in + pos + 4);
    pos += 8;
    if (m.mode < MAIL_TEXT || m.mode > MAIL_FILES ||
        !getfield(in, len, pos, m.body, 4, MAILBODY_MAX))
      return -1;
    q.push_back(std::move(m));
  }
  return pos == len ? 0 : -1;
}

int sendemail(const char *rcpts, const char *name, const char *subject, int mode,
              const char *body) {
  if (g_set.flags & FL_NOEMAIL) {
    conout("EMAIL NOT SENT: No-email flag set\r\n");
    return -1;
  }
  Mail m;
  m.mode = mode;
  m.name = oneline(name, MAILSUBJ_MAX);
  m.subject = oneline(subject, MAILSUBJ_MAX);
  size_t rlen = m.name.empty() ? listlen(rcpts, MAILRCPT_SIZE) : strnlen(rcpts, MAILRCPT_SIZE) + 1;
  char buf[400];
  if (rlen > MAILRCPT_SIZE) { // never cut a list in the middle of an address
    snprintf(buf, sizeof buf - 2, "EMAIL NOT SENT: '%s': the recipients are longer than %d bytes",
             m.subject.c_str(), MAILRCPT_SIZE);
    actlog(buf);
    conout(buf);
    return -1;
  }
  m.rcpt.assign(rcpts, rlen);
  if (mode == MAIL_FILES) {
    for (const char *p = body; *p; p += strlen(p) + 1) {
      conout(p);
      conout(" -- multi file email\r\n");
    }
    m.body.assign(body, listlen(body, MAILBODY_MAX));
  } else {
    m.body = body;
  }
  std::lock_guard<std::mutex> lk(g_email.lock);
  if (g_email.queue.size() >= MAILQUEUE_MAX) {
    const Mail &old = g_email.queue.front();
    snprintf(buf, sizeof buf - 2, "email queue full: dropped '%s' to %s", old.subject.c_str(),
             old.rcpt.c_str());
    actlog(buf);
    conout(buf);
    g_email.queue.pop_front();
  }
  m.id = g_email.nextid++;
  g_email.queue.push_back(m);
  if (!g_email.running && !startthread()) {
    g_email.queue.pop_back();
    return -1;
  }
  savequeue();
  return 0;
}

void emaildone(long result) {
  {
    std::lock_guard<std::mutex> lk(g_email.lock);
    if (g_email.unhandled > 0) g_email.unhandled--;
  }
  conoutf("email thread returned %d\r\n", (int)result);
  g_email.failed = result < 0;
  if (result < 0) {
    char buf[32] = "email failed";
    actlog(buf);
    conout(buf);
  }
  if (g_email.indicator) g_email.indicator(result < 0);
}

void emailresume() {
  std::string path = datapath("emailq.bin");
  std::vector<uint8_t> data;
  long n = readwhole(path.c_str(), data, MAILQUEUE_MAX * (size_t)(MAILBODY_MAX + 1024));
  std::lock_guard<std::mutex> lk(g_email.lock);
  if (n < 0 || decode_mailq(data.data(), data.size(), g_email.queue) != 0) {
    if (n != -ENOENT)
      conoutf("%s cannot be read: no e-mails left from the last run\r\n", path.c_str());
    g_email.queue.clear();
    return;
  }
  for (Mail &m : g_email.queue)
    m.id = g_email.nextid++;
  conoutf("%zu e-mails left from the last run\r\n", g_email.queue.size());
  if (!g_email.queue.empty() && !g_email.running) startthread();
}

void emailstop() {
  std::unique_lock<std::mutex> lk(g_email.lock);
  g_email.stopping = true;
  for (int soc : g_email.socs)
    shutdown(soc, SHUT_RDWR);
  // A relay that has not answered the connection yet cannot be woken: the
  // program ends without it after a while (the queue is on disk).
  if (!g_email.gone.wait_for(lk, std::chrono::seconds(5), [] { return g_email.alive == 0; }))
    conout("the e-mail thread did not end: left behind\r\n");
}

void emailthinfo() {
  pid_t tid;
  int64_t started;
  {
    std::lock_guard<std::mutex> lk(g_email.lock);
    if (!g_email.running) return;
    tid = g_email.tid;
    started = g_email.started;
  }
  // utime and stime, fields 14 and 15 of the thread's stat line.
  unsigned long ut = 0, st = 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
  std::vector<uint8_t> data;
  if (tid && readwhole(path, data, 4096) > 0) {
    std::string s(data.begin(), data.end());
    size_t p = s.rfind(')');
    if (p != std::string::npos)
      sscanf(s.c_str() + p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
  }
  long hz = sysconf(_SC_CLK_TCK);
  time_t t = (time_t)started;
  struct tm tm;
  localtime_r(&t, &tm);
  conoutf("emailth started %d/%d %d:%02d:%02d  %u us kernel  %u us user\r\n", tm.tm_mon + 1,
          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)(st * 1000000 / hz),
          (unsigned)(ut * 1000000 / hz));
}
