/*
 * Sends systemd its notifications: ready with a status naming the receiver, keep-alives from the
 * main loop's timer, start time-out extensions while start-up waits, and stopping. Neither timer
 * does anything unless the loop's timer procedure chains to service_timer.
 */
#include "app/service.h"

#include "core/settings.h"
#include "platform/eventloop.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <systemd/sd-daemon.h>

void service_ready() {
  sd_notifyf(0, "READY=1\nSTATUS=serving receiver %s at %s", g_set.sn, g_set.rcvrip);
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // Half the limit: one late turn of the loop is not taken for a hang.
  uint64_t ms = std::min<uint64_t>(std::max<uint64_t>(usec / 2000, 1), UINT_MAX);
  // For example, WATCHDOG_USEC=30000000 gives 30000000 / 2000 = 15000 ms. A limit under 2000 µs
  // still gets a 1 ms timer.
  evl_settimer(SERVICE_TIMER, (unsigned)ms);
  sd_notify(0, "WATCHDOG=1");
}

namespace {
const unsigned kWaitResendMs = 30000;
const char *const kExtend = "EXTEND_TIMEOUT_USEC=120000000";
} // namespace

void service_waiting(const char *status) {
  sd_notifyf(0, "STATUS=%s\n%s", status, kExtend);
  evl_settimer(SERVICE_WAITTIMER, kWaitResendMs);
}

void service_waitdone() {
  evl_killtimer(SERVICE_WAITTIMER);
}

bool service_timer(int id) {
  if (id == SERVICE_WAITTIMER) {
    sd_notify(0, kExtend);
    return true;
  }
  if (id != SERVICE_TIMER) return false;
  sd_notify(0, "WATCHDOG=1");
  return true;
}

void service_stopping() {
  sd_notify(0, "STOPPING=1");
}
