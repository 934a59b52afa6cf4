// The watch stream: one long-lived receiver connection that learns the
// firmware's capabilities, subscribes to every event and hands each event
// to its owner until the connection ends.
#pragma once
#include <mutex>
#include <string>

struct WatchState {
  std::mutex soclock; // the connection, so shutdown can end a waiting receive
  int soc = -1;
};
extern WatchState g_watch;

// The watch thread's body: returns -1 (no connection) or -2 (the stream
// ended). The thread then posts the watch-done event.
int watchstream();
// One complete event's text.
void watchevent(const std::string &ev);
// Ends a running stream (shutdown).
void watchclose();
