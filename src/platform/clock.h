// Wall clock, tick count and sleeping. Everything in the program that asks
// "what time is it" or waits goes through here, so a test can fix the time of
// day and make waits instant without touching the values the program uses.
#pragma once
#include <cstdint>
#include <ctime>

namespace clk {

int64_t now();                                        // seconds since 1970-01-01 UTC
int64_t now_ms();                                     // milliseconds since 1970-01-01 UTC
void localnow(struct tm *out, int *millis = nullptr); // local broken-down time of now()
void utcnow(struct tm *out);
uint64_t tick_ms(); // monotonic milliseconds
void sleep_ms(unsigned ms);

// For tests. set_now() freezes the wall clock at the given instant;
// instant sleeps return at once and move the fake clock (wall and tick) on
// by the time slept, so loops bounded by time still end.
void set_now(int64_t unix_utc);
void advance_ms(int64_t ms);
void set_instant_sleep(bool on);
// A frozen tick count moves only by advance_ms() and instant sleeps, so a
// test can say exactly which timers are due.
void set_tick_frozen(bool on);
void reset();

} // namespace clk
