// A fresh data folder per test, set as pgmdata, and whole-file helpers.
#pragma once
#include "core/settings.h"
#include "common/tmpdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The file's bytes, or "<missing>".
inline std::string slurp(const std::string &p) {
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

inline void put(const std::string &p, const std::string &data) {
  FILE *f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

class DataDir : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
  }
};
