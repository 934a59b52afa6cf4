/*
 * Checks that tz_at, given a POSIX TZ rule and an instant, returns the offset in minutes west of
 * UTC (EST 300, IST -330) and the zone abbreviation in force, cut to fit the caller's buffer.
 */
#include "platform/tz.h"

#include "common/env.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

TEST(TimeZone, BiasAndNameFollowTheZoneInForce) {
  Env tz("TZ");
  struct {
    const char *tz;
    int64_t t;
    int bias;
    const char *name;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", 1700000000, 300, "EST"}, // November 2023
      {"EST5EDT,M3.2.0,M11.1.0", 1690000000, 240, "EDT"}, // July 2023
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, -60, "CET"},
      {"IST-5:30", 1700000000, -330, "IST"},
      {"UTC0", 1700000000, 0, "UTC"},
  };
  for (auto &c : cases) {
    setenv("TZ", c.tz, 1);
    // These are values tz_at cannot produce, so an output it leaves unwritten fails the checks.
    int bias = 12345;
    char name[16] = "x";
    ASSERT_EQ(tz_at(c.t, &bias, name, sizeof name), 0);
    EXPECT_EQ(bias, c.bias) << c.tz;
    EXPECT_STREQ(name, c.name);
  }
  char tiny[3];
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ASSERT_EQ(tz_at(1690000000, nullptr, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "CE");
}
