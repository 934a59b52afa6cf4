#include "app/supportjobs.h"

#include "app/requests.h"
#include "core/log.h"
#include "platform/eventloop.h"
#include "services/support.h"

#include <atomic>
#include <thread>

namespace {
struct Jobs {
  std::thread upload, custom;
  std::atomic<bool> uploading{false}, checking{false};
  ~Jobs() { // a copy that never ran the main loop's shutdown
    if (upload.joinable()) upload.join();
    if (custom.joinable()) custom.join();
  }
};
Jobs g_jobs;

// The ring of the remote requests: the out index is this thread's alone.
struct Ring : SupportQueue {
  bool front(std::string &name) override {
    int out = g_req.ftpout;
    if (out == g_req.ftpin) return false;
    name = g_req.ftpq[out];
    return true;
  }
  void pop() override { g_req.ftpout = (g_req.ftpout + 1) % FTPQ_SLOTS; }
};
} // namespace

const void *supporthandle() { return g_jobs.uploading ? &g_jobs.upload : nullptr; }

void supportstart() {
  if (g_jobs.uploading.exchange(true)) return;
  if (g_jobs.upload.joinable()) g_jobs.upload.join();
  g_jobs.upload = std::thread([] {
    Ring r;
    evl_post(EV_SUPPORTDONE, ftpsupport(r), 0);
  });
}

bool customstart(const std::string &cmd) {
  if (g_jobs.checking.exchange(true)) return false;
  if (g_jobs.custom.joinable()) g_jobs.custom.join();
  g_jobs.custom = std::thread([cmd] {
    trimconsole();
    evl_post(EV_CUSTOMDONE, rptcustom(cmd), 0);
  });
  return true;
}

bool supportjobs_msg(unsigned msg, long wparam) {
  if (msg == EV_SUPPORTDONE) {
    if (g_jobs.upload.joinable()) g_jobs.upload.join();
    g_jobs.uploading = false;
    // Names queued while it was ending go now; after a failure they wait
    // for the next name queued.
    if (wparam == 0 && g_req.ftpout != g_req.ftpin) supportstart();
    return true;
  }
  if (msg == EV_CUSTOMDONE) {
    if (g_jobs.custom.joinable()) g_jobs.custom.join();
    g_jobs.checking = false;
    conout("checkcustom returned\r\n");
    return true;
  }
  return false;
}

void supportjobs_join() {
  if (g_jobs.upload.joinable()) g_jobs.upload.join();
  if (g_jobs.custom.joinable()) g_jobs.custom.join();
  g_jobs.uploading = g_jobs.checking = false;
}
