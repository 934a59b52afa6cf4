/*
 * Tests storing binary values by name in per-store files under the configuration folder. It covers
 * round trips, stores kept apart by store name, telling a missing store from a missing value,
 * recovery from corrupt files, and refusal of bad names. SetUp points XDG_CONFIG_HOME at a
 * temporary folder and also sets up an Env for HOME, so tests may change either variable. TearDown
 * resets both before the folder is removed.
 */
#include "platform/kvstore.h"

#include "common/env.h"
#include "common/tmpdir.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

class KvStore : public TempDir {
protected:
  std::optional<Env> cfg, home; // tests move HOME too
  void SetUp() override {
    TempDir::SetUp();
    home.emplace("HOME");
    cfg.emplace("XDG_CONFIG_HOME", dir.c_str());
  }
  void TearDown() override {
    cfg.reset();
    home.reset();
    TempDir::TearDown();
  }
  // Path of a store's file. An empty sub gives the default store's file.
  std::string store(const char *sub = "") {
    return dir + "/Veltrax/tvx-xfer/" + (*sub ? std::string(sub) + "/" : "") + "values";
  }
};

} // namespace

TEST_F(KvStore, ValuesRoundTripPerStore) {
  uint32_t hwnd = 0x00a1b2c3, got = 0;
  int32_t posn[4] = {-8, 10, 1024, 768}, pgot[4] = {};
  // A null store name and "" reach the same default store, as the get on "" below shows.
  ASSERT_EQ(kv_set(nullptr, "hwnd", &hwnd, 4), 0);
  ASSERT_EQ(kv_set("2001234", "posn main", posn, 16), 0);
  ASSERT_EQ(kv_set("", "empty", "", 0), 0);
  EXPECT_EQ(kv_get("", "hwnd", &got, 4), 4);
  EXPECT_EQ(got, hwnd);
  EXPECT_EQ(kv_get("2001234", "posn main", pgot, 16), 16);
  EXPECT_EQ(memcmp(posn, pgot, 16), 0);
  // A stored zero-length value returns 0, which is distinct from KV_NOVALUE.
  EXPECT_EQ(kv_get("", "empty", &got, 4), 0);
  // The stores are apart; a second set replaces only its own value.
  EXPECT_EQ(kv_get("2001234", "hwnd", &got, 4), KV_NOVALUE);
  hwnd = 7;
  ASSERT_EQ(kv_set(nullptr, "hwnd", &hwnd, 4), 0);
  EXPECT_EQ(kv_get(nullptr, "hwnd", &got, 4), 4);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(kv_get(nullptr, "empty", &got, 4), 0);
  // A 3-byte buffer for a 4-byte value gives -EMSGSIZE.
  EXPECT_EQ(kv_get(nullptr, "hwnd", &got, 3), -EMSGSIZE);
  EXPECT_TRUE(file_exists(store("2001234").c_str()));
}

TEST_F(KvStore, MissingStoreAndMissingValueAreDistinct) {
  char buf[4];
  // The default store has no file yet, which reads as -ENOENT.
  EXPECT_EQ(kv_get(nullptr, "hwnd", buf, 4), -ENOENT);
  EXPECT_EQ(kv_set("2001234", "x", "1", 1), 0);
  // Writing another store does not create the default one.
  EXPECT_EQ(kv_get(nullptr, "hwnd", buf, 4), -ENOENT);
  // The store exists but lacks this name, which reads as KV_NOVALUE.
  EXPECT_EQ(kv_get("2001234", "hwnd", buf, 4), KV_NOVALUE);
}

TEST_F(KvStore, CorruptFileReadsAsEmptyAndIsRewrittenClean) {
  const char *bad[] = {
      "",
      "garbage",
      "tvx-xfer values 1\nhwnd=0102",           // no final newline: torn
      "tvx-xfer values 1\nhwnd=010\n",          // odd digits
      "tvx-xfer values 1\nhwnd=01zz\n",         // not hex
      "tvx-xfer values 1\nhwnd\n",              // no '='
      "tvx-xfer values 1\n=01\n",               // no name
      "tvx-xfer values 2\nhwnd=01020304\n",     // unknown version
      "tvx-xfer values 1\nhw\x01nd=01020304\n", // control character in the name
  };
  // Values are written as one hex pair per byte, so 2*KV_MAXVALUE+2 digits is a value one byte
  // over the limit.
  std::string big = "tvx-xfer values 1\nhwnd=" + std::string(2 * KV_MAXVALUE + 2, '0') + "\n";
  ASSERT_EQ(kv_set(nullptr, "seed", "", 0), 0); // makes the folders
  for (std::string text : bad) {
    SCOPED_TRACE(text);
    ASSERT_EQ(writewhole(store().c_str(), text.data(), text.size()), 0);
    uint32_t v = 0;
    // Each of these contents reads as holding no values.
    EXPECT_EQ(kv_get(nullptr, "hwnd", &v, 4), KV_NOVALUE);
    // A set after corruption succeeds and leaves a file that can be read back.
    ASSERT_EQ(kv_set(nullptr, "posn", "abcd", 4), 0);
    EXPECT_EQ(kv_get(nullptr, "posn", &v, 4), 4);
    // hwnd from the corrupt text is not carried into the rewritten file.
    EXPECT_EQ(kv_get(nullptr, "hwnd", &v, 4), KV_NOVALUE);
  }
  ASSERT_EQ(writewhole(store().c_str(), big.data(), big.size()), 0);
  char v[8];
  EXPECT_EQ(kv_get(nullptr, "hwnd", v, sizeof v), KV_NOVALUE);
}

TEST_F(KvStore, RefusesBadNamesAndFallsBackToHome) {
  char v[4];
  for (const char *name : {"", "a=b", "tab\there", "line\nbreak"})
    EXPECT_EQ(kv_set(nullptr, name, "x", 1), -EINVAL) << name;
  // A name of 65 characters is refused.
  EXPECT_EQ(kv_set(nullptr, std::string(65, 'n').c_str(), "x", 1), -EINVAL);
  EXPECT_EQ(kv_get(nullptr, nullptr, v, 4), -EINVAL);
  // Store names must be a single plain path component.
  for (const char *sub : {"../up", "a/b", ".."})
    EXPECT_EQ(kv_set(sub, "hwnd", "x", 1), -EINVAL) << sub;
  std::string toolong(KV_MAXVALUE + 1, 'x');
  // A value of KV_MAXVALUE+1 bytes is refused on set.
  EXPECT_EQ(kv_set(nullptr, "big", toolong.data(), toolong.size()), -EINVAL);

  // A configuration folder that cannot be made is an open failure, not a
  // missing value.
  ASSERT_EQ(writewhole(path("afile").c_str(), "x", 1), 0);
  setenv("XDG_CONFIG_HOME", path("afile").c_str(), 1);
  // When XDG_CONFIG_HOME names a file, both set and get report -ENOTDIR.
  EXPECT_EQ(kv_set(nullptr, "hwnd", "abcd", 4), -ENOTDIR);
  EXPECT_EQ(kv_get(nullptr, "hwnd", v, 4), -ENOTDIR);

  unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME, the store lives under HOME/.config.
  setenv("HOME", dir.c_str(), 1);
  ASSERT_EQ(kv_set(nullptr, "hwnd", "abcd", 4), 0);
  EXPECT_TRUE(file_exists((dir + "/.config/Veltrax/tvx-xfer/values").c_str()));
}
