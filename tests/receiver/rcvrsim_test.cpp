// The stand-in receiver as the program's connection code sees it.
#include "platform/sock.h"
#include "receiver/simfixture.h"
#include "receiver/webport.h"

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using StandIn = SimTest;

namespace {
// The result is read as a C string, so it stops at the first NUL; the listings and files compared
// here hold none.
std::string getmem(const char *req) {
  char *p = rcvrgetmem(req);
  std::string s = p ? p : "<none>";
  free(p);
  return s;
}

// Read watch blocks until one contains want (the receive time-out ends it).
std::string waitfor(int soc, const char *want) {
  std::string got;
  char buf[2048];
  while (got.find(want) == std::string::npos) {
    ssize_t r = recv(soc, buf, sizeof buf, 0);
    // A close or a receive time-out ends the loop and returns what came, so the caller's
    // comparison fails instead of hanging.
    if (r <= 0) break;
    got.append(buf, (size_t)r);
  }
  return got;
}
} // namespace

TEST_F(StandIn, ListingsByPatternAndKind) {
  const int64_t t = 1764590400; // 12/1/2025 12:00:00
  addfile("ABCD_1234_12-01-25_01-01.MP2", std::string(48000, 'a'), t);
  addfile("ABCD_O1__12-01-25.WAV", "oly", t);
  addfile("PLAYLIST9.TXT", "p", t);
  RcvrsimMeta m;
  m.runtime = 1500;
  m.altstart = 30;
  m.olyid = 7;
  m.chain = 4242;
  ASSERT_EQ(rcvrsim_setmeta(sim, "ABCD_1234_12-01-25_01-01.MP2", m), 0);
  struct {
    const char *req, *want;
  } cases[] = {
      {"DIR ????_????_O1*", ""},
      {"DIR ????_O1*", "ABCD_O1__12-01-25.WAV,3,12/1/2025 12:00:00\r\n"},
      {"DIRB PLAY*", "PLAYLIST9.TXT,1,1764590400\r\n"},
      {"EXTDIR ABCD_1234*",
       "ABCD_1234_12-01-25_01-01.MP2,48000,12/1/2025 12:00:00,1500,30,7,4242\r\n"},
      {"EXTDIRB *.TXT", "PLAYLIST9.TXT,1,1764590400,0,0,0,0\r\n"},
      {"CUSTDIR", "ABCD_1234_12-01-25_01-01.MP2,48000,12/1/2025 12:00:00,1500,30,7,4242\r\n"
                  "ABCD_O1__12-01-25.WAV,3,12/1/2025 12:00:00,0,0,0,0\r\n"
                  "PLAYLIST9.TXT,1,12/1/2025 12:00:00,0,0,0,0\r\n"},
  };
  for (auto &c : cases) {
    char buf[1024];
    int n = rcvrfetch(c.req, buf, sizeof buf);
    if (!*c.want) {
      EXPECT_EQ(n, -1) << c.req; // an empty listing has no content
      continue;
    }
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.want) << c.req;
    EXPECT_EQ(getmem(c.req), c.want) << c.req;
  }
  // The store's hidden files are never listed or served.
  EXPECT_EQ(getmem("EXTDIR .rcvrsim*"), "<none>");
  EXPECT_EQ(getmem(".rcvrsim.meta"), "<none>");

  RcvrsimFaults f;
  // A listing cut after 20 bytes makes the memory fetch fail rather than return the part it got.
  f.cutlisting = 20;
  setfaults(f);
  EXPECT_EQ(getmem("CUSTDIR"), "<none>");
}

TEST_F(StandIn, StatusValuesDeleteAndUnknownCommands) {
  ASSERT_EQ(rcvrsim_setvalue(sim, "rfstats", "2,5,6,7,8"), 0);
  ASSERT_EQ(rcvrsim_setvalue(sim, "time", "12/01/2025 12:00:00"), 0);
  // Only known value names are taken; an unknown one returns -1.
  EXPECT_EQ(rcvrsim_setvalue(sim, "nosuch", "x"), -1);
  addfile("GONE.TXT", "x");
  struct {
    const char *cmd, *want;
    int rc;
  } cases[] = {
      {"REQUEST RFSTATS\r\n\r\n", "2,5,6,7,8", 0},
      {"REQUEST SVRSTATS\r\n\r\n", "1765500000,24,0", 0},
      {"REQUEST TMAPS\r\n\r\n", "tmaps 0312453000000000 0", 0},
      {"REQUEST MAPS\r\n\r\n",
       "\"Stereo 1 (T1)\",\"Stereo 2 (T2)\",\"Mono 1 Left (T1L)\",\"Mono 1 Right (T1R)\","
       "\"Mono 2 Left (T2L)\",\"Mono 2 Right (T2R)\",\"Stereo 2 (T2)\",0",
       0},
      {"REQUEST MODE\r\n\r\n", "MODE 1\r\n", 0},
      {"REQUEST TIME\r\n\r\n", "TIME 12/01/2025 12:00:00\r\n", 0},
      {"DELETE REQUEST.TXT\r\n\r\n", "FILE_NOT_FOUND", 0},
      {"DEL GONE.TXT\r\n\r\n", "DELETED GONE.TXT", 0},
      {"DOWNLOAD GONE.TXT\r\n\r\n", "FILE_NOT_FOUND\r\n", 0},
      {"DEL ../etc/passwd\r\n\r\n", "FILE_NOT_FOUND", 0},
      {"REQUEST NOTHING\r\n\r\n", "INVALID-REQUEST", -1},
      {"DEL\r\n\r\n", "INVALID-REQUEST", -1}, // a command without its file name
      {"DOWNLOAD\r\n\r\n", "INVALID-REQUEST", -1},
  };
  for (auto &c : cases) {
    char reply[256];
    EXPECT_EQ(quickcmd(c.cmd, reply, sizeof reply), c.rc) << c.cmd;
    EXPECT_STREQ(reply, c.want) << c.cmd;
  }
  // Left unset, the counters follow the mode.
  ASSERT_EQ(rcvrsim_setvalue(sim, "rfstats", ""), 0);
  ASSERT_EQ(rcvrsim_setvalue(sim, "mode", "3"), 0);
  char reply[256];
  EXPECT_EQ(quickcmd("REQUEST RFSTATS\r\n\r\n", reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "3,12,0,0,0");
}

TEST_F(StandIn, WatchStreamReportsStoreChanges) {
  int soc = rcvrconnect(5);
  ASSERT_GE(soc, 0);
  // Three commands go in one send; the two replies come before any event, TIME first.
  std::string sub = "REQUEST TIME\r\n\r\nREQUEST MODE\r\n\r\nWATCH ALL\r\n\r\n";
  ASSERT_EQ(sendall(soc, sub.data(), sub.size()), (long)sub.size());
  std::string got = waitfor(soc, "MODE 1\r\n\r\n");
  EXPECT_EQ(got.substr(0, 5), "TIME ");
  while (rcvrsim_watchers(sim) == 0)
    std::this_thread::yield();

  RcvrsimMeta m;
  m.runtime = 90;
  m.chain = 12;
  // The meta is set before the file exists, so the new-file event already carries runtime 90 and
  // chain 12.
  ASSERT_EQ(rcvrsim_setmeta(sim, "WXYZ_1234_12-01-25_01-01.MP2", m), 0);
  addfile("WXYZ_1234_12-01-25_01-01.MP2", "abcd", 1764590400);
  EXPECT_EQ(waitfor(soc, "\r\n\r\n"),
            "FWATCH-NEW WXYZ_1234_12-01-25_01-01.MP2,4,12/1/2025 12:00:00,90,0,0,1764590400,12"
            "\r\n\r\n");
  // Files put into the folder by others count too.
  put(store + "/COPIED.TXT", "");
  EXPECT_NE(waitfor(soc, "\r\n\r\n").find("FWATCH-NEW COPIED.TXT,0,"), std::string::npos);
  ASSERT_EQ(rcvrsim_delfile(sim, "COPIED.TXT"), 0);
  EXPECT_EQ(waitfor(soc, "\r\n\r\n"), "FWATCH-DELETED COPIED.TXT\r\n\r\n");
  rcvrsim_event(sim, "MODE 2");
  EXPECT_EQ(waitfor(soc, "\r\n\r\n"), "MODE 2\r\n\r\n");
  ASSERT_EQ(rcvrsim_setvalue(sim, "mode", "3"), 0); // a mode change is announced
  EXPECT_EQ(waitfor(soc, "\r\n\r\n"), "MODE 3\r\n\r\n");
  rcvrclose(soc);
}

// The time pings keep coming, between store events and after them: a watch
// stream that hears nothing for 80 s ends.
TEST_F(StandIn, WatchersArePingedEveryPeriod) {
  stopsim();
  cfg.pingsec = 1;
  startsim();
  int soc = rcvrconnect(5);
  ASSERT_GE(soc, 0);
  std::string sub = "WATCH ALL\r\n\r\n";
  ASSERT_EQ(sendall(soc, sub.data(), sub.size()), (long)sub.size());
  while (rcvrsim_watchers(sim) == 0)
    std::this_thread::yield();
  std::string got = waitfor(soc, "TIME ");
  addfile("PING_TST3_12-01-25_01-01.MP2", "abcd");
  got = waitfor(soc, "FWATCH-NEW PING_TST3");
  // Three more pings, each within the receive time-out of 5 s.
  for (int i = 0; i < 3; i++) {
    got = waitfor(soc, "TIME ");
    ASSERT_NE(got.find("TIME "), std::string::npos) << "ping " << i << " did not come";
  }
  rcvrclose(soc);
}

// Six threads each do one 3 MiB download and one upload that is read back; 12 is two matches per
// thread, so any mixed-up or short transfer lowers the count.
TEST_F(StandIn, ManyClientsAtOnce) {
  std::string big(3 << 20, 0);
  for (size_t i = 0; i < big.size(); i++)
    big[i] = (char)(i * 131 >> 3);
  addfile("BIG.MP2", big);
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&, t] {
      char name[32];
      snprintf(name, sizeof name, "UP%d.BIN", t);
      std::string mine(100000 + t, (char)t);
      int64_t size = 0;
      char *p = rcvrgetmem("BIG.MP2", -1, &size);
      if (p && size == (int64_t)big.size() && memcmp(p, big.data(), big.size()) == 0) same++;
      free(p);
      if (rcvrputmem(mine.data(), name, (int64_t)mine.size()) == 0 &&
          (p = rcvrgetmem(name, -1, &size)) != nullptr) {
        if (std::string(p, (size_t)size) == mine) same++;
        free(p);
      }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(same, 12);
}

// A limited rate still sends every byte in order; a cut count cuts only the
// next downloads and serves the ones after whole.
TEST_F(StandIn, SlowAndCountedCutDownloads) {
  std::string data;
  for (int i = 0; i < 40000; i++)
    data += (char)(i * 7);
  addfile("SLOW.MP2", data);
  RcvrsimFaults f;
  f.ratekbps = 400;
  // cutcount 2 limits the 1000-byte cut to the next two downloads; the two after them arrive whole
  // despite the rate limit.
  f.cutdownload = 1000;
  f.cutcount = 2;
  setfaults(f);
  int64_t size = 0;
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(rcvrgetmem("SLOW.MP2", -1, &size), nullptr) << i;
  for (int i = 0; i < 2; i++) {
    char *p = rcvrgetmem("SLOW.MP2", -1, &size);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(std::string(p, (size_t)size), data) << i;
    free(p);
  }
}

// A test in another process reads the commands back from the log file.
TEST_F(StandIn, CommandsKeptInTheLogFileOneALine) {
  stopsim();
  cfg.cmdlog = store + "/.cmds";
  startsim();
  g_set.webport = rcvrsim_webport(sim);
  char reply[256];
  ASSERT_EQ(quickcmd("REQUEST TMAPS\r\n\r\n", reply, sizeof reply), 0);
  ASSERT_EQ(postcmd("CommandString=TMAP1+T2\r\n", reply, sizeof reply), 0);
  g_set.webport = 0;
  std::vector<std::string> kept = rcvrsim_commands(sim);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1], "POST CommandString=TMAP1+T2\r\n");
  // The log file holds each command on one newline-ended line, without the CRLF that the kept copy
  // shows.
  EXPECT_EQ(slurp(cfg.cmdlog), "REQUEST TMAPS\nPOST CommandString=TMAP1+T2\n");
}
