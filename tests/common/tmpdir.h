// A fresh folder under /tmp for each test, removed with everything in it
// afterwards, and whole-file helpers. Any test program may derive its
// fixture from TempDir; a fixture that needs more than one folder holds
// TmpDir objects or makes them with newtmpdir and rmtree.
#pragma once
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <string>

// Removes the folder and everything in it; a failure fails the test.
inline void rmtree(const std::string &dir) {
  if (!removetree(dir)) ADD_FAILURE() << "rm -rf '" << dir << "'";
}

// The file's bytes, or "<missing>".
inline std::string slurp(const std::string &p) {
  std::string s;
  return readbytes(p, s) ? s : "<missing>";
}

inline void put(const std::string &p, const std::string &data) {
  ASSERT_TRUE(writebytes(p, data.data(), data.size())) << p;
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
