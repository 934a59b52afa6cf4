/*
 * Runs the receiver's watch connection on its own thread and turns each event into work.
 * watchstream connects, reads the firmware version to raise the capabilities, subscribes and feeds
 * the bytes to an EventScanner. The scanner calls watchevent once per complete event. File events
 * are sorted by the shape of the name and its comma position, and table work runs under tablelock.
 * New overlays are copied on task threads kept in g_watch.tasks. For shutdown, watchclose is
 * called first and watchjointasks after the stream has ended.
 */
#include "app/watch.h"

#include "app/mainwin.h"
#include "app/refresh.h"
#include "app/requests.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"
#include "receiver/watchproto.h"
#include "schedule/chains.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <vector>

WatchState g_watch;

namespace {

// An event line's time: field 6 as seconds when the line has 7 fields,
// otherwise the date text of field 2.
uint32_t eventtime(const std::vector<std::string> &f) {
  // strtoul gives 0 when field 6 is not numeric, so such an event is handled at time 0.
  if (f.size() >= 7) return (uint32_t)strtoul(f[6].c_str(), nullptr, 10);
  return f.size() > 2 ? (uint32_t)rcvrtime(f[2].c_str()) : 0;
}

// The overlay is copied on a thread of its own: the stream goes on reading
// meanwhile (a download would wait for the stream it holds up).
void newolytask(const std::string &name, uint32_t t) {
  std::lock_guard<std::mutex> lk(g_watch.tasklock);
  auto &tasks = g_watch.tasks;
  // Reaps only finished tasks, which are those whose flag is set, so none of these joins blocks.
  // Running tasks stay in the list for watchjointasks.
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (!*it->second) {
      ++it;
      continue;
    }
    it->first.join();
    it = tasks.erase(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks.emplace_back(std::thread([name, t, done] {
                       onnewoly(name.c_str(), t);
                       *done = true;
                     }),
                     done);
}

void newfile(const std::string &line) {
  size_t comma = line.find(',');
  if (comma == std::string::npos) return;
  std::string name = line.substr(0, comma);
  if (!checkname(name.c_str(), NAME_FILE, "watch event")) return;
  if (startswith(name, "PLAYLIST")) {
    actlogf("rcvd %s", name.c_str());
    // The character after "PLAYLIST" decides: 0 to 8 always free the captures, and 9 does unless a
    // '.' follows it. For example, "PLAYLIST9" frees them and "PLAYLIST9.X" does not.
    char c = name.size() > 8 ? name[8] : 0;
    if ((c >= '0' && c <= '8') || (c == '9' && (name.size() < 10 || name[9] != '.'))) {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      freecaptures();
    }
    return;
  }
  if (name == "REQUEST.TXT") { // the remote requests, run by the request thread
    queuerequest("");
    return;
  }
  if (name == "QRV200.IMG") {
    logline("QRV200 updating");
    return;
  }
  std::vector<std::string> f = splitfields(line);
  // This shape of name is taken as an overlay: longer than 15 characters, with '_' at positions 4
  // and 9 and 'O' at position 10. When onnewspot returns true it has handled the event and no copy
  // task starts.
  if (name.size() > 15 && name[10] == 'O' && name[4] == '_' && name[9] == '_') {
    uint32_t t = eventtime(f);
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      if (onnewspot(name.c_str(), (int32_t)t, f.size() > 1 ? atoi(f[1].c_str()) : 0)) return;
    }
    newolytask(name, t);
    return;
  }
  // The comma's index is the name's length, so these two branches match names of exactly 28 and 25
  // characters.
  if (comma == 28) {
    if (!startswith(name, "SPCL_")) updatecapture(line.c_str(), -1, nullptr);
    return;
  }
  if (comma == 25) {
    uint32_t t = eventtime(f);
    conoutf("fwatch new seg %s %u %d args\r\n", name.c_str(), t, (int)f.size() - 1);
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    onnewchainseg(name.c_str(), t);
    return;
  }
  conoutf("FWATCH-NEW %s\r\n", line.c_str());
}

void deletedfile(const std::string &pattern) {
  // Only names with the overlay shape used in newfile are passed on; other deletions are ignored.
  if (!(pattern.size() > 15 && pattern[10] == 'O' && pattern[4] == '_' && pattern[9] == '_'))
    return;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  ondeletedoly(pattern.c_str());
}
} // namespace

void watchevent(const std::string &ev) {
  if (startswith(ev, "TIME")) {
    // The text after the first space found at or after index 13 becomes the time shown. An event
    // without such a space clears it. showlock is held because the display reads the same string.
    size_t sp = ev.size() > 13 ? ev.find(' ', 13) : std::string::npos;
    std::lock_guard<std::mutex> lk(g_win.showlock);
    g_win.timeping = sp == std::string::npos ? "" : ev.substr(sp + 1);
  } else if (startswith(ev, "MODE ")) {
    setrcvrmode(atoi(ev.c_str() + 5));
  } else if (startswith(ev, "FWATCH-NEW ")) {
    newfile(ev.substr(11));
  } else if (startswith(ev, "FWATCH-DELETED ")) {
    deletedfile(ev.substr(15));
  } else {
    conoutf("%s\r\n", ev.c_str());
  }
}

void watchjointasks() {
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> tasks;
  {
    std::lock_guard<std::mutex> lk(g_watch.tasklock);
    // Swaps the list out so the joins run without tasklock held. A task that newolytask adds after
    // the swap is not joined here.
    tasks.swap(g_watch.tasks);
  }
  for (auto &t : tasks)
    t.first.join();
}

void watchclose() {
  std::lock_guard<std::mutex> lk(g_watch.soclock);
  // Uses shutdown, not close: the blocked receive in watchstream returns and ends the loop, and
  // watchstream keeps the descriptor until it closes it itself under soclock.
  if (g_watch.soc >= 0) shutdown(g_watch.soc, SHUT_RDWR);
}

int watchstream() {
  actlogf("watch starting");
  int soc = rcvrconnect(80);
  if (soc < 0) {
    conout("CONNECT to receiver FAILED for watch\r\n");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lk(g_watch.soclock);
    g_watch.soc = soc;
  }
  conout("---------------------watch connected\r\n");
  static const char kVer[] = "REQUEST VER\r\n\r\n";
  char buf[2048];
  ssize_t r = sendall(soc, kVer, sizeof kVer - 1) < 0 ? -1 : recvsome(soc, buf, 256);
  buf[r > 0 ? r : 0] = 0;
  char ver[64] = "";
  if (r <= 0 || fwversion(buf, ver, sizeof ver) < 0) {
    conout("ERROR GETTING RECEIVER FW VERSION\r\n");
  } else {
    conoutf("FW%s ", ver);
    const char *shown = ver + strspn(ver, " ");
    {
      std::lock_guard<std::mutex> lk(g_win.showlock);
      g_win.rcvrfw = shown;
    }
    conoutf("firmware='%s'\r\n", ver);
    // When the version cannot be read, the capabilities are not raised, and the line logged below
    // shows g_caps as it already was.
    raisecaps(g_caps, capsfor(ver));
  }
  std::string caps = capsline(g_caps);
  logline("%s", caps.c_str());
  static const char kAll200[] = "REQUEST TIME\r\n\r\nREQUEST MODE\r\n\r\nWATCH ALL\r\n\r\n";
  static const char kAll[] = "WATCH ALL\r\n\r\n";
  if (g_caps.is200)
    sendall(soc, kAll200, sizeof kAll200 - 1);
  else
    sendall(soc, kAll, sizeof kAll - 1);
  conout("---------------------watch all started\r\n");
  evl_post(EV_STARTREFRESH, 0, 0);
  struct tm tm;
  clk::localnow(&tm);
  actlogf("(%d/%d/%d) began monitoring (%s %s %s)", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
          kVersionText, "linux", ver);
  EventScanner scan;
  for (;;) {
    // watchbusy is false while the thread waits in the receive and true while it handles received
    // bytes.
    watchbusy = false;
    // One byte is held back from the read size, leaving buf's last byte unused by the receive.
    r = recvsome(soc, buf, sizeof buf - 1);
    if (r <= 0) break;
    watchlast_set(buf, (size_t)r);
    watchbusy = true;
    scan.feed(buf, (size_t)r, watchevent);
  }
  logline("watch socket closed");
  watchbusy = false;
  conout("watch stopped\r\n");
  {
    std::lock_guard<std::mutex> lk(g_watch.soclock);
    rcvrclose(g_watch.soc);
    g_watch.soc = -1;
  }
  // Only reached once a receive returns 0 or an error, either from the receiver or after
  // watchclose. The socket has already been closed and soc reset to -1 under soclock.
  return -2;
}
