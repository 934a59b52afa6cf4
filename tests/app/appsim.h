// A stand-in receiver and a fresh data folder for the refresh, the watch
// stream and the scheduler, run in process; the event loop belongs to the
// test thread.
#pragma once
#include "app/mainwin.h"
#include "app/refresh.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "receiver/simfixture.h"
#include "schedule/altxfer.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

class AppSim : public SimTest {
protected:
  TmpDir data;
  void SetUp() override {
    SimTest::SetUp();
    snprintf(pgmdata, sizeof pgmdata, "%s", data.dir.c_str());
    settings_defaults();
    snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
    snprintf(g_set.sn, sizeof g_set.sn, "%s", cfg.sn.c_str());
    memset(filesdb, 0, sizeof filesdb);
    nfiles = 0;
    liners.clear();
    chainsrcs.clear();
    chainpgms.clear();
    olyinfo.clear();
    chainwatches.clear();
    chainsegs.clear();
    queue_init();
    schedule_init();
    ASSERT_EQ(evl_init(), 0);
    evl_set_timerproc([](int id) {
      if (!mainwin_timer(id) && id < MAXFILES) timerfired(id);
    });
    evl_set_msgproc([](unsigned m, long w, long l) -> long {
      mainwin_msg(m, w, l);
      return 0;
    });
    cleartimed();
    for (auto *f : {&g_caps.is200, &g_caps.fullsvi, &g_caps.svrstats, &g_caps.bindir,
                    &g_caps.extdir, &g_caps.custdir, &g_caps.tmaps})
      *f = 0;
    g_refresh.first = true;
    g_refresh.lastwhen.clear();
    g_refresh.failedrun = 0;
    g_refresh.quetimestime = 0;
    g_win.mode = -1;
    g_win.lasthour = -1;
  }
  void TearDown() override {
    mainwin_stop();
    cleartimed();
    queuestarted = false;
    SimTest::TearDown();
  }
  // Every capability, as the stand-in's firmware gives them.
  void allcaps() {
    for (auto *f : {&g_caps.is200, &g_caps.fullsvi, &g_caps.svrstats, &g_caps.bindir,
                    &g_caps.extdir, &g_caps.custdir})
      *f = 1;
  }
  // Turns the event loop until done() holds; false after 20 s of real time.
  bool pump(const std::function<bool()> &done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      evl_run_once(20);
    }
    return true;
  }
  // (The watch and refresh threads may be changing records meanwhile.)
  int findrec(const char *name) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    for (int i = 0; i < nfiles; i++)
      if (filesdb[i].status && strcmp(filesdb[i].name, name) == 0) return i;
    return -1;
  }
  // A record as an earlier run left it.
  int oldrec(const char *name, uint32_t st, int64_t rmttime = 0) {
    int i = newfilerec(name, st);
    filesdb[i].rmttime = rmttime;
    return i;
  }
};
