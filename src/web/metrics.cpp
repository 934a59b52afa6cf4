// GET /metrics: the station's health for monitoring systems, in the
// Prometheus text format (version 0.0.4). A value not known yet (no refresh,
// no EbNo reading, a folder that cannot be looked at) is left out rather
// than reported as 0.
#include "web/webstate.h"

#include "app/refresh.h"
#include "core/settings.h"
#include "core/tables.h"
#include "notify/indicators.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <cstdio>
#include <mutex>

namespace {

// What the main thread owns, taken there.
struct Snapshot {
  int queued = 0;
  int64_t lastok = 0;
  std::string dest, temp;
};

void family(std::string &out, const char *name, const char *help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

void sample(std::string &out, const char *name, const std::string &labels, double v) {
  char num[40];
  snprintf(num, sizeof num, "%.17g", v);
  out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + num + "\n";
}

// A label value with the format's three escapes.
std::string label(const char *key, const std::string &v) {
  std::string s = std::string(key) + "=\"";
  for (char c : v)
    s += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
  return s + "\"";
}

} // namespace

int web_metrics(std::string &out) {
  Snapshot s;
  // The free space is looked at here, on the server's worker: a folder on a
  // hung network share holds this request only, never the main loop.
  if (evl_call([&] {
        s.queued = queue_view().files;
        std::lock_guard<std::recursive_mutex> lk(tablelock);
        s.lastok = g_refresh.lastok;
        s.dest = g_set.lcldir;
        s.temp = g_set.tempdir;
        return 0;
      }) == EVL_CLOSED)
    return -1;
  DeliveryDay day = deliveries_today();
  family(out, "tvx_deliveries_today", "Deliveries since local midnight, by result.");
  sample(out, "tvx_deliveries_today", label("result", "ok"), day.ok);
  sample(out, "tvx_deliveries_today", label("result", "failed"), day.failed);
  family(out, "tvx_queue_files", "Files waiting in the transfer queue.");
  sample(out, "tvx_queue_files", "", s.queued);
  if (s.lastok) {
    family(out, "tvx_refresh_age_seconds",
           "Seconds since the last refresh that listed the receiver.");
    sample(out, "tvx_refresh_age_seconds", "", (double)(clk::now() - s.lastok));
  }
  Indicator ind[NINDICATORS];
  bool haveebno;
  int ebno = 0;
  {
    std::lock_guard<std::mutex> lk(g_status.lock);
    for (int i = 0; i < NINDICATORS; i++)
      ind[i] = g_status.ind[i];
    haveebno = !g_status.ebnohist.empty();
    if (haveebno) ebno = g_status.ebnohist.back().ebno;
  }
  if (haveebno) {
    family(out, "tvx_ebno_db", "The receiver's last EbNo reading, dB.");
    sample(out, "tvx_ebno_db", "", ebno / 100.0);
  }
  family(out, "tvx_free_bytes", "Free space of the folders deliveries are written to.");
  const std::pair<const char *, const std::string *> folders[] = {{"dest", &s.dest},
                                                                  {"temp", &s.temp}};
  for (const auto &f : folders) {
    uint64_t avail, total;
    if (!f.second->empty() && disk_free(f.second->c_str(), &avail, &total) == 0)
      sample(out, "tvx_free_bytes", label("folder", f.first) + "," + label("path", *f.second),
             (double)avail);
  }
  family(out, "tvx_indicator_state", "Status indicators: 0 red, 1 yellow, 2 green.");
  for (int i = 0; i < NINDICATORS; i++)
    if (ind[i].known || s.lastok) // not judged yet: left out
      sample(out, "tvx_indicator_state", label("indicator", indnames[i]), ind[i].state);
  return 0;
}
