/*
 * Builds the deliveries board for one day, and serves the console commands that show it and act on
 * it. Rows come from three places: the receiver's files database, the file checker's expected
 * programs that have not arrived, and the FTP site files and hit table. Each row gets a state, a
 * detail line and a due time, and the delivery notes add when and why a file was delivered or
 * failed. boardrows merges the rows, adds failures whose record is gone and sorts them. Days are
 * packed integers from packdate, read back as year above bit 9, month in bits 5-8 and day in bits
 * 0-4.
 */
#include "app/board.h"

#include "app/commands.h"

#include "core/settings.h"
#include "core/tables.h"
#include "ftp/sites.h"
#include "notify/ckfiles.h"
#include "platform/clock.h"
#include "schedule/names.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

namespace {

// localtime_r fills the caller's struct rather than a shared static one, so concurrent board
// builds do not overwrite each other's result.
struct tm localof(int64_t t) {
  time_t tt = (time_t)t;
  struct tm tm;
  localtime_r(&tt, &tm);
  return tm;
}

// The packed local date of a timestamp, comparable with the day argument the board functions take.
int dayof(int64_t t) {
  struct tm tm = localof(t);
  return packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string hhmm(int minutes) {
  char b[8];
  // The hour wraps past midnight: 1505 minutes gives 25 % 24 = 1 and 1505 % 60 = 5, so "01:05".
  snprintf(b, sizeof b, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return b;
}

std::string clocktime(int64_t t) {
  struct tm tm = localof(t);
  return hhmm(tm.tm_hour * 60 + tm.tm_min);
}

// "2:05" or "1:02:05".
std::string duration(double seconds) {
  // Rounds to whole seconds first: 125.4 becomes 125, giving "2:05"; 3725 gives "1:02:05".
  long s = long(seconds + 0.5);
  char b[32];
  if (s >= 3600)
    snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
  return b;
}

// The newest note of each name, delivered and failed apart: looked up for
// every record, every time the board is drawn.
struct Notes {
  // A later note of the same name overwrites an earlier one, so each map keeps the one last in the
  // list. The pointers point into the vector given to the constructor, which must outlive this
  // object.
  std::map<std::string, const DeliveryNote *> ok, failed;
  explicit Notes(const std::vector<DeliveryNote> &all) {
    for (const DeliveryNote &n : all)
      (n.ok ? ok : failed)[n.name] = &n;
  }
  const DeliveryNote *last(const char *name, bool delivered) const {
    const auto &m = delivered ? ok : failed;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
  }
};

// Minutes after midnight now, and whether the day has begun, passed or not.
int nowminutes() {
  struct tm tm;
  clk::localnow(&tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// The state of a record by its status, with what the notes add.
void fromstatus(BoardRow &row, const FileRec &r, int index, const Notes &notes) {
  uint32_t st = getstat(&r);
  switch (st) {
  case ST_OK:
    row.state = "delivered";
    if (const DeliveryNote *n = notes.last(r.name, true)) {
      row.detail = "delivered " + clocktime(n->when);
      if (!n->format.empty()) row.detail += ", " + n->format;
      if (n->seconds >= 0) row.detail += ", " + duration(n->seconds);
    } else {
      row.detail = "delivered (before this start)";
    }
    break;
  case ST_ERROR:
    row.state = "failed";
    row.problem = true;
    if (const DeliveryNote *n = notes.last(r.name, false)) {
      row.detail = "failed " + clocktime(n->when) + ": " + n->reason;
      // Only a failure not yet acknowledged puts its note id in row.failure.
      if (!n->acked) row.failure = n->id;
    } else {
      row.detail = "failed (before this start)";
    }
    break;
  case ST_TIMED:
    row.state = "timed";
    // timeddue is asked only for a receiver record; site rows pass index -1 and get 0, as does a
    // record with no due time. Either way the detail carries no time.
    if (int64_t due = index >= 0 ? timeddue(index) : 0) {
      row.due = clocktime(due);
      row.detail = "waiting for its time, " + row.due;
    } else {
      row.detail = "waiting for its time";
    }
    break;
  case ST_MISC:
    row.state = "misc";
    // Uses row.key, which receiverrows sets before calling here.
    row.detail = "waiting for a rule: no transfer time is set for " + row.key;
    break;
  case ST_PARTOK:
    row.state = "parts";
    row.detail = "part received, waiting for its other parts";
    break;
  case ST_OLD:
    row.state = "old";
    row.problem = true;
    row.detail = "received after its transfer time had passed: not delivered";
    break;
  case ST_CONVERTING:
    row.state = "queued";
    row.detail = "being delivered now";
    break;
  default: // new, unk, requeue, queued, retime
    row.state = "queued";
    // Of the statuses left here, only ST_QUEUED gets the queue text.
    row.detail = st == ST_QUEUED ? "in the transfer queue" : "received, being looked at";
    break;
  }
}

// The transfer time of a rename key as "hh:mm", "" without one.
std::string timesof(const char *key) {
  int ti = findtimes(key);
  int h, m;
  // No times entry, or a time not read as h:m, gives ""; "7:5" gives "07:05".
  if (ti < 0 || sscanf(g_times[ti].time, "%d:%d", &h, &m) != 2) return "";
  return hhmm(h * 60 + m);
}

void receiverrows(int day, const Notes &notes, std::vector<BoardRow> &rows) {
  // tablelock is held for the whole scan so nfiles and filesdb do not change under it. Only
  // records whose recdate falls on the day are kept.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (int i = 0, n = nfiles; i < n; i++) {
    const FileRec &r = filesdb[i];
    uint32_t st = getstat(&r);
    if (st == ST_EMPTY || st == ST_IGNORE || st == ST_COMBINED || st == ST_REPLACED) continue;
    int y, m, d;
    recdate(&r, &y, &m, &d);
    if (packdate(y, m, d) != day) continue;
    BoardRow row;
    // code is at most the first nine characters of the name; key is the rename key, or the code
    // when there is none.
    row.code.assign(r.name, strnlen(r.name, 9));
    row.name = r.name;
    row.key = r.renkey[0] ? r.renkey : row.code;
    row.lcl = r.lclname;
    row.source = "receiver";
    row.due = timesof(row.key.c_str());
    fromstatus(row, r, i, notes);
    rows.push_back(row);
  }
}

// Programs the file checker looks for on the day that have not arrived.
void checkerrows(int day, std::vector<BoardRow> &rows) {
  // Noon of the day with tm_isdst -1 lets mktime fill tm_wday without a daylight-saving shift
  // moving the date.
  struct tm tm = {};
  tm.tm_year = (day >> 9) - 1900;
  tm.tm_mon = ((day >> 5) & 15) - 1;
  tm.tm_mday = day & 31;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  mktime(&tm); // the weekday
  int today = todaykey(), now = nowminutes();
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  // What has arrived, by the 24 characters the checker compares.
  std::set<std::string> have;
  // Every non-empty record's name, cut to 24 characters, so expected names are matched by prefix.
  for (int i = 0, n = nfiles; i < n; i++)
    if (getstat(&filesdb[i]) != ST_EMPTY)
      have.insert(std::string(filesdb[i].name, strnlen(filesdb[i].name, 24)));
  for (const BaseFile &b : basefiles) {
    // Skips ids at or above CKBASEID_MAX, names starting "SPCL", and programs whose qval bit for
    // the weekday is clear (bit 0 is Sunday, as in tm_wday).
    if (b.id >= CKBASEID_MAX || !(b.qval & (1 << tm.tm_wday)) || strncmp(b.name, "SPCL", 4) == 0)
      continue;
    bool ignored = false;
    // Ignored when any ckignores entry matches the program's first nine characters.
    for (const std::string &s : g_set.ckignores)
      ignored = ignored || strncmp(s.c_str(), b.name, 9) == 0;
    std::string want = expectedname(b.name, tm);
    // An empty expected name, or one whose first 24 characters have arrived, gives no row.
    if (ignored || want.empty() || have.count(want.substr(0, 24))) continue;
    BoardRow row;
    row.code.assign(b.name, strnlen(b.name, 9));
    row.key = row.code;
    row.source = "checker";
    row.state = "expected";
    // The check time is ckmaintime unless a cktimes entry starts with the code followed by h:m.
    // The last matching entry wins: "06:30" gives 390.
    int at = g_set.ckmaintime;
    for (const std::string &t : g_set.cktimes) {
      int h, m;
      if (t.compare(0, 9, row.code) == 0 && sscanf(t.c_str() + 9, "%d:%d", &h, &m) == 2)
        at = h * 60 + m;
    }
    row.due = hhmm(at);
    // Earlier days are always missing. Today is missing once now reaches the check time: at 07:00
    // with a check time of 06:30, 420 >= 390. Later days never are.
    row.problem = day < today || (day == today && now >= at);
    row.detail = row.problem ? "missing: not received by its check time" : "not received yet";
    row.detail += " (" + want + ")";
    rows.push_back(row);
  }
}

void siterows(int day, const Notes &notes, std::vector<BoardRow> &rows) {
  // g_sites.lock covers the file scan and the hit table. ftpwindow supplies today's packed date,
  // its weekday and the hit-table columns.
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FtpWindow w;
  ftpwindow(w);
  std::set<int> seen; // programs with a file of the day
  auto pgmname = [](const FtpPgm *p) {
    if (!p) return std::string("site program");
    return std::string(p->title[0] ? p->title : p->lclname);
  };
  for (int i = 0, n = nftpfiles; i < n; i++) {
    const FileRec &r = ftpfiles[i];
    if (getstat(&r) == ST_EMPTY) continue;
    // Hourly files carry the hour instead of the date: they are today's.
    if (r.sortq < 24 ? day != w.today : r.sortq != day) continue;
    const FtpPgm *p = findpgm(r.olyid);
    BoardRow row;
    row.code = pgmname(p);
    row.name = r.name;
    row.lcl = r.lclname;
    row.source = "site";
    // Hourly files are due at their hour plus the program's cktime: sortq 14 with cktime 10 gives
    // "14:10". Daily files are due at cktime; without a program, due stays empty.
    if (p) row.due = r.sortq < 24 ? hhmm(r.sortq * 60 + p->cktime) : hhmm(p->cktime);
    fromstatus(row, r, -1, notes);
    seen.insert(r.olyid);
    rows.push_back(row);
  }
  // A day outside the hit-table window gives NHITDAYS, so only file rows are shown for it.
  int slot = windowslot(w, day);
  if (slot == NHITDAYS) return;
  static const struct {
    uint8_t cell;
    const char *state, *detail;
    bool problem;
  } cells[] = {
      {CELL_ERROR, "failed", "not fetched from its site", true},
      {CELL_LATE, "late", "not on its site by its time", true},
      {CELL_TIMED, "timed", "waiting for its time", false},
      {CELL_QUEUED, "queued", "in the transfer queue", false},
      {CELL_FOUND, "queued", "found on its site", false},
      {CELL_OK, "delivered", "delivered", false},
  };
  // Programs that already have a file row are left out. The day's cell is mapped through the
  // table; an unmatched cell leaves the state empty.
  for (int i = 0; i < g_sites.nhits; i++) {
    const HitRow &h = g_sites.hits[i];
    if (seen.count(h.pgmid)) continue;
    const FtpPgm *p = findpgm(h.pgmid);
    BoardRow row;
    row.code = pgmname(p);
    row.lcl = p ? p->lclname : "";
    row.source = "site";
    if (p) row.due = hhmm(p->cktime);
    uint8_t c = h.cells[slot];
    for (const auto &k : cells)
      if (k.cell == c) row.state = k.state, row.detail = k.detail, row.problem = k.problem;
    if (row.state.empty()) {
      // Nothing yet: expected when the program airs that day.
      int dow = ((w.dow + slot - ITODAY) % 7 + 7) % 7;
      if (!p || !(p->airdays & (1 << dow))) continue;
      row.state = "expected";
      row.detail = "not fetched yet";
    }
    rows.push_back(row);
  }
}

} // namespace

int boardday(int offset) {
  struct tm tm;
  clk::localnow(&tm);
  // mktime normalizes the changed day of month across month and year ends, so offset -1 on the
  // first of a month gives the previous month's last day.
  tm.tm_mday += offset;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  mktime(&tm);
  return packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int boardday(const std::string &text) {
  int y, m, d;
  char end;
  // The trailing %c makes any extra text return 4 conversions, refused like malformed text. 0 is
  // returned for any refusal, and callers test for it.
  if (sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &end) != 3 || y < 1970 || y > 9999 ||
      m < 1 || m > 12 || d < 1 || d > 31)
    return 0;
  return packdate(y, m, d);
}

std::string boarddaytext(int day) {
  char b[16];
  snprintf(b, sizeof b, "%04d-%02d-%02d", day >> 9, (day >> 5) & 15, day & 31);
  return b;
}

std::vector<BoardRow> boardrows(int day) {
  // all must stay alive while notes is used, since notes points into it.
  std::vector<DeliveryNote> all = delivery_notes();
  Notes notes(all);
  std::vector<BoardRow> rows;
  receiverrows(day, notes, rows);
  checkerrows(day, rows);
  siterows(day, notes, rows);
  // A failure whose record is gone (a site file's is cleared) still shows.
  std::set<std::string> shown;
  // Checker rows have an empty name; only the names of receiver and site rows matter here.
  for (const BoardRow &r : rows)
    shown.insert(r.name);
  for (const auto &f : notes.failed) {
    const DeliveryNote &n = *f.second;
    // A failure note of another local day, or for a name already on the board, adds no row.
    if (dayof(n.when) != day || !shown.insert(n.name).second) continue;
    BoardRow row;
    row.code = n.name.substr(0, 9);
    row.name = n.name;
    row.lcl = n.lcl;
    row.source = "site";
    row.state = "failed";
    row.problem = true;
    row.detail = "failed " + clocktime(n.when) + ": " + n.reason;
    if (!n.acked) row.failure = n.id;
    rows.push_back(row);
  }
  // Rows with a due time come before rows without. The zero-padded "hh:mm" strings sort in time
  // order, then by code, and the stable sort keeps the gathering order for ties.
  std::stable_sort(rows.begin(), rows.end(), [](const BoardRow &a, const BoardRow &b) {
    if (a.due.empty() != b.due.empty()) return b.due.empty();
    return a.due != b.due ? a.due < b.due : a.code < b.code;
  });
  return rows;
}

std::vector<BoardFailure> boardfailures() {
  std::vector<BoardFailure> v;
  // Unacknowledged failures in delivery_notes order, with the time shown as local "mm/dd hh:mm".
  for (const DeliveryNote &n : delivery_notes()) {
    if (n.ok || n.acked) continue;
    struct tm tm = localof(n.when);
    char when[24];
    snprintf(when, sizeof when, "%02d/%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
    v.push_back({n.id, when, n.name, n.lcl, n.reason});
  }
  return v;
}

namespace {
// Queue a receiver record of the name in one of the states given.
int requeue(const std::string &name, std::initializer_list<uint32_t> from, const char *what,
            std::string &err) {
  // Only the first record with exactly this name decides; a wrong state or a failed add2queue
  // refuses with the reason in err.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (int i = 0, n = nfiles; i < n; i++) {
    const FileRec &r = filesdb[i];
    if (name != r.name) continue;
    uint32_t st = getstat(&r);
    if (std::find(from.begin(), from.end(), st) == from.end()) {
      err = name + " is " + statname(st) + ": " + what;
      return -1;
    }
    if (add2queue(i) < 0) {
      err = name + " could not be queued (see the console)";
      return -1;
    }
    return 0;
  }
  err = "no received file named " + name;
  return -1;
}
} // namespace

int boarddeliver(const std::string &name, std::string &err) {
  // Sends a file waiting for a rule or for its time without waiting.
  return requeue(name, {ST_MISC, ST_TIMED},
                 "only a file waiting for a rule or its time is sent now", err);
}

int boardretry(const std::string &name, std::string &err) {
  // Queues a failed delivery again.
  return requeue(name, {ST_ERROR}, "only a failed delivery is tried again", err);
}

std::string boardtext(int day) {
  std::vector<BoardRow> rows = boardrows(day);
  std::string s =
      "Deliveries " + boarddaytext(day) + ": " + std::to_string(rows.size()) + " programs\n";
  char line[600];
  for (const BoardRow &r : rows) {
    // The temporary strings behind the c_str() arguments live until the end of this full
    // expression. A line longer than the buffer is cut short.
    snprintf(line, sizeof line, "%s %-5s %-9s %-10s %s%s%s\n", r.problem ? "!" : " ",
             r.due.empty() ? "-" : r.due.c_str(), r.code.c_str(), r.state.c_str(),
             r.lcl.empty() ? "" : (r.lcl + ": ").c_str(), r.detail.c_str(),
             r.name.empty() ? "" : (" [" + r.name + "]").c_str());
    s += line;
  }
  return s;
}

std::string failuretext() {
  std::vector<BoardFailure> f = boardfailures();
  if (f.empty()) return "";
  std::string s = "Failed deliveries not acknowledged: " + std::to_string(f.size()) + "\n";
  for (const BoardFailure &x : f)
    s += "  #" + std::to_string(x.id) + " " + x.when + " " + x.name + ": " + x.reason + "\n";
  return s;
}

int deliveriescmd(const std::string &args, std::string &out, bool) {
  // No argument means today; anything other than the three words must be yyyy-mm-dd.
  int day = args.empty() || args == "today" ? boardday(0)
            : args == "yesterday"           ? boardday(-1)
            : args == "tomorrow"            ? boardday(1)
                                            : boardday(args);
  if (!day) {
    out = "usage: Deliveries [yyyy-mm-dd|yesterday|today|tomorrow]\n";
    return CMD_UNKNOWN;
  }
  out = boardtext(day) + failuretext();
  return CMD_OK;
}

int ackfailurescmd(const std::string &args, std::string &out, bool) {
  char *end;
  unsigned long long id = strtoull(args.c_str(), &end, 10);
  // A leading '-' is refused because strtoull would wrap "-1" to a huge id; trailing non-digits
  // are refused too.
  if (!args.empty() && (*end || args[0] == '-')) {
    out = "usage: Acknowledge failures [ID] (\"status\" lists them by #ID)\n";
    return CMD_UNKNOWN;
  }
  // An empty argument passes id 0.
  int n = ackfailures(args.empty() ? 0 : id);
  out = std::to_string(n) + " failure" + (n == 1 ? "" : "s") + " acknowledged\n";
  return CMD_OK;
}

namespace {
int queuecmd(int (*fn)(const std::string &, std::string &), const char *usage,
             const std::string &args, std::string &out) {
  // A refusal still returns CMD_OK; only an empty name counts as a usage error.
  if (args.empty()) {
    out = std::string("usage: ") + usage + " NAME\n";
    return CMD_UNKNOWN;
  }
  std::string err;
  out = fn(args, err) == 0 ? args + " queued\n" : "refused: " + err + "\n";
  return CMD_OK;
}
} // namespace

int delivernowcmd(const std::string &args, std::string &out, bool) {
  return queuecmd(boarddeliver, "Deliver now", args, out);
}

int retrydeliverycmd(const std::string &args, std::string &out, bool) {
  return queuecmd(boardretry, "Retry delivery", args, out);
}
