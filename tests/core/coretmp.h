// A fresh data folder per test, set as pgmdata.
#pragma once
#include "common/tmpdir.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class DataDir : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
  }
};
