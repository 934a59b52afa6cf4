#include "receiver/simfixture.h"
#include "receiver/tcpclient.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The stand-in's scripted greeting makes it a numbered-reply server: it says
// its piece on connecting and hangs up.
using TcpClient = SimTest;

namespace {
std::vector<std::string> g_ftplog;
void ftplogged(const char *text) {
  g_ftplog.push_back(text);
}
} // namespace

TEST_F(TcpClient, MultiLineGreetingThenASecondReplyInTheSameReceive) {
  RcvrsimFaults f;
  f.greeting = "220-Welcome\r\n220-second line\r\n 220 indented, still open\r\n220 ready\r\n"
               "331 password please\r\n";
  setfaults(f);
  int soc = myconnect(nullptr, "127.0.0.1", rcvrsim_port(sim), true);
  ASSERT_GE(soc, 0);
  char last[64];
  EXPECT_EQ(ftpreply(soc, nullptr, 220, last, sizeof last), 1);
  EXPECT_STREQ(last, "220 ready\r\n");
  console_clear();
  EXPECT_EQ(ftpreply(soc, nullptr, 230, last, sizeof last), 0); // 3xx is not 2xx
  EXPECT_STREQ(last, "331 password please\r\n");
  EXPECT_EQ(console_text(), "leftover '331 password please\r\n'\r\n");
  console_clear();
  EXPECT_EQ(ftpreply(soc, nullptr, 220, last, sizeof last), -1);
  EXPECT_STREQ(last, "Disconnected from host\r\n");
  EXPECT_EQ(console_text(), "\r\nDisconnected\r\n");
  sockclose(soc);
}

TEST_F(TcpClient, RepliesSplitOversizedOrCutOff) {
  struct {
    std::string greeting;
    int result;
    std::string last;
  } cases[] = {
      // A reply longer than one receive, its final line last.
      {"220-" + std::string(3000, 'a') + "\r\n220 done\r\n", 1, "220 done\r\n"},
      // An endless line is cut, its code still read.
      {"250 " + std::string(20000, 'b') + "\r\n", 1, "250 " + std::string(8188, 'b') + "\n"},
      // The peer hangs up inside a multi-line reply.
      {"220-partial\r\n", -1, "Disconnected from host\r\n"},
  };
  for (auto &c : cases) {
    RcvrsimFaults f;
    f.greeting = c.greeting;
    setfaults(f);
    int soc = myconnect("127.0.0.1", "", rcvrsim_port(sim), true);
    ASSERT_GE(soc, 0);
    char last[9000];
    EXPECT_EQ(ftpreply(soc, "", 200, last, sizeof last), c.result);
    EXPECT_EQ(std::string(last), c.last);
    sockclose(soc);
  }
  // The caller's line buffer bounds the copy.
  RcvrsimFaults f;
  f.greeting = "220 a long greeting line\r\n";
  setfaults(f);
  int soc = myconnect("localhost", nullptr, rcvrsim_port(sim), true);
  char tiny[5];
  EXPECT_EQ(ftpreply(soc, nullptr, 220, tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "220 ");
  sockclose(soc);
}

TEST_F(TcpClient, ConnectFailuresAreReported) {
  ftploghook = ftplogged;
  g_ftplog.clear();
  RcvrsimFaults f;
  f.refuse = true;
  setfaults(f);
  char want[80];
  snprintf(want, sizeof want, "ERR  111 connecting to 127.0.0.1 on port %d\r\n", rcvrsim_port(sim));
  EXPECT_EQ(myconnect(nullptr, "127.0.0.1", rcvrsim_port(sim), true), -1);
  ftploghook = nullptr;
  EXPECT_EQ(console_text(), want);
  ASSERT_EQ(g_ftplog.size(), 1u);
  EXPECT_EQ(g_ftplog[0], want);
  console_clear();
  EXPECT_EQ(myconnect(nullptr, nullptr, 21, true), -1);
  EXPECT_EQ(myconnect("no-such-host.invalid", "", 21, true), -1);
  EXPECT_EQ(console_text(), "CAN'T LOOK UP HOST 'no-such-host.invalid', and no IP given\r\n");

  // With an IP given, a name that cannot be looked up falls back to it.
  setfaults(RcvrsimFaults());
  console_clear();
  int soc = myconnect("no-such-host.invalid", "127.0.0.1", rcvrsim_port(sim), true);
  EXPECT_GE(soc, 0);
  sockclose(soc);
  EXPECT_EQ(console_text(), "UNABLE TO LOOK UP HOST NAME \"no-such-host.invalid\", trying IP "
                            "127.0.0.1\r\nno-such-host.invalid is 127.0.0.1\r\n");
}

TEST_F(TcpClient, HostCacheSharedByManyThreads) {
  RcvrsimFaults f;
  f.greeting = "220 hello\r\n";
  setfaults(f);
  int port = rcvrsim_port(sim);
  struct Way {
    const char *host, *ip;
  } ways[] = {{"localhost", ""},
              {"127.0.0.1", ""},
              {"", "127.0.0.1"},
              {"no-such-host.invalid", "127.0.0.1"}};
  std::atomic<int> ok{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        Way &w = ways[(t + i) % 4];
        int soc = myconnect(w.host, w.ip, port, true);
        char last[64] = "";
        if (soc >= 0 && ftpreply(soc, nullptr, 220, last, sizeof last) == 1)
          ok++;
        else
          bad++;
        sockclose(soc);
      }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(ok, 160);
  EXPECT_EQ(bad, 0);

  // A connection by address alone forgets the cached name, so the name is
  // looked up (and reported) again rather than taken with a stale address.
  sockclose(myconnect("", "127.0.0.1", port, true));
  console_clear();
  sockclose(myconnect("localhost", "", port, true));
  sockclose(myconnect("localhost", "", port, true)); // from the cache
  EXPECT_EQ(console_text(), "localhost is 127.0.0.1\r\n");
  sockclose(myconnect("", "127.0.0.1", port, true));
  console_clear();
  sockclose(myconnect("localhost", "", port, true));
  EXPECT_EQ(console_text(), "localhost is 127.0.0.1\r\n");
}
