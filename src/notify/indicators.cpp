// Evaluations run on the main thread; only the signal status poll runs on
// its own thread, and it hands its summary over under siglock.
#include "notify/indicators.h"

#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

StatusState g_status;
// The order follows the IND_ index enum, so indnames[IND_LAN] is "Lan".
const char *const indnames[NINDICATORS] = {"EbNo", "Lan", "Rcvr inet", "Temp", "Dest"};
// Indexed by an indicator's state: IND_RED 0, IND_YELLOW 1, IND_GREEN 2.
const uint32_t indcolors[3] = {0xFF0000, 0xFFFF00, 0x00FF00};

namespace {
const int kRfsumReply = 5040;

// The buffer starts zeroed and gethostname gets one byte less than its size, so the result stays
// NUL-ended even when the name is cut; a failing call leaves "".
std::string hostname() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// Mail to a list of addresses; 0 when queued. The caller sets its sent bit
// only then, so a refused mail is tried again at the next evaluation.
int mailto(const std::vector<std::string> &addrs, const char *subject, const std::string &body) {
  // An empty list counts as not queued, so the caller leaves its sent bit clear and the next
  // evaluation tries again.
  if (addrs.empty()) return -1;
  std::string list;
  // Builds the NUL-ended list sendemail expects when no name is given: {"a@x","b@y"} becomes
  // "a@x\0b@y\0\0"; std::string keeps the embedded NULs.
  for (const std::string &a : addrs)
    list += a + '\0';
  list += '\0';
  return sendemail(list.data(), nullptr, subject, MAIL_TEXT, body.c_str());
}

// The links to the network's public EbNo pages (with web_host set).
std::string ebnolinks() {
  const std::string &host = confstr("web_host");
  if (host.empty()) return "";
  std::string s = "\r\nEbNo of other receivers on the network:\r\n";
  for (const char *page : {"east", "central", "mountain", "west", "all"})
    s += "http://" + host + "/ebno/" + page + ".html\r\n";
  return s;
}

void ebnomail(int e, bool red) {
  const SigSummary &s = g_status.sig;
  char body[600];
  snprintf(body, sizeof body,
           "The EbNo reading for receiver %s is %s\r\n%d bad blocks, %d lost locks\r\nreported by "
           "%s\r\n",
           g_set.sn, hundredths(e).c_str(), s.badblocks, s.lostlocks, hostname().c_str());
  std::string text = std::string(body) + ebnolinks();
  conoutf("s len=%d\r\n", (int)text.size());
  if (mailto(g_set.stemails, red ? "EbNo is RED" : "EbNo is Yellow", text) != 0) return;
  // A red mail marks yellow as sent too, so recovering from red to yellow sends no second mail.
  g_status.sent |= red ? SENT_EBNORED | SENT_EBNOYELLOW : SENT_EBNOYELLOW;
}

void notify() {
  // The hook is optional: before start-up sets it, changes are only recorded.
  if (g_status.changed) g_status.changed();
}
} // namespace

std::string hundredths(int v) {
  char buf[32];
  // The magnitude is taken in unsigned arithmetic so INT_MIN does not overflow; the sign is
  // printed separately, so -5 gives "-0.05" and -705 gives "-7.05".
  unsigned a = v < 0 ? 0u - (unsigned)v : (unsigned)v;
  snprintf(buf, sizeof buf, "%s%u.%02u", v < 0 ? "-" : "", a / 100, a % 100);
  return buf;
}

void setindicator(int which, int state, const char *label, const char *popup) {
  // A state outside IND_RED..IND_GREEN (such as -1) keeps the old state; version is bumped even
  // when nothing is new.
  if (which < 0 || which >= NINDICATORS) return;
  {
    std::lock_guard<std::mutex> lk(g_status.lock);
    Indicator &i = g_status.ind[which];
    if (state >= IND_RED && state <= IND_GREEN) i.state = state, i.known = true;
    if (label) i.label = label;
    if (popup) i.popup = popup;
    g_status.version++;
  }
  // Called after the lock is released, so a hook that calls getindicator does not deadlock on the
  // non-recursive mutex.
  notify();
}

Indicator getindicator(int which) {
  std::lock_guard<std::mutex> lk(g_status.lock);
  return g_status.ind[which];
}

int sigstatus() {
  char reply[kRfsumReply];
  SigSummary s;
  {
    std::lock_guard<std::mutex> lk(g_status.siglock);
    s = g_status.sig;
  }
  std::string report;
  if (quickcmd("REQUEST RFSUM\r\n\r\n", reply, sizeof reply) == 0) {
    // EbNo is cleared first, so a reply whose first field does not parse reports 0 rather than the
    // old reading.
    s.ebno = 0;
    int n = sscanf(reply, "%d,%d,%d,%d,%d,%d", &s.ebno, &s.min, &s.max, &s.badblocks, &s.lostlocks,
                   &s.conterrs);
    std::lock_guard<std::mutex> lk(g_status.siglock);
    // Continuity errors are compared only on a full six-field reply; a rise since the last poll
    // (say 3 to 5) yields a report line.
    if (n == 6) {
      if (s.conterrs > g_status.lastcont) {
        char line[100];
        snprintf(line, sizeof line, "%d bad blocks, %d continuity errs\r\n", s.badblocks,
                 s.conterrs);
        report = line;
      }
      g_status.lastcont = s.conterrs;
    }
    // Stored even after a partial parse; when the request fails, nothing is stored and the
    // previous EbNo is returned.
    g_status.sig = s;
  }
  if ((g_set.flags & FL_TESTING) && !report.empty()) {
    char tail[200];
    snprintf(tail, sizeof tail, "reported by %s at %s\r\n", hostname().c_str(), g_set.sn);
    report += tail;
    if (const char *to = confneed("support_email", "continuity report"))
      sendemail(to, "Support", "cont errs no bad blocks", MAIL_TEXT, report.c_str());
  }
  return s.ebno;
}

void sigstatusdone(int ebno) {
  SigSummary s;
  {
    std::lock_guard<std::mutex> lk(g_status.siglock);
    s = g_status.sig;
  }
  {
    // siglock and lock are taken one after the other, never nested.
    std::lock_guard<std::mutex> lk(g_status.lock);
    g_status.ebnostats = "EbNo recent " + hundredths(s.min) + " - " + hundredths(s.max);
    std::vector<EbnoPoint> &h = g_status.ebnohist;
    // A full history drops its oldest quarter at once: 20160 readings become 15120 before the
    // push, instead of shifting the vector at every reading.
    if (h.size() >= EBNOHIST_MAX) h.erase(h.begin(), h.begin() + EBNOHIST_MAX / 4);
    h.push_back({clk::now(), ebno});
  }
  char extra[100];
  int state = ebnoeval(extra, sizeof extra);
  setindicator(IND_EBNO, state, ("EbNo " + hundredths(ebno)).c_str(), ebnopopup(extra).c_str());
}

int ebnoeval(char *extra, size_t size) {
  SigSummary s;
  {
    std::lock_guard<std::mutex> lk(g_status.siglock);
    s = g_status.sig;
  }
  if (extra && size) extra[0] = 0;
  int e = s.ebno, r = g_set.ebnored, y = g_set.ebnoyellow, d = g_set.ebnodrop, m = s.max;
  // Example with red 300, yellow 500, drop 200 and max 900: 250 is red, 650 is yellow (below 700 =
  // max - drop, so the extra line is set) and 750 is green.
  if (e < r) {
    if ((g_set.emailflags & EM_EBNORED) && !(g_status.sent & SENT_EBNORED) &&
        !g_set.stemails.empty())
      ebnomail(e, true);
    return IND_RED;
  }
  // Green needs both the yellow threshold and staying within drop of the recent maximum.
  if (e >= y && e >= m - d) return IND_GREEN;
  // Mails only with the flag enabled, no mail of that kind sent yet and at least one station
  // address.
  if ((g_set.emailflags & EM_EBNOYELLOW) && !(g_status.sent & SENT_EBNOYELLOW) &&
      !g_set.stemails.empty())
    ebnomail(e, false);
  if (e < m - d && extra && size)
    snprintf(extra, size, "\rebno has dropped more than the limit\rfrom the max ebno");
  return IND_YELLOW;
}

std::string ebnopopup(const char *extra) {
  SigSummary s;
  {
    std::lock_guard<std::mutex> lk(g_status.siglock);
    s = g_status.sig;
  }
  char buf[600];
  snprintf(buf, sizeof buf,
           "ebno past 6 hours:\r%s max ebno\r%s min ebno\r%d bad blocks\r%d lost locks since rcvr "
           "startup\r%s, %s yellow, red thresholds\r%s dip from max ebno for yellow%s",
           hundredths(s.max).c_str(), hundredths(s.min).c_str(), s.badblocks, s.lostlocks,
           hundredths(g_set.ebnoyellow).c_str(), hundredths(g_set.ebnored).c_str(),
           hundredths(g_set.ebnodrop).c_str(), extra ? extra : "");
  return buf;
}

int diskcheck(const char *folder, const char *label, int which) {
  uint64_t avail = 0, total = 0;
  int rc = disk_free(folder, &avail, &total);
  char popup[1400], lbl[64];
  if (rc != 0 || total == 0) {
    // A folder that vanished or a call that fails: nothing to judge, no mail.
    int err = rc ? -rc : EIO;
    conoutf("ERR %d reading disk space of %s\r\n", err, folder);
    snprintf(popup, sizeof popup, "%s drive:\rERR %d reading disk space\r%s", label, err, folder);
    snprintf(lbl, sizeof lbl, "%s ???", label);
    setindicator(which, IND_RED, lbl, popup);
    return IND_RED;
  }
  int freemb = (int)(avail / 1048576), totalmb = (int)(total / 1048576);
  snprintf(popup, sizeof popup, "%s drive:\r%d Mb free\r%d Mb total\r%s", label, freemb, totalmb,
           folder);
  char body[1400];
  snprintf(body, sizeof body, "%s drive:\r\n%d Mb free\r\n%d Mb total\r\n%s\r\n", label, freemb,
           totalmb, folder);
  int state;
  // Thresholds are stored x 100 and compared in units of 10 MB: a typed "7.5" is stored as 750 and
  // means 7500 MB.
  if (freemb > g_set.diskyellow * 10) {
    state = IND_GREEN;
    // Going green clears both disk bits, so a later drop mails again.
    g_status.sent &= ~(SENT_DISKRED | SENT_DISKYELLOW);
  } else if (freemb < g_set.diskred * 10) {
    state = IND_RED;
    if ((g_set.emailflags & EM_DISKRED) && !(g_status.sent & SENT_DISKRED) &&
        mailto(g_set.ckemails, "UI disk space RED", body) == 0)
      g_status.sent |= SENT_DISKRED | SENT_DISKYELLOW;
  } else {
    state = IND_YELLOW;
    if ((g_set.emailflags & EM_DISKYELLOW) && !(g_status.sent & SENT_DISKYELLOW) &&
        mailto(g_set.ckemails, "UI disk space Yellow", body) == 0)
      g_status.sent |= SENT_DISKYELLOW;
  }
  // The percentage is worked in 64 bits, so large totals do not overflow.
  snprintf(lbl, sizeof lbl, "%s %d%%", label, (int)(avail * 100 / total));
  setindicator(which, state, lbl, popup);
  return state;
}

int thresholdvalue(const char *text) {
  char *end = nullptr;
  // strtod skips leading spaces; only spaces may follow the number.
  double v = strtod(text, &end);
  while (end && *end == ' ')
    end++;
  if (end == text || !end || *end || v < 0 || v > 1e7) return -1;
  // Rounds to hundredths: "7.456" gives 745.6 + 0.5, truncated to 746; the 1e7 limit keeps the
  // result within int.
  return (int)(v * 100 + 0.5);
}

StatusForm statusform() {
  StatusForm f;
  f.ebnored = hundredths(g_set.ebnored);
  f.ebnoyellow = hundredths(g_set.ebnoyellow);
  f.ebnodrop = hundredths(g_set.ebnodrop);
  f.diskred = hundredths(g_set.diskred);
  f.diskyellow = hundredths(g_set.diskyellow);
  f.popupdelay = std::to_string(g_set.popupdelay);
  // Only the seven EM_ bits are shown; higher bits stay in the settings untouched.
  f.emailflags = g_set.emailflags & 0x7F;
  for (const std::string &a : g_set.stemails)
    f.addrs += a + "\r\n";
  return f;
}

int savestatusform(const StatusForm &f) {
  int t[5];
  const std::string *in[5] = {&f.ebnored, &f.ebnoyellow, &f.ebnodrop, &f.diskred, &f.diskyellow};
  // Every field is validated before any setting changes, so -1 leaves the settings as they were.
  for (int i = 0; i < 5; i++)
    if ((t[i] = thresholdvalue(in[i]->c_str())) < 0) return -1;
  char *end = nullptr;
  long delay = strtol(f.popupdelay.c_str(), &end, 10);
  // The empty check matters because strtol on "" leaves end at a NUL and would accept 0.
  if (f.popupdelay.empty() || *end || delay < 0 || delay > 600000) return -1;
  uint32_t flags = f.emailflags & 0x7F;
  // The question is asked only when some e-mail flag is on; answering No returns -2 before
  // anything changes.
  if (flags && (g_set.flags & FL_NOEMAIL)) {
    if (dlg_yesno("Is it ok to clear the No-email flag?",
                  "The 'Do not send email' flag is set in the System info menu\rI need to clear "
                  "this flag to send status emailsIs that ok?") != DLG_YES)
      return -2;
    g_set.flags &= ~FL_NOEMAIL;
  }
  g_set.emailflags = (g_set.emailflags & ~0x7Fu) | flags;
  g_set.ebnored = t[0];
  g_set.ebnoyellow = t[1];
  g_set.ebnodrop = t[2];
  g_set.diskred = t[3];
  g_set.diskyellow = t[4];
  g_set.popupdelay = (int)delay;
  conout(f.addrs.c_str());
  conout("---status emails\r\n");
  std::vector<std::string> addrs;
  std::string cur;
  // The appended newline flushes the last address; characters below '!' (spaces and controls) are
  // dropped, so "a b@x" becomes "ab@x".
  for (char c : f.addrs + "\n") {
    if (c == '\n' || c == '\r') {
      // Keeps at most MAXSTEMAILS addresses, each cut to STEMAIL_MAX characters.
      if (!cur.empty() && addrs.size() < MAXSTEMAILS) addrs.push_back(cur.substr(0, STEMAIL_MAX));
      cur.clear();
    } else if ((unsigned char)c >= '!') {
      cur += c;
    }
  }
  // The address strings are saved only when the list changed.
  if (addrs != g_set.stemails) {
    g_set.stemails = addrs;
    savesettings(SAVE_INFO | SAVE_STRINGS);
  } else {
    savesettings(SAVE_INFO);
  }
  return 0;
}
