// The scheduler. Worker threads post their completion events; the handler
// here joins the thread (it has nothing left to do once it has posted) and
// acts on its result, as the window procedure does with a thread handle.
#include "app/mainwin.h"

#include "app/rcvrdocs.h"
#include "app/namechgwin.h"
#include "app/refresh.h"
#include "app/selfupdate.h"
#include "app/watch.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "core/timeutil.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "notify/ckfiles.h"
#include "notify/email.h"
#include "notify/indicators.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "receiver/rcvrconn.h"
#include "receiver/webport.h"
#include "schedule/timed.h"
#include "services/backup.h"
#include "services/update.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

MainWin g_win;
const char *const modenames[5] = {"Inet", "Sat", "SVI", "SVI min", "SVI fallbk"};

namespace {
queueproc g_proc;
bool g_stopping = false; // shutdown has begun: no thread is started again
bool g_rewatch = false;  // the watch stream was closed to start anew at its end
char g_tzname[16] = "";
int g_tzbias = 0;

// A refresh thread's end, as the thread and the watchdog see it: whichever
// moves it off RF_RUNNING first decides whether the end is still reported.
enum { RF_RUNNING, RF_ENDED, RF_ABANDONED };
typedef std::shared_ptr<std::atomic<int>> RunState;
RunState g_refreshrun;
// Refreshes the watchdog let go: each ends once its socket is shut, and is
// joined when it has (or at shutdown).
std::vector<std::pair<std::thread, RunState>> g_abandoned;
// The watchdog found the refresh ending on its own: the next one starts
// when its end has been handled.
bool g_rerefresh = false;

void refreshthread(RunState run) {
  int rc = refresh();
  // Let go by the watchdog: the refresh started in its place reports.
  if (run->exchange(RF_ENDED) != RF_ABANDONED)
    evl_post(EV_REFRESHDONE, rc, g_refresh.namechgfound.exchange(false) ? 1 : 0);
}

void joinabandoned(bool all) {
  for (size_t i = 0; i < g_abandoned.size();) {
    if (!all && *g_abandoned[i].second != RF_ENDED) {
      i++;
      continue;
    }
    g_abandoned[i].first.join();
    g_abandoned.erase(g_abandoned.begin() + long(i));
  }
}

// The watchdog's last step on a hung refresh: its handle is emptied, so
// that the refresh started next is not refused.
void letgorefresh() {
  joinabandoned(false);
  int running = RF_RUNNING;
  if (g_refreshrun && !g_refreshrun->compare_exchange_strong(running, RF_ABANDONED)) {
    g_rerefresh = true; // it has ended after all: its end is on its way
    return;
  }
  if (g_win.refreshth.joinable())
    g_abandoned.emplace_back(std::move(g_win.refreshth), g_refreshrun);
  g_refreshrun.reset();
  g_win.refreshing = false;
}

void watchthread() {
  int rc = watchstream();
  evl_post(EV_WATCHDONE, rc, 0);
}

void pollthread() {
  int ebno = sigstatus();
  evl_post(EV_SIGSTATUS, ebno, 0);
}

void startpoll() {
  if (g_status.polling || g_stopping) return;
  if (g_status.pollth.joinable()) g_status.pollth.join();
  g_status.polling = true;
  g_status.pollth = std::thread(pollthread);
}

void sigstatusend(long ebno) {
  if (g_status.pollth.joinable()) g_status.pollth.join();
  g_status.polling = false;
  if (g_win.mode != 1) {
    conout("what are we doing here USER+13?\r\n");
    return;
  }
  sigstatusdone((int)ebno);
}

// The receiver's mode changed: the status poll runs in satellite mode only.
void modechanged(int mode) {
  if (g_stopping) return;
  if (mode == 1) {
    if (!evl_timer_armed(STATUSPOLL_TIMER)) evl_settimer(STATUSPOLL_TIMER, STATUSPOLL_MS);
    startpoll();
  } else {
    evl_killtimer(STATUSPOLL_TIMER);
    setindicator(IND_EBNO, -1, modename(mode), nullptr);
  }
}

void ckmaintimer() {
  struct tm tm;
  clk::localnow(&tm);
  conoutf("%2d:%02d", tm.tm_hour, tm.tm_min);
  conout(" main timer\r\n");
  if (!(g_set.flags & FL_CKFILESEMAIL)) {
    evl_killtimer(CKMAIN_TIMER);
    return;
  }
  conout("********************* main ckfiles timer\r\n");
  ckfiles(nullptr, false);
  armckfiles();
}

void ckspectimer() {
  struct tm tm;
  clk::localnow(&tm);
  char now[16];
  snprintf(now, sizeof now, "%2d:%02d", tm.tm_hour, tm.tm_min);
  if (g_set.cktimes.empty()) {
    evl_killtimer(CKSPEC_TIMER);
    return;
  }
  conout(now);
  conout(" specific timer\r\n");
  ckfiles(now, false);
  armckfiles();
}

// Refresh-done, steps 2 and 3: what the indicators say about the receiver.
void showreceiver(int result) {
  if (result < 0) {
    setindicator(IND_EBNO, -1, "EbNo ???", "Unavailable - no contact with receiver");
    // What failed, as the status line says it: a receiver that answers but
    // cannot list its files needs no look at the cables.
    setindicator(IND_LAN, IND_RED, "Lan",
                 result == REFRESH_NOLIST
                     ? "UI reached the receiver but its file listing failed\rThe activity log "
                       "has the error; try Refresh"
                     : "UI cannot connect with receiver\rCheck lan connections, IP addresses, "
                       "gateways, subnet mask");
    setindicator(IND_INET, -1, nullptr, "Unavailable - no contact with receiver");
    return;
  }
  setindicator(IND_LAN, IND_GREEN, "Lan", "UI is connected to the receiver");
  char when[32], text[600];
  fmttime(g_refresh.svrtime, when, sizeof when);
  snprintf(text, sizeof text,
           "last server connect %s\r%d server logins in 24hrs\r%d server errors in 24hrs", when,
           g_refresh.svrlogins, g_refresh.svrerrors);
  setindicator(IND_INET, -1, "Rcvr inet", text);
  int mode = g_win.mode;
  if (mode == 1) {
    {
      std::lock_guard<std::mutex> lk(g_status.siglock);
      const int *f = g_refresh.rfsum;
      g_status.sig = {f[0], f[1], f[2], f[3], f[4], f[5]};
    }
    char extra[100];
    int state = ebnoeval(extra, sizeof extra);
    setindicator(IND_EBNO, state, nullptr, ebnopopup(extra).c_str());
  } else if (mode >= 2) {
    SviStats v;
    {
      std::lock_guard<std::mutex> lk(g_web.lock);
      v = g_web.svi;
    }
    if (!v.seen || !v.connected) {
      setindicator(IND_EBNO, -1, modename(mode), "SVI connecting...");
    } else {
      snprintf(text, sizeof text,
               "SVI connected %d:%02d (h:m)\r%d total reconnects\r%s total time connected\r%s "
               "total time disconnected",
               v.uptime / 3600, v.uptime / 60 % 60, v.reconnects, hms(0, v.uptime),
               hms(1, v.dntime));
      setindicator(IND_EBNO, -1, modename(mode), text);
    }
  }
}

// The e-mail thread's end, on the indicators.
void emailindicator(bool failed) {
  Indicator lan = getindicator(IND_LAN);
  if (failed)
    setindicator(IND_LAN, -1, nullptr, "an email has failed");
  else if (lan.state == IND_RED || lan.popup == "an email has failed")
    setindicator(IND_LAN, -1, nullptr, "UI is connected to the receiver\remails sent successfully");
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
  char buf[40] = "ftpsetdays()...";
  actlog(buf);
  settoday();
  snprintf(buf, sizeof buf, "refreshhits()...");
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

void refreshdone(int result, bool namechg) {
  if (g_win.refreshth.joinable()) g_win.refreshth.join();
  g_win.refreshing = false;
  g_win.refreshenabled = true;
  char when[16];
  struct tm tm;
  clk::localnow(&tm);
  snprintf(when, sizeof when, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    g_refresh.lastresult = result;
    g_refresh.failedrun = result < 0 ? g_refresh.failedrun + 1 : 0;
    g_refresh.lastwhen = when;
    if (result >= 0) g_refresh.lastok = clk::now();
  }
  // The rest reads what the refresh left (its thread has ended) and starts
  // threads, looks at the disks and saves: none of it under the table lock.
  showreceiver(result);
  if (result < 0) {
    show(g_win.lan, result == REFRESH_NOLIST
                        ? "UI reached the receiver but its file listing failed"
                        : "UI cannot connect with receiver\rCheck lan connections, IP addresses, "
                          "gateways, subnet mask");
    return;
  }
  show(g_win.lan, "UI is connected to the receiver");
  std::string upd;
  bool mandatory;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    upd = g_refresh.pendingupdate;
    mandatory = g_refresh.mandatory;
  }
  if (!upd.empty()) update_offered(upd, mandatory);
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
  diskcheck(g_set.tempdir, "Temp", IND_TEMP);
  diskcheck(g_set.lcldir, "Dest", IND_DEST);
  hourstep();
  emailthinfo();
  autobaselist();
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
  namechgrefreshed(namechg);
}

void watchdone(long result) {
  if (g_win.watchth.joinable()) g_win.watchth.join();
  g_win.watching = false;
  if (g_stopping) return;
  if (g_rewatch) {
    g_rewatch = false;
    startwatch();
    return;
  }
  if (result >= 0)
    evl_killtimer(WATCH_TIMER);
  else
    evl_settimer(WATCH_TIMER, WATCHRESTART_MS);
}

void refreshtimer() {
  shownextrefresh();
  // Day change (or hour, for the hourly clean-up of the debug options).
  struct tm tm;
  clk::localnow(&tm);
  int key = g_debugopts.hourlyclean ? tm.tm_hour : tm.tm_mday;
  if (g_win.daykey >= 0 && key != g_win.daykey) {
    g_win.tempdue = true;
    if (g_set.flags & FL_CLEANDEST) g_win.cleanupdue = true;
  }
  g_win.daykey = key;
  if (g_win.refreshing) {
    uint64_t ticks = clk::tick_ms() - g_win.refreshstart;
    conoutf("%u ticks - refresh hung?\r\n", (unsigned)ticks);
    if (ticks >= WATCHDOG_MS) {
      {
        std::lock_guard<std::mutex> lk(g_refresh.soclock);
        if (g_refresh.soc >= 0) shutdown(g_refresh.soc, SHUT_RDWR);
      }
      clk::sleep_ms(1000);
      letgorefresh();
    }
  }
  if (!g_rerefresh) startrefresh();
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
  g_email.indicator = emailindicator;
  evl_settimer(REFRESH_TIMER, REFRESH_MS);
  shownextrefresh();
  startwatch();
  armckfiles();
}

void armckfiles() {
  struct tm tm;
  clk::localnow(&tm);
  long ms = ckmaindelay(tm);
  if (ms < 0)
    evl_killtimer(CKMAIN_TIMER);
  else
    evl_settimer(CKMAIN_TIMER, (unsigned)ms);
  ms = ckspecdelay(tm);
  if (ms < 0)
    evl_killtimer(CKSPEC_TIMER);
  else
    evl_settimer(CKSPEC_TIMER, (unsigned)ms);
}

void mainwin_stop() {
  g_stopping = true;
  for (int id :
       {REFRESH_TIMER, WATCH_TIMER, QEDIT_TIMER, CKMAIN_TIMER, CKSPEC_TIMER, STATUSPOLL_TIMER})
    evl_killtimer(id);
  evl_killtimer(BACKUP_TIMER);
  // The queue takes no further file; a transfer that was waiting on the
  // receiver ends with its connection, as do the refresh and the watch.
  queuerunning = false;
  rcvrcancelall();
  backupjoin();
  update_join();
  if (g_win.refreshth.joinable()) g_win.refreshth.join();
  joinabandoned(true);
  g_refreshrun.reset();
  g_rerefresh = false;
  if (g_win.watchth.joinable()) g_win.watchth.join();
  watchjointasks();
  if (g_status.pollth.joinable()) g_status.pollth.join();
  rcvrdocs_stop();
  // Their completion events will not be handled any more.
  g_status.polling = false;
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
  g_refreshrun = std::make_shared<std::atomic<int>>(RF_RUNNING);
  g_win.refreshth = std::thread(refreshthread, g_refreshrun);
}

void restartwatch() {
  if (!g_win.watching) {
    startwatch();
    return;
  }
  // The thread ends and posts its end; that event starts the new one.
  g_rewatch = true;
  watchclose();
}

void armstatuspoll() {
  if (g_stopping) return;
  if (g_set.webport > 0 || g_caps.svrstats)
    evl_settimer(STATUSPOLL_TIMER, STATUSPOLL_MS);
  else
    evl_killtimer(STATUSPOLL_TIMER);
}

void setrcvrmode(int mode) {
  int old = g_win.mode.exchange(mode);
  if (old == mode) return;
  actlogf("NEW MODE %d(%s) was %d(%s)", mode, modename(mode), old, modename(old));
  // The poll's timer and thread are the main thread's: it starts them there.
  evl_post(EV_MODE, mode, 0);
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
  case CKMAIN_TIMER:
    ckmaintimer();
    return true;
  case CKSPEC_TIMER:
    ckspectimer();
    return true;
  case STATUSPOLL_TIMER:
    startpoll();
    return true;
  case BACKUP_TIMER: // one-shot
    evl_killtimer(BACKUP_TIMER);
    if (!g_stopping) startbackup();
    bkupschedule(true);
    return true;
  }
  return false;
}

bool mainwin_msg(unsigned msg, long wparam, long lparam) {
  switch (msg) {
  case EV_REFRESHDONE:
    refreshdone((int)wparam, lparam != 0);
    if (g_rerefresh) {
      g_rerefresh = false;
      startrefresh();
    }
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
  case EV_MODE:
    modechanged((int)wparam);
    return true;
  case EV_SIGSTATUS:
    sigstatusend(wparam);
    return true;
  case EV_BACKUPDONE:
    backupdone();
    return true;
  case EV_UPDATEDONE:
    update_copied(wparam);
    return true;
  case EV_UPDATEASK:
    update_ask();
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
  ftpsettimer(0); // the check times are wall-clock times
  startrefresh();
}

void editqueue() {
  if (queue_outstanding() == 0) return;
  g_win.editing = true;
  g_win.editleft = QEDIT_SECS;
  queueediting = true;
  show(g_win.queuenotice, "Queue restart in 30 sec");
  evl_settimer(QEDIT_TIMER, 1000);
}

void endqueueedit() {
  evl_killtimer(QEDIT_TIMER);
  g_win.editing = false;
  queueediting = false;
  wakequeue();
  show(g_win.queuenotice, "");
}

void mainwin_notice(const std::string &text) {
  show(g_win.queuenotice, text);
}

void mainwin_requeue() {
  if (queuestarted && !queuerunning && !g_stopping) startqueue(g_proc);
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
