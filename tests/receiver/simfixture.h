// A stand-in receiver per test, on 127.0.0.1 with an ephemeral port and a
// fresh store folder; the program's receiver settings point at it and waits
// through the clock are instant. Other test folders include it as
// "receiver/simfixture.h".
#pragma once
#include "common/tmpdir.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "rcvrsim.h"
#include "receiver/rcvrconn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class SimTest : public ::testing::Test {
protected:
  Rcvrsim *sim = nullptr;
  std::string store;
  RcvrsimConfig cfg;

  // Tests may change cfg and call startsim() again after stopsim().
  void SetUp() override {
    store = newtmpdir("tvxsim");
    ASSERT_FALSE(store.empty());
    cfg.root = store;
    cfg.sn = "1234567";
    cfg.pingsec = 0;
    clk::set_instant_sleep(true);
    console_clear();
    activity_clear();
    startsim();
  }
  void TearDown() override {
    stopsim();
    clk::reset();
    g_caps.custdir = 0;
    rmtree(store);
  }
  void startsim() {
    sim = rcvrsim_start(cfg);
    ASSERT_NE(sim, nullptr);
    snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
    snprintf(g_set.sn, sizeof g_set.sn, "%s", cfg.sn.c_str());
    rcvrport = rcvrsim_port(sim);
  }
  void stopsim() {
    rcvrsim_stop(sim);
    sim = nullptr;
  }
  void addfile(const char *name, const std::string &data, int64_t mtime = 0) {
    ASSERT_EQ(rcvrsim_addfile(sim, name, data.data(), data.size(), mtime), 0);
  }
  void setfaults(const RcvrsimFaults &f) { rcvrsim_setfaults(sim, f); }
  static bool incon(const char *text) { return console_text().find(text) != std::string::npos; }
};
