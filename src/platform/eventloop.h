// The main thread's event loop: timers by integer id and events from other
// threads, handled one at a time on the main thread.
//
// Timers are periodic: evl_settimer(id, ms) arms (or re-arms) timer id to
// fire every ms milliseconds until evl_killtimer(id). Events carry a message
// number and two values; evl_send waits for the handler's result, evl_post
// does not. Due times follow clk::tick_ms(), so a test that moves the fake
// clock on and calls evl_run_once(0) fires exactly the timers that are due.
//
// Every call may be made from any thread; handlers run on the main thread
// (the one that called evl_init) with no lock held, so a handler may arm or
// kill any timer, its own included, and may run nested turns with
// evl_run_until. Set the handlers after evl_init.
#pragma once
#include <cerrno>
#include <functional>

// Returned to senders when the loop has quit (or was never started): their
// event is not handled.
const int EVL_CLOSED = -ECANCELED;

typedef void (*evl_timerproc)(int id);
typedef long (*evl_msgproc)(unsigned msg, long wparam, long lparam);
typedef void (*evl_timechangeproc)();

// Makes the calling thread the main thread and opens the loop, dropping any
// timers and events left from an earlier run. Returns 0 or -errno.
int evl_init();
void evl_set_timerproc(evl_timerproc fn);
void evl_set_msgproc(evl_msgproc fn);
// Called on the main thread when the system clock has been set, or when the
// local zone's bias or name has changed (a daylight-saving switch, a new
// zone); the zone is looked at every 10 seconds.
void evl_set_timechangeproc(evl_timechangeproc fn);

// True on the main thread (the one that called evl_init).
bool evl_on_main();

// Arms or re-arms a periodic timer (ms 0 fires on every turn). Returns 0,
// or -EINVAL for a negative id.
int evl_settimer(int id, unsigned ms);
// Returns 0, or -ENOENT when the timer was not armed.
int evl_killtimer(int id);
bool evl_timer_armed(int id);
// Milliseconds until the next timer is due (0 when one is due now), or -1
// when none is armed.
long evl_next_timer_ms();

// Hands the event to the main thread and waits until the handler has
// returned; gives its result, or EVL_CLOSED. Called on the main thread it
// runs the handler at once.
long evl_send(unsigned msg, long wparam, long lparam);
// Queues the event and returns 0 at once, or EVL_CLOSED.
int evl_post(unsigned msg, long wparam, long lparam);
// Runs fn on the main thread and returns its result, or EVL_CLOSED.
int evl_call(const std::function<int()> &fn);

// From now on, signal signo (SIGTERM when the system shuts down, say) is
// handed to the msgproc on the main thread as msg with wparam = signo,
// instead of ending the process. Returns 0 or -errno (-EINVAL for a bad
// signal number).
int evl_signal_msg(int signo, unsigned msg);

// Ends the loop: evl_run returns code, nested turns return EVL_CLOSED,
// senders still waiting and later ones get EVL_CLOSED.
void evl_quit(int code);
// Wakes a waiting loop so it looks at the clock again (a test that moved the
// fake clock on from another thread).
void evl_wake();

// One turn: waits up to max_wait_ms (less when a timer falls due sooner) for
// something to do, then handles every queued event and every due timer.
// Returns the number handled, or EVL_CLOSED once the loop has quit.
int evl_run_once(long max_wait_ms);
// Turns until the predicate holds (checked before each turn): 0, or
// EVL_CLOSED when the loop quits first. A modal question waits this way
// while timers and events keep running.
int evl_run_until(const std::function<bool()> &done);
// Runs fn on a thread of its own and returns its result. Called on the main
// thread, the loop keeps turning meanwhile (as for a modal question), so a
// slow peer never holds up timers and events; fn must not need the main
// thread. Elsewhere fn simply runs.
int evl_await(const std::function<int()> &fn);
// The main loop: turns until evl_quit, then returns its code.
int evl_run();
