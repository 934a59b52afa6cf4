// Remote requests. A map of this file:
//   runrequests     one run: connect, the lines, the closing DELETE / CLR
//   runline         one line: ownership, noemail, the command's action
//   sendreport      a report built (on the main thread), then uploaded or
//                   mailed (on the request thread, no lock held)
//   the builders    dbreport, altreport, chainsreport, queuereport
//   the thread      queuerequest, requeststop
#include "app/requests.h"
#include "app/supportjobs.h"

#include "app/exportfile.h"
#include "app/mainwin.h"
#include "audio/mp2check.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "core/text.h"
#include "ftp/sites.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "receiver/rcvrconn.h"
#include "schedule/chains.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"
#include "xds/xds.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Never destroyed: the detached request thread may still be ending its last
// step when the program exits.
RequestState &g_req = *new RequestState;

const char *const uploadkinds[8] = {"activity",   "debug",  "export",    "ftpexport",
                                    "namechglog", "altrpt", "chainsrpt", "ckqueue"};
const char *const emailkinds[10] = {"activity", "debug",      "export", "db",        "ftpexport",
                                    "ftplog",   "namechglog", "altrpt", "chainsrpt", "ckqueue"};

namespace {

void add(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &out, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out.append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

// Runs fn on the main thread (at once when called there). False when the
// main loop has ended and fn did not run.
bool onmain(const std::function<void()> &fn) {
  return evl_call([&] {
           fn();
           return 0;
         }) == 0;
}

std::string hostname() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w = splitfields(line, ' ');
  std::vector<std::string> out;
  for (std::string &s : w)
    if (!s.empty()) out.push_back(s);
  return out;
}

struct Run {
  int soc = -1;
  bool menu = false; // a command from the menus: no ownership question
  int owner = -1;    // -1 not asked yet, 0 another copy runs this file, 1 this copy
};

// Ownership of the request file, asked once per run and only when a
// command needs it.
bool owned(Run &r) {
  if (r.menu) return true;
  if (r.owner < 0) r.owner = askunique(r.soc);
  if (!r.owner) conout("another UI is doing this\r\n");
  return r.owner != 0;
}

// What a report sends: its text, or a file of the data folder, or (mailed)
// several files.
struct Report {
  const char *name = "";    // on the receiver
  const char *subject = ""; // "%s <kind> %s" with the serial number and host name
  std::string text;
  std::string path;
  std::vector<std::string> paths;
  bool ok = true;
};

bool fileexists(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  conoutf("ERROR %d opening %s\r\n", errno, path.c_str());
  return false;
}

// The activity report: the month's log file, earlier months too when
// mailed with a number, or the activity list when no file is open.
void activityreport(Report &rp, bool email, const std::vector<std::string> &w) {
  rp.name = "ACTIVITY.TXT";
  std::string open = logpath();
  if (open.empty()) {
    // The list, oldest line first. It goes as text rather than through a
    // temporary file: a mailed file would be deleted before the sending
    // thread reads it.
    rp.subject = "%s activity %s";
    std::vector<std::string> lines = activity_lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      rp.text += *it + "\r\n";
    return;
  }
  rp.subject = "%s activity on %s";
  if (!email || w.size() < 3) {
    rp.path = open;
    return;
  }
  struct tm tm;
  clk::localnow(&tm);
  int prev = atoi(w[2].c_str());
  conoutf("prev=%d\r\n", prev);
  size_t len = 0;
  for (int m : activitymonths(prev, tm.tm_mon + 1)) {
    conoutf("x=%d (month)\r\n", m);
    char path[1100];
    monthlogpath(path, sizeof path, m);
    rp.paths.push_back(path);
    len += strlen(path) + 1;
  }
  conoutf("msg/list length %d\r\n", (int)len);
}

void ftplogreport(Report &rp, const std::vector<std::string> &w) {
  rp.name = "FTPLOG.TXT";
  rp.subject = "%s ftplog %s";
  struct tm tm;
  clk::localnow(&tm);
  int n = w.size() > 2 ? atoi(w[2].c_str()) : 0;
  conoutf("prev=%d\r\n", n);
  for (int m : ftplogmonths(w.size() > 2, n, tm.tm_mon + 1, tm.tm_mday)) {
    conoutf("email ftplog for month=%d\r\n", m);
    char path[1100];
    snprintf(path, sizeof path, "%s/logs/ftplog%02d%s.txt", pgmdata, m, monthabbr[m - 1]);
    rp.paths.push_back(path);
  }
}

// Builds the report of kind (main thread). False for a kind that is not a
// report (the line is then ignored).
bool buildreport(const std::string &kind, bool email, const std::vector<std::string> &w,
                 Report &rp) {
  if (kind == "activity") {
    activityreport(rp, email, w);
  } else if (kind == "debug") {
    rp.name = "DEBUG.TXT", rp.subject = "%s debug %s";
    rp.text = console_text();
  } else if (kind == "export") {
    rp.name = "EXPORT.TXT", rp.subject = "%s export %s";
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    rp.text = writeexport();
  } else if (kind == "ftpexport") {
    rp.name = "FTPEXPORT.TXT", rp.subject = "%s ftpexport %s";
    rp.text = exporttext();
  } else if (kind == "namechglog") {
    rp.name = "NAMECHGLOG.TXT", rp.subject = "%s namechglog on %s";
    rp.path = datapath("namechglog.txt");
    rp.ok = fileexists(rp.path);
  } else if (kind == "db") {
    rp.name = "FILESDB.TXT", rp.subject = "%s filesdb %s";
    rp.text = dbreport();
  } else if (kind == "altrpt") {
    rp.name = "ALTRPT.TXT", rp.subject = "%s altrpt %s";
    rp.text = altreport();
  } else if (kind == "chainsrpt") {
    rp.name = "CHAINSRPT.TXT", rp.subject = "%s chainsrpt %s";
    rp.text = chainsreport();
  } else if (kind == "ckqueue") {
    rp.name = "CKQUEUE.TXT", rp.subject = "%s ckqueue %s";
    rp.text = queuereport();
  } else if (kind == "ftplog" && email) {
    ftplogreport(rp, w);
  } else {
    return false;
  }
  return true;
}

int mailreport(const Report &rp) {
  const char *to = confneed("support_email", "report not mailed");
  if (!to) return -1;
  char subject[MAILSUBJ_MAX + 1];
  snprintf(subject, sizeof subject, rp.subject, g_set.sn, hostname().c_str());
  if (!rp.paths.empty()) {
    std::string list;
    for (const std::string &p : rp.paths)
      list.append(p).push_back('\0'); // c_str() adds the closing empty entry
    return sendemail(to, "Telvox support", subject, MAIL_FILES, list.c_str());
  }
  if (!rp.path.empty()) return sendemail(to, "Telvox support", subject, MAIL_FILE, rp.path.c_str());
  return sendemail(to, "Telvox support", subject, MAIL_TEXT, rp.text.c_str());
}

int uploadreport(Run &r, const Report &rp) {
  int rc = !rp.path.empty() ? rcvrupload(&r.soc, rp.path.c_str(), rp.name)
                            : rcvrputmem(rp.text.data(), rp.name, (int64_t)rp.text.size(), r.soc);
  if (rc != 0) conoutf("ERR uploading %s\r\n", rp.name);
  return rc;
}

int sendreport(Run &r, bool email, const std::vector<std::string> &w) {
  Report rp;
  bool known = false;
  if (!onmain([&] { known = buildreport(w[1], email, w, rp); })) return -1;
  if (!known || !rp.ok) return -1;
  return email ? mailreport(rp) : uploadreport(r, rp);
}

// "set" NAME VALUE: the few settings the support staff may change.
void setcmd(const std::vector<std::string> &w) {
  const std::string &what = w[1];
  const char *arg = w.size() > 2 ? w[2].c_str() : "";
  if (what == "updatetimeout") {
    conout("UPDATETIMEOUT\r\n");
    char *end = nullptr;
    long min = strtol(arg, &end, 10);
    if (!*arg || *end || min < 1 || min > 100000) {
      conoutf("%s BAD ARG FOR set: '%s'\r\n", "UPDATETIMEOUT", arg);
      return;
    }
    onmain([min] { g_debugopts.updtimeout_min = (int)min; });
    conoutf("UPDATE TIMEOUT SET TO %d min (%d hrs)\r\n", (int)min, (int)min / 60);
  } else if (what == "testingflag") {
    onmain([arg] { setclrflag("TESTING", arg, FL_TESTING); });
  } else if (what == "inhibitftp") {
    // The banner follows the bit on the pages' next state.
    onmain([arg] { setclrflag("INHIBITFTP", arg, FL_NOFTP); });
  }
}

void ftpcmd(const std::string &name) {
  int rc = -1;
  onmain([&] { rc = ftpqueue(name.c_str()); });
  if (rc < 0) dlg_message("FTP FULL", "FTP QUEUE FULL");
}

// The XDS receiver's status (its clock set when it is behind), mailed to
// the XDS support address. xdsreport gives the flag messages itself.
void xdsrequest() {
  std::string text;
  if (xdsreport(text) < 0) return;
  const char *to = confneed("xds_support_email", "xds report not mailed");
  if (!to) return;
  char subject[MAILSUBJ_MAX + 1];
  snprintf(subject, sizeof subject, "%s xds %s", g_set.sn, hostname().c_str());
  sendemail(to, "XDS Emails", subject, MAIL_TEXT, text.c_str());
}

void runline(Run &r, const std::string &line) {
  conout((line + " -- request\r\n").c_str());
  if (line == "checkcustom" || startswith(line, "rptcustom")) {
    if (owned(r))
      onmain([&] {
        if (!customstart(line)) conout("checkcustom is already running\r\n");
      });
    return;
  }
  if (line == "xds") {
    xdsrequest();
    return;
  }
  std::vector<std::string> w = words(line);
  if (w.size() < 2) return;
  if (w[0] == "email" && (g_set.flags & FL_NOEMAIL)) {
    conoutf("noemail(%d) is true - changing email request to upload\r\n", 1);
    w[0] = "upload";
  }
  if (w[0] == "upload" || w[0] == "email") {
    sendreport(r, w[0] == "email", w);
  } else if (w[0] == "mp2check") {
    if (owned(r)) mp2queue(w[1].c_str(), w.size() > 2);
  } else if (w[0] == "ftp") {
    if (owned(r)) ftpcmd(w[1]);
  } else if (w[0] == "set") {
    setcmd(w);
  }
}

// The lines of the request text: LF ends a line, CR is dropped.
std::vector<std::string> requestlines(const char *text, size_t len) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < len; i++) {
    if (text[i] == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (text[i] != '\r') {
      cur.push_back(text[i]);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

bool stopping() {
  std::lock_guard<std::mutex> lk(g_req.lock);
  return g_req.stopping;
}

void requestthread() {
  for (;;) {
    std::string text;
    {
      std::lock_guard<std::mutex> lk(g_req.lock);
      if (g_req.pending.empty() || g_req.stopping) {
        g_req.running = false;
        return;
      }
      text = g_req.pending.front();
    }
    runrequests(text);
    std::lock_guard<std::mutex> lk(g_req.lock);
    g_req.pending.pop_front();
  }
}

} // namespace

int runrequests(const std::string &text) {
  Run r;
  r.menu = !text.empty();
  r.soc = rcvrconnect(20);
  if (r.soc < 0) {
    conoutf("ERR %d connecting to receiver for requests\r\n", errno);
    return -1;
  }
  std::vector<std::string> lines;
  bool refused = false;
  if (r.menu) {
    lines.push_back(text);
  } else {
    // One byte more than a request file may hold tells an oversized one:
    // cut at the limit, its last line would run half a command.
    char buf[REQUEST_MAX + 2];
    conout("reading REQUEST.TXT\r\n");
    int n = rcvrfetch("REQUEST.TXT", buf, (int)sizeof buf, r.soc);
    if (n > REQUEST_MAX) {
      logline("REQUEST.TXT over %d bytes, not run", REQUEST_MAX);
      refused = true;
    } else if (n > 0) {
      lines = requestlines(buf, (size_t)n);
    }
  }
  // A shutdown cut the run short: nothing more is done, nothing deleted.
  if (stopping()) {
    rcvrclose(r.soc);
    return -1;
  }
  if (!r.menu) conoutf("%d lines in requests\r\n", (int)lines.size());
  for (const std::string &l : lines)
    if (!stopping()) runline(r, l);
  // A command from the menus leaves a request file that has not run yet
  // for its own run.
  if (!r.menu) {
    clk::sleep_ms(1000);
    char reply[513];
    if (quickcmd("DELETE REQUEST.TXT\r\n\r\n", reply, sizeof reply, r.soc) == 0)
      conoutf("%s\r\n", reply);
    if (r.owner == 1 && g_caps.custdir &&
        quickcmd("REQUEST UNIQUE CLR\r\n\r\n", reply, sizeof reply, r.soc) == 0)
      conoutf("%s\r\n", reply);
  }
  rcvrclose(r.soc);
  return refused ? -1 : 0;
}

void queuerequest(const std::string &text) {
  std::lock_guard<std::mutex> lk(g_req.lock);
  if (g_req.stopping) return;
  // A REQUEST.TXT run not yet begun covers another listing of the file.
  if (text.empty() && g_req.pending.size() > (g_req.running ? 1u : 0u)) {
    for (size_t i = 1; i < g_req.pending.size(); i++)
      if (g_req.pending[i].empty()) return;
  }
  g_req.pending.push_back(text);
  if (g_req.running) return;
  g_req.running = true;
  // Detached: its end is "running" cleared, its last step under the lock.
  std::thread(requestthread).detach();
}

void requestclosing() {
  std::lock_guard<std::mutex> lk(g_req.lock);
  g_req.stopping = true;
}

void requeststop() {
  requestclosing();
  rcvrcancelall();
  // The thread may be waiting for the main thread: serve it until it ends.
  evl_run_until([] {
    std::lock_guard<std::mutex> lk(g_req.lock);
    return !g_req.running;
  });
  rcvrcancel = false;
}

int ftpqueue(const char *name) {
  size_t len = strlen(name);
  if (!len || len >= FTPQ_NAME) return -1;
  int in = g_req.ftpin, out = g_req.ftpout;
  if ((in + 1) % FTPQ_SLOTS == out) return -1;
  logline("ftpq %s Queued", name);
  memcpy(g_req.ftpq[in], name, len + 1);
  g_req.ftpin = (in + 1) % FTPQ_SLOTS;
  conoutf("in=%d out=%d ftpth=%p\r\n", (int)g_req.ftpin, out, supporthandle());
  supportstart();
  return 0;
}

std::vector<std::string> ftpqueued() {
  std::vector<std::string> v;
  for (int i = g_req.ftpout; i != g_req.ftpin; i = (i + 1) % FTPQ_SLOTS)
    v.push_back(g_req.ftpq[i]);
  return v;
}

std::vector<int> ftplogmonths(bool given, int n, int month, int mday) {
  if (!given) n = mday <= 9 ? -1 : 0;
  if (n > 12) n = 12;
  if (n < -11) n = -11;
  if (n > 0) return {n};
  std::vector<int> v;
  for (int back = -n; back >= 0; back--)
    v.push_back((month - 1 - back + 12) % 12 + 1);
  return v;
}

std::vector<int> activitymonths(int n, int month) {
  if (n < 0) n = 0;
  if (n > 11) n = 11;
  return ftplogmonths(true, -n, month, 1);
}

std::string dbreport() {
  std::string t = "Filename,Status,Src,Combine,Localname,Shortname,Size,Date,Runtime,Iscustom,"
                  "Olyid,Olystart\r\n";
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (int i = 0; i < nfiles; i++) {
    const FileRec &r = filesdb[i];
    uint32_t st = getstat(&r);
    if (st == ST_EMPTY) continue;
    // Src: the source kind; Combine: the listing's date text; Shortname:
    // the parts to combine; Date: the receiver time.
    add(t, "%s,%s,%d,%s,%s,%d,%s,%u,%d,%d,%hd,%d\r\n", r.name, statname(st), r.kind, r.datetext,
        r.lclname, r.combparts, std::to_string(r.size).c_str(), (unsigned)r.rmttime, r.runtime,
        r.custom, r.olyid, r.olystart);
  }
  conoutf("Filesdb dump: %d bytes\r\n", (int)t.size());
  return t;
}

std::string altreport() {
  std::string t;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  char when[40] = "none";
  if (play9time) {
    time_t tt = play9time;
    struct tm tm;
    gmtime_r(&tt, &tm); // receiver times are wall-clock seconds
    strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", &tm);
  }
  add(t, "pl9date %s\r\npl9entries %d\r\n", when, (int)liners.size());
  // The liner's overlay is named by its index in the overlay list (-1: none).
  for (size_t i = 0; i < liners.size(); i++)
    add(t, "pl9 %4d %4d %4d %s\r\n", liners[i].id, liners[i].base, liners[i].oly, liners[i].name);
  for (const OlyInfo &o : olyinfo)
    add(t, "oly %4d %4d %18s %lu  %-8s %-23s %s\r\n", o.olyid, o.baseid, o.cutid,
        (unsigned long)o.timestamp, o.olyname, o.fname, o.present ? "present" : "");
  for (const MultiUse &m : multiuses)
    add(t, "mmultiuse %s %s\r\n", m.name, m.alias);
  for (const AltUse &a : altuses)
    add(t, "altuse %4d %s %-7s %s\r\n", a.olyid, a.stem, a.olyname, a.lclname);
  conoutf("altrpt: %d bytes\r\n", (int)t.size());
  return t;
}

std::string chainsreport() {
  std::string t;
  struct tm tm;
  clk::localnow(&tm);
  std::string fw;
  {
    std::lock_guard<std::mutex> lk(g_win.showlock);
    fw = g_win.rcvrfw;
  }
  add(t, "UI %s rev %s Reporting chains\r\nDate: %d/%d/%d %d:%02d local\r\n", kVersionText,
      fw.c_str(), tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (const ChainPgm &p : chainpgms) {
    add(t, "chain id=%d srcs=%d rt=%d subbed=%d\r\n", p.id, p.count, p.total, p.substituted);
    for (int i = 0; i < p.count && i < MAXSEGS; i++) {
      if (p.seg[i] < 0 || (size_t)p.seg[i] >= chainsrcs.size()) continue;
      const ChainSrc &s = chainsrcs[(size_t)p.seg[i]];
      bool present = s.pres[0] != 0 || s.pres[1] != 0;
      add(t, "%d %-28s %7d sub=%d%s\r\n", s.id, s.name, s.duration, s.sub,
          present ? " present" : "");
    }
  }
  add(t, "chain watches...\r\n");
  for (const ChainWatch &w : chainwatches) {
    add(t, "id=%d missing %d for %s\r\n",
        w.pgm >= 0 && (size_t)w.pgm < chainpgms.size() ? chainpgms[(size_t)w.pgm].id : -1,
        w.nmissing, w.capture);
    for (int i = 0; i < w.nmissing && i < MAXWATCHNAMES; i++)
      add(t, "missing %s\r\n", w.missing[i]);
  }
  add(t, "chain segments (%d)...\r\n", (int)chainsegs.size());
  for (const ChainSeg &s : chainsegs)
    add(t, "%s %u\r\n", s.name, s.time);
  add(t, "files with chainids...\r\n");
  for (int i = 0; i < nfiles; i++) {
    const FileRec &r = filesdb[i];
    if (getstat(&r) != ST_EMPTY && r.kind == 0 && r.chainid)
      add(t, "%4d %c %s\r\n", r.chainid, r.custom ? 'c' : '-', r.name);
  }
  conoutf("chains report: %d bytes\r\n", (int)t.size());
  return t;
}

std::string queuereport() {
  QueueView v = queue_view();
  std::string t;
  add(t, "queuerunning=%d pausequeue=%d in=%u out=%u diff=%d / %d\r\n", (int)queuerunning,
      (int)pausequeue, v.in, v.out, (int)(v.in - v.out + QUEUESIZE) % QUEUESIZE,
      (int)(v.out - v.in + QUEUESIZE));
  add(t, "we %s enter critical section\r\n", v.lockfree ? "could" : "could not");
  std::string last = "(none)", st = "";
  if (v.last >= 0) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    if (const FileRec *r = filerec(v.last)) last = r->name, st = statname(getstat(r));
  }
  add(t, "last file %s  status %s\r\n", last.c_str(), st.c_str());
  return t;
}
