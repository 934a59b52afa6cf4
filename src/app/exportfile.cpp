// The export file. Text of "\r\n" lines, at most 65536 bytes: three header
// lines, one legend line per key, then the data lines "KK value" in the
// order of the keys below. The second name of an AU line and the values of
// NM and TM run to the end of the line and may hold blanks.
//
// An import reads the whole file first and builds the new settings and
// tables beside the current ones: a file that is not an export file, is too
// long or ends in the middle of a line changes nothing. A line whose value
// does not fit its field is skipped rather than cut short.
#include "app/exportfile.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "notify/ckfiles.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {
const char kHeader[] = "#Telvox export";
// What strings.bin keeps of an address and of an ignored program's stem
// (with room for the NUL, as the fixed fields count).
enum { HEADER_LEN = 14, ADDR_FIELD = 65, STEM_FIELD = 10 };
static_assert(sizeof kHeader - 1 == HEADER_LEN, "export header");

const char *const kLegends[] = {
    "#IP receiver IP address",
    "#SN receiver serial number",
    "#DR destination directory",
    "#FL flags",
    "#NC namechangebits one bit per namechange",
    "#OF output format",
    "#OC output channels (0=same as input, 1=always mono, 2=always stereo)",
    "#NZ normalize %",
    "#EX file extension (if not default mp2 or wav)",
    "#LF log file name",
    "#TD temp directory",
    "#BK last offsite backup",
    "#PS window position: x y wid ht",
    "#XI XDS receiver IP address",
    "#EL ebno red threshold*100",
    "#EH ebno yellow threshold*100",
    "#ED ebno drop threshold*100",
    "#DL disk space red threshold Gb*100",
    "#DH disk space yellow threshold Gb*100",
    "#EF email flags",
    "#PD popup window delay ms",
    "#SS has_ssrc has_hp (both 0 or 1)",
    "#HF help filetime",
    "#WP web port",
    "#AU alt liner use (lclname)",
    "#NM renames",
    "#TM timed transfers",
    "#CM checkfiles email addr",
    "#CI checkfiles ignore pgm",
    "#CT checkfiles special time",
    "#SM status email addr",
};

void add(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &out, const char *fmt, ...) {
  char line[1400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  out += line;
  out += "\r\n";
}

std::string computername() {
  char host[300] = "";
  if (gethostname(host, sizeof host - 1) != 0 || !host[0] || strlen(host) >= 256)
    return "unknown_computer";
  return host;
}

// What an import builds before it takes anything over.
struct Staged {
  Settings set;
  std::vector<RenameRec> renames;
  std::vector<TimesRec> times;
  std::vector<AltUse> alts;
  bool xds = false;
  bool oldlayout = false; // an "NC= " line came: OF holds the name-change bits
  int dropped_st = 0, dropped_ck = 0;
};

class Importer {
public:
  Importer(bool first, std::string *report) : first_(first), report_(report) {}
  void line(Staged &s, const std::string &l);
  void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

private:
  bool first_;
  std::string *report_;
  bool fits(const std::string &v, size_t field, const std::string &l);
};

void Importer::say(const char *fmt, ...) {
  char text[2400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  conout(text);
  if (report_) *report_ += text;
}

bool Importer::fits(const std::string &v, size_t field, const std::string &l) {
  if (v.size() < field) return true;
  say("value too long, not importing %s\r\n", l.c_str());
  return false;
}

std::string firstword(const std::string &v) {
  size_t b = v.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return v.substr(b, v.find(' ', b) - b);
}
std::string afterblanks(const std::string &v) {
  size_t b = v.find_first_not_of(' ');
  return b == std::string::npos ? "" : v.substr(b);
}
// The first word and the rest after the blanks that follow it.
void twowords(const std::string &v, std::string &a, std::string &b) {
  a = firstword(v);
  size_t at = v.find(a) + a.size();
  b = afterblanks(v.substr(at));
}
// A decimal number (optionally signed) at the start of the value.
bool number(const std::string &v, long long *out) {
  const char *p = v.c_str();
  while (*p == ' ')
    p++;
  char *end;
  errno = 0;
  long long n = strtoll(p, &end, 10);
  if (end == p || errno) return false;
  *out = n;
  return true;
}

void addaddr(std::vector<std::string> &list, const std::string &a, int *dropped) {
  if (a.empty()) return;
  if (list.size() >= EXPORT_MAXADDRS)
    (*dropped)++;
  else
    list.push_back(a);
}

void Importer::line(Staged &s, const std::string &l) {
  if (l.empty() || l[0] == '#') return;
  Settings &g = s.set;
  if (l.compare(0, 4, "NC= ") == 0) {
    long long n;
    if (!number(l.substr(4), &n) || n < 0 || n > 5) return;
    s.oldlayout = true;
    g.outtype = (int)n;
    return;
  }
  if (l.size() < 3 || l[2] != ' ') return;
  std::string key = l.substr(0, 2), v = l.substr(3);
  std::string a, b;
  long long n = 0;
  if (key == "NM" || key == "TM") {
    twowords(v, a, b);
    if (a.empty() || b.empty()) return;
    if (key == "NM") {
      if (!fits(a, sizeof RenameRec::key, l) || !fits(b, sizeof RenameRec::pat, l)) return;
      if (s.renames.size() >= MAXRENAMES) return;
      RenameRec r = {};
      copytext(r.key, sizeof r.key, a.c_str());
      copytext(r.pat, sizeof r.pat, b.c_str());
      // As when rename.bin is read: the entry stays and is named, and each
      // delivery refuses a name that would leave the destination.
      checkname(r.pat, NAME_LOCAL, "export file");
      s.renames.push_back(r);
    } else {
      if (!fits(a, sizeof TimesRec::key, l) || !fits(b, sizeof TimesRec::time, l)) return;
      if (s.times.size() >= MAXTIMES) return;
      TimesRec t = {};
      copytext(t.key, sizeof t.key, a.c_str());
      copytext(t.time, sizeof t.time, b.c_str());
      s.times.push_back(t);
    }
  } else if (key == "SM" || key == "CM") {
    a = firstword(v);
    if (!fits(a, ADDR_FIELD, l)) return;
    if (key == "SM")
      addaddr(g.stemails, a, &s.dropped_st);
    else
      addaddr(g.ckemails, a, &s.dropped_ck);
  } else if (key == "CI") {
    a = firstword(v);
    if (!a.empty() && fits(a, STEM_FIELD, l)) ckinsert(g.ckignores, a);
  } else if (key == "CT") {
    // A special time is the stem, a blank and the time: all of it, or the
    // check would lose its time.
    a = afterblanks(v);
    if (!a.empty()) ckinsert(g.cktimes, a);
  } else if (key == "IP" || key == "SN" || key == "XI") {
    a = firstword(v);
    // A line this short cannot hold an address or a serial number.
    if (a.empty() || (l.size() < 10 && (first_ || key != "XI"))) return;
    char *cur = key == "IP" ? g.rcvrip : key == "SN" ? g.sn : g.xdsip;
    size_t size = key == "SN" ? sizeof g.sn : sizeof g.rcvrip;
    if (!fits(a, size, l)) return;
    if (key == "XI") {
      s.xds = true;
    } else if (cur[0] && !first_) {
      say("%s %s exists, not importing %s\r\n", key.c_str(), cur, a.c_str());
      return;
    }
    copytext(cur, size, a.c_str());
  } else if (key == "EX") {
    a = firstword(v);
    if (fits(a, sizeof g.specext, l)) copytext(g.specext, sizeof g.specext, a.c_str());
  } else if (key == "BK") {
    a = afterblanks(v);
    if (fits(a, sizeof g.bkstatus, l)) copytext(g.bkstatus, sizeof g.bkstatus, a.c_str());
  } else if (key == "DR") {
    a = afterblanks(v);
    if (!a.empty() && fits(a, sizeof g.lcldir, l)) copytext(g.lcldir, sizeof g.lcldir, a.c_str());
  } else if (key == "LF" || key == "TD") {
    a = afterblanks(v);
    bool lf = key == "LF";
    char *cur = lf ? g.oldlog : g.tempdir;
    if (!fits(a, sizeof g.oldlog, l)) return;
    if (!first_ && cur[0]) {
      if (lf)
        say("Logfile already %s\r\nnot importing %s\r\n", cur, a.c_str());
      else
        say("Temp folder is %s - not importing %s\r\n", cur, a.c_str());
      return;
    }
    if (!first_ && !lf && !dir_exists(a.c_str())) return;
    copytext(cur, sizeof g.oldlog, a.c_str());
  } else if (key == "HF") {
    unsigned long lo, hi;
    if (sscanf(v.c_str(), "%lu %lu", &lo, &hi) == 2)
      g.helpfiletime = (uint64_t)(uint32_t)hi << 32 | (uint32_t)lo;
  } else if (key == "AU") {
    long long id;
    if (!number(v, &id)) return;
    twowords(afterblanks(v).substr(firstword(v).size()), a, b);
    if (a.empty() || !fits(a, sizeof AltUse::stem, l) || !fits(b, sizeof AltUse::lclname, l))
      return;
    if (s.alts.size() >= MAXALTS) {
      actlogf("ALTUSES EXCEEDED MAX");
      return;
    }
    AltUse u = {};
    u.olyid = (int32_t)id;
    copytext(u.stem, sizeof u.stem, a.c_str());
    // The overlay's own name is not in the file; the local copy knows it.
    int o = findoly(u.olyid);
    if (o >= 0) copytext(u.olyname, sizeof u.olyname, olyinfo[(size_t)o].olyname);
    copytext(u.lclname, sizeof u.lclname, b.c_str());
    s.alts.push_back(u);
  } else if (number(v, &n)) {
    int i = (int)n;
    if (key == "FL")
      g.flags = (uint32_t)n;
    else if (key == "NC")
      g.namechgbits = (uint32_t)n;
    else if (key == "OF" && s.oldlayout)
      g.namechgbits = (uint32_t)n;
    else if (key == "OF" && i >= 0 && i <= 5)
      g.outtype = i;
    else if (key == "OC" && i >= 0 && i <= 2)
      g.outchans = i;
    else if (key == "NZ")
      g.normpct = clampnormpct(i);
    else if (key == "EF")
      g.emailflags = (uint32_t)n;
    else if (key == "EL")
      g.ebnored = i;
    else if (key == "EH")
      g.ebnoyellow = i;
    else if (key == "ED")
      g.ebnodrop = i;
    else if (key == "DL")
      g.diskred = i;
    else if (key == "DH")
      g.diskyellow = i;
    else if (key == "PD")
      g.popupdelay = i;
    else if (key == "WP" && i >= 0 && i <= 65535)
      g.webport = i;
  }
}

// The file's text, checked whole: 1 when it may be imported.
bool wholefile(const char *buf, size_t len) {
  if (!isexport(buf, len)) return false;
  // An export ends every line; a copy cut short does not, and would empty
  // the tables it never reached.
  return buf[len - 1] == '\n' && memchr(buf, 0, len) == nullptr;
}

// Read every line of the text into s, which starts as the current settings
// with the tables that an import replaces emptied.
void stage(const char *buf, size_t len, Importer &imp, Staged &s) {
  s.set = g_set;
  s.set.stemails.clear();
  s.set.ckemails.clear();
  s.set.ckignores.clear();
  s.set.cktimes.clear();
  s.xds = xdsconfigured;
  std::string text(buf, len);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(at, nl - at);
    l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
    imp.line(s, l);
    at = nl + 1;
  }
  if (s.dropped_st)
    imp.say("%d status e-mail addresses not imported (the list holds %d)\r\n", s.dropped_st,
            (int)EXPORT_MAXADDRS);
  if (s.dropped_ck)
    imp.say("%d checkfiles e-mail addresses not imported (the list holds %d)\r\n", s.dropped_ck,
            (int)EXPORT_MAXADDRS);
}

// The staged values become the settings and tables; the rename table is
// sorted and the waiting records are planned afresh with the new times.
void commit(Staged &s) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  g_set = s.set;
  g_renames = s.renames;
  g_times = s.times;
  altuses = s.alts;
  xdsconfigured = s.xds;
  markbasefiles();
  sortrenames();
  replantimed();
}

// A temporary folder that exists, ending in '/'.
void fixtemp(Settings &g, Importer *imp) {
  if (!g.tempdir[0] || !dir_exists(g.tempdir)) {
    copytext(g.tempdir, sizeof g.tempdir, systemtemp().c_str());
    if (imp) imp->say("Using system default temp dir %s\r\n", g.tempdir);
  }
  size_t n = strlen(g.tempdir);
  if (g.tempdir[n - 1] != '/' && n + 1 < sizeof g.tempdir) {
    g.tempdir[n] = '/';
    g.tempdir[n + 1] = 0;
  }
  if (imp) imp->say("%s -- temp folder\r\n", g.tempdir);
}
} // namespace

std::string systemtemp() {
  const char *tmp = getenv("TMPDIR");
  std::string t = tmp && *tmp ? tmp : "/tmp";
  if (t.back() != '/') t += '/';
  return t;
}

int isexport(const char *buf, size_t len) {
  return len >= HEADER_LEN && memcmp(buf, kHeader, HEADER_LEN) == 0;
}

std::string writeexport() {
  std::string out;
  struct tm tm;
  clk::localnow(&tm);
  add(out, "%s", kHeader);
  add(out, "#%d/%d/%d %d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
      tm.tm_min, tm.tm_sec);
  add(out, "#UI rev %s on computer %s %s", kVersionText, computername().c_str(), "linux");
  for (const char *l : kLegends)
    add(out, "%s", l);
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  const Settings &g = g_set;
  add(out, "IP %s", g.rcvrip);
  add(out, "SN %s", g.sn);
  add(out, "DR %s", g.lcldir);
  add(out, "FL %u%s", (uint32_t)g.flags, flagstext(g.flags).c_str());
  add(out, "NC %u", g.namechgbits);
  add(out, "OF %d %s", g.outtype, outtypename(g.outtype));
  add(out, "OC %d", g.outchans);
  add(out, "NZ %d", g.normpct);
  if (g.specext[0]) add(out, "EX %s", g.specext);
  if (g.oldlog[0]) add(out, "LF %s", g.oldlog);
  add(out, "TD %s", g.tempdir);
  add(out, "BK %s", g.bkstatus);
  add(out, "PS %d %d %d %d", g.winx, g.winy, g.winw, g.winh);
  add(out, "XI %s", g.xdsip);
  add(out, "EL %d", g.ebnored);
  add(out, "EH %d", g.ebnoyellow);
  add(out, "ED %d", g.ebnodrop);
  add(out, "DL %d", g.diskred);
  add(out, "DH %d", g.diskyellow);
  add(out, "EF %d", (int)g.emailflags);
  add(out, "PD %d", g.popupdelay);
  add(out, "SS %d %d", hasssrc ? 1 : 0, hasssrchp ? 1 : 0);
  add(out, "HF %d %d", (int)(uint32_t)g.helpfiletime, (int)(uint32_t)(g.helpfiletime >> 32));
  add(out, "WP %d", g.webport);
  for (const AltUse &a : altuses)
    add(out, "AU %d %s %s", a.olyid, a.stem, a.lclname);
  for (const RenameRec &r : g_renames)
    add(out, "NM %s %s", r.key, r.pat);
  for (const TimesRec &t : g_times)
    add(out, "TM %s %s", t.key, t.time);
  for (const std::string &a : g.ckemails)
    add(out, "CM %s", a.c_str());
  for (const std::string &a : g.ckignores)
    add(out, "CI %s", a.c_str());
  for (const std::string &a : g.cktimes)
    add(out, "CT %s", a.c_str());
  for (const std::string &a : g.stemails)
    add(out, "SM %s", a.c_str());
  return out;
}

int exportfile(const char *path) {
  conout("export...\r\n");
  std::string text = writeexport();
  int rc = writewhole(path, text.data(), text.size());
  if (rc < 0) conoutf("%s <<--ERROR writing export file\r\n", path);
  return rc;
}

int importfile(const char *path, std::string *report) {
  std::vector<uint8_t> buf;
  // One byte more than an export may hold tells a longer file apart.
  long n = readwhole(path, buf, EXPORT_MAX + 1);
  if (n < 0) {
    Importer(false, report).say("%s <<--ERROR reading export file\r\n", path);
    return -1;
  }
  return importtext(path, (const char *)buf.data(), buf.size(), report);
}

int importtext(const char *name, const char *buf, size_t len, std::string *report) {
  Importer imp(false, report);
  if (len > EXPORT_MAX) {
    imp.say("%s <<--ERROR reading export file\r\n", name);
    return -1;
  }
  if (!wholefile(buf, len)) {
    imp.say("ERROR - not a valid Telvox export file\r\n");
    return -1;
  }
  {
    // From the copy of the settings to the commit, nothing the refresh
    // keeps in them may change unseen.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    Staged s;
    stage(buf, len, imp, s);
    imp.say("%s -- logfile\r\n", s.set.oldlog);
    fixtemp(s.set, &imp);
    commit(s);
  }
  // Every file, also when the file brought no renames: the tables it
  // emptied must not come back from disk at the next start.
  savesettings(SAVE_ALL);
  savealtuses();
  if (saved_hook) saved_hook(); // the receiver gets the new export
  return 0;
}

int exportinfo(const char *buf, size_t len, ExportInfo &info) {
  info = ExportInfo();
  if (!wholefile(buf, len)) return 0;
  Importer imp(true, nullptr);
  Staged s;
  stage(buf, len, imp, s);
  std::string text(buf, len);
  auto headerline = [&](int n) {
    size_t at = 0;
    for (int i = 0; i < n; i++) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) return std::string();
      at = nl + 1;
    }
    if (at >= text.size() || text[at] != '#') return std::string();
    std::string l = text.substr(at + 1, text.find('\n', at) - at - 1);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    return l;
  };
  info.date = headerline(1);
  info.savedby = headerline(2);
  info.sn = s.set.sn;
  info.ip = s.set.rcvrip;
  if (s.set.lcldir[0] && dir_exists(s.set.lcldir)) info.dest = s.set.lcldir;
  info.nrenames = (int)s.renames.size();
  for (const RenameRec &r : s.renames) {
    char l[300];
    snprintf(l, sizeof l, "%-11s %s\r\n", r.key, r.pat);
    info.renames += l;
  }
  return 1;
}

int importfirst(const char *buf, size_t len) {
  if (!wholefile(buf, len)) return 0;
  Importer imp(true, nullptr);
  Staged s;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  stage(buf, len, imp, s);
  s.set.oldlog[0] = 0;
  fixtemp(s.set, nullptr);
  if (s.set.lcldir[0] && !dir_exists(s.set.lcldir)) s.set.lcldir[0] = 0;
  commit(s);
  return 1;
}
