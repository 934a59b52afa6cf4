#include "platform/eventloop.h"

#include "common/env.h"

#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> g_fired;
std::thread::id g_handler_thread;

void record(int id) {
  g_fired.push_back(id);
}

class EventLoop : public ::testing::Test {
protected:
  void SetUp() override {
    clk::set_tick_frozen(true);
    ASSERT_EQ(evl_init(), 0);
    g_fired.clear();
    evl_set_timerproc(record);
  }
  void TearDown() override {
    evl_quit(0);
    clk::reset();
  }
  // Moves the clock on and runs one turn without waiting.
  std::vector<int> after(int64_t ms) {
    g_fired.clear();
    clk::advance_ms(ms);
    evl_run_once(0);
    return g_fired;
  }
};

using V = std::vector<int>;

TEST_F(EventLoop, PeriodicTimersFireWhenDueAndReArmingRestartsThePeriod) {
  evl_settimer(5, 1000);
  evl_settimer(4100, 600000);
  evl_settimer(0, 1500);
  EXPECT_EQ(evl_next_timer_ms(), 1000);
  EXPECT_EQ(after(999), V{});
  EXPECT_EQ(after(1), V{5});
  EXPECT_EQ(after(500), V{0});
  EXPECT_EQ(after(500), V{5});
  // Late by several periods: fires once, then keeps its period from now.
  EXPECT_EQ(after(5000), (V{0, 5}));
  EXPECT_EQ(evl_killtimer(0), 0);
  evl_settimer(5, 3000); // re-arm: the new period counts from now
  EXPECT_EQ(after(1000), V{});
  EXPECT_EQ(after(1999), V{});
  EXPECT_EQ(after(1), V{5});
  EXPECT_EQ(evl_killtimer(5), 0);
  EXPECT_EQ(evl_killtimer(5), -ENOENT);
  EXPECT_FALSE(evl_timer_armed(5));
  EXPECT_TRUE(evl_timer_armed(4100));
  EXPECT_EQ(after(600000), V{4100});
  EXPECT_EQ(evl_settimer(-1, 10), -EINVAL);
  evl_killtimer(4100);
  EXPECT_EQ(evl_next_timer_ms(), -1);
}

// The handler kills its own timer and one due in the same turn, and re-arms
// a 0-ms timer: the killed timer must not fire and the turn must end.
void kill_and_rearm(int id) {
  g_fired.push_back(id);
  if (id == 1) {
    evl_killtimer(1);
    evl_killtimer(3);
  }
  if (id == 2) evl_settimer(2, 0);
}

TEST_F(EventLoop, HandlerMayKillAndReArmTimers) {
  evl_set_timerproc(kill_and_rearm);
  evl_settimer(1, 100);
  evl_settimer(2, 0);
  evl_settimer(3, 100);
  EXPECT_EQ(after(100), (V{1, 2}));
  EXPECT_EQ(after(100), V{2});
  EXPECT_FALSE(evl_timer_armed(1));
  EXPECT_FALSE(evl_timer_armed(3));
}

long echo_handler(unsigned msg, long wparam, long lparam) {
  g_handler_thread = std::this_thread::get_id();
  g_fired.push_back((int)msg);
  return wparam * 1000 + lparam;
}

TEST_F(EventLoop, SendWaitsForTheMainThreadsResultPostDoesNot) {
  evl_set_msgproc(echo_handler);
  std::atomic<long> sent{0};
  std::atomic<int> called{0};
  std::thread worker([&] {
    EXPECT_EQ(evl_post(0x400 + 1, 0, 0), 0);
    sent = evl_send(0x400 + 5, -1, 7);
    called = evl_call([] { return (int)g_fired.size(); });
  });
  while (called == 0)
    evl_run_once(100);
  worker.join();
  EXPECT_EQ(sent, -993);
  EXPECT_EQ(called, 2); // the call ran after both events, in order
  EXPECT_EQ(g_fired, (V{0x401, 0x405}));
  EXPECT_EQ(g_handler_thread, std::this_thread::get_id());
  // On the main thread itself both run at once.
  EXPECT_EQ(evl_send(9, 2, 3), 2003);
  EXPECT_EQ(evl_call([] { return 42; }), 42);
}

TEST_F(EventLoop, QuitReleasesWaitingSendersAndEndsTheRun) {
  evl_set_msgproc(echo_handler);
  std::atomic<long> first{0};
  std::thread worker([&] { first = evl_send(1, 1, 1); });
  // Give the worker time to queue its event (either way it must come back).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  evl_quit(7);
  worker.join();
  EXPECT_EQ(first, EVL_CLOSED);
  EXPECT_TRUE(g_fired.empty());
  EXPECT_EQ(evl_run(), 7);
  EXPECT_EQ(evl_send(1, 0, 0), EVL_CLOSED);
  EXPECT_EQ(evl_post(1, 0, 0), EVL_CLOSED);
  EXPECT_EQ(evl_call([] { return 1; }), EVL_CLOSED);
  EXPECT_EQ(evl_run_once(0), EVL_CLOSED);
  std::thread late([] { EXPECT_EQ(evl_send(1, 0, 0), EVL_CLOSED); });
  late.join();
}

TEST_F(EventLoop, RunReturnsTheCodeAWorkerQuitWith) {
  evl_set_msgproc(echo_handler);
  std::thread worker([] {
    EXPECT_EQ(evl_send(14, 0, 1), 1);
    evl_quit(5);
  });
  EXPECT_EQ(evl_run(), 5);
  worker.join();
  EXPECT_EQ(g_fired, V{14});
}

// A modal question inside a timer handler: the nested turn keeps other
// timers and events running until another thread answers.
int g_answer;
int g_ticks;
void modal(int id) {
  if (id == 2) {
    g_ticks++;
    return;
  }
  evl_killtimer(1);
  EXPECT_EQ(evl_run_until([] { return g_answer != 0; }), 0);
  g_fired.push_back(g_answer);
}

TEST_F(EventLoop, NestedTurnKeepsTimersRunningUntilAnswered) {
  g_answer = 0;
  g_ticks = 0;
  evl_set_timerproc(modal);
  evl_settimer(1, 10);
  evl_settimer(2, 1000);
  std::thread user([] {
    // Two ticks of timer 2 must pass while the question is open.
    while (evl_call([] { return g_ticks; }) < 2) {
      clk::advance_ms(1000);
      evl_wake();
    }
    evl_call([] { return g_answer = 6; });
  });
  clk::advance_ms(10);
  evl_run_once(0);
  user.join();
  EXPECT_EQ(g_fired, V{6});
  EXPECT_GE(g_ticks, 2);
}

TEST_F(EventLoop, NestedTurnEndsWhenTheLoopQuits) {
  std::thread quitter([] { evl_quit(3); });
  EXPECT_EQ(evl_run_until([] { return false; }), EVL_CLOSED);
  quitter.join();
}

} // namespace

namespace {
int g_changes;
void count_change() {
  g_changes++;
}
} // namespace

// Zone changes reach the handler once each, whether the zone itself changes
// or daylight-saving time starts.
TEST_F(EventLoop, ZoneChangesAreReported) {
  Env tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
  clk::set_now(1710053000); // 2024-03-10 06:43 UTC, 01:43 EST: DST starts at 07:00 UTC
  ASSERT_EQ(evl_init(), 0);
  g_changes = 0;
  evl_set_timechangeproc(count_change);
  struct {
    const char *tz; // null: unchanged
    int64_t ms;
    int changes;
  } steps[] = {
      {nullptr, 10000, 0}, {nullptr, 1000000, 1},                   // 07:00 UTC passed: EDT now
      {nullptr, 10000, 1}, {"CET-1CEST,M3.5.0,M10.5.0/3", 5000, 1}, // not looked at yet
      {nullptr, 5000, 2},  {nullptr, 60000, 2},
  };
  for (auto &s : steps) {
    if (s.tz) setenv("TZ", s.tz, 1);
    after(s.ms);
    EXPECT_EQ(g_changes, s.changes) << s.ms;
  }
}

// A signal (the system shutting down) becomes a message on the main thread,
// once per delivery that was pending, and does not end the process.
TEST_F(EventLoop, SignalsArriveAsMessages) {
  evl_set_msgproc(echo_handler);
  ASSERT_EQ(evl_signal_msg(SIGUSR1, 0x400 + 14), 0);
  ASSERT_EQ(evl_signal_msg(SIGUSR2, 0x400 + 15), 0);
  EXPECT_EQ(evl_signal_msg(0, 1), -EINVAL);
  EXPECT_EQ(evl_signal_msg(SIGKILL, 1), -EINVAL);
  g_handler_thread = std::thread::id();
  std::thread sender([] { kill(getpid(), SIGUSR1); });
  sender.join();
  while (g_fired.empty())
    evl_run_once(100);
  EXPECT_EQ(g_fired, V{0x40e});
  EXPECT_EQ(g_handler_thread, std::this_thread::get_id());
  g_fired.clear();
  EXPECT_EQ(evl_run_once(0), 0);
  EXPECT_TRUE(g_fired.empty());
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
}

// A slow step awaited on the main thread: events keep being handled while
// it runs elsewhere; off the main thread it just runs.
TEST_F(EventLoop, AwaitKeepsTheLoopTurning) {
  evl_set_msgproc(echo_handler);
  std::thread::id ran;
  int rc = evl_await([&] {
    ran = std::this_thread::get_id();
    // Answered only if the main thread keeps handling events meanwhile.
    return (int)evl_send(0x400 + 2, 5, 7);
  });
  EXPECT_EQ(rc, 5007);
  EXPECT_EQ(g_handler_thread, std::this_thread::get_id());
  EXPECT_NE(ran, std::this_thread::get_id());
  std::thread worker([&] { EXPECT_EQ(evl_await([] { return 7; }), 7); });
  worker.join();
}
