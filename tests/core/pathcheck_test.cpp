#include "core/log.h"
#include "core/pathcheck.h"

#include <gtest/gtest.h>

namespace {

size_t lineswith(const std::string &text) {
  size_t n = 0;
  for (const std::string &l : activity_lines())
    n += l.find(text) != std::string::npos;
  return n;
}

} // namespace

// Every way a name from outside could reach another folder, as a plain file
// name and as a local name under the destination.
TEST(PathCheck, PlainAndLocalNames) {
  struct {
    const char *name;
    bool file, local;
  } cases[] = {
      {"ABCD_SHOW_03-10-24_01-01.MP2", true, true},
      {"MRNG_SHW5_O1_LINER.MP2", true, true},
      {"Caf\xc3\xa9 News.wav", true, true}, // text beyond ASCII is a name like any other
      {"x", true, true},
      {"news/NEWS0310.wav", false, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {".hidden", false, false},
      {"../tvx-xfer.conf", false, false},
      {"../../x", false, false},
      {"news/../../x", false, false},
      {"news/./x", false, false},
      {"news//x", false, false},
      {"news/", false, false},
      {"/srv/abs/ABSX_TEST_12-13-26_01-01.MP2", false, false},
      {"..\\x.wav", false, false},
      {"n_0305..mp2", false, false},
      {"a\rb", false, false},
      {"a\x7f", false, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameok(c.name, NAME_FILE), c.file);
    EXPECT_EQ(nameok(c.name, NAME_LOCAL), c.local);
  }
}

// A refused name: one line naming it (control bytes shown, not written) and
// its source, once however often it comes; a path is built only from a
// name that passes.
TEST(PathCheck, RefusedOnceWithItsSource) {
  activity_clear();
  std::string path = "unchanged";
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(namepath(path, "/data/olys", "../tvx-xfer.conf", NAME_FILE, "PLAYLIST9.TXT"));
    EXPECT_FALSE(checkname("../x\x1b[2J", NAME_FILE, "watch event"));
  }
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(lineswith("refused name \"../tvx-xfer.conf\" from PLAYLIST9.TXT"), 1u);
  EXPECT_EQ(lineswith("refused name \"../x\\x1b[2J\" from watch event"), 1u);
  EXPECT_FALSE(checkname("../tvx-xfer.conf", NAME_FILE, "receiver listing"));
  EXPECT_EQ(lineswith("from receiver listing"), 1u);
  EXPECT_TRUE(namepath(path, "/data/olys", "MRNG_SHW5_O1_LINER.MP2", NAME_FILE, "PLAYLIST9.TXT"));
  EXPECT_EQ(path, "/data/olys/MRNG_SHW5_O1_LINER.MP2");
  EXPECT_EQ(activity_lines().size(), 3u);
}
