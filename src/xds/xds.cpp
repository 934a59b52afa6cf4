// The XDS receiver link. Map of this file:
//   titles       the station's title table, stems, cart titles and dates
//   connections  connect, bounded reads with a deadline
//   console      the status report and the clock set ("Hudson>" sessions)
//   listing      GET /search.cgi, HTML table or XML, into the file table
//   merge        the file table into the files database
//   files        HEAD sizes, the open (ID3 tag skipped), the download
#include "xds/xds.h"

#include "audio/mp2check.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"
#include "schedule/timed.h"
#include "transfer/download.h"
#include "transfer/filesdb.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

XdsState &g_xds = *new XdsState;

namespace {

// The console prompt: session waits for it after the greeting, the login and each command, and
// cleanreply cuts each reply at its first occurrence.
const char PROMPT[] = "Hudson>";
// APPVERSION and APPNUMBER, joined by one space, fill the cart chunk's application-version field
// in xdswrap.
const char APPVERSION[] = "QRV-100/200 User Interface";
const char APPNUMBER[] = "1.36.6";
// Matched on their first three letters by createdtime's month-name form; the index plus one is the
// month number.
const char *const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The status report's commands, each ending in CR LF; xdsstatus sends them in this order in one
// session and pairs each with its reply.
const char *const REPORTCMDS[] = {"sn\r\n",        "time\r\n",       "ss show\r\n",
                                  "sf show\r\n",   "e0 www\r\n",     "e0 dns\r\n",
                                  "ver show\r\n",  "tuner show\r\n", "istream show\r\n",
                                  "port show\r\n", "port status\r\n"};

// Counts the '-' characters of a NUL-terminated string, for mergename.
int dashes(const char *s) {
  int n = 0;
  for (; *s; s++)
    n += *s == '-';
  return n;
}

// A name the merge takes: a stem, '-', a year-month-day date, and further
// text: three '-' in all, or four when the date is followed by '-' and a
// time, as the receiver names its programs ("ABC_02-2024-05-27-1200.mp2").
bool mergename(const char *name) {
  // d is the first '-': the stem before it must not be empty, and d must have at least 11
  // characters ('-' plus a ten-character date). strnlen stops at 11, so a short name is never read
  // past its NUL.
  const char *d = strchr(name, '-');
  if (!d || d == name || strnlen(d, 11) < 11) return false;
  // Positions 5 and 8 after the dash must be '-', the others digits. For
  // "ABC_02-2024-05-27-1200.mp2" that is "2024", '-', "05", '-', "27".
  for (int i = 1; i <= 10; i++)
    if ((i == 5 || i == 8) ? d[i] != '-' : !isdigit((unsigned char)d[i])) return false;
  int n = dashes(name);
  // Four dashes pass only when the fourth sits right after the date: "ABC-2024-05-27-1200" passes,
  // "ABC-2024-05-27x-1" fails because d[11] is 'x'.
  return n == 3 || (n == 4 && d[11] == '-');
}

// ---- connections ----

int xdsconnect(const char *portkey) {
  // The port comes from the named conf key. Every receive on the returned socket is bounded by
  // g_xds.waitms, so a silent receiver ends a read instead of holding it.
  int soc = myconnect(nullptr, g_set.xdsip, (int)confint(portkey), false);
  if (soc >= 0) setsocktimeout(soc, g_xds.waitms);
  return soc;
}

// Read into buf (appending) until it holds want, the peer closes, or max
// bytes are in. Returns true when want was found (from offset from).
bool readuntil(int soc, std::string &buf, const char *want, size_t from, size_t max) {
  // Stack buffer for one receive; its contents are appended to buf.
  char piece[XDS_PIECE];
  for (;;) {
    // The search starts at from, so text before that offset is never taken as the marker. Testing
    // before each receive returns at once when buf already holds want.
    if (buf.size() > from && buf.find(want, from) != std::string::npos) return true;
    if (buf.size() >= max) return false;
    // Each receive asks for at most max minus what buf holds, so buf never grows past max.
    ssize_t n = recvsome(soc, piece, std::min(sizeof piece, max - buf.size()));
    // A close, error or timeout returns false; buf keeps what arrived, which session shows in its
    // error line.
    if (n <= 0) return false;
    buf.append(piece, (size_t)n);
  }
}

bool iscontrol(char c) {
  // Bytes below space, and DEL.
  return (unsigned char)c < 0x20 || c == 0x7f;
}

// The reply text before the prompt: control characters trimmed at both
// ends, "\r\r" made "\r".
std::string cleanreply(const std::string &raw) {
  // Without a prompt, find gives npos and the whole text is kept. Example: "\r\nSN 12\r\r\nA\r\n"
  // followed by the prompt gives "SN 12\r\nA".
  size_t end = raw.find(PROMPT);
  std::string s = raw.substr(0, end);
  size_t a = 0, b = s.size();
  while (a < b && iscontrol(s[a]))
    a++;
  while (b > a && iscontrol(s[b - 1]))
    b--;
  s = s.substr(a, b - a);
  // Each pass removes one '\r' of a pair, so "\r\r\r" becomes "\r" after two passes.
  for (size_t p; (p = s.find("\r\r")) != std::string::npos;)
    s.erase(p, 1);
  return s;
}

// One console session: log in, send each command, collect each reply up to
// the first command that gets no prompt. The count answered, or -1 when the
// console was not reached or never showed its prompt.
int session(const std::vector<std::string> &cmds, std::vector<std::string> &replies) {
  const char *login = confneed("xds_login", "XDS console login line");
  // With no login line configured, nothing is connected.
  if (!login) return -1;
  int soc = xdsconnect("xds_cmd_port");
  if (soc < 0) {
    conoutf("ERR %d connecting to XDS console %s\r\n", errno, g_set.xdsip);
    return -1;
  }
  std::string buf;
  // The greeting's first 12 bytes are no prompt, whatever they hold.
  bool ok = readuntil(soc, buf, PROMPT, 12, XDS_REPLYMAX);
  // buf is cleared after the greeting, so the prompt that answers the login is looked for only in
  // new text.
  if (ok) {
    std::string line = std::string(login) + "\r\n";
    buf.clear();
    ok =
        sendall(soc, line.data(), line.size()) >= 0 && readuntil(soc, buf, PROMPT, 0, XDS_REPLYMAX);
  }
  // Either the greeting or the login failed: up to 60 characters of what arrived are shown, and
  // the socket is closed.
  if (!ok) {
    conoutf("XDS console showed no prompt: %.60s\r\n", cleanreply(buf).c_str());
    sockclose(soc);
    return -1;
  }
  // Commands go one at a time, each reply read up to the next prompt, so replies[i] belongs to
  // cmds[i]. The first command without a prompt ends the loop, leaving replies shorter than cmds.
  for (const std::string &c : cmds) {
    buf.clear();
    if (sendall(soc, c.data(), c.size()) < 0 || !readuntil(soc, buf, PROMPT, 0, XDS_REPLYMAX)) {
      conoutf("no prompt after %s", c.c_str());
      break;
    }
    replies.push_back(cleanreply(buf));
  }
  // Log out: send quit, half-close, and take one timed read of what follows before closing.
  // Results here are not checked; the count of answered commands is returned either way.
  sendall(soc, "quit\r\n", 6);
  shutdown(soc, SHUT_WR);
  char tail[512];
  recvsome(soc, tail, sizeof tail);
  close(soc);
  return (int)replies.size();
}

// ---- listing ----

bool lowerstarts(const char *p, const char *end, const char *word) {
  // A case-insensitive prefix test that never reads past end. Callers pass "a " with its space, so
  // a tag such as "abbr" is not taken for an anchor.
  size_t n = strlen(word);
  return (size_t)(end - p) >= n && strncasecmp(p, word, n) == 0;
}

std::string trim(const std::string &s) {
  // Whitespace-only text gives "".
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

void addfile(std::vector<XdsFile> &files, const std::string &name, const std::string &created,
             int32_t size, bool *full) {
  // Names without '-' are skipped, and once full is set, nothing more is added.
  if (name.find('-') == std::string::npos || *full) return;
  // A name that would be cut to fit, or holds control bytes (a NUL hides
  // the rest), is not one of the receiver's files.
  if (name.size() >= sizeof(XdsFile::name)) return;
  for (unsigned char c : name)
    if (c < ' ' || c == 0x7f) return;
  // The overflow is logged once. full then stops the parse loops, so the list keeps the first
  // XDS_MAXFILES files.
  if (files.size() >= XDS_MAXFILES) {
    logline("XDS FILE OVERFLOW");
    *full = true;
    return;
  }
  // Zeroed, so the fixed fields are NUL after their text.
  XdsFile f = {};
  copytext(f.name, sizeof f.name, name.c_str());
  copytext(f.created, sizeof f.created, created.c_str());
  f.size = size;
  files.push_back(f);
}

// HTML: the rows of the table; a row's anchor target after "=." names the
// file (its last path part, cut at the closing quote), the cell after the
// anchor's holds the creation time.
int parsehtml(const char *p, const char *end, std::vector<XdsFile> &files) {
  // Row state: the text of each cell, the file name from the row's anchor, and the index of the
  // cell holding that anchor.
  std::vector<std::string> cells;
  std::string name;
  int namecell = -1;
  bool incell = false, full = false;
  while (p < end && !full) {
    // Text outside tags is kept only inside an open cell, appended to the newest one; entities are
    // not decoded.
    if (*p != '<') {
      if (incell && !cells.empty()) cells.back() += *p;
      p++;
      continue;
    }
    // A '<' without a later '>' ends the parse; rows already closed stay in files.
    const char *close = (const char *)memchr(p, '>', (size_t)(end - p));
    if (!close) break;
    const char *t = p + 1;
    if (lowerstarts(t, close, "td")) {
      cells.emplace_back();
      incell = true;
    } else if (lowerstarts(t, close, "/td")) {
      incell = false;
    } else if (lowerstarts(t, close, "tr")) {
      // A new row drops any state from a row that never reached "</tr>".
      cells.clear();
      name.clear();
      namecell = -1;
    } else if (lowerstarts(t, close, "a ")) {
      std::string tag(t, close);
      // Example: for the tag text "a href=./audio/ABC-2024-05-27.mp2", the target after "=." is
      // "/audio/ABC-2024-05-27.mp2", and its last path part "ABC-2024-05-27.mp2" is the name.
      size_t at = tag.find("=.");
      if (at != std::string::npos) {
        std::string target = tag.substr(at + 2);
        target = target.substr(0, target.find_first_of("\"' "));
        size_t slash = target.rfind('/');
        name = slash == std::string::npos ? target : target.substr(slash + 1);
        // The anchor's cell is the last one opened; before any cell this is -1, and the row's
        // creation time stays empty.
        namecell = (int)cells.size() - 1;
      }
    } else if (lowerstarts(t, close, "/tr")) {
      // HTML rows carry no size, so each file is added with size 0; xdsneedsize later asks the
      // receiver for the sizes the merge needs.
      std::string created;
      if (namecell >= 0 && (size_t)namecell + 1 < cells.size())
        created = trim(cells[(size_t)namecell + 1]);
      addfile(files, name, created, 0, &full);
      cells.clear();
      name.clear();
      namecell = -1;
    }
    p = close + 1;
  }
  return (int)files.size();
}

// XML: "fname", "size" and "create" of each "file" element.
int parsexml(const char *p, const char *end, std::vector<XdsFile> &files) {
  // field points at the string collecting the text of the element now open; while it is null, text
  // is dropped.
  std::string name, created, *field = nullptr;
  std::string sizetext;
  bool full = false;
  while (p < end && !full) {
    if (*p != '<') {
      if (field) *field += *p;
      p++;
      continue;
    }
    const char *close = (const char *)memchr(p, '>', (size_t)(end - p));
    if (!close) break;
    std::string tag(p + 1, close);
    // Tags are compared exactly, so an element written with attributes is not recognised.
    if (tag == "fname")
      field = &name;
    else if (tag == "size")
      field = &sizetext;
    else if (tag == "create")
      field = &created;
    else if (tag == "/file") {
      // An empty or unparsable size gives 0; sizes above INT32_MAX are stored as 0 too, which
      // wantsize treats as unknown.
      long long sz = atoll(trim(sizetext).c_str());
      addfile(files, trim(name), trim(created), sz > 0 && sz <= INT32_MAX ? (int32_t)sz : 0, &full);
      name.clear();
      created.clear();
      sizetext.clear();
      field = nullptr;
    } else if (tag == "file" || tag[0] == '/') {
      field = nullptr;
    }
    p = close + 1;
  }
  return (int)files.size();
}

// The document's last tag closes its first element (after the declaration
// and comments): a listing cut anywhere before that ends is not believed.
bool xmlwhole(const char *body, size_t len) {
  // The root is the name of the first tag not starting with '?' or '!', ending at '>', a space or
  // '/'.
  const char *p = body, *end = body + len;
  std::string root;
  while (p < end && root.empty()) {
    p = (const char *)memchr(p, '<', (size_t)(end - p));
    // A document with no element is not whole.
    if (!p) return false;
    p++;
    if (p < end && *p != '?' && *p != '!') {
      const char *q = p;
      while (q < end && *q != '>' && *q != ' ' && *q != '/')
        q++;
      root.assign(p, q);
    }
  }
  std::string tail = trim(std::string(body, len));
  std::string want = "</" + root + ">";
  return !root.empty() && tail.size() >= want.size() &&
         tail.compare(tail.size() - want.size(), want.size(), want) == 0;
}

int httpstatus(const std::string &head) {
  // The code starts at index 9 of "HTTP/1.x NNN": "HTTP/1.0 200 OK" gives atoi("200 OK") = 200. A
  // shorter or non-HTTP header gives -1.
  if (head.compare(0, 5, "HTTP/") != 0 || head.size() < 12) return -1;
  return atoi(head.c_str() + 9);
}

// The "Content-Length:" value at the start of a header line, -1 without one.
int64_t contentlength(const std::string &head) {
  // Only the start of each line is tested, the status line included, with the name matched
  // case-insensitively; the first match decides.
  for (size_t p = 0; p < head.size();) {
    if (strncasecmp(head.c_str() + p, "Content-Length:", 15) == 0) {
      const char *v = head.c_str() + p + 15;
      while (*v == ' ' || *v == '\t')
        v++;
      if (*v < '0' || *v > '9') return -1;
      long long n = atoll(v);
      // A negative value or one above INT32_MAX counts as no length.
      return n >= 0 && n <= INT32_MAX ? n : -1;
    }
    size_t nl = head.find('\n', p);
    if (nl == std::string::npos) break;
    p = nl + 1;
  }
  return -1;
}

// A creation time in either listed form into wall-clock seconds.
bool createdtime(const char *text, int64_t *secs, struct tm *out) {
  struct tm t = {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char mon[16] = "";
  // The first character picks the form: "2024-05-27 12:00:00", or a month name as in "May 27
  // 12:00:00 2024" (month, day, time, year).
  if (text[0] == '2') {
    if (sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  } else {
    if (sscanf(text, "%15s %d %d:%d:%d %d", mon, &d, &h, &mi, &s, &y) != 6) return false;
    // An unknown month leaves mo at 0, which the range check below rejects.
    for (int i = 0; i < 12 && !mo; i++)
      if (strncmp(mon, MONTHS[i], 3) == 0) mo = i + 1;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 60 || y < 1970 || y > 9999)
    return false;
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  *out = t;
  *secs = (int64_t)timegm(&t);
  return true;
}

int findxds(const char *name) {
  // Linear scan for a live 'X' record with exactly this name; -1 when none.
  int n = nfiles;
  for (int i = 0; i < n; i++)
    if (filesdb[i].kind == 'X' && getstat(&filesdb[i]) != ST_EMPTY &&
        strcmp(filesdb[i].name, name) == 0)
      return i;
  return -1;
}

// A listed file whose size the merge would store, yet was listed without.
bool wantsize(const XdsFile &f) {
  int64_t secs;
  struct tm t;
  // Only files listed without a size whose name and creation time the merge accepts can want one.
  if (f.size > 0 || !mergename(f.name) || !createdtime(f.created, &secs, &t)) return false;
  int i = findxds(f.name);
  // True when the merge would add the file (no record) or update it (record not new and with
  // another creation text), as in xdsmerge's skip test.
  return i < 0 || (getstat(&filesdb[i]) != ST_NEW && strcmp(filesdb[i].datetext, f.created) != 0);
}

void showtime(const char *label, const struct tm &t, const char *end) {
  // label is a printf format taking month, day, year, hour, minute and second in that order.
  conoutf(label, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  conout(end);
}

// ---- files ----

// Receive until the header's blank line: the header text (blank line
// included) in head, what followed it in rest. False on a failed receive.
bool readheader(int soc, std::string &head, std::string &rest) {
  // Bytes received past the blank line are the start of the body and come back in rest, so none
  // are lost. A header reaching XDS_HDRMAX without a blank line fails.
  char piece[XDS_GETHDR];
  std::string buf;
  bool first = true;
  while (buf.find("\r\n\r\n") == std::string::npos) {
    if (buf.size() >= XDS_HDRMAX) return false;
    ssize_t n = recvsome(soc, piece, std::min(sizeof piece, (size_t)XDS_HDRMAX - buf.size()));
    if (first) conoutf("head %d\r\n", (int)n);
    first = false;
    if (n <= 0) return false;
    buf.append(piece, (size_t)n);
  }
  // end is the index just past "\r\n\r\n".
  size_t end = buf.find("\r\n\r\n") + 4;
  head = buf.substr(0, end);
  rest = buf.substr(end);
  return true;
}

int sendrequest(int soc, const char *method, const char *name) {
  char req[300];
  // Example: "GET /content/audio/ABC-2024-05-27.mp2 HTTP/1.0\r\n\r\n". A line that would not fit
  // in req is refused unsent.
  int n = snprintf(req, sizeof req, "%s /content/audio/%s HTTP/1.0\r\n\r\n", method, name);
  if (n <= 0 || (size_t)n >= sizeof req) return -1;
  return sendall(soc, req, (size_t)n) < 0 ? -1 : 0;
}

bool nameok(const char *name) {
  // The name goes into a request line: no blanks, controls or path steps.
  if (!name[0] || strstr(name, "..")) return false;
  // Rejects space and control bytes, DEL, '/', '?' and '#', so "a b.mp2" or "x/y" never reach a
  // request line.
  for (const char *p = name; *p; p++)
    if ((unsigned char)*p <= ' ' || *p == '/' || *p == '?' || *p == '#' || *p == 0x7f) return false;
  return true;
}

void progress(int64_t got, int64_t total) {
  // Progress goes to the shared globals in whole kB, and the dlnotify hook is called when one is
  // set.
  dlkb = got / 1024;
  dltotalkb = total / 1024;
  if (dlnotify) dlnotify();
}

} // namespace

// ---- titles ----

std::string xdstitlespath() {
  return datapath("xdstitles.txt");
}

int loadxdstitles(const char *path) {
  // Both are cleared first, so a missing file (ENOENT) leaves no titles and counts as 0 rather
  // than an error.
  g_xds.titles.clear();
  g_xds.artist.clear();
  FILE *f = fopen(path, "rb");
  if (!f) {
    if (errno == ENOENT) return 0;
    conoutf("ERR %d opening %s\r\n", errno, path);
    return -1;
  }
  char line[512];
  int n = 0;
  // Lines are "title<TAB>stem" or "artist=NAME"; blank lines and '#' lines are skipped, and n
  // counts lines for the messages.
  while (fgets(line, sizeof line, f)) {
    n++;
    // Cutting at the first CR or LF makes CRLF files read like LF ones.
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    char *tab = strchr(line, '\t');
    if (tab) {
      *tab = 0;
      // The title is the text before the tab as is; the stem after it is trimmed.
      g_xds.titles.push_back({line, trim(tab + 1)});
    } else if (strncmp(line, "artist=", 7) == 0) {
      g_xds.artist = line + 7;
    } else {
      conoutf("%s line %d: neither title<TAB>stem nor artist=NAME\r\n", path, n);
    }
  }
  fclose(f);
  conoutf("%d xds titles\r\n", (int)g_xds.titles.size());
  return (int)g_xds.titles.size();
}

bool xdson() {
  // Both the XDS setting flag and a configured receiver are needed.
  return (g_set.flags & FL_XDS) && xdsconfigured;
}

void xdskey(const char *name, char *out, size_t size) {
  // The name up to its first '-', minus a trailing "_NN" of two digits: "ABC_02-2024-05-27" gives
  // "ABC", while "ABC_2-..." keeps "ABC_2".
  std::string k(name, strcspn(name, "-"));
  size_t n = k.size();
  if (n >= 3 && k[n - 3] == '_' && isdigit((unsigned char)k[n - 2]) &&
      isdigit((unsigned char)k[n - 1]))
    k.resize(n - 3);
  copytext(out, size, k.c_str());
}

std::string xdsstem(const char *name) {
  size_t n = strcspn(name, "-");
  // Unlike xdskey, this cuts at the first '_' followed by a digit anywhere before the dash:
  // "AB_1X_02-..." gives "AB".
  for (size_t i = 0; i + 1 < n; i++)
    if (name[i] == '_' && isdigit((unsigned char)name[i + 1])) return std::string(name, i);
  return std::string(name, n);
}

const char *xdstitle(const char *name) {
  std::string stem = xdsstem(name);
  // The first title whose stem matches; "" when none does, which callers test through its first
  // byte.
  for (const XdsTitle &t : g_xds.titles)
    if (t.stem == stem) return t.title.c_str();
  return "";
}

std::string xdscarttitle(const char *name) {
  std::string t = xdstitle(name);
  // Without a title, the cart title is the file name itself, cut to CART_TEXTW.
  if (t.empty()) return std::string(name).substr(0, CART_TEXTW);
  // The 'x' of " x of " becomes the part number: title "Series x of 6" with name "ABC_03-..."
  // gives "Series 3 of 6"; a name without "_NN" gives part 0.
  size_t x = t.find(" x of ");
  if (x != std::string::npos) {
    // The part number: the two digits of "_NN" before the date.
    std::string pre(name, strcspn(name, "-"));
    int part =
        pre.size() >= 3 && pre[pre.size() - 3] == '_' ? atoi(pre.c_str() + pre.size() - 2) : 0;
    char num[16];
    snprintf(num, sizeof num, part > 9 ? "%02d" : "%d", part);
    t.replace(x + 1, 1, num);
  }
  // A trailing '*' marks a weekly title (xdswrap tests it) and is not shown.
  if (!t.empty() && t.back() == '*') t.pop_back();
  return t.substr(0, CART_TEXTW);
}

void xdsenddate(const char *start, bool weekly, char *out, const char *name) {
  int y = 0, m = 0, d = 0;
  out[0] = 0;
  // out stays empty unless start begins with a plausible YYYY-MM-DD.
  if (sscanf(start, "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return;
  int m0 = m;
  // Weekly titles end seven days after the start, others five. For 2024-05-27 and not weekly, the
  // end is 2024-06-01, and the month change is printed.
  adddays(&y, &m, &d, weekly ? 7 : 5);
  if (m != m0) conoutf("%d-%02d-%02d date from %s\r\n", y, m, d, name);
  snprintf(out, CART_DATEW + 1, "%04d-%02d-%02d", y, m, d);
}

void xdswrap(uint8_t *hdr, const char *name, uint32_t len) {
  // cartwrap builds the header for len bytes of audio; c is where the cart chunk starts, and the
  // fields below are copied in without NULs.
  uint8_t *c = cartwrap(hdr, len);
  std::string title = xdscarttitle(name);
  memcpy(c + CART_TITLE, title.data(), title.size());
  memcpy(c + CART_ARTIST, g_xds.artist.data(), std::min<size_t>(g_xds.artist.size(), CART_TEXTW));
  // The cut ID is the name up to its first '-'.
  memcpy(c + CART_CUTID, name, std::min<size_t>(strcspn(name, "-"), CART_TEXTW));
  const char *dash = strchr(name, '-');
  // The start date is the CART_DATEW characters after the first dash, used only when that many are
  // there.
  if (dash && strnlen(dash + 1, CART_DATEW) == CART_DATEW) {
    memcpy(c + CART_STARTDATE, dash + 1, CART_DATEW);
    char start[CART_DATEW + 1], end[CART_DATEW + 1];
    copytext(start, sizeof start, dash + 1);
    const char *t = xdstitle(name);
    xdsenddate(start, t[0] && t[strlen(t) - 1] == '*', end, name);
    memcpy(c + CART_ENDDATE, end, strlen(end));
  }
  char ver[CART_TEXTW + 1];
  snprintf(ver, sizeof ver, "%s %s", APPVERSION, APPNUMBER);
  memcpy(c + CART_APPVER, ver, strlen(ver));
}

// ---- console ----

int xdsstatus(std::string &text) {
  text.clear();
  // Without a configured receiver, nothing is connected.
  if (!xdsconfigured) return -1;
  std::vector<std::string> cmds(std::begin(REPORTCMDS), std::end(REPORTCMDS)), replies;
  if (session(cmds, replies) < 0) return -1;
  for (size_t i = 0; i < replies.size(); i++)
    text += cmds[i] + replies[i] + "\r\n\r\n";
  return (int)text.size();
}

int xdsreport(std::string &text) {
  text.clear();
  // The refusal text is returned too, so the caller can show it.
  if (!(g_set.flags & FL_XDS)) {
    text = "**** NO XDS RCVR **** XDS REQUEST IGNORED ****\r\n";
    conout(text.c_str());
    return -1;
  }
  if (!xdsconfigured) {
    text = "**** CAN'T CONNECT TO RCVR **** CHECK IP in System info ****\r\n";
    conout(text.c_str());
    return -1;
  }
  if (xdsstatus(text) < 0) return -1;
  size_t at = text.find("time\r\n");
  // The four characters after "time\r\n" start the clock reply; any that sort below "2020", such
  // as "1970", count as an unset receiver clock, which is then set from ours.
  if (at != std::string::npos && text.compare(at + 6, 4, "2020") < 0) {
    conoutf("time: %.38s\r\n", text.c_str() + at);
    time_t now = (time_t)clk::now();
    struct tm u;
    gmtime_r(&now, &u);
    char cmd[80];
    // date -u takes MMDDhhmmYYYY.ss: 2024-05-27 12:00:05 UTC gives "052712002024.05".
    snprintf(cmd, sizeof cmd, "shell \"date -u %02d%02d%02d%02d%04d.%02d\"\r\n", u.tm_mon + 1,
             u.tm_mday, u.tm_hour, u.tm_min, u.tm_year + 1900, u.tm_sec);
    std::vector<std::string> replies;
    // A second session. Its reply, if any, is only reported; failure does not change the result.
    session({cmd}, replies);
    std::string line =
        std::string("SETTING XDS TIME: ") + cmd + (replies.empty() ? "" : replies[0]);
    conout((line + "\r\n").c_str());
    text += line + "\r\n";
  }
  return (int)text.size();
}

bool xdsreportstart() {
  // exchange lets one report run at a time: a call made while one runs returns false and starts
  // nothing.
  if (g_xds.reporting.exchange(true)) return false;
  {
    std::lock_guard<std::mutex> lk(g_xds.lock);
    g_xds.reportstatus = "reading the XDS receiver's status";
  }
  // Detached: a stop does not wait for a console that is slow to answer.
  std::thread([] {
    std::string text;
    int rc = xdsreport(text);
    {
      std::lock_guard<std::mutex> lk(g_xds.lock);
      // Report and status are set under g_xds.lock; reporting is cleared only afterwards, so a new
      // run cannot start before this one's result is stored.
      g_xds.report = text;
      g_xds.reportstatus =
          rc < 0 ? "XDS report failed (the console log says why)" : "XDS report read";
    }
    g_xds.reporting = false;
  }).detach();
  return true;
}

// ---- listing ----

int xdsparse(const char *body, size_t len, std::vector<XdsFile> &files) {
  files.clear();
  const char *end = body + len, *p = body;
  // Leading whitespace is skipped. "<html>" or "<html " anywhere, in any case, means HTML; XML
  // must start with "<?xml " exactly.
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
    p++;
  bool html = false, xml = false;
  for (const char *q = p; q + 6 <= end && !html; q++)
    html = strncasecmp(q, "<html>", 6) == 0 || strncasecmp(q, "<html ", 6) == 0;
  xml = !html && (size_t)(end - p) >= 6 && strncmp(p, "<?xml ", 6) == 0;
  if (!html && !xml) {
    conout("XDS listing is neither HTML nor XML\r\n");
    return -1;
  }
  if (html) {
    bool whole = false;
    // HTML counts as whole only when "</html>" appears somewhere in it.
    for (const char *q = p; q + 7 <= end && !whole; q++)
      whole = strncasecmp(q, "</html>", 7) == 0;
    if (!whole) {
      conout("XDS listing cut short\r\n");
      return -1;
    }
    return parsehtml(p, end, files);
  }
  if (!xmlwhole(p, (size_t)(end - p))) {
    conout("XDS listing cut short\r\n");
    return -1;
  }
  return parsexml(p, end, files);
}

int xdslist() {
  // Emptied first: after any failure the list is empty, and xdsrefresh does not merge it.
  g_xds.files.clear();
  conout("listing XDS...");
  int soc = xdsconnect("xds_web_port");
  if (soc < 0) {
    conout("connect to XDS failed\r\n");
    return -1;
  }
  const char req[] = "GET /search.cgi HTTP/1.0\r\n\r\n";
  if (sendall(soc, req, sizeof req - 1) < 0) {
    conout("send to xds failed\r\n");
    sockclose(soc);
    return -1;
  }
  // HTTP/1.0: the reply ends where the connection does.
  std::string all;
  char piece[XDS_PIECE];
  ssize_t n = 0;
  // Reads until close, error or XDS_LISTMAX; n keeps the last receive's result, and a negative n
  // means the read failed.
  while (all.size() < XDS_LISTMAX && (n = recvsome(soc, piece, sizeof piece)) > 0)
    all.append(piece, (size_t)n);
  sockclose(soc);
  if (n < 0) {
    conoutf("ERR %d reading the XDS listing\r\n", errno);
    return -1;
  }
  // A listing reaching the cap is refused rather than parsed in part.
  if (all.size() >= XDS_LISTMAX) {
    conoutf("XDS listing larger than %d bytes\r\n", (int)XDS_LISTMAX);
    return -1;
  }
  size_t hend = all.find("\r\n\r\n");
  if (hend == std::string::npos) {
    conout("XDS listing cut short\r\n");
    return -1;
  }
  std::string head = all.substr(0, hend + 4);
  if (httpstatus(head) != 200) {
    conoutf("XDS listing: %.60s\r\n", head.c_str());
    return -1;
  }
  size_t bodylen = all.size() - (hend + 4);
  int64_t cl = contentlength(head);
  // When Content-Length is given, the body must match it exactly; without it, the connection's
  // close ends the body, and xdsparse's own end checks apply.
  if (cl >= 0 && (int64_t)bodylen != cl) {
    conoutf("XDS listing cut short (%d of %d bytes)\r\n", (int)bodylen, (int)cl);
    return -1;
  }
  std::vector<XdsFile> files;
  int count = xdsparse(all.data() + hend + 4, bodylen, files);
  if (count < 0) return -1;
  // Replaced only on success.
  g_xds.files = std::move(files);
  conoutf("%d files\r\n", count);
  return count;
}

int64_t xdsheadsize(const char *name) {
  if (!nameok(name)) return -1;
  int soc = xdsconnect("xds_web_port");
  if (soc < 0) return -1;
  if (sendrequest(soc, "HEAD", name) != 0) {
    sockclose(soc);
    return -1;
  }
  std::string head;
  char piece[XDS_HEADMAX];
  // A header cut short fails the status check below; the rest of the reply is read and dropped
  // until the connection ends.
  readuntil(soc, head, "\r\n\r\n", 0, XDS_HEADMAX);
  while (recvsome(soc, piece, sizeof piece) > 0) { // drain
  }
  sockclose(soc);
  if (httpstatus(head) != 200) return -1;
  // The size is Content-Length, -1 when absent.
  return contentlength(head);
}

int xdsneedsize() {
  std::vector<std::string> names;
  {
    // Names are gathered under tablelock, and the HEAD requests run after it is released, so the
    // table is not held during network waits.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    for (const XdsFile &f : g_xds.files)
      if (wantsize(f)) names.push_back(f.name);
  }
  int got = 0;
  for (const std::string &n : names) {
    int64_t sz = xdsheadsize(n.c_str());
    // Sizes of 0 or -1 are skipped; every listed entry with the name gets the size.
    if (sz <= 0) continue;
    for (XdsFile &f : g_xds.files)
      if (n == f.name) f.size = (int32_t)sz;
    got++;
  }
  return got;
}

int xdsmerge() {
  // Held for the whole merge, including each decide call.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::unordered_set<std::string> names;
  for (const XdsFile &f : g_xds.files)
    names.insert(f.name);
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    uint32_t st = getstat(r);
    // First pass: 'X' records no longer listed are zeroed, except those being converted; a timed
    // one has its timer cancelled first.
    if (st == ST_EMPTY || r->kind != 'X' || names.count(r->name)) continue;
    if (st == ST_CONVERTING) continue; // the queue is delivering it
    conoutf("xds del '%s' status %s\r\n", r->name, statname(st));
    if (st == ST_TIMED) canceltimed(i);
    memset(r, 0, sizeof *r);
  }
  bool runtimes = g_set.flags & FL_NEWRUNTIMES;
  for (const XdsFile &f : g_xds.files) {
    // Second pass: only names mergename accepts; a bad creation time is reported and skipped.
    if (!mergename(f.name)) continue;
    int64_t secs;
    struct tm t;
    if (!createdtime(f.created, &secs, &t)) {
      conoutf("bad creation time '%s' for %s\r\n", f.created, f.name);
      continue;
    }
    int i = findxds(f.name);
    FileRec *r;
    if (i >= 0) {
      r = &filesdb[i];
      uint32_t st = getstat(r);
      // A known record is left alone while still new or when its creation text is unchanged;
      // otherwise both times are printed.
      if (st == ST_NEW || strcmp(r->datetext, f.created) == 0) continue;
      conoutf("%s newer %s vs %s\r\n", f.name, f.created, r->datetext);
      showtime("(new time) %d/%d/%d %d:%02d:%02d ", t, "");
      time_t old = (time_t)r->rmttime;
      struct tm ot;
      gmtime_r(&old, &ot);
      showtime(" (old time) %d/%d/%d %d:%02d:%02d", ot, "\r\n");
      // Only OLD, OK and COMBINED records become new again; others keep their status but still
      // take the new time and size below.
      if (st == ST_OLD || st == ST_OK || st == ST_COMBINED) setstat(r, ST_NEW);
      logline("replx %s %s", r->name, statname(getstat(r)));
    } else {
      i = newfilerec(f.name, ST_NEW);
      // A full table stops the pass; listed files after this one are not added.
      if (i < 0) {
        logline("ERR %d no room in files for %s", ENOSPC, f.name);
        break;
      }
      conoutf("adding %s at %d\r\n", f.name, i);
      r = &filesdb[i];
      r->kind = 'X';
      xdskey(f.name, r->renkey, sizeof r->renkey);
      r->sortq = namesortkey(f.name);
      logline("rcvd %s %s", r->name, statname(ST_NEW));
    }
    copytext(r->datetext, sizeof r->datetext, f.created);
    r->rmttime = secs;
    r->ftime = unix_to_filetime(secs);
    r->size = f.size;
    // Runtime is derived from size only under FL_NEWRUNTIMES; a size of 0 gives 0.
    if (runtimes) r->runtime = f.size / XDS_BYTERATE;
  }
  // Third pass: counts every live record of any kind and calls decide on each 'X' record still
  // new. The count is the return value.
  int used = 0;
  n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    if (getstat(r) == ST_EMPTY) continue;
    used++;
    if (r->kind == 'X' && getstat(r) == ST_NEW) decide(i);
  }
  return used;
}

int xdsresize() {
  std::vector<std::string> names;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int n = nfiles;
    for (int i = 0; i < n; i++)
      if (filesdb[i].kind == 'X' && getstat(&filesdb[i]) != ST_EMPTY &&
          filesdb[i].size == XDS_SIZEMARK)
        names.push_back(filesdb[i].name);
  }
  int got = 0;
  for (const std::string &name : names) {
    int64_t sz = xdsheadsize(name.c_str());
    // Failed requests are skipped; a size of 0 is stored.
    if (sz < 0) continue;
    // The lock is taken again per file and the record looked up by name, as the table may have
    // changed while it was free.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int i = findxds(name.c_str());
    if (i < 0 || filesdb[i].size != XDS_SIZEMARK) continue; // changed meanwhile
    filesdb[i].size = (int32_t)sz;
    // Runtime is set here whatever FL_NEWRUNTIMES says.
    filesdb[i].runtime = (int32_t)(sz / XDS_BYTERATE);
    got++;
  }
  conoutf("%d XDS FILES RESIZED\r\n", got);
  return got;
}

int xdsrefresh() {
  // List, fill the sizes the merge wants, then merge; a failed listing returns before the merge.
  if (xdslist() < 0) return -1;
  xdsneedsize();
  return xdsmerge();
}

// ---- files ----

int64_t xdsopen(const char *name, int *soc, uint8_t *first, int *count) {
  *soc = -1;
  *count = 0;
  // On success, the return value is the audio length (Content-Length less any ID3 tag), *soc stays
  // open, and first holds the first *count bytes; the caller reads the rest from *soc.
  if (!nameok(name)) {
    conoutf("ERR %d bad XDS file name %s\r\n", EINVAL, name);
    return -1;
  }
  int s = xdsconnect("xds_web_port");
  if (s < 0) return -1;
  if (sendrequest(s, "GET", name) != 0) {
    sockclose(s);
    return -1;
  }
  std::string head, body;
  if (!readheader(s, head, body)) {
    conout("ERROR recv download header\r\n");
    sockclose(s);
    return -1;
  }
  int64_t len = contentlength(head);
  // The whole response header is printed.
  conout(head.c_str());
  if (httpstatus(head) != 200) {
    sockclose(s);
    return -1;
  }
  if (len < 0) {
    conout("LENGTH NOT FOUND\r\n");
    sockclose(s);
    return -1;
  }
  char piece[1260];
  // A tag's header is ten bytes: have them before looking.
  while (body.size() < 10 && (int64_t)body.size() < len) {
    ssize_t n = recvsome(s, piece, std::min<size_t>(sizeof piece, (size_t)len - body.size()));
    if (n <= 0) break;
    body.append(piece, (size_t)n);
  }
  // An ID3v2 size is four 7-bit bytes plus the 10-byte header: bytes 00 00 02 01 give 2*128+1 =
  // 257, so 267 bytes are skipped.
  if (body.size() >= 10 && body.compare(0, 3, "ID3") == 0) {
    const uint8_t *b = (const uint8_t *)body.data();
    int64_t tag =
        ((int64_t)(b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f)) +
        10;
    conoutf("deleting ID3 tag %d bytes\r\n", (int)tag);
    // A tag longer than the content fails.
    if (tag > len) {
      conoutf("ID3 tag of %d bytes in a file of %lld\r\n", (int)tag, (long long)len);
      sockclose(s);
      return -1;
    }
    // skip is the tag bytes still to drop. Each round discards the buffer and receives the next
    // piece, never past the content. Example: tag 3000 with 1260 bytes held leaves skip 1740; the
    // next 1260 leave 480, and the erase below keeps 780 audio bytes of the last piece.
    int64_t skip = tag, left = len - (int64_t)body.size(); // content not yet received
    len -= tag;
    while (skip > (int64_t)body.size()) {
      skip -= (int64_t)body.size();
      body.clear();
      ssize_t n = recvsome(s, piece, (size_t)std::min<int64_t>(sizeof piece, left));
      if (n > 0) left -= n;
      if (n <= 0) {
        conout("ERROR recv ID3 tag\r\n");
        sockclose(s);
        return -1;
      }
      body.assign(piece, (size_t)n);
    }
    body.erase(0, (size_t)skip);
  }
  // At most XDS_FIRSTMAX bytes, and never more than the audio length, go to first.
  size_t keep = std::min<size_t>({body.size(), (size_t)len, (size_t)XDS_FIRSTMAX});
  memcpy(first, body.data(), keep);
  *count = (int)keep;
  conoutf("returning %d extra bytes\r\n", (int)keep);
  *soc = s;
  return len;
}

int xdsget(const FileRec &r, const char *path, uint64_t captime) {
  // Progress starts at zero for each download.
  progress(0, 0);
  uint8_t buf[XDS_PIECE];
  static_assert(XDS_PIECE >= XDS_FIRSTMAX, "the first bytes fit the piece buffer");
  int soc = -1, have = 0;
  // buf starts with the first bytes from xdsopen; have counts them.
  int64_t len = xdsopen(r.name, &soc, buf, &have);
  if (len < 0) return -1;
  uint64_t t0 = clk::tick_ms();
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    conoutf("ERR %d opening %s\r\n", errno, path);
    sockclose(soc);
    return -1;
  }
  // Closes both ends and deletes the partial file; a null why means the message was already
  // printed.
  auto failed = [&](const char *why) {
    if (why) conoutf(why, errno, path);
    close(fd);
    sockclose(soc);
    removefile(path);
    return -1;
  };
  // Tops buf up to four bytes, when the content has that many, to test for "RIFF".
  while (have < 4 && have < len) {
    ssize_t n = recvsome(soc, buf + have, (size_t)std::min<int64_t>(4 - have, len - have));
    if (n <= 0) break;
    have += (int)n;
  }
  // Content not starting with "RIFF" is preceded by xdswrap's header; the 32-bit RIFF size, which
  // excludes its first 8 bytes, must hold the audio plus the rest of the header.
  if (!(have >= 4 && memcmp(buf, "RIFF", 4) == 0)) {
    if (len > (int64_t)UINT32_MAX - (LIVE_HDR - 8)) {
      conoutf("ERR %d %s too large for a cart chunk\r\n", EFBIG, r.name);
      return failed(nullptr);
    }
    uint8_t wrap[LIVE_HDR];
    xdswrap(wrap, r.name, (uint32_t)len);
    if (writefull(fd, wrap, sizeof wrap) < 0) return failed("ERR %d writing %s\r\n");
  }
  int64_t total = 0;
  int shown = -1;
  for (;;) {
    // Buffered bytes are written before each receive, beginning with the ones from xdsopen.
    if (have > 0) {
      if (writefull(fd, buf, (size_t)have) < 0) return failed("ERR %d writing %s\r\n");
      total += have;
      have = 0;
      // shown counts 64 kB steps: progress goes out when total crosses 65536, 131072, and so on.
      if (total / 1024 / 64 != shown) { // every 64 kB
        shown = (int)(total / 1024 / 64);
        progress(total, len);
        queue_progress();
      }
    }
    // Each receive asks for no more than the remaining length, so the file ends at exactly len
    // bytes.
    if (total >= len) break;
    ssize_t n = recvsome(soc, buf, (size_t)std::min<int64_t>(XDS_PIECE, len - total));
    if (n <= 0) {
      if (n == 0)
        conout("SOCKET WAS CLOSED\r\n");
      else
        conoutf("RECV ERROR %d (%lld bytes received)\r\n", errno, (long long)total);
      // An early close or a receive error deletes the partial file.
      return failed(nullptr);
    }
    have = (int)n;
  }
  progress(total, len);
  conoutf("%d kb of %d\r\n", (int)(total / 1024), (int)(len / 1024));
  // At least 1 ms, so the rate never divides by zero; bytes per ms stands in for kB per second.
  int64_t ms = std::max<int64_t>(1, (int64_t)(clk::tick_ms() - t0));
  conoutf("downloaded %d bytes in %dms, %dkB/sec\r\n", (int)total, (int)ms, (int)(total / ms));
  sockclose(soc);
  // A failed close counts as a write error, and the file is removed.
  if (close(fd) != 0) {
    conoutf("ERR %d writing %s\r\n", errno, path);
    removefile(path);
    return -1;
  }
  // A nonzero captime sets the file's modification time; an error comes back negative and is
  // printed as positive.
  if (captime) {
    int err = set_write_time(path, filetime_to_unix(captime));
    if (err) conoutf("setfiletime ERROR %d on %s\r\n", -err, path);
  }
  return 0;
}

int xds_init() {
  // Installs the hooks other modules call: the open, the program name (null when the file has no
  // title) and the download by record reference.
  mp2xdsopen = xdsopen;
  xdspgmname = [](const FileRec *r) -> const char * {
    const char *t = xdstitle(r->name);
    return t[0] ? t : nullptr;
  };
  xdsget_hook = [](int ref, const char *path) {
    FileRec *r = filerec(ref);
    // An unknown reference gives -1.
    return r ? xdsget(*r, path, r->ftime) : -1;
  };
  // Only a title file that exists but cannot be opened fails; a missing one loads no titles.
  return loadxdstitles(xdstitlespath().c_str()) < 0 ? -1 : 0;
}
