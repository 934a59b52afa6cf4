/*
 * Reads the receiver's recording schedule into g_rpl as editor listing lines and writes the file
 * back from them. parseplaylist sorts the text into sections and collects sources, programs and
 * schedules. It then turns each schedule into one listing line per source of its program, built
 * with listingline. buildplaylist walks the listing through splitlisting and gives every line its
 * own source number, a program number and schedule lines, then appends the kept sections.
 * writeplaylist stamps the result with the local time and saves it to disk or uploads it over a
 * receiver connection.
 */
#include "schedule/rcvrplaylist.h"

#include "core/log.h"
#include "core/tables.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>

RcvrPlaylist g_rpl;

namespace {
const char *const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
const char kLetters[] = "smtwtfs";

struct Source {
  int num = 0;
  std::string name, a, d, o, p, x;
};
struct Program {
  int num = 0;
  std::vector<int> srcs;
};

// Comma-separated fields; a field in double quotes may hold commas, and
// loses its quotes.
std::vector<std::string> fields(const std::string &line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one. Example: 1,"a,b",X3 gives 1, a,b and X3.
  std::vector<std::string> f(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      f.emplace_back();
    else
      f.back() += c;
  }
  return f;
}

int dayindex(const std::string &name) {
  for (int i = 0; i < 7; i++)
    if (name == kDays[i]) return i;
  return -1;
}

// The days after "Every ": one name, or two joined by '-' (the run between,
// wrapping past Saturday). No days: every day. False for a bad name.
bool parsedays(const std::string &text, bool on[7]) {
  // With no days text the schedule runs every day; this is how parseplaylist treats a time with no
  // blank after it.
  if (text.empty()) {
    for (int i = 0; i < 7; i++)
      on[i] = true;
    return true;
  }
  // Cleared first, so on a false return no day is left on.
  for (int i = 0; i < 7; i++)
    on[i] = false;
  if (text.compare(0, 6, "Every ") != 0) return false;
  std::string days = text.substr(6);
  size_t dash = days.find('-');
  int a = dayindex(days.substr(0, dash));
  int b = dash == std::string::npos ? a : dayindex(days.substr(dash + 1));
  if (a < 0 || b < 0) return false;
  // The run wraps past Saturday: "Every Friday-Monday" gives a=5, b=1 and turns on 5, 6, 0, 1.
  // With a single day a equals b and only that day is on.
  for (int i = a;; i = (i + 1) % 7) {
    on[i] = true;
    if (i == b) break;
  }
  return true;
}

// A liner's name for a schedule's L number: the liner whose name begins with
// the source's first 9 characters and whose id minus base is that number.
std::string linername(const std::string &name, int lnum) {
  // Holds tablelock while reading liners and olyinfo, which the table readers rebuild under the
  // same lock.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (const Liner &l : liners) {
    // A source name under 9 characters never matches, so the name comes back unchanged. With base
    // 0, L7 matches the liner whose id is 7.
    if (name.size() < 9 || strncmp(l.name, name.c_str(), 9) != 0 || l.id - l.base != lnum) continue;
    const char *oly = l.oly >= 0 && size_t(l.oly) < olyinfo.size() ? olyinfo[l.oly].olyname : "";
    // Yields the first 10 characters of the source name, '_' and the overlay name, or nothing
    // after '_' when the liner has no valid overlay index. buildplaylist detects this '_' at
    // position 10.
    return name.substr(0, 10) + "_" + oly;
  }
  return name;
}

std::string window(const Source &s) {
  // Both X and O present gives the port digit after 'X', so X2+0 gives "2-closed". Otherwise P1+0
  // gives "1-start" and P1-0 gives "1-end". buildplaylist turns these back into fields.
  if (!s.x.empty() && !s.o.empty() && s.x.size() >= 2) return s.x.substr(1, 1) + "-closed";
  if (s.p.size() >= 3 && (s.p[2] == '+' || s.p[2] == '-'))
    return s.p.substr(1, 1) + (s.p[2] == '+' ? "-start" : "-end");
  return "*";
}

std::string port(const std::string &t) {
  if (t.size() < 2) return "*";
  // T12 gives "Port1-2" and T1 gives "Port1-ST". Only one character after the port digit is kept.
  return "Port" + t.substr(1, 1) + "-" + (t.size() > 2 ? t.substr(2, 1) : "ST");
}

// "Port1-2" -> "12", "Port1-ST" -> "1"; "" for "*" (no T field).
std::string portfield(const std::string &port) {
  if (port.size() < 5 || port.compare(0, 4, "Port") != 0) return "";
  std::string t(1, port[4]);
  // "Port1-" has no character after the dash and gives "1".
  if (port.size() > 6 && port[5] == '-' && port.compare(6, std::string::npos, "ST") != 0)
    t += port[6];
  return t;
}

enum { NONE, SOURCES, PROGRAMS, SCHEDULES, LISTING, KEPT };
} // namespace

std::string listingline(const std::string &days, const std::string &time, const std::string &name,
                        const std::string &d, const std::string &port, const std::string &window,
                        const std::string &rest) {
  // Name is padded to 32 columns, but a longer name only shifts the later columns. splitlisting
  // splits on blanks, so each of the six parts must be one word with no blanks.
  std::string line = strprintf("%s %-8s %-32s %2s %-8s %s", days.c_str(), time.c_str(),
                               name.c_str(), d.c_str(), port.c_str(), window.c_str());
  if (!rest.empty()) line += " " + rest;
  return line;
}

// Takes six blank-separated words in order, and runs of blanks count as one. Example: "-mtwtf-
// 06:00:00 NAME 0 Port1-ST * L3" gives rest "L3".
bool splitlisting(const std::string &line, ListingParts *p) {
  std::string *part[6] = {&p->days, &p->time, &p->name, &p->d, &p->port, &p->window};
  size_t at = 0;
  for (std::string *s : part) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    size_t end = line.find(' ', at);
    *s = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? line.size() : end;
  }
  at = line.find_first_not_of(' ', at);
  p->rest = at == std::string::npos ? "" : line.substr(at);
  while (!p->rest.empty() && p->rest.back() == ' ')
    p->rest.pop_back();
  return true;
}

int parseplaylist(const char *text, size_t len) {
  conout("parseplaylist\r\n");
  // Checked before g_rpl is reset, so an oversized text leaves the current listing intact.
  if (len > RPL_MAX) {
    conoutf("ERROR playlist is %d bytes, at most %d\r\n", int(len), int(RPL_MAX));
    return -1;
  }
  g_rpl = RcvrPlaylist();
  std::vector<std::string> lines = textlines(text, len);
  conoutf("%d lines in playlist\r\n", int(lines.size()));

  std::vector<Source> srcs;
  std::vector<Program> pgms;
  std::vector<std::vector<std::string>> scheds;
  int section = NONE;
  for (const std::string &l : lines) {
    // A blank line ends the section. Inside a kept section it is copied too, so the section stays
    // separated when written back.
    if (l.empty()) {
      if (section == KEPT) g_rpl.kept += "\r\n";
      section = NONE;
      continue;
    }
    // Any bracketed name other than the four known ones starts a kept section, and its header line
    // is kept. Lines under [LISTING] or outside any section match no case and are dropped.
    if (l[0] == '[') {
      section = l == "[SOURCES]"     ? SOURCES
                : l == "[PROGRAMS]"  ? PROGRAMS
                : l == "[SCHEDULES]" ? SCHEDULES
                : l == "[LISTING]"   ? LISTING
                                     : KEPT;
      if (section == KEPT) g_rpl.kept += l + "\r\n";
      continue;
    }
    std::vector<std::string> f = fields(l);
    switch (section) {
    case SOURCES: {
      if (f.size() < 2) break;
      Source s;
      // A source line with fewer than two fields is dropped. Any field letter other than A, D, O,
      // P and X (F, B, R) is ignored.
      s.num = atoi(f[0].c_str());
      s.name = f[1];
      for (size_t i = 2; i < f.size(); i++) {
        const std::string &v = f[i];
        if (v.empty()) continue;
        switch (v[0]) {
        case 'A':
          s.a = v;
          // aval keeps the largest A number of all sources, because buildplaylist writes that one
          // value on every source.
          if (atoi(v.c_str() + 1) > g_rpl.aval) g_rpl.aval = atoi(v.c_str() + 1);
          break;
        case 'D':
          s.d = v.substr(1);
          break;
        case 'O':
          s.o = v;
          break;
        case 'P':
          s.p = v;
          break;
        case 'X':
          s.x = v;
          break;
        }
      }
      srcs.push_back(s);
      break;
    }
    case PROGRAMS: {
      if (f.size() < 2) break;
      Program p;
      // Only S fields are kept, in their written order. Other fields on a program line are
      // ignored.
      p.num = atoi(f[0].c_str());
      for (size_t i = 1; i < f.size(); i++)
        if (!f[i].empty() && f[i][0] == 'S') p.srcs.push_back(atoi(f[i].c_str() + 1));
      pgms.push_back(p);
      break;
    }
    case SCHEDULES:
      // A schedule needs more than three fields. It is only stored here and resolved after the
      // loop, because its program and sources may come later in the file.
      if (f.size() > 3) {
        f.push_back(l); // the line, for the console
        scheds.push_back(f);
      }
      break;
    case KEPT:
      g_rpl.kept += l + "\r\n";
      break;
    }
  }

  auto skip = [](const std::string &text) {
    conout(text.c_str());
    g_rpl.skipped += text;
  };
  int used = 0;
  for (std::vector<std::string> &f : scheds) {
    std::string line = f.back();
    f.pop_back();
    // "06:00:00 Every Monday" splits into time "06:00:00" and days "Every Monday". A value with no
    // blank leaves days empty, which means every day.
    std::string when = f[1], time = when, days;
    size_t blank = when.find(' ');
    if (blank != std::string::npos) {
      time = when.substr(0, blank);
      days = when.substr(blank + 1);
    }
    bool on[7];
    if (!parsedays(days, on)) {
      skip(line + " -- BAD DATE\r\n");
      continue;
    }
    std::string p, lfield, t;
    // Only the first P, L and T field of a schedule count. Later duplicates are ignored.
    for (size_t i = 2; i < f.size(); i++) {
      if (f[i].empty()) continue;
      if (f[i][0] == 'P' && p.empty()) p = f[i];
      if (f[i][0] == 'L' && lfield.empty()) lfield = f[i];
      if (f[i][0] == 'T' && t.empty()) t = f[i];
    }
    if (p.empty()) {
      skip(line + " -- NO Pgm spec\r\n");
      continue;
    }
    int pnum = atoi(p.c_str() + 1);
    const Program *pg = nullptr;
    // No break, so when two programs share a number the last one wins. The same holds for sources
    // below.
    for (const Program &x : pgms)
      if (x.num == pnum) pg = &x;
    if (!pg) {
      skip(strprintf("NO PGM FOUND FOR SCHED %s P%d\r\n", f[0].c_str(), pnum));
      continue;
    }
    if (pg->srcs.empty()) {
      skip(strprintf("NO SRCS FOR PGM %d in schedules\r\n", pnum));
      continue;
    }
    // The letters "smtwtfs" with each day off replaced by '-'. Monday to Friday gives "-mtwtf-".
    std::string dayset = kLetters;
    for (int i = 0; i < 7; i++)
      if (!on[i]) dayset[size_t(i)] = '-';
    int added = 0;
    for (int sn : pg->srcs) {
      const Source *s = nullptr;
      for (const Source &x : srcs)
        if (x.num == sn) s = &x;
      if (!s) {
        skip(strprintf("NO SRC %d FOR PGM %d\r\n", sn, pnum));
        continue;
      }
      // Each source of the program gets its own line with the full day set, its D number ("0" when
      // it has none) and the L field as the rest.
      std::string name = lfield.empty() ? s->name : linername(s->name, atoi(lfield.c_str() + 1));
      g_rpl.listing.push_back(
          listingline(dayset, time, name, s->d.empty() ? "0" : s->d, port(t), window(*s), lfield));
      added++;
    }
    // Counts schedules that produced at least one line. A schedule whose sources are all missing
    // is only reported.
    if (added) used++;
  }
  conoutf("%d sources, %d pgms %d schedules in playlist\r\n", int(srcs.size()), int(pgms.size()),
          used);
  return used;
}

int buildplaylist(int64_t when, std::string *out) {
  // gmtime_r adds no zone offset, so the fields it gives are the local wall-clock ones that
  // writeplaylist encoded with timegm.
  time_t tt = time_t(when);
  struct tm tm;
  gmtime_r(&tt, &tm); // when is already the local wall clock
  char date[64];
  snprintf(date, sizeof date, "%d/%d/%d %d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string src = "[SOURCES]\r\n", pgm = "[PROGRAMS]\r\n", sch = "[SCHEDULES]\r\n";
  std::string lst = std::string("[LISTING]\r\nDATE: ") + date + "\r\n";
  int nsched = 0;
  bool havepgm = false;
  for (size_t i = 0; i < g_rpl.listing.size(); i++) {
    // The 1-based listing position serves as both the source number and the program number. A line
    // that cannot be split is still listed and skips its number.
    int r = int(i) + 1;
    const std::string &line = g_rpl.listing[i];
    lst += line + "\r\n";
    ListingParts p;
    if (!splitlisting(line, &p)) continue;
    std::string name = p.name;
    // A liner name made by linername (a '_' at position 10) is rewritten as its first 10
    // characters plus "##-##-##_01-01.MP2".
    if (name.size() > 10 && name[10] == '_') name = name.substr(0, 10) + "##-##-##_01-01.MP2";
    src +=
        strprintf("%d,\"%s\",F0,B0,A%d,D%d,R%d", r, name.c_str(), g_rpl.aval, atoi(p.d.c_str()), 0);
    char c = p.window[0];
    // Only ports 1 to 6 are written back: "2-closed" gives ,X2+0,O2-0, "2-start" gives ,P2+0 and
    // "2-end" gives ,P2-0. A "*" window adds nothing.
    if (c >= '1' && c <= '6') {
      const char *w = p.window.c_str() + 1;
      if (strcmp(w, "-closed") == 0)
        src += strprintf(",X%c+0,O%c-0", c, c);
      else if (strcmp(w, "-start") == 0)
        src += strprintf(",P%c+0", c);
      else if (strcmp(w, "-end") == 0)
        src += strprintf(",P%c-0", c);
    }
    src += "\r\n";
    // A line whose days start with '*' has the trailing CR LF of the last program line removed and
    // gets ,S<r> appended, and it has no schedule of its own. A leading '*' line with no earlier
    // program becomes its own program, and its days all count as off.
    if (p.days[0] == '*' && havepgm) {
      pgm.resize(pgm.size() - 2); // the previous program line's "\r\n"
      pgm += strprintf(",S%d\r\n", r);
      continue;
    }
    pgm += strprintf("%d,S%d\r\n", r, r);
    havepgm = true;
    bool on[7];
    int first = -1, last = -1, count = 0;
    for (int d = 0; d < 7; d++) {
      // Positions past the end of the days text, '-' and '*' all count as off.
      on[d] = d < int(p.days.size()) && p.days[size_t(d)] != '-' && p.days[size_t(d)] != '*';
      if (!on[d]) continue;
      if (first < 0) first = d;
      last = d;
      count++;
    }
    // No day on: the line keeps its source and program but has no schedule.
    if (!count) continue;
    std::string t = portfield(p.port);
    std::string tf = t.empty() ? "" : ",T" + t;
    // A run of consecutive days needs one schedule line. "-mtwtf-" has first 1, last 5 and count
    // 5, which gives "Every Monday-Friday", and all seven days give no "Every". Any other set,
    // such as "s-----s", gets one line per day.
    if (count == last - first + 1) {
      sch += strprintf("%d,%s", ++nsched, p.time.c_str());
      if (count < 7) {
        sch += std::string(" Every ") + kDays[first];
        if (last != first) sch += std::string("-") + kDays[last];
      }
      sch += strprintf(",P%d", r);
      if (!p.rest.empty()) sch += "," + p.rest;
      sch += tf + "\r\n";
    } else {
      for (int d = 0; d < 7; d++) {
        if (!on[d]) continue;
        sch += strprintf("%d,%s Every %s,P%d%s\r\n", ++nsched, p.time.c_str(), kDays[d], r,
                         tf.c_str());
      }
    }
  }
  // Each of the four sections ends with a blank line, and the kept text follows them unchanged.
  std::string text = lst + "\r\n" + src + "\r\n" + pgm + "\r\n" + sch + "\r\n" + g_rpl.kept;
  // Checked after building, so out is untouched when the result is too big.
  if (text.size() > RPL_MAX) {
    conoutf("ERROR playlist is %d bytes, at most %d\r\n", int(text.size()), int(RPL_MAX));
    return -1;
  }
  *out = std::move(text);
  return 0;
}

int writeplaylist(const char *target) {
  struct tm tm;
  clk::localnow(&tm);
  // timegm reads the local fields as if they were UTC, giving the wall clock as a plain count that
  // buildplaylist decodes with gmtime_r.
  int64_t when = int64_t(timegm(&tm)); // the local wall clock as seconds since 1970
  std::string text;
  if (buildplaylist(when, &text) < 0) return -1;
  // Any target other than "rcvr" is used as a local file name.
  if (strcmp(target, "rcvr") != 0) {
    int rc = writewhole(target, text.data(), text.size());
    if (rc < 0) {
      conoutf("ERROR %d saving playlist to disk\r\n", -rc);
      return -1;
    }
    return 0;
  }
  int soc = rcvrconnect(20, RPL_TRIES);
  if (soc < 0) {
    conout("CONNECT to receiver FAILED\r\n");
    return -1;
  }
  char hdr[300];
  // The header ends with a blank line. TIMESTAMP is the same wall-clock seconds used for the DATE
  // line.
  snprintf(hdr, sizeof hdr,
           "UPLOAD PLAYLIST.TXT\r\nDATE: %d/%d/%d %d:%02d:%02d\r\nTIMESTAMP: %lu\r\n"
           "CONTENT-LENGTH: %d\r\n\r\n",
           tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
           (unsigned long)when, int(text.size()));
  conout(hdr);
  char reply[RPL_REPLYMAX + 1];
  if (sendall(soc, hdr, strlen(hdr)) < 0 || sendall(soc, text.data(), text.size()) < 0) {
    // Half a playlist is no playlist: the receiver is not told it was sent.
    conoutf("ERR %d sending PLAYLIST.TXT\r\n", errno);
    rcvrclose(soc);
    return -1;
  }
  // Only one read of the receiver's reply is shown. reply has one extra byte for the terminating
  // NUL.
  ssize_t n = recvsome(soc, reply, RPL_REPLYMAX);
  if (n > 0) {
    reply[n] = 0;
    conout(reply);
  }
  // The receiver closes once it has the whole file; an empty reply is not
  // an error.
  shutdown(soc, SHUT_WR);
  while (recvsome(soc, reply, RPL_REPLYMAX) > 0) {
  }
  rcvrclose(soc);
  return 0;
}
