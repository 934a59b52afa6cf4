// The name-change window and its apply worker, the namechange timer and the
// refresh's NAMECHANGE.TXT rule. The window's question and the worker's
// lines are state here; the interface shows them.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "transfer/filesdb.h"

enum {
  NAMECHG_TIMER = MAXFILES + 50,
  EV_NAMECHG = 0x400 + 21,     // the window closed: wparam 0, 2 (a day later) or 3 (five days)
  EV_NAMECHGOPEN = 0x400 + 22, // open the window when a change is pending
  EV_NAMECHGDONE = 0x400 + 50, // the apply worker's end: wparam the settings files to save
};
enum : unsigned { NAMECHG_DAY_MS = 86400000u, NAMECHG_LATER_MS = 432000000u };
enum { NCW_CLOSED, NCW_ASKING, NCW_WORKING, NCW_DONE };

struct NameChgWin {
  std::mutex lock; // text and state: the worker appends while pages read
  int state = NCW_CLOSED;
  std::string title, text;
  std::thread worker;
  // A change found by a refresh waits for its answer; the refresh reads it.
  std::atomic<bool> pending{false};
  char pendingdate[20] = ""; // the NAMECHANGE.TXT date it was found with (tablelock)
  // A date checked with nothing found: the last processed one, taken into
  // the settings by the refresh's end (tablelock; "" none).
  char donedate[20] = "";
};
extern NameChgWin g_ncw;

// The window changed (any thread): "open", "line" (with the line), "state".
extern void (*namechgwin_hook)(const char *what, const std::string &line);

// "Recheck name changes" and the timer: check now (main thread) and save the
// bits; verbose with changes found opens the window. Returns the actions.
int namechgcheck(bool verbose);
// Open the window with the last check's report (main thread).
void namechgopen();
// A button: "Yes", "No", "Tomorrow", "Much later" while asking, "Close"
// once done. 0, or -1 when the window does not offer it now.
int namechganswer(const std::string &button);
// A copy of the window's state and text.
int namechgwin(std::string *title, std::string *text);

// Refresh, the listing's NAMECHANGE.TXT line (refresh thread, without the
// table lock): with no change pending and a date other than the last
// processed one, check; true when changes were found (now pending).
bool namechglisted(const std::string &date);

// Refresh-done: the settings the check changed are saved, and the window
// opens when the refresh found changes (main thread).
void namechgrefreshed(bool found);

// The main loop's handlers chain here.
bool namechg_timer(int id);
bool namechg_msg(unsigned msg, long wparam);
// Shutdown: the worker ends its work first.
void namechg_stop();
