/*
 * Checks the watch protocol helpers without a network. fwversion pulls the version text out of a
 * VERSION reply, and capsfor maps that text to a row of capabilities. raisecaps merges rows into
 * an RcvrCaps, which capsline prints. EventScanner cuts a byte stream into events that end in a
 * blank line and hands each one to a callback.
 */
#include "receiver/watchproto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The text starts two bytes before the dot, so a one-digit major version keeps a leading space and
// all versions line up for byte comparison.
TEST(WatchProto, VersionTextStartsTwoBeforeTheDot) {
  struct {
    const char *reply, *ver;
  } cases[] = {
      {"VERSION 4.31\r\n", " 4.31"},
      {"VERSION 2.65R9\r\nmore", " 2.65R9"},
      {"VERSION 10.02\r\n", "10.02"},
  };
  for (auto &c : cases) {
    char ver[64];
    ASSERT_EQ(fwversion(c.reply, ver, sizeof ver), 0) << c.reply;
    EXPECT_STREQ(ver, c.ver);
  }
  char ver[64];
  // An empty reply, no number, no dot, a longer keyword or binary junk all return -1.
  for (const char *bad : {"", "VERSION", "VERSION 431\r\n", "VERSIONS 4.31", "\x01\xff garbage"})
    EXPECT_EQ(fwversion(bad, ver, sizeof ver), -1) << bad;
}

// Each row gives the capabilities from that version up; by byte order 2.65R9 is newer than 2.65R8,
// and 2.65B is newer than 2.65A.
TEST(WatchProto, CapabilitiesByVersionRow) {
  struct {
    const char *ver;
    CapRow want;
  } cases[] = {
      {" 4.31", {1, 1, 1, 1, 16, 1, 1}},
      {" 4.29", {1, 1, 1, 1, 16, 1, 1}},
      {" 4.28", {1, 0, 1, 1, 16, 1, 1}},
      {" 4.00", {1, 0, 1, 1, 16, 1, 1}},
      {" 3.99", {0, 1, 1, 1, 16, 1, 1}},
      {" 2.65R9", {0, 1, 1, 1, 16, 1, 1}},
      {" 2.65R8", {0, 0, 1, 1, 16, 1, 1}},
      {" 2.65B", {0, 0, 1, 1, 16, 1, 1}},
      {" 2.65A", {0, 0, 0, 1, 16, 1, 1}},
      {" 2.63", {0, 0, 0, 1, 16, 1, 1}},
      {" 2.62", {0, 0, 0, 0, 16, 1, 1}},
      {" 2.61x", {0, 0, 0, 0, 16, 1, 1}},
      {" 2.40", {0, 0, 0, 0, 0, 1, 1}},
      {" 2.37", {0, 0, 0, 0, 0, 1, 1}},
      {" 2.30", {0, 0, 0, 0, 0, 0, 1}},
      {" 2.26", {0, 0, 0, 0, 0, 0, 0}},
      {"", {0, 0, 0, 0, 0, 0, 0}},
      // Compared byte by byte: '1' sorts after ' ', so a two-digit major
      // version is newer than every row.
      {"10.02", {1, 1, 1, 1, 16, 1, 1}},
  };
  for (auto &c : cases) {
    CapRow r = capsfor(c.ver);
    EXPECT_EQ(
        std::vector<int>({r.is200, r.fullsvi, r.svrstats, r.bindir, r.tmaps, r.custdir, r.extdir}),
        std::vector<int>({c.want.is200, c.want.fullsvi, c.want.svrstats, c.want.bindir,
                          c.want.tmaps, c.want.custdir, c.want.extdir}))
        << "'" << c.ver << "'";
  }
}

TEST(WatchProto, CapabilitiesAreOnlyRaised) {
  RcvrCaps c;
  // Raising with an older row after a newer one leaves every value at the higher level.
  raisecaps(c, capsfor(" 4.31"));
  raisecaps(c, capsfor(" 2.30"));
  EXPECT_EQ(capsline(c), "is200=1 fullsvi=1 svrstats=1 bindir=1 extdir=1 custdir=1 tmaps=16");
}

TEST(WatchProto, EventsAcrossReceives) {
  std::vector<std::string> got;
  auto take = [&](const std::string &e) { got.push_back(e); };
  EventScanner s;
  std::string two = "TIME 12/12/2026 21:20:07\r\n\r\nFWATCH-NEW A.MP2,1,2\r\n\r\n";
  s.feed(two.data(), two.size(), take);
  EXPECT_EQ(got, (std::vector<std::string>{"TIME 12/12/2026 21:20:07", "FWATCH-NEW A.MP2,1,2"}));
  got.clear();
  // Split anywhere, even between the terminator's characters: handled once,
  // when it ends.
  std::string one = "FWATCH-DELETED X_O1*\r\n\r\n";
  for (size_t cut = 1; cut < one.size(); cut++) {
    // The scanner keeps the partial event between feeds.
    s.feed(one.data(), cut, take);
    EXPECT_TRUE(got.empty()) << cut;
    s.feed(one.data() + cut, one.size() - cut, take);
    ASSERT_EQ(got.size(), 1u) << cut;
    EXPECT_EQ(got[0], "FWATCH-DELETED X_O1*");
    got.clear();
  }
}

TEST(WatchProto, GarbageNeverGrowsAnEventWithoutBound) {
  std::vector<std::string> got;
  EventScanner s;
  // 100000 bytes with no terminator go past the scanner's limit.
  std::string junk(100000, 'x');
  s.feed(junk.data(), junk.size(), [&](const std::string &e) { got.push_back(e); });
  std::string end = "\r\n\r\nMODE 2\r\n\r\n";
  s.feed(end.data(), end.size(), [&](const std::string &e) { got.push_back(e); });
  // The overlong block is dropped; the stream goes on with the next event.
  EXPECT_EQ(got, std::vector<std::string>{"MODE 2"});
}
