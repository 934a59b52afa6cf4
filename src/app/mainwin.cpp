// The scheduler. Worker threads post their completion events; the handler
// here joins the thread (it has nothing left to do once it has posted) and
// acts on its result, as the window procedure does with a thread handle.
#include "app/mainwin.h"

#include "app/refresh.h"
#include "app/watch.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/timeutil.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "receiver/rcvrconn.h"
#include "schedule/timed.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

MainWin g_win;
const char *const modenames[5] = {"Inet", "Sat", "SVI", "SVI min", "SVI fallbk"};

namespace {
queueproc g_proc;
bool g_stopping = false; // shutdown has begun: no thread is started again
char g_tzname[16] = "";
int g_tzbias = 0;

void refreshthread() {
  int rc = refresh();
  evl_post(EV_REFRESHDONE, rc, 0);
}

void watchthread() {
  int rc = watchstream();
  evl_post(EV_WATCHDONE, rc, 0);
}

void startwatch() {
  if (g_win.watching || g_stopping) return;
  if (g_win.watchth.joinable()) g_win.watchth.join();
  g_win.watching = true;
  g_win.watchth = std::thread(watchthread);
}

void show(std::string &field, const std::string &text) {
  std::lock_guard<std::mutex> lk(g_win.showlock);
  field = text;
}

void shownextrefresh() {
  struct tm tm;
  clk::localnow(&tm);
  tm.tm_min += 10;
  mktime(&tm);
  char buf[16];
  snprintf(buf, sizeof buf, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  show(g_win.nextrefresh, buf);
}

// The hour-0 step: today's date table, and on the 1st the month's log.
void hourstep() {
  struct tm tm;
  clk::localnow(&tm);
  if (tm.tm_hour == g_win.lasthour) return;
  bool first = g_win.lasthour < 0;
  g_win.lasthour = tm.tm_hour;
  if (tm.tm_hour != 0 || first) return;
  settoday();
  char buf[40] = "refreshhits()...";
  actlog(buf);
  refreshhits();
  if (!(g_set.flags & FL_NOFTP)) {
    snprintf(buf, sizeof buf, "ftpupdateall()...");
    actlog(buf);
    ftpupdateall(true);
  }
  if (tm.tm_mday == 1) {
    ftplog("rotate ftplog\r\n");
    swaplogs();
  }
}

void refreshdone(int result) {
  if (g_win.refreshth.joinable()) g_win.refreshth.join();
  g_win.refreshing = false;
  g_win.refreshenabled = true;
  char when[16];
  struct tm tm;
  clk::localnow(&tm);
  snprintf(when, sizeof when, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  g_refresh.lastresult = result;
  g_refresh.lastwhen = when;
  if (result < 0) {
    show(g_win.ebno, "EbNo ???");
    show(g_win.lan, "UI cannot connect with receiver\rCheck lan connections, IP addresses, "
                    "gateways, subnet mask");
    return;
  }
  show(g_win.lan, "UI is connected to the receiver");
  if (g_refresh.first) {
    g_refresh.first = false;
    startqueue(g_proc);
    hasssrc = access(ssrcpath, X_OK) == 0;
    hasssrchp = access(ssrchppath, X_OK) == 0;
    conoutf("ssrc=%d hp=%d\r\n", hasssrc, hasssrchp);
    if (!hasssrc) conout("ssrc file not found. 44100 conversion will be low precision\r\n");
    evl_settimer(FTPFIRST_TIMER, 30000);
    conoutf("%s %s -- BUILD\r\n", __DATE__, __TIME__);
  }
  hourstep();
  emailthinfo();
  int mask = 0;
  if (g_refresh.setnewruntimes) {
    g_set.flags |= FL_NEWRUNTIMES;
    g_refresh.setnewruntimes = false;
    mask |= SAVE_INFO;
  }
  if (g_refresh.newhelptime) {
    g_set.helpfiletime = g_refresh.newhelptime;
    g_refresh.newhelptime = 0;
    mask |= SAVE_INFO;
  }
  if (mask) savesettings(mask);
  savefilesdb();
}

void watchdone(long result) {
  if (g_win.watchth.joinable()) g_win.watchth.join();
  g_win.watching = false;
  if (g_stopping) return;
  if (result >= 0)
    evl_killtimer(WATCH_TIMER);
  else
    evl_settimer(WATCH_TIMER, WATCHRESTART_MS);
}

void refreshtimer() {
  shownextrefresh();
  if (g_win.refreshing) {
    uint64_t ticks = clk::tick_ms() - g_win.refreshstart;
    conoutf("%u ticks - refresh hung?\r\n", (unsigned)ticks);
    if (ticks >= WATCHDOG_MS) {
      {
        std::lock_guard<std::mutex> lk(g_refresh.soclock);
        if (g_refresh.soc >= 0) shutdown(g_refresh.soc, SHUT_RDWR);
      }
      clk::sleep_ms(1000);
    }
  }
  startrefresh();
}

void qedittimer() {
  if (--g_win.editleft <= 0) {
    endqueueedit();
    return;
  }
  char buf[40];
  snprintf(buf, sizeof buf, "Queue restart in %d sec", g_win.editleft);
  show(g_win.queuenotice, buf);
}
} // namespace

const char *modename(int mode) {
  return mode < 0 || mode > 4 ? "unknown" : modenames[mode];
}

void mainwin_start(queueproc proc) {
  g_proc = proc;
  g_stopping = false;
  g_tzbias = tzabbrev(g_tzname, sizeof g_tzname);
  evl_settimer(REFRESH_TIMER, REFRESH_MS);
  shownextrefresh();
  startwatch();
}

void mainwin_stop() {
  g_stopping = true;
  for (int id : {REFRESH_TIMER, WATCH_TIMER, QEDIT_TIMER})
    evl_killtimer(id);
  rcvrcancel = true; // a refresh still trying to connect gives up
  watchclose();
  {
    std::lock_guard<std::mutex> lk(g_refresh.soclock);
    if (g_refresh.soc >= 0) shutdown(g_refresh.soc, SHUT_RDWR);
  }
  if (g_win.refreshth.joinable()) g_win.refreshth.join();
  if (g_win.watchth.joinable()) g_win.watchth.join();
  // Their completion events will not be handled any more.
  g_win.refreshing = false;
  g_win.watching = false;
  stopqueue();
  rcvrcancel = false;
  g_stopping = false;
}

void startrefresh() {
  g_win.refreshenabled = false;
  if (g_stopping) return;
  if (g_win.refreshing) {
    struct tm tm;
    clk::localnow(&tm);
    conoutf("%02d:%02d:%02d refresh requested but is still running\r\n", tm.tm_hour, tm.tm_min,
            tm.tm_sec);
    conoutf("%lld ticks since last refresh\r\n", (long long)(clk::tick_ms() - g_win.refreshstart));
    return;
  }
  if (g_win.refreshth.joinable()) g_win.refreshth.join();
  g_win.refreshing = true;
  g_win.refreshth = std::thread(refreshthread);
}

void setrcvrmode(int mode) {
  int old = g_win.mode.exchange(mode);
  if (old == mode) return;
  actlogf("NEW MODE %d(%s) was %d(%s)", mode, modename(mode), old, modename(old));
}

bool mainwin_timer(int id) {
  switch (id) {
  case REFRESH_TIMER:
    refreshtimer();
    return true;
  case WATCH_TIMER:
    if (!g_win.watching) startwatch();
    return true;
  case QEDIT_TIMER:
    qedittimer();
    return true;
  }
  return false;
}

bool mainwin_msg(unsigned msg, long wparam, long) {
  switch (msg) {
  case EV_REFRESHDONE:
    refreshdone((int)wparam);
    return true;
  case EV_WATCHDONE:
    watchdone(wparam);
    return true;
  case EV_STARTREFRESH:
    startrefresh();
    return true;
  case EV_EMAILDONE:
    emaildone(wparam);
    return true;
  }
  return false;
}

void timechange() {
  char name[16];
  int bias = tzabbrev(name, sizeof name);
  if (bias == g_tzbias && strcmp(name, g_tzname) == 0) return;
  // The bias in minutes (UTC minus local) as hours and minutes.
  auto hh = [](int b) { return b / 60; };
  auto mm = [](int b) { return (b < 0 ? -b : b) % 60; };
  actlogf("timezone now %s %02d%02d was %s %02d%02d", name, hh(bias), mm(bias), g_tzname,
          hh(g_tzbias), mm(g_tzbias));
  g_tzbias = bias;
  copytext(g_tzname, sizeof g_tzname, name);
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    retimeall();
  }
  startrefresh();
}

void editqueue() {
  if (queue_outstanding() == 0) return;
  g_win.editing = true;
  g_win.editleft = QEDIT_SECS;
  pausequeue = true;
  show(g_win.queuenotice, "Queue restart in 30 sec");
  evl_settimer(QEDIT_TIMER, 1000);
}

void endqueueedit() {
  evl_killtimer(QEDIT_TIMER);
  g_win.editing = false;
  pausequeue = false;
  wakequeue();
  show(g_win.queuenotice, "");
}

int queueline(int n) {
  if (!g_win.editing) {
    dlg_message("Queue", "Queue editing is disabled");
    return -1;
  }
  int at = queue_movetop(n);
  g_win.editleft = QEDIT_SECS;
  show(g_win.queuenotice, "Queue restart in 30 sec");
  return at;
}
