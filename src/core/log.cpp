// Console and activity log. The console and the activity list are plain data
// guarded by their own locks (the interface reads snapshots); the log file
// append and the system errors list share one lock, so that lines from several
// threads never interleave in the file.
#include "core/log.h"

#include "core/bytes.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/journal.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

void (*conhook)(const char *text);
void (*acthook)(const std::string &line);

const char *const monthabbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {
const size_t kConsoleTrim = 28000;
// Past this the console keeps only its newest kConsoleTrim characters,
// whether or not a worker has trimmed it: nothing the receiver sends can
// make it grow without bound.
const size_t kConsoleMax = 256 * 1024;
// Lines of nothing but control bytes (blank ones too) pass this many in a
// row; the rest of such a run is counted, not kept.
const int kBlankRun = 2;

std::mutex g_conlock;
std::string g_console;
std::atomic<bool> g_echo{false};
bool g_linestart = true; // the console's text ends with a line end
int g_blanks = 0;        // lines of control bytes in a row
long g_dropped = 0;      // of those, not kept (said before the next line with text)
std::mutex g_actlock;
std::deque<std::string> g_activity;

std::mutex g_filelock; // the log file and the system errors list
int g_logfd = -1;
char g_logpath[1025] = "";
std::deque<SysErr> g_syserrs;

int openlog(const char *path, bool truncate) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  if (fd < 0) conoutf("ERROR %d opening log file %s\r\n", errno, path);
  return fd;
}

// A stale file is replaced by a new one, so that its creation time is now.
int recreatelog(int fd, const char *path) {
  close(fd);
  int rc = renew_file(path, false);
  if (rc < 0) conoutf("ERR %d renewing %s\r\n", -rc, path);
  return openlog(path, true);
}

void showtime(const char *what, int64_t t, int64_t days) {
  time_t tt = (time_t)t;
  struct tm tm;
  gmtime_r(&tt, &tm);
  conoutf("%s %d/%d/%d %d:%02d %d days\r\n", what, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
          tm.tm_hour, tm.tm_min, (int)days);
}
} // namespace

void monthlogpath(char *out, size_t size, int month) {
  snprintf(out, size, "%s/logs/activity%02d%s.txt", pgmdata, month, monthabbr[month - 1]);
}

namespace {
bool controlbytes(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)p[i] >= 0x20 && p[i] != 0x7f) return false;
  return true;
}

// The text as the console takes it: a long run of lines of control bytes
// becomes one line saying how many were dropped (g_conlock held).
std::string conkeep(const char *text) {
  std::string out;
  for (const char *p = text; *p;) {
    const char *nl = strchr(p, '\n');
    size_t n = nl ? (size_t)(nl - p) + 1 : strlen(p);
    bool blank = g_linestart && nl && controlbytes(p, n);
    if (blank && ++g_blanks > kBlankRun) {
      g_dropped++;
    } else {
      if (!blank) {
        if (g_dropped) {
          char buf[80];
          snprintf(buf, sizeof buf, "(%ld lines of control bytes dropped)\r\n", g_dropped);
          out += buf;
        }
        g_blanks = 0;
        g_dropped = 0;
      }
      out.append(p, n);
      g_linestart = nl != nullptr;
    }
    p += n;
  }
  return out;
}

// The console's newest part only, in a buffer of its size, so the memory
// goes back (g_conlock held).
void conshrink() {
  size_t from = g_console.size() - kConsoleTrim;
  size_t nl = g_console.find('\n', from);
  std::string(g_console, nl == std::string::npos ? from : nl + 1).swap(g_console);
  if (conhook) {
    conhook(nullptr);
    conhook(g_console.c_str());
  }
}
} // namespace

void conout(const char *text) {
  std::lock_guard<std::mutex> lk(g_conlock);
  std::string kept = conkeep(text);
  if (kept.empty()) return;
  g_console += kept;
  if (g_echo) fputs(kept.c_str(), stderr);
  if (conhook) conhook(kept.c_str());
  if (g_console.size() > kConsoleMax) conshrink();
}

void conoutf(const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  conout(buf);
}

namespace {
thread_local std::string t_lasterr;
}

std::string lasterror_take() {
  std::string s;
  s.swap(t_lasterr);
  return s;
}

void actlog(char *buf) {
  if (strncmp(buf, "ERR", 3) == 0) t_lasterr = buf;
  struct tm tm;
  clk::localnow(&tm);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%02d/%02d %02d:%02d:%02d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  std::string line = std::string(stamp) + buf;
  {
    std::lock_guard<std::mutex> lk(g_actlock);
    g_activity.push_front(line);
    if (acthook) acthook(line);
  }
  {
    std::lock_guard<std::mutex> lk(g_filelock);
    if (g_logfd >= 0) {
      std::string out = line + "\r\n";
      if (writefull(g_logfd, out.data(), out.size()) < 0)
        conoutf("ERR %d writing to logfile\r\n", errno);
    }
    // Under systemd the journal gets the line too; error lines as errors.
    journal_line(strncmp(buf, "ERR", 3) == 0 ? JOURNAL_ERR : JOURNAL_INFO, buf);
    if (strncmp(buf, "ERR ", 4) == 0) {
      long num = strtol(buf + 4, nullptr, 10);
      if (num > 0 && num <= 0x7fffffff) {
        SysErr e;
        e.num = (int)num;
        copytext(e.when, sizeof e.when, line.c_str());
        e.line = std::string(buf) + "\r\n"; // as handed back: the system text goes below it
        g_syserrs.push_front(e);
      }
    }
  }
  strcat(buf, "\r\n");
}

std::string console_text() {
  std::lock_guard<std::mutex> lk(g_conlock);
  return g_console;
}

void console_clear() {
  std::lock_guard<std::mutex> lk(g_conlock);
  std::string().swap(g_console);
  g_linestart = true;
  g_blanks = 0;
  g_dropped = 0;
  if (conhook) conhook(nullptr);
}

void console_snapshot(const std::function<void(const std::string &)> &fn) {
  std::lock_guard<std::mutex> lk(g_conlock);
  fn(g_console);
}

void activity_snapshot(const std::function<void(const std::deque<std::string> &)> &fn) {
  std::lock_guard<std::mutex> lk(g_actlock);
  fn(g_activity);
}

static void vlogline(bool console, const char *fmt, va_list ap) {
  char buf[2200];
  vsnprintf(buf, sizeof buf - 2, fmt, ap);
  actlog(buf);
  if (console) conout(buf);
}

void actlogf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlogline(false, fmt, ap);
  va_end(ap);
}

void logline(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlogline(true, fmt, ap);
  va_end(ap);
}

void trimconsole() {
  std::lock_guard<std::mutex> lk(g_conlock);
  if (g_console.size() <= kConsoleTrim) return;
  std::string().swap(g_console); // the memory goes back
  if (conhook) conhook(nullptr);
}

std::string console_copy() {
  conoutf("debug window txtlen=%d\r\n", (int)console_text().size());
  return console_text();
}

std::vector<std::string> activity_lines() {
  std::lock_guard<std::mutex> lk(g_actlock);
  return {g_activity.begin(), g_activity.end()};
}

void activity_clear() {
  std::lock_guard<std::mutex> lk(g_actlock);
  g_activity.clear();
}

void activity_trim(size_t keep) {
  std::lock_guard<std::mutex> lk(g_actlock);
  if (g_activity.size() > keep) g_activity.resize(keep);
}

void console_echo_stderr(bool on) {
  g_echo = on;
}

void startlog() {
  conout("startlog()\r\n");
  char folder[1024];
  snprintf(folder, sizeof folder, "%s/logs", pgmdata);
  if (!dir_exists(folder)) {
    int rc = make_dir(folder);
    if (rc < 0 && rc != -EEXIST) {
      conoutf("ERR %d creating %s\r\n", -rc, folder);
      return;
    }
    if (rc == 0 && g_set.oldlog[0]) splitlog(g_set.oldlog, folder);
  }
  struct tm now;
  clk::localnow(&now);
  char path[1025];
  monthlogpath(path, sizeof path, now.tm_mon + 1);
  std::lock_guard<std::mutex> lk(g_filelock);
  if (g_logfd >= 0) {
    conout("\r\nLOGFILE ALREADY OPEN\r\n");
    return;
  }
  int fd = openlog(path, false);
  if (fd < 0) return;
  int64_t created = 0, written = 0;
  filetimes(path, &created, &written);
  int64_t t = clk::now();
  int64_t a = (t - created) / 86400, b = (t - written) / 86400;
  showtime("create", created, a);
  showtime("modify", written, b);
  time_t wt = (time_t)written;
  struct tm wtm;
  gmtime_r(&wt, &wtm);
  // Over 90 days old and last written before this month began: it holds the
  // same month of an earlier year.
  if (a > 90 && wtm.tm_mday < b) {
    conout("startlog() over-writing log\r\n");
    fd = recreatelog(fd, path);
  } else {
    conout("startlog() in append mode\r\n");
  }
  g_logfd = fd;
  copytext(g_logpath, sizeof g_logpath, fd >= 0 ? path : "");
}

void swaplogs() {
  struct tm utc;
  clk::utcnow(&utc);
  char path[1025];
  monthlogpath(path, sizeof path, utc.tm_mon + 1);
  char msg[128];
  {
    std::lock_guard<std::mutex> lk(g_filelock);
    if (g_logfd >= 0 && strcmp(path, g_logpath) == 0) {
      copytext(msg, sizeof msg, "swaplogs() using current log");
    } else {
      if (g_logfd >= 0) close(g_logfd);
      g_logfd = -1;
      g_logpath[0] = 0;
      int fd = openlog(path, false);
      if (fd < 0) return;
      int64_t created = 0;
      filetimes(path, &created, nullptr);
      if (clk::now() - created >= 90LL * 86400) {
        fd = recreatelog(fd, path);
        copytext(msg, sizeof msg, "swaplogs() file is old, over-writing");
      } else {
        copytext(msg, sizeof msg, "swaplogs() file is recent, appending");
      }
      if (fd < 0) return;
      g_logfd = fd;
      copytext(g_logpath, sizeof g_logpath, path);
    }
  }
  actlog(msg);
  conout(msg);
}

void closelog() {
  std::lock_guard<std::mutex> lk(g_filelock);
  if (g_logfd >= 0) close(g_logfd);
  g_logfd = -1;
  g_logpath[0] = 0;
}

std::string logpath() {
  std::lock_guard<std::mutex> lk(g_filelock);
  return g_logpath;
}

std::string activity_label() {
  std::string p = logpath();
  size_t slash = p.rfind('/');
  return "Activity log --> " + (slash == std::string::npos ? p : p.substr(slash + 1));
}

int splitlog(const char *oldfile, const char *folder) {
  conoutf("\r\nsplitting log %s into %s\r\n\r\n", oldfile, folder);
  FILE *in = fopen(oldfile, "rb");
  if (!in) {
    conoutf("ERR %d opening %s\r\n", errno, oldfile);
    return -1;
  }
  struct tm now;
  clk::localnow(&now);
  FILE *out = nullptr;
  char outpath[1200] = "";
  int curmonth = 0;
  int64_t monthstart = 0; // last-write time given to the finished file
  auto finish = [&]() {
    if (!out) return;
    bool bad = ferror(out) != 0;
    bad = fclose(out) != 0 || bad;
    if (bad) conoutf("ERR %d writing %s\r\n", errno ? errno : EIO, outpath);
    out = nullptr;
    int rc = set_write_time(outpath, monthstart);
    if (rc < 0) conoutf("ERR %d setting filetime\r\n", -rc);
  };
  auto put = [&](const char *p, size_t n) {
    if (out && n) fwrite(p, 1, n, out);
  };
  auto startmonth = [&](int m) {
    snprintf(outpath, sizeof outpath, "%s/activity%02d%s.txt", folder, m, monthabbr[m - 1]);
    out = fopen(outpath, "wb");
    if (!out) {
      conoutf("ERR %d creating %s\r\n", errno, outpath);
      return;
    }
    conoutf("%s -- new monthly activity log\r\n", outpath);
    struct tm first = now;
    first.tm_mday = 1;
    first.tm_mon = m - 1;
    if (m > now.tm_mon + 1) first.tm_year--;
    first.tm_isdst = -1;
    monthstart = (int64_t)mktime(&first);
    conoutf("filetime %d/%d/%d\r\n", m, 1, first.tm_year + 1900);
    fprintf(out, "%02d", m);
  };
  // pos: position within the current line; the first two characters are
  // held back until the third shows whether they start a new month.
  int pos = 0;
  char held[2] = {0, 0};
  char block[8192];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    for (size_t i = 0; i < got; i++) {
      char c = block[i];
      if (pos < 2 && c != '\n') {
        held[pos++] = c;
        continue;
      }
      if (pos == 2 && c == '/' && isdigit((unsigned char)held[0]) &&
          isdigit((unsigned char)held[1])) {
        int m = (held[0] - '0') * 10 + (held[1] - '0');
        // Only a real month number starts a file: anything else would index
        // past the month names.
        if (m >= 1 && m <= 12 && m != curmonth) {
          finish();
          curmonth = m;
          startmonth(m);
          put(&c, 1);
          pos = 3;
          continue;
        }
      }
      if (pos < 3) put(held, (size_t)pos);
      put(&c, 1);
      pos = c == '\n' ? 0 : 3;
    }
  }
  if (pos < 3) put(held, (size_t)pos);
  fclose(in);
  finish();
  return 0;
}

size_t syserrs_count() {
  std::lock_guard<std::mutex> lk(g_filelock);
  return g_syserrs.size();
}

std::string syserrs_text() {
  std::lock_guard<std::mutex> lk(g_filelock);
  std::string out;
  for (SysErr &e : g_syserrs) {
    if (e.msg.empty()) e.msg = strerror(e.num);
    out += std::string(e.when) + "\r\n" + e.line + e.msg + "\r\n";
  }
  return out;
}

std::string lookup_error(int num) {
  char buf[512];
  snprintf(buf, sizeof buf, "ERR %d\r\n%s\r\n", num, strerror(num));
  return buf;
}

void syserrs_clear() {
  std::lock_guard<std::mutex> lk(g_filelock);
  g_syserrs.clear();
}
