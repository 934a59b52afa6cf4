// The main window as scheduler and dispatcher: its timers, the events the
// worker threads send it, the refresh-done handling and the receiver mode.
// Everything here runs on the main thread unless a comment says otherwise.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "transfer/filesdb.h"
#include "transfer/queue.h"

// Events from the worker threads (the numbers of the window messages).
enum {
  EV_REFRESHDONE = 0x400,       // wparam: result, lparam: name changes found
  EV_WATCHDONE = 0x400 + 5,     // wparam: 0, or -1 no connection, -2 stream ended
  EV_MODE = 0x400 + 7,          // wparam: the receiver's new mode
  EV_STARTREFRESH = 0x400 + 40, // the watch stream asks for a refresh
};

// Fixed timers: ids above every files database index (those are the timed
// transfers).
enum {
  REFRESH_TIMER = MAXFILES + 1,
  WATCH_TIMER = MAXFILES + 2,
  QEDIT_TIMER = MAXFILES + 3,
  CKMAIN_TIMER = MAXFILES + 4,     // the file checker's main check
  CKSPEC_TIMER = MAXFILES + 5,     // its special times
  STATUSPOLL_TIMER = MAXFILES + 6, // the signal status poll, in satellite mode
};
enum : unsigned {
  REFRESH_MS = 600000,
  WATCHRESTART_MS = 180000,
  WATCHDOG_MS = 10001,
  STATUSPOLL_MS = 60000,
  QEDIT_SECS = 30,
};

extern const char *const modenames[5]; // "Inet" .. "SVI fallbk"
const char *modename(int mode);        // "unknown" for a negative mode

struct MainWin {
  std::thread refreshth, watchth;
  std::atomic<bool> refreshing{false}; // the refresh thread runs (its handle is set)
  bool watching = false;               // the watch thread runs
  std::atomic<uint64_t> refreshstart{0};
  std::atomic<int> mode{-1};
  int lasthour = -1;
  int daykey = -1; // the refresh timer's day-change key
  // Clean-ups the next refresh runs (the refresh thread clears them).
  std::atomic<bool> cleanupdue{false}; // the destination clean-up
  std::atomic<bool> tempdue{false};    // the temporary-folder clean-up
  bool refreshenabled = true;
  bool editing = false; // queue editing on
  int editleft = 0;     // seconds of the queue-edit countdown

  // What the window shows; the watch thread writes the firmware and the
  // time ping, so these are kept under showlock.
  std::mutex showlock;
  std::string nextrefresh, rcvrfw, timeping, lan, queuenotice;
};
extern MainWin g_win;

// Start-up's last steps: the refresh timer and the watch thread. proc is the
// per-file processing the queue runs once the first refresh is done.
void mainwin_start(queueproc proc);
// Shutdown's first steps: timers killed, the receiver sockets shut, the
// refresh, watch and queue threads stopped and joined.
void mainwin_stop();

// The notice beside the queue ("Queue restart in 30 sec", an update's step).
void mainwin_notice(const std::string &text);
// Starts the queue thread again after it was stopped for something else
// (an update that did not happen), once the first refresh has started it.
void mainwin_requeue();

// The Refresh command.
void startrefresh();
// A new serial number: the watch stream is closed and a new one started.
void restartwatch();
// A new receiver web port: the status poll runs when there is one (or the
// firmware serves its statistics), else its timer is killed.
void armstatuspoll();
// Called by the refresh and the watch stream (any thread) with the mode the
// receiver reports.
void setrcvrmode(int mode);

// The file checker's timers, armed from the current time (or killed).
void armckfiles();

// The main loop's handlers chain here; true when the id or event was ours.
bool mainwin_timer(int id);
bool mainwin_msg(unsigned msg, long wparam, long lparam);
// The system clock or zone changed.
void timechange();

// Queue editing.
void editqueue();     // "Edit queue"
void endqueueedit();  // "Start queue", or the countdown's end
int queueline(int n); // a double-click on queue line n; the new position or -1
