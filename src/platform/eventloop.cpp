// Event loop: one state struct, timers in a map by id, a queue of events
// from other threads, and an eventfd to wake the main thread.
//
// Nothing holds a timer or an event across a handler call: a timer is looked
// up, its next due time set, the lock dropped, then the handler runs. So a
// handler may kill or re-arm any timer or start a nested turn. Within one
// turn each timer fires at most once, so a 0-ms timer cannot spin a turn.
//
// Clock and zone changes: a timerfd armed far ahead on the real-time clock
// with TFD_TIMER_CANCEL_ON_SET becomes readable when the clock is set; the
// zone is compared with the last one seen every 10 seconds of ticks.
#include "platform/eventloop.h"

#include "platform/clock.h"
#include "platform/tz.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace {

struct Timer {
  unsigned period;
  uint64_t due;  // clk::tick_ms() at which it fires
  uint64_t turn; // the turn it last fired in
};

// A sender waits on its own Waiter until the main thread marks it done.
struct Waiter {
  bool done = false;
  long result = 0;
};

struct Event {
  unsigned msg;
  long wparam, lparam;
  const std::function<int()> *fn; // evl_call: run this instead of the msgproc
  Waiter *waiter;                 // null for a posted event
};

const uint64_t k_zone_every_ms = 10000;

struct Loop {
  std::mutex mu;
  std::condition_variable answered;
  std::map<int, Timer> timers;
  std::deque<Event> events;
  std::atomic<std::thread::id> main;
  bool open = false;
  int quit_code = 0;
  uint64_t turn = 0;
  int wakefd = -1;
  int clockfd = -1; // -1 when the system gives no clock-set notice
  uint64_t zone_checked = 0;
  int zone_bias = 0;
  char zone_name[16] = "";
  evl_timerproc on_timer = nullptr;
  evl_msgproc on_msg = nullptr;
  evl_timechangeproc on_timechange = nullptr;
};

Loop L;

// Signals turned into messages: the handler only records the signal and
// wakes the loop, which hands the message to the msgproc.
std::atomic<uint64_t> g_sigpending{0};
unsigned g_sigmsg[64];

void on_signal(int signo) {
  int saved = errno;
  g_sigpending.fetch_or(1ULL << signo);
  uint64_t one = 1;
  if (L.wakefd >= 0 && write(L.wakefd, &one, sizeof one) < 0) {
    // the counter is full: the loop is awake anyway
  }
  errno = saved;
}

int handle_signals() {
  uint64_t bits = g_sigpending.exchange(0);
  int n = 0;
  for (int signo = 1; signo < 64; signo++)
    if (bits & (1ULL << signo)) {
      if (L.on_msg) L.on_msg(g_sigmsg[signo], signo, 0);
      n++;
    }
  return n;
}

// Releases every queued sender with EVL_CLOSED and drops the queue.
// Called with L.mu held.
void close_queue() {
  for (Event &e : L.events)
    if (e.waiter) {
      e.waiter->done = true;
      e.waiter->result = EVL_CLOSED;
    }
  L.events.clear();
  L.answered.notify_all();
}

bool on_main() {
  return std::this_thread::get_id() == L.main;
}

long dispatch(const Event &e) {
  if (e.fn) return (*e.fn)();
  return L.on_msg ? L.on_msg(e.msg, e.wparam, e.lparam) : 0;
}

// Queues e and, when it has a waiter, waits until it has been handled.
long enqueue(const Event &e) {
  std::unique_lock<std::mutex> lk(L.mu);
  if (!L.open) return EVL_CLOSED;
  L.events.push_back(e);
  lk.unlock();
  evl_wake();
  if (!e.waiter) return 0;
  lk.lock();
  L.answered.wait(lk, [&] { return e.waiter->done; });
  return e.waiter->result;
}

// Handles the events queued when it starts (so a handler that posts to the
// main thread again cannot keep the turn going forever).
int handle_events() {
  size_t count;
  {
    std::lock_guard<std::mutex> lk(L.mu);
    count = L.events.size();
  }
  int n = 0;
  for (; count > 0; count--) {
    Event e;
    {
      std::lock_guard<std::mutex> lk(L.mu);
      if (L.events.empty() || !L.open) break;
      e = L.events.front();
      L.events.pop_front();
    }
    long result = dispatch(e);
    n++;
    if (e.waiter) {
      std::lock_guard<std::mutex> lk(L.mu);
      e.waiter->done = true;
      e.waiter->result = result;
      L.answered.notify_all();
    }
  }
  return n;
}

// Fires every due timer once, in id order, resuming after the last one
// fired since handlers may change the map.
int fire_timers() {
  uint64_t turn;
  {
    std::lock_guard<std::mutex> lk(L.mu);
    turn = ++L.turn;
  }
  int n = 0;
  int after = INT32_MIN;
  bool first = true;
  for (;;) {
    int id = -1;
    {
      std::lock_guard<std::mutex> lk(L.mu);
      if (!L.open) break;
      uint64_t now = clk::tick_ms();
      auto it = first ? L.timers.begin() : L.timers.upper_bound(after);
      for (; it != L.timers.end(); ++it)
        if (it->second.turn != turn && it->second.due <= now) break;
      if (it == L.timers.end()) break;
      it->second.turn = turn;
      it->second.due = now + it->second.period;
      id = after = it->first;
      first = false;
    }
    if (L.on_timer) L.on_timer(id);
    n++;
  }
  return n;
}

// Arms the clock-set notice: an expiry ten years ahead that is cancelled
// (read fails with ECANCELED) whenever the clock is set.
void arm_clockfd() {
  struct itimerspec its;
  memset(&its, 0, sizeof its);
  its.it_value.tv_sec = time(nullptr) + 10 * 366 * 86400L;
  timerfd_settime(L.clockfd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &its, nullptr);
}

// True when the zone in force differs from the one seen last (and records
// it); the first look only records.
bool zone_changed() {
  int bias = 0;
  char name[sizeof L.zone_name] = "";
  if (tz_at(clk::now(), &bias, name, sizeof name) != 0) return false;
  L.zone_checked = clk::tick_ms();
  bool changed = bias != L.zone_bias || strcmp(name, L.zone_name) != 0;
  L.zone_bias = bias;
  memcpy(L.zone_name, name, sizeof name);
  return changed;
}

// Looks for a set clock or a changed zone; tells the handler once.
void check_time(bool clock_readable) {
  bool changed = false;
  if (clock_readable) {
    uint64_t expiries;
    if (read(L.clockfd, &expiries, sizeof expiries) < 0 && errno == ECANCELED) changed = true;
    arm_clockfd();
  }
  if (clk::tick_ms() - L.zone_checked >= k_zone_every_ms && zone_changed()) changed = true;
  if (changed && L.on_timechange) L.on_timechange();
}

} // namespace

int evl_init() {
  std::lock_guard<std::mutex> lk(L.mu);
  if (L.wakefd < 0) {
    L.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (L.wakefd < 0) return -errno;
  }
  if (L.clockfd < 0) {
    L.clockfd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (L.clockfd >= 0) arm_clockfd();
  }
  zone_changed();
  close_queue();
  L.timers.clear();
  L.main = std::this_thread::get_id();
  L.open = true;
  L.quit_code = 0;
  L.on_timer = nullptr;
  L.on_msg = nullptr;
  L.on_timechange = nullptr;
  return 0;
}

void evl_set_timerproc(evl_timerproc fn) {
  L.on_timer = fn;
}
void evl_set_msgproc(evl_msgproc fn) {
  L.on_msg = fn;
}
void evl_set_timechangeproc(evl_timechangeproc fn) {
  L.on_timechange = fn;
}

int evl_settimer(int id, unsigned ms) {
  if (id < 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> lk(L.mu);
    L.timers[id] = Timer{ms, clk::tick_ms() + ms, 0};
  }
  if (!on_main()) evl_wake();
  return 0;
}

int evl_killtimer(int id) {
  std::lock_guard<std::mutex> lk(L.mu);
  return L.timers.erase(id) ? 0 : -ENOENT;
}

bool evl_timer_armed(int id) {
  std::lock_guard<std::mutex> lk(L.mu);
  return L.timers.count(id) != 0;
}

bool evl_on_main() {
  return on_main();
}

long evl_next_timer_ms() {
  std::lock_guard<std::mutex> lk(L.mu);
  if (L.timers.empty()) return -1;
  uint64_t due = UINT64_MAX;
  for (auto &t : L.timers)
    if (t.second.due < due) due = t.second.due;
  uint64_t now = clk::tick_ms();
  return due <= now ? 0 : (long)(due - now);
}

long evl_send(unsigned msg, long wparam, long lparam) {
  if (on_main()) {
    {
      std::lock_guard<std::mutex> lk(L.mu);
      if (!L.open) return EVL_CLOSED;
    }
    return L.on_msg ? L.on_msg(msg, wparam, lparam) : 0;
  }
  Waiter w;
  return enqueue(Event{msg, wparam, lparam, nullptr, &w});
}

int evl_post(unsigned msg, long wparam, long lparam) {
  return (int)enqueue(Event{msg, wparam, lparam, nullptr, nullptr});
}

int evl_call(const std::function<int()> &fn) {
  if (on_main()) {
    {
      std::lock_guard<std::mutex> lk(L.mu);
      if (!L.open) return EVL_CLOSED;
    }
    return fn();
  }
  Waiter w;
  return (int)enqueue(Event{0, 0, 0, &fn, &w});
}

void evl_quit(int code) {
  {
    std::lock_guard<std::mutex> lk(L.mu);
    if (L.open) L.quit_code = code;
    L.open = false;
    close_queue();
  }
  evl_wake();
}

void evl_wake() {
  uint64_t one = 1;
  if (L.wakefd >= 0 && write(L.wakefd, &one, sizeof one) < 0) {
    // EAGAIN: the counter is full, so the loop is awake anyway.
  }
}

int evl_run_once(long max_wait_ms) {
  long wait = max_wait_ms < 0 ? 0 : max_wait_ms;
  {
    std::lock_guard<std::mutex> lk(L.mu);
    if (!L.open) return EVL_CLOSED;
    if (!L.events.empty()) wait = 0;
  }
  long next = evl_next_timer_ms();
  if (next >= 0 && next < wait) wait = next;
  // Look at the clock again at least every second, in case a test moved
  // the fake clock on without waking us.
  if (wait > 1000) wait = 1000;
  struct pollfd pfd[2] = {{L.wakefd, POLLIN, 0}, {L.clockfd, POLLIN, 0}};
  if (poll(pfd, L.clockfd >= 0 ? 2 : 1, (int)wait) > 0 && (pfd[0].revents & POLLIN)) {
    uint64_t count;
    if (read(L.wakefd, &count, sizeof count) < 0) {
      // EAGAIN: another reader took it; nothing is lost, the queue is checked below.
    }
  }
  check_time(L.clockfd >= 0 && (pfd[1].revents & POLLIN));
  int n = handle_signals();
  n += handle_events();
  n += fire_timers();
  std::lock_guard<std::mutex> lk(L.mu);
  return L.open ? n : EVL_CLOSED;
}

int evl_signal_msg(int signo, unsigned msg) {
  if (signo <= 0 || signo >= 64) return -EINVAL;
  g_sigmsg[signo] = msg;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return sigaction(signo, &sa, nullptr) == 0 ? 0 : -errno;
}

int evl_run_until(const std::function<bool()> &done) {
  while (!done())
    if (evl_run_once(1000) == EVL_CLOSED) return EVL_CLOSED;
  return 0;
}

int evl_await(const std::function<int()> &fn) {
  if (!evl_on_main()) return fn();
  std::atomic<bool> done{false};
  int rc = 0;
  std::thread th([&] {
    rc = fn();
    done = true;
    evl_wake();
  });
  // A loop that quits meanwhile still waits for fn: it uses this frame.
  evl_run_until([&] { return done.load(); });
  th.join();
  return rc;
}

int evl_run() {
  while (evl_run_once(1000) != EVL_CLOSED) {
  }
  std::lock_guard<std::mutex> lk(L.mu);
  return L.quit_code;
}
