// What open pages see change. The console and the activity list are pushed
// line by line as they grow (their hooks run under the list's lock, so a
// page that opens in between gets a snapshot and then every change once).
// The other lists and the window's fields are whole values: the notifier
// thread takes them on the main thread when one of them says it changed, and
// every half second for the fields nothing announces, and sends what
// differs from what it sent last. With no page open none of this runs.
#include "web/webstate.h"

#include "app/mainwin.h"
#include "core/log.h"
#include "core/settings.h"
#include "notify/indicators.h"
#include "platform/eventloop.h"
#include "schedule/timed.h"
#include "services/backup.h"
#include "transfer/download.h"
#include "transfer/queue.h"

#include <chrono>
#include <cstdio>

namespace {
std::map<std::string, std::string> g_sent; // the notifier's last text of each event

void consoleline(const char *text) {
  if (g_ui.nstreams == 0) return;
  web_event("console", text ? Json{{"text", text}} : Json{{"text", ""}, {"reset", true}});
}

void activityline(const std::string &line) {
  if (g_ui.nstreams == 0) return;
  web_event("activity", Json{{"line", line}});
}

void changed() {
  if (g_ui.nstreams == 0) return;
  std::lock_guard<std::mutex> lk(g_ui.lock);
  g_ui.dirty = true;
  g_ui.cv.notify_all();
}

Json indicators() {
  static const char *const states[3] = {"red", "yellow", "green"};
  Json list = Json::array();
  std::lock_guard<std::mutex> lk(g_status.lock);
  for (int i = 0; i < NINDICATORS; i++) {
    const Indicator &d = g_status.ind[i];
    char color[8];
    snprintf(color, sizeof color, "#%06x", indcolors[d.state]);
    // Popups break their lines with a lone CR.
    std::string popup = d.popup;
    for (char &c : popup)
      if (c == '\r') c = '\n';
    list.push_back({{"name", indnames[i]},
                    {"state", states[d.state]},
                    {"color", color},
                    {"label", d.label},
                    {"popup", popup}});
  }
  return {{"list", list}, {"ebnostats", g_status.ebnostats}};
}

// Main thread: every whole value the pages show, by event name.
Json snapshot() {
  QueueView q = queue_view();
  Json progress = nullptr;
  if (!q.current.empty())
    progress = {{"name", q.current}, {"kb", dlkb.load()}, {"totalkb", dltotalkb.load()}};
  return {{"queue", {{"lines", q.lines}, {"files", q.files}, {"kb", q.kb}}},
          {"timed", {{"lines", timedlist()}}},
          {"indicators", indicators()},
          {"progress", progress},
          {"state", live_state(q)}};
}

void notifier() {
  std::unique_lock<std::mutex> lk(g_ui.lock);
  while (!g_ui.closing) {
    g_ui.cv.wait_for(lk, std::chrono::milliseconds(WEB_NOTIFY_MS),
                     [] { return g_ui.dirty || g_ui.full || g_ui.closing; });
    if (g_ui.closing) break;
    bool full = g_ui.full;
    g_ui.dirty = g_ui.full = false;
    if (g_ui.nstreams == 0) continue;
    lk.unlock();
    Json parts;
    bool open = evl_call([&] { return parts = snapshot(), 0; }) != EVL_CLOSED;
    for (auto &p : parts.items()) {
      std::string text = web_dump(p.value());
      if (!full && g_sent[p.key()] == text) continue;
      g_sent[p.key()] = text;
      web_event(p.key().c_str(), p.value());
    }
    // A download's progress changes all the time: a few updates a second do.
    std::this_thread::sleep_for(std::chrono::milliseconds(WEB_NOTIFY_GAP_MS));
    lk.lock();
    if (!open) break;
  }
}
} // namespace

Json live_state(const QueueView &q) {
  Json s;
  {
    std::lock_guard<std::mutex> lk(g_win.showlock);
    s = {{"firmware", g_win.rcvrfw},
         {"timeping", g_win.timeping},
         {"nextrefresh", g_win.nextrefresh},
         {"lan", g_win.lan},
         {"queuenotice", g_win.queuenotice}};
  }
  std::string status;
  if (!q.current.empty()) {
    char kb[64] = "";
    if (dltotalkb > 0)
      snprintf(kb, sizeof kb, "  %lld kb of %lld", (long long)dlkb.load(),
               (long long)dltotalkb.load());
    status = q.current + kb;
  }
  s["nextbackup"] = nextbackup();
  s["lastbackup"] = g_set.bkstatus;
  s["mode"] = modename(g_win.mode);
  s["status"] = status;
  s["editing"] = g_win.editing;
  s["countdown"] = g_win.editing ? g_win.editleft : 0;
  s["refreshenabled"] = g_win.refreshenabled;
  s["misc"] = (g_set.flags & FL_ENABLEMISC) != 0;
  s["paused"] = pausequeue.load();
  s["ftpinhibited"] = (g_set.flags & FL_NOFTP) != 0;
  s["syserrs"] = syserrs_count();
  s["activitylabel"] = activity_label();
  s["dest"] = g_set.lcldir;
  s["popupdelay"] = g_set.popupdelay;
  return s;
}

void live_install() {
  conhook = consoleline;
  acthook = activityline;
  queueshow_hook = changed;
  timednotify = changed;
  dlnotify = changed;
  g_status.changed = changed;
}

void live_start() {
  g_sent.clear();
  g_ui.notifier = std::thread(notifier);
}

void live_open(const std::shared_ptr<WebStream> &s) {
  console_snapshot([&](const std::string &text) {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    web_queue(*s, web_sse("console", {{"text", text}, {"reset", true}}));
    s->console = true;
  });
  activity_snapshot([&](const std::deque<std::string> &lines) {
    Json all = Json::array();
    for (const std::string &l : lines)
      all.push_back(l);
    std::lock_guard<std::mutex> lk(g_ui.lock);
    web_queue(*s, web_sse("activity", {{"lines", all}, {"reset", true}}));
    s->activity = true;
  });
  std::lock_guard<std::mutex> lk(g_ui.lock);
  questions_replay(*s);
  g_ui.full = true;
  g_ui.cv.notify_all();
}
