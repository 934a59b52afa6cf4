#include "receiver/simfixture.h"

#include "core/timeutil.h"
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// i*7 alone repeats every 256 bytes, but the i/251 term shifts each later stretch, so bytes at i
// and i+256 always differ and a piece landing at the wrong offset is caught.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = (char)(i * 7 + i / 251);
  return s;
}

std::string getmem(const char *req, int soc = -1, uint32_t *ts = nullptr) {
  int64_t size = -1;
  char *p = rcvrgetmem(req, soc, &size, ts);
  if (!p) return "<none>";
  std::string s(p, (size_t)size);
  // The memory fetch must put a NUL one past the content, so its buffer also works as a C string.
  EXPECT_EQ(p[size], 0);
  free(p);
  return s;
}

} // namespace

// The expected keys pin the rule: the challenge times 16807 is taken modulo 2^32 first, and the
// remainder by 2147483647 is then XORed with the serial. For 0xB3CBA9E9 the 32-bit product is
// 0xFFFFFFFF, which is 2*2147483647+1, so the remainder is 1.
TEST(LoginKey, ProductWrapsBeforeTheRemainder) {
  struct {
    uint32_t challenge, want;
  } cases[] = {
      {0x00000001u, 16807u ^ 1234567u},
      {0x12345678u, 706273352u ^ 1234567u}, // product taken modulo 2^32
      {0xFFFFFFFFu, 2147466842u ^ 1234567u},
      {0xB3CBA9E9u, 1u ^ 1234567u}, // product 0xFFFFFFFF: remainder 1
  };
  for (auto &c : cases)
    EXPECT_EQ(loginkey(c.challenge, 1234567u), c.want) << c.challenge;
}

using RcvrLogin = SimTest;

TEST_F(RcvrLogin, FixedChallengesAreAnsweredAndAWrongSerialIsRefused) {
  for (int64_t challenge : {int64_t(1), int64_t(0xFFFFFFFF)}) {
    stopsim();
    cfg.challenge = challenge;
    startsim();
    int soc = rcvrconnect(20);
    ASSERT_GE(soc, 0) << challenge << console_text();
    rcvrclose(soc);
    EXPECT_EQ(rcvrsim_refused(sim), 0);
  }
  snprintf(g_set.sn, sizeof g_set.sn, "7654321");
  EXPECT_EQ(rcvrconnect(20), -1);
  EXPECT_EQ(rcvrsim_refused(sim), 1);
  EXPECT_TRUE(incon("ERR  104 login to rcvr\r\n")) << console_text();
}

TEST_F(RcvrLogin, BrokenChallengesFail) {
  // A missing key and a short key end in the same message; clearing the console each round makes
  // incon see only that round.
  for (int mode : {SIMLOGIN_NOKEY, SIMLOGIN_SHORTKEY}) {
    console_clear();
    RcvrsimFaults f;
    f.login = mode;
    setfaults(f);
    EXPECT_EQ(rcvrconnect(20), -1) << mode;
    EXPECT_TRUE(incon("ERR  104 recv key blank from rcvr\r\n")) << console_text();
  }
}

TEST_F(RcvrLogin, RefusedConnectionsAreTriedNineTimesThreeSecondsApart) {
  RcvrsimFaults f;
  f.refuse = true;
  setfaults(f);
  // Waits are instant in this fixture, yet the tick clock is expected to count them: nine 3-second
  // pauses give at least 27000 ms.
  uint64_t t0 = clk::tick_ms();
  EXPECT_EQ(rcvrconnect(20), -1);
  EXPECT_GE(clk::tick_ms() - t0, 27000u);
  std::string want;
  char line[80];
  for (int left = 9; left >= 1; left--) {
    snprintf(line, sizeof line, "ERROR 111 connecting to rcvr %d tries remain\r\n", left);
    want += line;
  }
  want += "ERR  111 connecting to rcvr\r\n";
  EXPECT_EQ(console_text(), want);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines()[0].find("ERR  111 connecting to rcvr"), std::string::npos);

  // Accepted again once the receiver listens again.
  setfaults(RcvrsimFaults());
  int soc = rcvrconnect(20);
  EXPECT_GE(soc, 0);
  rcvrclose(soc);
}

TEST_F(RcvrLogin, NoAddressMeansNoAttempt) {
  g_set.rcvrip[0] = 0;
  EXPECT_EQ(rcvrconnect(20), -1);
  snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.300");
  EXPECT_EQ(rcvrconnect(20), -1);
  EXPECT_EQ(console_text(), "BAD IP ADDRESS. can't connect.\r\n");
}

// rdhdr returns the number of content bytes that arrived after the blank line, or -1 when there is
// no blank line. It sets len from CONTENT-LENGTH (0 when absent, INT64_MAX on overflow) and ts
// from TIMESTAMP, or from DATE when TIMESTAMP is 0. The DOWNLOAD row shows that keys match in any
// case with no space needed, and that len is 12 while only 2 bytes arrived.
TEST(ReplyHeader, CountsTimestampsAndDates) {
  struct {
    const char *reply;
    int count;
    int arrived; // -1: no end of header
    int64_t len;
    uint32_t ts;
  } cases[] = {
      // A first line that is a length is read only when the count starts at 2.
      {"CONTENT-LENGTH: 5\r\n\r\nhello", 2, 5, 5, 0},
      {"CONTENT-LENGTH: 5\r\n\r\nhello", 0, 5, 0, 0},
      {"DOWNLOAD X\r\nContent-length:12\r\n\r\nab", 0, 2, 12, 0},
      {"X\r\nTIMESTAMP: 0\r\nDATE:  2/29/2024 12:00:00\r\n\r\n", 2, 0, 0, 1709208000},
      {"X\r\nTIMESTAMP: 1700000000\r\nDATE: 2/29/2024 12:00:00\r\n\r\n", 2, 0, 0, 1700000000},
      // Keys count only at the start of a line.
      {"X xCONTENT-LENGTH: 9\r\n\r\n", 2, 0, 0, 0},
      {"X\r\nCONTENT-LENGTH: 9\r\nno end", 2, -1, 9, 0},
      {"X\r\nCONTENT-LENGTH: 99999999999999999999999\r\n\r\n", 2, 0, INT64_MAX, 0},
  };
  for (auto &c : cases) {
    char buf[200];
    int n = (int)strlen(c.reply);
    memcpy(buf, c.reply, (size_t)n);
    char content[8] = "";
    int64_t len = -1;
    // Starting len at -1 and ts at 7 shows that rdhdr writes both even when the reply has neither
    // key.
    uint32_t ts = 7;
    EXPECT_EQ(rdhdr(buf, n, content, sizeof content, &len, &ts, c.count), c.arrived) << c.reply;
    EXPECT_EQ(len, c.len) << c.reply;
    EXPECT_EQ(ts, c.ts) << c.reply;
    if (c.arrived > 0) {
      EXPECT_EQ(std::string(content, (size_t)c.arrived), std::string(c.reply + n - c.arrived));
      EXPECT_EQ(strlen(buf), (size_t)(n - c.arrived)); // cut where the content began
    }
  }
  // Without a place for the time stamp, TIMESTAMP is not read; content is
  // copied only as far as there is room.
  char buf[] = "X\r\nCONTENT-LENGTH: 10\r\n\r\n0123456789";
  char small[4];
  int64_t len;
  // The count is left at its default. The call returns 10 though only 4 bytes fit, so the result
  // counts arrived bytes, not copied ones.
  EXPECT_EQ(rdhdr(buf, (int)strlen(buf), small, sizeof small, &len, nullptr), 10);
  EXPECT_EQ(std::string(small, 4), "0123");
}

using RcvrFetch = SimTest;

TEST_F(RcvrFetch, DownloadsIntoABufferAndIntoMemory) {
  std::string data = pattern(70000);
  addfile("ABCD_1234_12-01-26_01-01.MP2", data, 1764590400);
  std::vector<char> buf(100000);
  uint32_t ts = 0;
  int n = rcvrfetch("ABCD_1234_12-01-26_01-01.MP2", buf.data(), (int)buf.size(), -1, &ts);
  ASSERT_EQ(n, 70000) << console_text();
  EXPECT_EQ(std::string(buf.data(), 70000), data);
  EXPECT_EQ(ts, 1764590400u);
  ts = 0;
  EXPECT_EQ(getmem("ABCD_1234_12-01-26_01-01.MP2", -1, &ts), data);
  EXPECT_EQ(ts, 1764590400u);

  // TIMESTAMP 0: the DATE gives the time.
  RcvrsimFaults f;
  f.zerostamp = true;
  setfaults(f);
  ts = 0;
  // A 10-byte buffer gets 9 bytes, one byte being kept for the terminator.
  EXPECT_EQ(rcvrfetch("ABCD_1234_12-01-26_01-01.MP2", buf.data(), 10, -1, &ts), 9);
  EXPECT_EQ(ts, 1764590400u);
}

TEST_F(RcvrFetch, MissingFileHasNoContentLength) {
  char buf[256];
  EXPECT_EQ(rcvrfetch("NOSUCH.TXT", buf, sizeof buf), -1);
  EXPECT_TRUE(incon("FILE_NOT_FOUND\r\n\r\nERROR -- NO CONTENT-LENGTH\r\n")) << console_text();
  EXPECT_EQ(getmem("NOSUCH.TXT"), "<none>");
  console_clear();
  // For these two names a missing file is not reported, as the empty console shows.
  EXPECT_EQ(rcvrfetch("PLAYLIST3.TXT", buf, sizeof buf), -1);
  EXPECT_EQ(rcvrfetch("baseplus.txt", buf, sizeof buf), -1);
  EXPECT_EQ(console_text(), "");
}

TEST_F(RcvrFetch, LargerContentThanTheBufferKeepsASharedConnectionInStep) {
  addfile("BIG.TXT", pattern(50000));
  addfile("SMALL.TXT", "small");
  int soc = rcvrconnect(20);
  ASSERT_GE(soc, 0);
  char buf[16];
  // Only 15 of the 50000 bytes fit, yet the rest must still be read off the socket, or the
  // SMALL.TXT and RFSUM replies on this connection would begin with BIG.TXT's leftovers.
  EXPECT_EQ(rcvrfetch("BIG.TXT", buf, sizeof buf, soc), 15);
  EXPECT_EQ(std::string(buf, 15), pattern(15));
  EXPECT_EQ(rcvrfetch("SMALL.TXT", buf, sizeof buf, soc), 5);
  EXPECT_STREQ(buf, "small");
  char reply[64];
  EXPECT_EQ(quickcmd("REQUEST RFSUM\r\n\r\n", reply, sizeof reply, soc), 0);
  EXPECT_STREQ(reply, "1250,1180,1310,0,0,0");
  rcvrclose(soc);
}

TEST_F(RcvrFetch, BadRepliesFailWithTheirMessage) {
  addfile("F.MP2", pattern(100));
  std::string longline =
      "DOWNLOAD F.MP2\r\nX-PAD: " + std::string(1500, 'x') + "\r\nCONTENT-LENGTH: 3\r\n\r\nabc";
  struct {
    RcvrsimFaults f;
    const char *msg; // what the buffer fetch shows
  } cases[] = {
      {{}, "ERROR -- NO CONTENT-LENGTH\r\n"}, {{}, "ERROR -- NO CONTENT-LENGTH\r\n"},
      {{}, "ERROR -- NO CONTENT-LENGTH\r\n"}, {{}, "SOCKET CLOSED EARLY\r\n"},
      {{}, "SOCKET CLOSED EARLY\r\n"},        {{}, "ERROR -- NO CONTENT-LENGTH\r\n"},
  };
  cases[0].f.rawreply = std::string(3000, 'x');                       // a header without an end
  cases[1].f.rawreply = longline;                                     // its end beyond the limit
  cases[2].f.nolength = true;                                         // content without a length
  cases[3].f.cutdownload = 10;                                        // peer closes mid-content
  cases[4].f.rawreply = "X\r\nCONTENT-LENGTH: 99999999999\r\n\r\nab"; // claims too much
  cases[5].f.rawreply = "X\r\nCONTENT-LENGTH: 5\r\n";                 // closes in the header
  for (auto &c : cases) {
    setfaults(c.f);
    console_clear();
    char buf[256];
    EXPECT_EQ(rcvrfetch("F.MP2", buf, sizeof buf), -1) << c.f.rawreply;
    EXPECT_TRUE(incon(c.msg)) << console_text();
    EXPECT_EQ(getmem("F.MP2"), "<none>") << c.f.rawreply;
  }
  // A length too large for memory is refused before anything is allocated.
  RcvrsimFaults f;
  f.rawreply = "X\r\nCONTENT-LENGTH: 99999999999\r\n\r\nab";
  setfaults(f);
  console_clear();
  EXPECT_EQ(getmem("F.MP2"), "<none>");
  EXPECT_TRUE(incon("ERROR -- CONTENT-LENGTH 99999999999 too big for F.MP2\r\n"));
}

TEST_F(RcvrFetch, FirstLineLengthCountsOnlyForMemoryFetches) {
  RcvrsimFaults f;
  f.rawreply = "CONTENT-LENGTH: 5\r\n\r\nhello";
  setfaults(f);
  char buf[64];
  // The buffer fetch reads the header with count 0, so a length on the first line is ignored; the
  // memory fetch counts from 2 and takes it, as in the first two rdhdr rows.
  EXPECT_EQ(rcvrfetch("F.TXT", buf, sizeof buf), -1);
  EXPECT_TRUE(incon("ERROR -- NO CONTENT-LENGTH\r\n"));
  EXPECT_EQ(getmem("F.TXT"), "hello");
}

TEST_F(RcvrFetch, ConnectFailureIsReported) {
  RcvrsimFaults f;
  f.refuse = true;
  setfaults(f);
  char buf[64];
  EXPECT_EQ(rcvrfetch("F.MP2", buf, sizeof buf), -1);
  EXPECT_EQ(rcvrgetmem("F.MP2"), nullptr);
  EXPECT_EQ(quickcmd("REQUEST VER\r\n\r\n", buf, sizeof buf), -1);
  std::string con = console_text();
  size_t count = 0;
  // Moving one past each hit counts every occurrence; each of the three calls must report the
  // refusal once.
  for (size_t at = 0; (at = con.find("CONNECT to receiver FAILED\r\n", at)) != std::string::npos;
       at++)
    count++;
  EXPECT_EQ(count, 3u);
}

using RcvrCmd = SimTest;

TEST_F(RcvrCmd, QuickcmdRepliesAndInvalidRequests) {
  char reply[128];
  EXPECT_EQ(quickcmd("REQUEST VER\r\n\r\n", reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "VERSION 4.31");
  // An INVALID-REQUEST reply gives -1, is still copied to the caller and is echoed to the console.
  EXPECT_EQ(quickcmd("FROB\r\n\r\n", reply, sizeof reply), -1);
  EXPECT_STREQ(reply, "INVALID-REQUEST");
  EXPECT_EQ(console_text(), "INVALID-REQUEST\r\n");
  // A receiver that never answers: the receive times out and fails.
  RcvrsimFaults f;
  f.stall = true;
  setfaults(f);
  int soc = rcvrconnect(1);
  ASSERT_GE(soc, 0);
  console_clear();
  EXPECT_EQ(quickcmd("REQUEST RFSUM\r\n\r\n", reply, sizeof reply, soc), -1);
  EXPECT_EQ(console_text(), "quickcmd 'REQUEST RFSUM\r\n\r\n' FAILED\r\n");
  rcvrclose(soc);

  // Replies longer than one receive are read only as far as there is room.
  f = RcvrsimFaults();
  f.rawreply = std::string(5000, 'y');
  setfaults(f);
  char small[8];
  EXPECT_EQ(quickcmd("REQUEST RFSUM\r\n\r\n", small, sizeof small), 0);
  EXPECT_STREQ(small, "yyyyy");
  // The same canned reply counts as success for an upload and, with the capability on, makes
  // askunique return 1.
  EXPECT_EQ(rcvrputmem("z", "Z.TXT", 1), 0);
  g_caps.custdir = 1;
  EXPECT_EQ(askunique(), 1);
}

TEST_F(RcvrCmd, UploadsReadBack) {
  std::string data = pattern(100000); // several pieces
  std::string local = store + "/.local.bin";
  put(local, data);
  clk::set_now(1764590400 + 3600);
  int soc = -1;
  // The lower-case name goes up as REPORT-1.TXT, and soc receives the connection, which the caller
  // must close.
  EXPECT_EQ(rcvrupload(&soc, local.c_str(), "report-1.txt"), 0) << console_text();
  ASSERT_GE(soc, 0); // left with the caller
  rcvrclose(soc);
  EXPECT_EQ(getmem("REPORT-1.TXT"), data);
  std::string up = rcvrsim_commands(sim).front();
  EXPECT_EQ(up.substr(0, 23), "UPLOAD REPORT-1.TXT\r\nDA");
  EXPECT_NE(up.find("\r\nCONTENT-LENGTH: 100000"), std::string::npos) << up;

  EXPECT_EQ(rcvrputmem("abc\0def", "Mixed.Txt", 7), 0);
  EXPECT_EQ(getmem("Mixed.Txt"), std::string("abc\0def", 7));

  // A local file that cannot be opened gives -1 with its errno; a refusal or a failed local read
  // gives 1.
  EXPECT_EQ(rcvrupload(&soc, "/nonexistent/x", "X"), -1);
  EXPECT_TRUE(incon("ERR 2 opening /nonexistent/x\r\n"));

  // A refused upload is a failure; so is a local file that cannot be read to
  // its end (the receiver would wait for the rest instead of answering).
  EXPECT_EQ(rcvrputmem("x", "BAD/NAME.TXT", 1), 1);
  EXPECT_TRUE(incon("INVALID-REQUEST\r\n"));
  std::string dir = store + "/.dir";
  ASSERT_EQ(make_dir(dir.c_str()), 0);
  soc = -1;
  EXPECT_EQ(rcvrupload(&soc, dir.c_str(), "DIR.TXT"), 1);
  rcvrclose(soc);
  EXPECT_TRUE(incon(("ERR 21 reading " + dir + "\r\n").c_str())) << console_text();
  EXPECT_EQ(getmem("DIR.TXT"), "<none>");
}

TEST_F(RcvrCmd, UploadTimeIsTheLocalWallClock) {
  setenv("TZ", "EST5", 1);
  tzset();
  clk::set_now(1764590400); // 12:00 UTC, 07:00 in the zone
  EXPECT_EQ(rcvrputmem("x", "T.TXT", 1), 0);
  unsetenv("TZ");
  tzset();
  std::string up = rcvrsim_commands(sim).front();
  // DATE is the local wall time, and TIMESTAMP is that wall time counted as if it were UTC:
  // 1764590400 minus the 18000 s offset gives 1764572400, which the download then reports.
  EXPECT_EQ(up, "UPLOAD T.TXT\r\nDATE: 12/1/2025 7:00:00\r\nTIMESTAMP: 1764572400\r\n"
                "CONTENT-LENGTH: 1");
  uint32_t ts = 0;
  getmem("T.TXT", -1, &ts);
  EXPECT_EQ(ts, 1764572400u);
}

// Without custdir, askunique returns 1 and sends nothing. With it, the first asker gets 1 and
// another connection gets 0 until REQUEST UNIQUE CLR frees the claim.
TEST_F(RcvrCmd, UniqueIsAskedOnlyWithTheCapability) {
  g_caps.custdir = 0;
  EXPECT_EQ(askunique(), 1);
  EXPECT_TRUE(rcvrsim_commands(sim).empty());
  g_caps.custdir = 1;
  EXPECT_EQ(askunique(), 1); // first asker owns
  int soc = rcvrconnect(20);
  ASSERT_GE(soc, 0);
  EXPECT_EQ(askunique(soc), 0);
  rcvrclose(soc);
  char reply[64];
  EXPECT_EQ(quickcmd("REQUEST UNIQUE CLR\r\n\r\n", reply, sizeof reply), 0);
  EXPECT_EQ(askunique(), 1);
}

TEST_F(RcvrCmd, WatchHoldWaitsWhileBusy) {
  // 12 is the length of the event text, which watchhold prints between holdbuf-- and --end.
  watchlast_set("FWATCH-NEW X", 12);
  watchbusy = true;
  uint64_t t0 = clk::tick_ms();
  // watchbusy stays set for the whole call, so the hold runs its full 10 seconds and returns them,
  // logging a line that names the action.
  EXPECT_EQ(watchhold("download", 10), 10);
  watchbusy = false;
  EXPECT_GE(clk::tick_ms() - t0, 10000u);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines()[0].find("download held 10 sec for watch"), std::string::npos);
  EXPECT_EQ(console_text(), "holdbuf--FWATCH-NEW X--end\r\n");
  console_clear();
  EXPECT_EQ(watchhold("refresh", 4), 0);
  EXPECT_EQ(console_text(), "");
}
