// A fresh folder under /tmp for each test, removed with everything in it
// afterwards, and whole-file helpers. Any test program may derive its
// fixture from TempDir; a fixture that needs more than one folder makes them
// with newtmpdir and rmtree.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Makes "/tmp/<prefix>XXXXXX"; empty when it cannot.
inline std::string newtmpdir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  return mkdtemp(&tmpl[0]) ? tmpl : std::string();
}

// Removes the folder and everything in it; a failure fails the test.
inline void rmtree(const std::string &dir) {
  if (dir.empty()) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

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

class TempDir : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    dir = newtmpdir("tvxtest");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { rmtree(dir); }
  std::string path(const char *name) const { return dir + "/" + name; }
};
