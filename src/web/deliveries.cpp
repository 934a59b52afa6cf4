/*
 * Builds an hourly series of delivered-file counts and megabytes for a window that ends at the
 * current local hour, by scanning the monthly activity logs for lines stamped "mm/dd hh:mm:ss xfer
 * NAME". Each name's size comes from a map built from both file tables, the site-file table read
 * under the sites lock. Log stamps carry no year, so stamptime places each one in the latest year
 * not after now before it is put into an hour slot. deliveriesget answers GET deliveries with the
 * three series, seven days unless asked otherwise.
 */
#include "web/deliveries.h"

#include "core/log.h"
#include "ftp/sites.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "transfer/filesdb.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {
// Sizes by file name, from both files databases.
std::map<std::string, int64_t> recordsizes() {
  std::map<std::string, int64_t> sizes;
  for (int i = 0, n = nfiles; i < n; i++)
    if (getstat(&filesdb[i]) != ST_EMPTY) sizes[filesdb[i].name] = filesdb[i].size;
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock); // the site threads change them
  // A name found in both tables keeps the site file's size, because this loop writes second.
  for (int i = 0, n = nftpfiles; i < n; i++)
    if (getstat(&ftpfiles[i]) != ST_EMPTY) sizes[ftpfiles[i].name] = ftpfiles[i].size;
  return sizes;
}

// The local time of a log stamp (month, day, h:m:s without a year): the
// latest such time that is not after now.
int64_t stamptime(const struct tm &now, int mon, int day, int h, int m, int s) {
  // Example: with now on March 5, a stamp of 12/31 has month index 11 > 2, and a stamp of 03/06
  // has the same month with day 6 > 5, so both fall in the previous year.
  bool lastyear = mon - 1 > now.tm_mon || (mon - 1 == now.tm_mon && day > now.tm_mday);
  struct tm t = {};
  t.tm_year = now.tm_year - lastyear;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies to that date.
  t.tm_isdst = -1;
  return (int64_t)mktime(&t);
}
} // namespace

DeliveryHours deliveries(int64_t now, int days) {
  DeliveryHours d;
  // Out-of-range day counts are clamped to 1..DELIVERY_DAYS_MAX rather than refused.
  if (days < 1) days = 1;
  if (days > DELIVERY_DAYS_MAX) days = DELIVERY_DAYS_MAX;
  time_t tnow = (time_t)now;
  struct tm lnow;
  localtime_r(&tnow, &lnow);
  // Zeroing minutes and seconds gives the start of the current local hour, the last slot's start.
  struct tm hour = lnow;
  hour.tm_min = hour.tm_sec = 0;
  hour.tm_isdst = -1;
  int64_t last = (int64_t)mktime(&hour);
  // One slot per hour plus the current, unfinished hour: 7 days give 169 slots, the first starting
  // 168 hours before the last.
  int nh = days * 24 + 1;
  int64_t first = last - (int64_t)(nh - 1) * 3600;
  for (int i = 0; i < nh; i++)
    d.t.push_back(first + (int64_t)i * 3600);
  d.count.assign(nh, 0);
  d.mb.assign(nh, 0.0);

  std::map<std::string, int64_t> sizes = recordsizes();
  // The months from the first hour's to now's, oldest first.
  time_t tfirst = (time_t)first;
  struct tm lfirst;
  localtime_r(&tfirst, &lfirst);
  // Example: a window from November into February of the next year gives 12 + 1 - 10 + 1 = 4
  // months, November to February.
  int months = (lnow.tm_year - lfirst.tm_year) * 12 + lnow.tm_mon - lfirst.tm_mon + 1;
  for (int k = 0; k < months; k++) {
    // Wraps past December back to month 1.
    int mon = (lfirst.tm_mon + k) % 12 + 1;
    char path[1100];
    monthlogpath(path, sizeof path, mon);
    struct stat st;
    // A month's file is reused a year later: one not written since the
    // window began holds older lines.
    if (stat(path, &st) != 0 || (int64_t)st.st_mtime < first) continue;
    std::vector<uint8_t> buf;
    // Files over 64 MiB or that cannot be read are skipped.
    if (readwhole(path, buf, 64u << 20) < 0) continue;
    // The added NUL ends the last line for strchr and sscanf when the file has no final newline.
    buf.push_back(0);
    for (char *line = (char *)buf.data(); line && *line;) {
      char *eol = strchr(line, '\n');
      if (eol) *eol = 0;
      int mo, dd, h, m, s, at = 0;
      // %n sets at only when the literal " xfer " matched, so at > 0 rejects lines with another
      // word; %n is not counted in sscanf's result of 5.
      if (sscanf(line, "%2d/%2d %2d:%2d:%2d xfer %n", &mo, &dd, &h, &m, &s, &at) == 5 && at > 0 &&
          mo >= 1 && mo <= 12) {
        int64_t when = stamptime(lnow, mo, dd, h, m, s);
        // Example: a stamp 7300 seconds after first falls in slot 2.
        int slot = when >= first ? (int)((when - first) / 3600) : -1;
        if (slot >= 0 && slot < nh) {
          // The file name runs up to the first space or carriage return.
          std::string name(line + at, strcspn(line + at, " \r"));
          auto it = sizes.find(name);
          // A delivery is counted even when its name is in neither table; only its megabytes are
          // then missing.
          d.count[slot]++;
          if (it != sizes.end()) d.mb[slot] += it->second / 1048576.0;
        }
      }
      line = eol ? eol + 1 : nullptr;
    }
  }
  return d;
}

namespace {
int deliveriesget(const Json &in, Json &out, std::string &err) {
  long days = 7;
  // An out-of-range or malformed days answers 400 with webint's message.
  if (in.contains("days") && !webint(in, "days", 1, DELIVERY_DAYS_MAX, days, err)) return 400;
  DeliveryHours d = deliveries(clk::now(), (int)days);
  out["t"] = d.t;
  out["count"] = d.count;
  out["mb"] = d.mb;
  return 0;
}
} // namespace

void deliveries_routes() {
  web_get("deliveries", deliveriesget);
}
