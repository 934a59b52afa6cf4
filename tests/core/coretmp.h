// A fresh data folder per test, set as pgmdata.
#pragma once
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class DataDir : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tvxcoreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    snprintf(pgmdata, sizeof pgmdata, "%s", tmpl);
    settings_defaults();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  std::string slurp(const std::string &p) const {
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
      s.append(b, n);
    fclose(f);
    return s;
  }
  void put(const std::string &p, const std::string &data) const {
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
};
