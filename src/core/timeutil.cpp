#include "core/timeutil.h"

#include "core/bytes.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/tz.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

namespace {
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int64_t kDays1970To2000 = 10957;

// Division and remainder rounding toward minus infinity, so that years
// before 2000 count back through the same 4-year cycles.
int64_t floordiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
int64_t floormod(int64_t a, int64_t b) {
  return a - floordiv(a, b) * b;
}
} // namespace

int64_t rcvrtime(const char *text) {
  int mon = 0, day = 0, year = 0, hour = 0, min = 0, sec = 0;
  int n = sscanf(text, "%d/%d/%d %d:%d:%d", &mon, &day, &year, &hour, &min, &sec);
  // A month outside 1-12 would index past the month table.
  if (n < 5 || mon < 1 || mon > 12) {
    // One console call, so that other threads' lines cannot split it.
    conout(("BAD DATE STRING '" + std::string(text) + "'\r\n").c_str());
    return 0;
  }
  if (n == 5) sec = 0;
  int64_t y = year >= 100 ? year - 2000 : year; // two-digit years are 20yy
  int64_t days =
      floordiv(y, 4) * 1461 + floormod(y, 4) * 365 + kDaysBefore[mon - 1] + day + kDays1970To2000;
  if (floormod(y, 4) == 0 && mon <= 2) days--;
  return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

char *fmttime(int64_t secs, char *out, size_t size) {
  const int64_t y2k = kDays1970To2000 * 86400;
  if (secs <= y2k) {
    copytext(out, size, "--/--/---- 00:00:00");
    return out;
  }
  int64_t days = (secs - y2k) / 86400;
  int64_t rem = (secs - y2k) % 86400;
  int64_t year = 2000 + days / 1461 * 4;
  int64_t cd = days % 1461; // day within the 4-year cycle; the first year is the leap year
  bool leap = false;
  int64_t doy;
  if (cd < 366) {
    leap = true;
    doy = cd;
  } else {
    year += 1 + (cd - 366) / 365;
    doy = (cd - 366) % 365;
  }
  int mon = 12;
  while (mon > 1) {
    int start = kDaysBefore[mon - 1] + (leap && mon > 2 ? 1 : 0);
    if (doy >= start) break;
    mon--;
  }
  int mday = (int)(doy - kDaysBefore[mon - 1] - (leap && mon > 2 ? 1 : 0)) + 1;
  snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", mon, mday, (int)year, (int)(rem / 3600),
           (int)(rem / 60 % 60), (int)(rem % 60));
  return out;
}

char *fmtlocal(int64_t secs, char *out, size_t size) {
  time_t t = (time_t)secs;
  struct tm tm;
  localtime_r(&t, &tm);
  snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

int weekno(int year, int month, int day) {
  struct tm jan1 = {};
  jan1.tm_year = year - 1900;
  jan1.tm_mday = 1;
  time_t t1 = timegm(&jan1);
  struct tm j;
  gmtime_r(&t1, &j);
  int d = j.tm_wday;
  conoutf("jan 1,%d was dow=%d\r\n", year, d);
  time_t sunday = t1 + (time_t)(d > 4 ? 7 - d : -d) * 86400;
  struct tm date = {};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  time_t td = timegm(&date);
  // Whole weeks round toward zero: the Friday or Saturday before the first
  // Sunday belongs to week 1 as well.
  int week = (int)((td - sunday) / 86400 / 7) + 1;
  struct tm s;
  gmtime_r(&sunday, &s);
  conoutf("sunday of first week is %d/%d/%d week=%d\r\n", s.tm_mon + 1, s.tm_mday, s.tm_year + 1900,
          week);
  return week;
}

int weekno_today() {
  struct tm tm;
  clk::localnow(&tm);
  return weekno(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

const char *hms(int slot, int64_t secs) {
  static thread_local char slots[2][16];
  char *out = slots[slot ? 1 : 0];
  snprintf(out, sizeof slots[0], "%2d:%02d:%02d", (int)(secs / 3600), (int)(secs / 60 % 60),
           (int)(secs % 60));
  return out;
}

void abbreviate_zone(const char *name, char *abbr, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  bool wordstart = true;
  bool spaced = false;
  for (const char *p = name; *p; p++)
    if (*p == ' ') spaced = true;
  // A one-word name is already an abbreviation (as the C library reports
  // zones): keep it whole. Longer names give their initials.
  for (const char *p = name; *p && n + 1 < size; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == ' ') {
      wordstart = true;
      continue;
    }
    if (!spaced || wordstart) abbr[n++] = (char)c;
    wordstart = false;
  }
  abbr[n] = 0;
  if (n == 0) copytext(abbr, size, "UNK");
}

int tzabbrev(char *abbr, size_t size) {
  int bias = 0;
  char name[64] = "";
  tz_at(clk::now(), &bias, name, sizeof name);
  // Narrow to 8-bit characters: anything outside plain ASCII is dropped.
  char narrow[64];
  size_t n = 0;
  for (const char *p = name; *p && n + 1 < sizeof narrow; p++)
    if ((unsigned char)*p < 0x80) narrow[n++] = *p;
  narrow[n] = 0;
  conoutf("original tz name='%s'\r\n", narrow);
  abbreviate_zone(narrow, abbr, size);
  return bias;
}
