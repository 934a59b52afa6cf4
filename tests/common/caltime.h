// Seconds since 1970 of wall-clock fields, worked out by the C library: the
// reference the time tests compare against.
#pragma once
#include <cstdint>
#include <ctime>

inline struct tm calfields(int y, int mo, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1; // daylight saving as the zone has it on that date
  return t;
}

// Local time in the test's zone (TZ).
inline int64_t localat(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm t = calfields(y, mo, d, h, mi, s);
  return (int64_t)mktime(&t);
}

inline int64_t utcat(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm t = calfields(y, mo, d, h, mi, s);
  return (int64_t)timegm(&t);
}
