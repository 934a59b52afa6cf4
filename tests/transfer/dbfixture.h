// A data folder of its own and an empty files database and queue for each
// transfer test.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/coretmp.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

class DbTest : public DataDir {
protected:
  void SetUp() override {
    DataDir::SetUp();
    clk::reset();
    file_syscalls_reset();
    g_set.flags = 0;
    // A fresh start: no database in the new data folder empties the table
    // and lets saves through again after a test that left them refused.
    ASSERT_EQ(loadfilesdb(), 0);
    queue_init();
    ckchain_hook = nullptr;
    altxfers_hook = nullptr;
    ftpdone_hook = nullptr;
    ftpsave_hook = nullptr;
    ftprun_hook = nullptr;
    queueshow_hook = nullptr;
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    stopqueue();
    file_syscalls_reset();
    clk::reset();
    DataDir::TearDown();
  }

  // A record in the next database slot; returns its index.
  static int addrec(const char *name, uint32_t st, int32_t size = 1000, int32_t sortq = 0) {
    int i = nfiles++;
    FileRec &r = filesdb[i];
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.lclname, sizeof r.lclname, "%s.wav", name);
    setstat(&r, st);
    r.size = size;
    r.sortq = sortq;
    return i;
  }

  static bool contains(const std::string &text, const char *what) {
    return text.find(what) != std::string::npos;
  }
  static bool logged(const char *what) {
    for (const std::string &l : activity_lines())
      if (contains(l, what)) return true;
    return false;
  }
};
