/*
 * Provides a wall clock and a monotonic tick that tests can fake. set_now() makes now_ms() return
 * a stored value. advance_ms() and instant sleeps move that stored value and a tick offset on.
 * Freezing pins the tick to the real tick read at freeze time. The state is process-wide atomics,
 * and reset() puts back the real clocks.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace clk {
namespace {
std::atomic<bool> g_fake{false};
std::atomic<int64_t> g_fake_ms{0};
std::atomic<int64_t> g_fake_tick{0};
std::atomic<bool> g_instant{false};
std::atomic<bool> g_frozen{false};
std::atomic<int64_t> g_frozen_at{0}; // real tick when frozen

int64_t real_tick() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

int64_t now_ms() {
  if (g_fake) return g_fake_ms;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now() {
  int64_t ms = now_ms();
  // Rounds toward earlier seconds for times before 1970: -1500 ms gives -((1500+999)/1000) = -2,
  // not the -1 that plain division would give.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void localnow(struct tm *out, int *millis) {
  int64_t ms = now_ms();
  time_t t = (time_t)(ms / 1000);
  localtime_r(&t, out);
  if (millis) *millis = (int)(ms % 1000);
}

void utcnow(struct tm *out) {
  time_t t = (time_t)now();
  gmtime_r(&t, out);
}

uint64_t tick_ms() {
  // The base is the real tick, or the frozen one, and g_fake_tick adds every advance on top of it.
  return (uint64_t)((g_frozen ? g_frozen_at.load() : real_tick()) + g_fake_tick);
}

// Moves both clocks on; the wall clock only when it is frozen.
void advance_ms(int64_t ms) {
  if (g_fake) g_fake_ms += ms;
  g_fake_tick += ms;
}

void sleep_ms(unsigned ms) {
  if (g_instant) {
    advance_ms(ms);
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_now(int64_t unix_utc) {
  g_fake_ms = unix_utc * 1000;
  g_fake = true;
}

void set_instant_sleep(bool on) {
  g_instant = on;
}

void set_tick_frozen(bool on) {
  if (on == g_frozen) return;
  // The tick carries on from where it stands, in both directions.
  if (on) {
    g_frozen_at = real_tick();
    g_frozen = true;
  } else {
    // Subtracts the real time that passed while frozen. Frozen at 5000 and thawed at 8000 adds
    // -3000, so the tick resumes at 5000 plus advances instead of jumping.
    g_fake_tick += g_frozen_at - real_tick();
    g_frozen = false;
  }
}

void reset() {
  g_fake = false;
  g_instant = false;
  g_frozen = false;
  g_fake_ms = 0;
  g_fake_tick = 0;
}

} // namespace clk
