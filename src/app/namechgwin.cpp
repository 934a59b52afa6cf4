/*
 * Runs the name-change window as a state machine shared by the main thread, the refresh thread and
 * an apply worker. A check (namechgcheck, the timer, or namechglisted during a refresh) marks a
 * change pending. namechgopen moves CLOSED to ASKING, Yes starts the worker, and its
 * EV_NAMECHGDONE moves WORKING to DONE. No and Close post EV_NAMECHG, whose closed() returns to
 * CLOSED; Tomorrow and Much later close the window too but keep the change pending until
 * NAMECHG_TIMER rechecks. state and text change under g_ncw.lock, the dates and settings under
 * tablelock.
 */
#include "app/namechgwin.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/eventloop.h"
#include "schedule/namechg.h"

#include <cstring>

NameChgWin g_ncw;
void (*namechgwin_hook)(const char *what, const std::string &line) = nullptr;

namespace {
void notify(const char *what, const std::string &line = "") {
  if (namechgwin_hook) namechgwin_hook(what, line);
}

void setstate(int st) {
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    g_ncw.state = st;
  }
  // The hook runs after the lock is released, so a hook that reads back through namechgwin, which
  // takes the same non-recursive mutex, does not deadlock.
  notify("state");
}

void append(const char *line) {
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    g_ncw.text += line;
  }
  notify("line", line);
}

void worker() {
  // Runs on g_ncw.worker; the result of applynamechanges becomes EV_NAMECHGDONE's wparam, which
  // names the settings files its handler saves.
  int mask = applynamechanges(append);
  evl_post(EV_NAMECHGDONE, mask, 0);
}

// The settings the check changed (the bits, the date), saved by their
// owner, the main thread.
void savechanged() {
  bool save;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // Both marks are cleared under the lock so the next call saves only newer changes; the save
    // itself runs after tablelock is released.
    save = g_nc.bitschanged || g_ncw.donedate[0];
    g_nc.bitschanged = false;
    if (g_ncw.donedate[0]) copytext(g_set.namechgdate, sizeof g_set.namechgdate, g_ncw.donedate);
    g_ncw.donedate[0] = 0;
  }
  if (save) savesettings(SAVE_INFO);
}

// WM_USER+21: the window is gone.
void closed(long how) {
  conoutf("namechange returned %d\r\n", int(how));
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    g_ncw.state = NCW_CLOSED;
    g_ncw.text.clear();
  }
  notify("state");
  // Tomorrow or Much later: the timer is armed and pending stays set, so a refresh's namechglisted
  // skips its check until the timer fires.
  if (how == 2 || how == 3) {
    evl_settimer(NAMECHG_TIMER, how == 2 ? NAMECHG_DAY_MS : NAMECHG_LATER_MS);
    return;
  }
  g_ncw.pending = false;
  bool had;
  {
    // The date the pending change came with (from a refresh) is processed now.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    had = g_ncw.pendingdate[0] != 0;
    if (had) copytext(g_set.namechgdate, sizeof g_set.namechgdate, g_ncw.pendingdate);
    g_ncw.pendingdate[0] = 0;
  }
  if (had) savesettings(SAVE_INFO);
}
} // namespace

int namechgcheck(bool verbose) {
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    if (g_ncw.state == NCW_WORKING) return -1; // the worker has the changes
  }
  int n = cknamechanges(verbose);
  savechanged();
  if (n > 0) g_ncw.pending = true;
  if (verbose && n > 0) namechgopen();
  return n;
}

void namechgopen() {
  std::string title = "Some programs are changing names";
  if (altui || (g_set.flags & FL_SHOWSN)) title += std::string(" ") + g_set.sn;
  std::string report;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    report = g_nc.report;
  }
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    // Only a closed window opens; while it asks, works or is done, the new report is dropped
    // unlogged.
    if (g_ncw.state != NCW_CLOSED) return;
    g_ncw.state = NCW_ASKING;
    g_ncw.title = title;
    g_ncw.text = report;
  }
  namechglog(report);
  notify("open");
}

int namechganswer(const std::string &b) {
  int st;
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    st = g_ncw.state;
  }
  if (st == NCW_ASKING) {
    // WM_USER+21's values: 0 no, 2 a day later, 3 five days later.
    int how = b == "No" ? 0 : b == "Tomorrow" ? 2 : b == "Much later" ? 3 : -1;
    if (how >= 0) {
      evl_post(EV_NAMECHG, how, 0);
      return 0;
    }
    if (b != "Yes") return -1;
    // The worker from an earlier Yes may still be joinable, and assigning over a joinable
    // std::thread calls std::terminate.
    if (g_ncw.worker.joinable()) g_ncw.worker.join();
    {
      std::lock_guard<std::mutex> lk(g_ncw.lock);
      g_ncw.state = NCW_WORKING;
      g_ncw.text = "Making changes...\r\n";
    }
    notify("state");
    g_ncw.worker = std::thread(worker);
    return 0;
  }
  // Close is taken only once DONE; it ends like a No (wparam 0), taking any pending date into the
  // settings.
  if (st != NCW_DONE || b != "Close") return -1;
  evl_post(EV_NAMECHG, 0, 0);
  return 0;
}

int namechgwin(std::string *title, std::string *text) {
  std::lock_guard<std::mutex> lk(g_ncw.lock);
  *title = g_ncw.title;
  *text = g_ncw.text;
  return g_ncw.state;
}

bool namechglisted(const std::string &text) {
  if (g_ncw.pending) return false;
  std::string date = text.substr(0, sizeof g_set.namechgdate - 1);
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    if (date == g_set.namechgdate) return false;
    conoutf("pending=%d olddate='%s newdate='%s'\r\n", int(g_ncw.pending), g_set.namechgdate,
            date.c_str());
    conoutf("namechgbits=0x%08x\r\n", g_set.namechgbits);
  }
  {
    std::lock_guard<std::mutex> lk(g_ncw.lock);
    if (g_ncw.state == NCW_WORKING) return false;
  }
  int n = cknamechanges(false);
  // Held until return, so the date is in place before closed() or savechanged() can read it under
  // tablelock.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  if (n > 0) {
    g_ncw.pending = true;
    copytext(g_ncw.pendingdate, sizeof g_ncw.pendingdate, date.c_str());
    return true;
  }
  copytext(g_ncw.donedate, sizeof g_ncw.donedate, date.c_str());
  return false;
}

void namechgrefreshed(bool found) {
  savechanged();
  if (found) namechgopen();
}

bool namechg_timer(int id) {
  if (id != NAMECHG_TIMER) return false;
  evl_killtimer(id); // one-shot
  // Cleared so that only a change the recheck still finds, which sets pending again, reopens the
  // window through EV_NAMECHGOPEN.
  g_ncw.pending = false;
  conout("namechange timer expired\r\n");
  if (namechgcheck(false) > 0) evl_post(EV_NAMECHGOPEN, 0, 0);
  return true;
}

bool namechg_msg(unsigned msg, long wparam) {
  switch (msg) {
  case EV_NAMECHG:
    closed(wparam);
    return true;
  case EV_NAMECHGOPEN:
    savechanged();
    if (g_ncw.pending) namechgopen();
    return true;
  case EV_NAMECHGDONE: {
    if (g_ncw.worker.joinable()) g_ncw.worker.join();
    savesettings(int(wparam));
    savefilesdb();
    std::string text;
    {
      std::lock_guard<std::mutex> lk(g_ncw.lock);
      text = g_ncw.text;
    }
    namechglog(text);
    append("Changes completed\r\n");
    setstate(NCW_DONE);
    return true;
  }
  }
  return false;
}

void namechg_stop() {
  evl_killtimer(NAMECHG_TIMER);
  if (g_ncw.worker.joinable()) g_ncw.worker.join();
}
