// The audio tests' fixture: a fresh folder and an empty console and
// activity log for each test.
#pragma once
#include "audio/mp2fixture.h"
#include "common/tmpdir.h"
#include "core/log.h"

#include <gtest/gtest.h>

class AudioTest : public ::testing::Test {
protected:
  TmpDir tmp;
  void SetUp() override {
    console_clear();
    activity_clear();
  }
};
