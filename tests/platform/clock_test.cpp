/*
 * Checks that with a frozen clock, instant sleeps advance both wall time and tick count, and that
 * reset returns to real time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, FrozenNowAndInstantSleepMoveTogether) {
  clk::set_now(1700000000);
  clk::set_instant_sleep(true);
  uint64_t t0 = clk::tick_ms();
  clk::sleep_ms(3000);
  EXPECT_EQ(clk::now(), 1700000003);
  EXPECT_GE(clk::tick_ms() - t0, 3000u);
  struct tm tm;
  clk::utcnow(&tm);
  EXPECT_EQ(tm.tm_year + 1900, 2023);
  clk::reset();
  EXPECT_GT(clk::now(), 1700000003);
}
