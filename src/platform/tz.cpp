#include "platform/tz.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

int tz_at(int64_t t, int *bias, char *name, size_t size) {
  tzset(); // localtime_r alone need not notice a changed zone
  time_t tt = (time_t)t;
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return errno ? -errno : -EOVERFLOW;
  if (bias) *bias = (int)(-tm.tm_gmtoff / 60);
  if (name && size) snprintf(name, size, "%s", tm.tm_zone ? tm.tm_zone : "");
  return 0;
}
