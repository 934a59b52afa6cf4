// A fresh folder under /tmp for each test, removed afterwards. Any test
// program may derive its fixture from TempDir.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class TempDir : public ::testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tvxtestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path(const char *name) const { return dir + "/" + name; }
};
