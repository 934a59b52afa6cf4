/*
 * Checks the time helpers: rcvrtime turns month/day/year text into seconds since 1970 UTC and
 * fmttime turns them back, weekno counts Sunday-based weeks, hms formats durations, and tzabbrev
 * reads the zone bias. Failures print to the console, which the tests empty with console_clear and
 * read back with console_text.
 */
#include "common/caltime.h"
#include "common/env.h"
#include "core/log.h"
#include "core/timeutil.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(Rcvrtime, MatchesTheCalendar) {
  struct Case {
    const char *text;
    int64_t want;
  } cases[] = {
      {"1/1/2000 0:0:0", utcat(2000, 1, 1, 0, 0, 0)},
      {"2/29/2024 0:0:0", utcat(2024, 2, 29, 0, 0, 0)},
      {"3/1/2024 0:0:0", utcat(2024, 3, 1, 0, 0, 0)},
      {"2/29/24 12:00", utcat(2024, 2, 29, 12, 0, 0)}, // two-digit year, no seconds
      {"12/31/2023 23:59:59", utcat(2023, 12, 31, 23, 59, 59)},
      {"1/15/2025 8:05:09", utcat(2025, 1, 15, 8, 5, 9)},
      {"12/31/1999 23:59:59", utcat(1999, 12, 31, 23, 59, 59)},
      {"2/29/1996 6:00:00", utcat(1996, 2, 29, 6, 0, 0)},
      {"1/1/1970 0:0:0", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rcvrtime(c.text), c.want) << c.text;
  // Across the leap day the two midnights are exactly one day, 86400 seconds, apart.
  EXPECT_EQ(rcvrtime("3/1/2024 0:0:0") - rcvrtime("2/29/2024 0:0:0"), 86400);
}

TEST(Rcvrtime, BadTextGivesZeroAndTheConsoleLine) {
  // A date with no time, an empty string, month 13, month 0 and a non-digit month are each
  // rejected.
  for (const char *bad : {"2/29/24", "", "13/1/2024 0:00", "0/5/2024 1:00", "x/1/2024 1:00"}) {
    console_clear();
    EXPECT_EQ(rcvrtime(bad), 0) << bad;
    EXPECT_EQ(console_text(), std::string("BAD DATE STRING '") + bad + "'\r\n");
  }
}

TEST(Fmttime, InverseOfRcvrtimeAndDashesUpTo2000) {
  char out[24];
  for (const char *t :
       {"01/01/2000 00:00:01", "02/29/2024 23:59:59", "03/01/2024 00:00:00", "12/31/2023 12:34:56",
        "02/28/2025 07:08:09", "03/01/2001 00:00:00", "12/31/2099 23:59:59"})
    EXPECT_STREQ(fmttime(rcvrtime(t), out, sizeof out), t);
  setenv("TZ", "UTC", 1);
  tzset();
  // With TZ set to UTC, fmtlocal shows 1709251199 as the last second of 29 February 2024.
  EXPECT_STREQ(fmtlocal(1709251199, out, sizeof out), "02/29/2024 23:59:59");
  // 946684800 is midnight 1 January 2000 UTC, so that instant and every earlier one print as
  // dashes.
  for (int64_t t : {(int64_t)946684800, (int64_t)0, (int64_t)-5})
    EXPECT_STREQ(fmttime(t, out, sizeof out), "--/--/---- 00:00:00") << t;
}

TEST(Weekno, SundayBasedWeeks) {
  struct Case {
    int y, m, d, week;
  } cases[] = {
      {2023, 1, 1, 1}, // Jan 1 a Sunday
      {2023, 1, 7, 1},  {2023, 1, 8, 2},
      {2021, 1, 1, 1},                   // Friday: belongs to week 1 ...
      {2021, 1, 3, 1},                   // ... together with the week of the first Sunday
      {2021, 1, 10, 2}, {2022, 1, 1, 1}, // Saturday
      {2022, 1, 2, 1},  {2022, 1, 9, 2},
      {2020, 1, 1, 1}, // Wednesday: week 1 began on the Sunday before
      {2020, 1, 5, 2},  {2024, 12, 31, 53},
  };
  for (const Case &c : cases)
    EXPECT_EQ(weekno(c.y, c.m, c.d), c.week) << c.y << "-" << c.m << "-" << c.d;
  console_clear();
  // The result is ignored here: the call prints how it found week 1, with Friday as dow=5 and the
  // first Sunday on the 3rd.
  weekno(2021, 1, 10);
  EXPECT_EQ(console_text(), "jan 1,2021 was dow=5\r\nsunday of first week is 1/3/2021 week=2\r\n");
}

TEST(Hms, TwoSlotsInOneMessage) {
  const char *a = hms(0, 3725);
  const char *b = hms(1, 59);
  EXPECT_STREQ(a, " 1:02:05");
  EXPECT_STREQ(b, " 0:00:59");
  // Hours have no cap: 10^9 seconds is 277777 hours with 2800 seconds left, which is 46 minutes
  // and 40 seconds.
  EXPECT_STREQ(hms(0, 1000000000), "277777:46:40");
}

TEST(Tzabbrev, BiasAndAbbreviation) {
  char ab[16];
  abbreviate_zone("Eastern Standard Time", ab, sizeof ab);
  EXPECT_STREQ(ab, "EST");
  abbreviate_zone("CET", ab, sizeof ab);
  EXPECT_STREQ(ab, "CET");
  abbreviate_zone("", ab, sizeof ab);
  EXPECT_STREQ(ab, "UNK");

  Env tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
  tzset();
  // clk::set_now fixes the clock, so tzabbrev sees a winter instant and then a summer one; the
  // bias comes back in minutes.
  clk::set_now(1705320000); // January: standard time
  EXPECT_EQ(tzabbrev(ab, sizeof ab), 300);
  EXPECT_STREQ(ab, "EST");
  clk::set_now(1720000000); // July: daylight time in force
  EXPECT_EQ(tzabbrev(ab, sizeof ab), 240);
  EXPECT_STREQ(ab, "EDT");
  clk::reset();
}
