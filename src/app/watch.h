// The watch stream: one long-lived receiver connection that learns the
// firmware's capabilities, subscribes to every event and hands each event
// to its owner until the connection ends.
#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct WatchState {
  std::mutex soclock; // the connection, so shutdown can end a waiting receive
  int soc = -1;
  // New-overlay tasks, each on a thread of its own (copying an overlay takes
  // a download and a conversion); finished ones are joined when the next
  // starts, the rest at the stop.
  std::mutex tasklock;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks;
};
extern WatchState g_watch;

// The watch thread's body: returns -1 (no connection) or -2 (the stream
// ended). The thread then posts the watch-done event.
int watchstream();
// One complete event's text.
void watchevent(const std::string &ev);
// Ends a running stream (shutdown).
void watchclose();
// Waits for the new-overlay tasks (shutdown, once the receiver connections
// have been shut).
void watchjointasks();
