/*
 * Schedules the transfer of each received capture. decide works out the local name and the times
 * entry for the rename key, then queues the record, marks it ignore, misc or old, or adds it to
 * the timed list. A timed record also gets an event-loop timer keyed by its index. g_timed (sorted
 * display lines) and g_due (due seconds per index) are guarded by g_lock and always change
 * together, and timednotify runs after each change. timerfired re-arms a timer that fires early
 * and queues the record once its due time has passed.
 */
#include "schedule/timed.h"

#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

const char *(*xdspgmname)(const FileRec *r) = nullptr;
Today tday;
void (*timednotify)() = nullptr;

namespace {
std::mutex g_lock; // g_timed and g_due

// Every caller runs this after releasing g_lock. timedlist takes g_lock, which is not recursive,
// so a callback that reads the list would deadlock if called while the lock is held.
void changed() {
  if (timednotify) timednotify();
}
// Lines read "yy/mm/dd hh:mm name lclname". The 15-character date and time prefix puts the name at
// position 15, and string order is time order.
std::vector<std::string> g_timed;
// When each waiting record is due (seconds since 1970), 0 when none: a timer
// period cannot hold every delay, so a timer that fires early is armed again.
int64_t g_due[MAXFILES];
// INT_MAX milliseconds is about 24.8 days.
const int64_t MAXTIMERMS = INT_MAX;

void armtimer(int index, int64_t delay) {
  // A 30-day delay is capped at INT_MAX ms. The timer fires early, and timerfired arms it again
  // for the remaining time.
  int64_t ms = std::min(delay * 1000, MAXTIMERMS);
  evl_settimer(index, unsigned(ms));
}

// Delete the list line of this record: its text from the 16th character on
// starts with the record's name.
void delline(const FileRec *r) {
  size_t nl = strlen(r->name);
  for (size_t i = 0; i < g_timed.size(); i++) {
    // Only the first matching line is removed. The caller must hold g_lock.
    if (g_timed[i].size() > 15 && g_timed[i].compare(15, nl, r->name) == 0) {
      g_timed.erase(g_timed.begin() + long(i));
      return;
    }
  }
}
} // namespace

std::vector<std::string> timedlist() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_timed;
}

int64_t timeddue(int index) {
  if (index < 0 || index >= MAXFILES) return 0;
  std::lock_guard<std::mutex> lk(g_lock);
  return g_due[index];
}

int latewindow(const FileRec *r, const char *xdspgm) {
  // 604800 seconds is a week and 86400 a day. An 'X' record gets a week only when its program text
  // has '*'. Other records get a day when the ninth name character is '5' or '7', and a week
  // otherwise, including names under 9 characters.
  if (r->kind == 'X') return xdspgm && strchr(xdspgm, '*') ? 604800 : 86400;
  char cls = strnlen(r->name, 9) >= 9 ? r->name[8] : 0;
  return cls == '5' || cls == '7' ? 86400 : 604800;
}

int decide(int idx) {
  FileRec *r = filerec(idx);
  if (!r) return -1;
  // Only indexes below MAXFILES have a timer slot. Other indexes go straight to the queue-or-old
  // choice below.
  if (idx < MAXFILES) { // decided again while waiting: the old plan goes
    bool waiting;
    {
      std::lock_guard<std::mutex> lk(g_lock);
      waiting = g_due[idx] != 0;
    }
    if (waiting) canceltimed(idx);
  }
  // A chain segment shares its chain's rename key: it goes out only
  // appended to its chain's capture, never alone under the chain's name.
  if (r->kind == 0 && ischainseg(r->name)) {
    conoutf("%s chain seg, not transferred alone\r\n", r->name);
    setstat(r, ST_IGNORE);
    return NAME_EXCLUDED;
  }
  bool dated = false;
  // With a null buffer only the result code and the dated flag are used here.
  int res = localname(r, nullptr, 0, &dated);
  if (res == NAME_EXCLUDED) {
    setstat(r, ST_IGNORE);
    return res;
  }
  char buf[512];
  int ti = findtimes(r->renkey);
  if (ti < 0) {
    setstat(r, ST_MISC);
    // A record with no times entry becomes misc and is queued only while misc transfers are
    // enabled.
    if (g_set.flags & FL_ENABLEMISC) {
      logline("misc %s", r->name);
      add2queue(idx);
    }
    return res;
  }
  const char *tt = g_times[ti].time;
  int h = 0, mi = 0, off = 0;
  // Time text is "hh:mm offset". With no offset, an hour of 12 or later means the day before and
  // an earlier hour means the same day: "14:30" gives -1 and "06:00" gives 0.
  if (sscanf(tt, "%d:%d %d", &h, &mi, &off) < 3) off = h >= 12 ? -1 : 0;
  int y, m, d;
  recdate(r, &y, &m, &d);
  if (strchr(tt, '*')) {
    conout(r->name);
    // A '*' time moves the due day two days earlier when dayofweek gives 1 for the air date. For
    // example, an offset of -1 becomes -3.
    if (dayofweek(y, m, d) == 1) {
      conout(" YES");
      off -= 2;
    } else {
      conout(" NO");
    }
    conout(" -- bumpmonday\r\n");
  }
  // The transfer time is a wall-clock time on the air day; mktime places it
  // on the right side of a daylight-saving change.
  struct tm due = {};
  due.tm_year = y - 1900;
  due.tm_mon = m - 1;
  // A day of 0 or less is allowed, because mktime moves it back into the previous month.
  due.tm_mday = d + off;
  due.tm_hour = h;
  due.tm_min = mi;
  due.tm_isdst = -1;
  int64_t when = int64_t(mktime(&due));
  int64_t delay = when - clk::now();
  if (delay < 1 || idx >= MAXFILES) {
    const char *pgm = r->kind == 'X' && xdspgmname ? xdspgmname(r) : nullptr;
    // Example: a record due 30 hours ago with class '5' has 108000 seconds against an 86400-second
    // window. It becomes old unless its local name is dated.
    if (dated || delay >= -latewindow(r, pgm)) {
      logline("REPL %s", r->name);
      add2queue(idx);
    } else {
      logline("past %s too late", r->name);
      conout("file was received more than 24 hrs (or 1 week) after xfer time\r\nand has no date "
             "info in its local filename\r\n");
      setstat(r, ST_OLD);
    }
    return res;
  }
  snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d %s %s", (due.tm_year + 1900) % 100,
           due.tm_mon + 1, due.tm_mday, due.tm_hour, due.tm_min, r->name, r->lclname);
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // upper_bound keeps g_timed sorted and puts a line after any equal ones.
    g_timed.insert(std::upper_bound(g_timed.begin(), g_timed.end(), std::string(buf)), buf);
    g_due[idx] = when;
  }
  changed();
  armtimer(idx, delay);
  // The line, due time and timer are all in place before the status changes to timed.
  setstat(r, ST_TIMED);
  return res;
}

void canceltimed(int index) {
  if (index < 0 || index >= MAXFILES) return;
  evl_killtimer(index);
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_due[index] = 0;
    delline(&filesdb[index]);
  }
  changed();
}

void timerfired(int index) {
  if (index < 0 || index >= MAXFILES) return;
  FileRec *r = &filesdb[index];
  int64_t now = clk::now();
  {
    std::lock_guard<std::mutex> lk(g_lock);
    // A timer that fires after canceltimed or cleartimed has cleared the due time is only killed.
    if (!g_due[index]) { // cancelled meanwhile
      evl_killtimer(index);
      return;
    }
    if (g_due[index] > now) {
      armtimer(index, g_due[index] - now);
      return;
    }
    struct tm tm;
    clk::localnow(&tm);
    conoutf("%02d:%02d:%02d timer %d for %s\r\n", tm.tm_hour, tm.tm_min, tm.tm_sec, index, r->name);
    evl_killtimer(index);
    g_due[index] = 0;
    // This record's own line: with equal times the first line may be another's.
    delline(r);
  }
  changed();
  add2queue(index);
}

// Statuses are left alone. retimeall sets them back to new before calling this.
void cleartimed() {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    for (int i = 0; i < MAXFILES; i++) {
      if (g_due[i]) {
        evl_killtimer(i);
        g_due[i] = 0;
      }
    }
    g_timed.clear();
  }
  changed();
}

std::vector<int> recodetimed(const char *oldcode, const char *newcode) {
  std::vector<int> at;
  size_t ol = strlen(oldcode), nl = std::min(strlen(newcode), size_t(9));
  if (!ol) return at;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    for (size_t i = 0; i < g_timed.size(); i++) {
      std::string &l = g_timed[i];
      // Only the first strlen(oldcode) characters are compared, but 9 characters are replaced by
      // up to 9 of newcode. A shorter newcode shortens the line.
      if (l.size() < 15 + 9 || l.compare(15, ol, oldcode) != 0) continue;
      l.replace(15, 9, newcode, nl);
      // The returned indexes are the lines' positions before the list is sorted again.
      at.push_back(int(i));
    }
    std::sort(g_timed.begin(), g_timed.end());
  }
  if (!at.empty()) changed();
  return at;
}

void retimeall() {
  int n = nfiles;
  for (int i = 0; i < n; i++)
    if (getstat(&filesdb[i]) == ST_TIMED) setstat(&filesdb[i], ST_NEW);
  cleartimed();
}

void replantimed() {
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    if (getstat(&filesdb[i]) != ST_TIMED) continue;
    // decide would also cancel a waiting record. Cancelling first with the new status set makes it
    // plan from scratch.
    canceltimed(i);
    setstat(&filesdb[i], ST_NEW);
    decide(i);
  }
}

int enablemisc(bool confirmed) {
  auto countmisc = [] {
    int n = 0, count = nfiles;
    for (int i = 0; i < count; i++)
      if (getstat(&filesdb[i]) == ST_MISC) n++;
    return n;
  };
  // No question is asked when there are no misc records. Declining clears the enable flag and
  // returns -1.
  if (!confirmed) {
    int n;
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      n = countmisc();
    }
    char q[160];
    snprintf(
        q, sizeof q,
        "Enabling misc transfers will add %d files to queue\nAre you sure you want to do this?", n);
    if (n > 0 && dlg_yesno("CAUTION: about to add files to queue", q) != DLG_YES) {
      g_set.flags &= ~FL_ENABLEMISC;
      return -1;
    }
  }
  // Counted again: captures may have come or gone while the question was open.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  int n = countmisc(), count = nfiles;
  g_set.flags |= FL_ENABLEMISC;
  for (int i = 0; i < count; i++)
    if (getstat(&filesdb[i]) == ST_MISC) add2queue(i);
  return n;
}

void reextendtimed(const char *ext) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto &line : g_timed) {
      char buf[512];
      // A line for which replaceext reports false is left as it is.
      if (replaceext(buf, sizeof buf, line.c_str(), ext)) line = buf;
    }
  }
  changed();
}

void settoday() {
  struct tm tm;
  clk::localnow(&tm);
  tday.month = tm.tm_mon + 1;
  tday.today = packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  tday.dow = tm.tm_wday;
  // Entry ITODAY is today and the entries on each side are the days before and after. mktime
  // normalizes days that fall outside the month.
  for (int i = 0; i < NDAYS; i++) {
    struct tm t = {};
    t.tm_year = tm.tm_year;
    t.tm_mon = tm.tm_mon;
    t.tm_mday = tm.tm_mday + i - ITODAY;
    t.tm_hour = 12; // away from any daylight-saving hour
    t.tm_isdst = -1;
    mktime(&t);
    tday.days[i] = packdate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }
  // Wednesday (dow 3) gives 5, Sunday (0) gives 1 and Monday (1) gives 0.
  tday.isaturday = tday.dow <= 1 ? 1 - tday.dow : 8 - tday.dow;
  conoutf("itoday=%d dow=%d isaturday=%d\r\n", ITODAY, tday.dow, tday.isaturday);
}

void quetime(const uint8_t *buf, size_t len, int id, int16_t *qtime, int16_t *qval) {
  *qtime = -1;
  *qval = 0;
  // Records of QUETIME_SIZE bytes must be sorted by the little-endian 16-bit id at offset 0, with
  // the time at offset 2 and the value at offset 4. A trailing partial record is ignored, and an
  // empty buffer or a missing id leaves -1 and 0.
  long lo = 0, hi = long(len / QUETIME_SIZE) - 1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    const uint8_t *p = buf + mid * QUETIME_SIZE;
    int mid_id = get_le16(p);
    if (mid_id == id) {
      *qtime = int16_t(get_le16(p + 2));
      *qval = int16_t(get_le16(p + 4));
      return;
    }
    if (mid_id < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
}
