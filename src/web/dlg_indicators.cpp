// "Manage status indicators" and the EbNo readings the indicators keep.
#include "core/settings.h"
#include "notify/indicators.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <mutex>

namespace {
enum { NUMBER_LEN = 16, DELAY_MAX = 600000 };

// Reaches one StatusForm text field through a member pointer, so the get and post loops treat all
// five thresholds alike.
struct Threshold {
  const char *key;
  std::string StatusForm::*field;
  int max; // x 100
};
// EbNo in dB, disk space in GB.
const Threshold kThresholds[] = {
    {"ebnored", &StatusForm::ebnored, 5000},
    {"ebnoyellow", &StatusForm::ebnoyellow, 5000},
    {"ebnodrop", &StatusForm::ebnodrop, 5000},
    {"diskred", &StatusForm::diskred, 10000000},
    {"diskyellow", &StatusForm::diskyellow, 10000000},
};

int indget(const Json &, Json &out, std::string &) {
  StatusForm f = statusform();
  out["title"] = dlgtitle("Manage status indicators");
  for (const Threshold &t : kThresholds)
    out[t.key] = f.*t.field;
  out["popupdelay"] = f.popupdelay;
  out["emailflags"] = f.emailflags;
  out["addrs"] = f.addrs;
  return 0;
}

// "Save".
int indpost(const Json &in, Json &, std::string &err) {
  StatusForm f;
  for (const Threshold &t : kThresholds) {
    // webtext writes straight into the form's field, and the value is then checked in hundredths.
    // For example, ebnored may be at most 5000, which is 50 dB.
    if (!webtext(in, t.key, NUMBER_LEN, f.*t.field, err)) return 400;
    int v = thresholdvalue((f.*t.field).c_str());
    if (v < 0 || v > t.max) {
      err = std::string(t.key) + ": a number from 0 to " + hundredths(t.max) + " is needed";
      return 400;
    }
  }
  long delay, flags;
  std::vector<std::string> lines;
  // The addrs limit allows MAXSTEMAILS lines of STEMAIL_MAX plus two bytes each, with 64 to spare.
  // weblines then splits the text and checks the line count and the length of each line.
  if (!webint(in, "popupdelay", 0, DELAY_MAX, delay, err) ||
      !webint(in, "emailflags", 0, 0x7F, flags, err) ||
      !webtext(in, "addrs", MAXSTEMAILS * (STEMAIL_MAX + 2) + 64, f.addrs, err, true) ||
      !weblines(f.addrs, "addrs", MAXSTEMAILS, STEMAIL_MAX, lines, err))
    return 400;
  f.popupdelay = std::to_string(delay);
  f.emailflags = (uint32_t)flags;
  int rc = savestatusform(f);
  // savestatusform's -2 means the No-email flag stays set (409). Any other nonzero result is a
  // refused value (400).
  if (rc == -2) {
    err = "not saved: the No-email flag stays set";
    return 409;
  }
  if (rc != 0) {
    err = "not saved: a value was refused";
    return 400;
  }
  return 0;
}

// The EbNo readings of this run with the thresholds, in dB.
int ebnoget(const Json &, Json &out, std::string &) {
  Json t = Json::array(), v = Json::array();
  {
    // The history is copied under g_status.lock, and the stored hundredths become dB, so 1250
    // gives 12.5. The thresholds are read from g_set outside that lock.
    std::lock_guard<std::mutex> lk(g_status.lock);
    for (const EbnoPoint &p : g_status.ebnohist) {
      t.push_back(p.when);
      v.push_back(p.ebno / 100.0);
    }
  }
  out["t"] = t;
  out["ebno"] = v;
  out["red"] = g_set.ebnored / 100.0;
  out["yellow"] = g_set.ebnoyellow / 100.0;
  out["drop"] = g_set.ebnodrop / 100.0;
  return 0;
}
} // namespace

void indicators_routes() {
  web_get("statusind", indget);
  web_post("statusind", indpost);
  web_get("ebnohist", ebnoget);
}
