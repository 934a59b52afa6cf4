// The receiver's web port and UDP command against the stand-in receiver.
#include "core/conf.h"
#include "receiver/simfixture.h"
#include "receiver/webport.h"

#include <cstdlib>
#include <cstring>

// Each test starts with the receiver at sim wired into the globals and the configuration: its web
// port, its UDP port and a 20-second web timeout. TearDown restores the configuration and sets the
// web port back to 0, so no later test inherits it.
class WebPort : public SimTest {
protected:
  void SetUp() override {
    SimTest::SetUp();
    // Tests that later set this to 0 show how every web call fails when there is no web port.
    g_set.webport = rcvrsim_webport(sim);
    g_set.flags = 0;
    g_web.svi = SviStats();
    // The stall test lowers this to 200 so that its timeout failure comes quickly.
    g_web.timeoutms = 20000;
    confset("udp_target", "127.0.0.1");
    // udpcmd sends to udp_target and udp_port, so these two settings make its datagrams reach the
    // sim. The sim records them, and received() reads them back.
    confset("udp_port", std::to_string(rcvrsim_udpport(sim)).c_str());
  }
  void TearDown() override {
    conf_defaults();
    g_set.webport = 0;
    SimTest::TearDown();
  }
  // Polls up to 200 times, 10 ms apart, which is about two seconds in all. Returns true on the
  // first recorded command that matches exactly, and false if none does.
  bool received(const std::string &cmd) {
    for (int i = 0; i < 200; i++) { // datagrams arrive on the stand-in's own thread
      for (const std::string &c : rcvrsim_commands(sim))
        if (c == cmd) return true;
      // Each pause runs after clk::reset, and instant sleep is switched back on afterwards. So
      // only these waits take real time, while the rest of the test keeps instant sleeps.
      clk::reset();
      clk::sleep_ms(10);
      clk::set_instant_sleep(true);
    }
    return false;
  }
};

TEST_F(WebPort, StatisticsPageGivesTheNetworkStatistics) {
  EXPECT_EQ(getsvistats(), 2);
  SviStats s = g_web.svi;
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.reconnects, 3);
  // 5*60+10 is 310 and 71*3600+2*60+3 is 255723. These are the same seconds the console line
  // prints, and its mode 2 matches the call's return.
  EXPECT_EQ(s.dntime, 5 * 60 + 10);
  EXPECT_EQ(s.uptime, 71 * 3600 + 2 * 60 + 3);
  EXPECT_TRUE(
      incon("SVI connected 1 reconnects 3 dntime 310 uptime 255723 mode 2 (getsvistats)\r\n"));
}

TEST_F(WebPort, SectionParsing) {
  struct Case {
    const char *page;
    int ret, mode, reconnects;
  } cases[] = {
      // FALLBACK after the section title wins over "SVI Mode:".
      {"SVI STATISTICS FALLBACK\r\nSVI Mode:                 Full\r\n", 1, 4, 7},
      {"SVI STATISTICS  NORMAL\r\nSVI Mode:                 Minimal\r\n", 1, 3, 7},
      // No mode line: the mode stays; a value's line ends before its column.
      {"SVI STATISTICS\r\nReconnects: 5\r\n", 1, -1, 7},
      {"no section here\r\nReconnects:         9\r\n", 0, -1, 7},
  };
  for (const Case &c : cases) {
    SviStats s;
    s.reconnects = 7;
    // A fresh SviStats has mode -1, so an expected -1 means the page left the mode alone.
    // Reconnects starts at 7 for the same reason. The last page has no section, so the call
    // returns 0 and its Reconnects line is ignored.
    EXPECT_EQ(parsesvistats(c.page, &s), c.ret) << c.page;
    EXPECT_EQ(s.mode, c.mode) << c.page;
    EXPECT_EQ(s.reconnects, c.reconnects) << c.page;
  }
}

TEST_F(WebPort, TimesAnIntCannotHoldKeepThePreviousValue) {
  SviStats s;
  s.dntime = s.uptime = 5;
  // 999999 hours is 3599996400 seconds, past the int maximum 2147483647. So uptime keeps its
  // earlier 5, while the one-hour down time becomes 3600.
  ASSERT_EQ(parsesvistats("SVI STATISTICS\r\n"
                          "Total Down Time:    1:00:00\r\n"
                          "Total Up Time:      999999:00:00\r\n",
                          &s),
            1);
  EXPECT_EQ(s.dntime, 3600);
  EXPECT_EQ(s.uptime, 5);
  // 99999999 minutes is 5999999940 seconds, too large again. A negative hour is refused as well,
  // so both fields keep the values from the first parse.
  ASSERT_EQ(parsesvistats("SVI STATISTICS\r\n"
                          "Total Down Time:    -1:00:00\r\n"
                          "Total Up Time:      1:99999999:00\r\n",
                          &s),
            1);
  EXPECT_EQ(s.dntime, 3600);
  EXPECT_EQ(s.uptime, 5);
}

TEST_F(WebPort, FailedReadsKeepThePreviousStatistics) {
  ASSERT_EQ(getsvistats(), 2);
  // The new page has no network section: the call still returns 2, and the stored counts are not
  // overwritten.
  rcvrsim_setvalue(sim, "stats", "RECEIVER STATUS\r\nnothing about the network\r\n");
  EXPECT_EQ(getsvistats(), 2);
  EXPECT_EQ(g_web.svi.reconnects, 3);

  // With no web port the page cannot be read at all. The call returns -1 and prints an error line,
  // and the stored statistics stay as they were.
  g_set.webport = 0;
  console_clear();
  EXPECT_EQ(getsvistats(), -1);
  EXPECT_TRUE(incon("ERR reading stats.txt\r\n"));
  EXPECT_EQ(g_web.svi.reconnects, 3);
}

TEST_F(WebPort, NotFoundAndStalledPortsFail) {
  RcvrsimFaults f;
  f.web404 = true;
  setfaults(f);
  char buf[4096];
  // A 404 makes the stats fetch return -1 and echoes both the status line and the requested path
  // to the console. The log page then fails the same way.
  EXPECT_EQ(getstatspage(buf, sizeof buf), -1);
  EXPECT_TRUE(incon("HTTP/1.0 404 Not Found\r\n"));
  EXPECT_TRUE(incon("404 Not Found: /stats.txt"));
  EXPECT_EQ(getlog15(), nullptr);

  f = RcvrsimFaults();
  f.webstall = true;
  setfaults(f);
  // The stall fault keeps the reply from arriving, so both reads end by timeout.
  g_web.timeoutms = 200;
  EXPECT_EQ(getstatspage(buf, sizeof buf), -1);
  EXPECT_EQ(getlog15(), nullptr);
}

TEST_F(WebPort, LogPageBecomesTheTextTable) {
  // getlog15 returns heap text that the caller frees with free. The HTML table comes back as
  // fixed-width rows under two header lines.
  char *t = getlog15();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "Time         Packets Multicast  Bad Cont  Ebno Avg Lost Link\r\n"
                  "(Local)      Procesd Datagrams Blks Errs       BER Lock Evnt\r\n"
                  "10:00     1200      3400    0    0  12.5   0    0    0\r\n"
                  "10:15     1180      3390    1    0  11.8   0    0    1\r\n");
  free(t);

  RcvrsimFaults f;
  // Without a Content-length header the log page is refused, and the console names the missing
  // header.
  f.webnolength = true;
  setfaults(f);
  EXPECT_EQ(getlog15(), nullptr);
  EXPECT_TRUE(incon("NO Content-length FOUND\r\n"));
}

TEST_F(WebPort, TableConverterRefusesBrokenTables) {
  // Sixty spaces on each side lift a page past the short-page check, so the second case is refused
  // only for having a single row.
  std::string pad(60, ' ');
  struct Case {
    std::string page, want;
  } cases[] = {
      {"<TABLE><TR><TD>a</TD></TR><TR><TD>b</TD></TR>", "LOG15 TOO SHORT"}, // too short
      {pad + "<TABLE><TR><TH>x</TH></TR>" + pad, "LOG15 TOO SHORT"},        // one row only
      // A cell that never ends: the rows before it stand.
      {pad + "<TABLE><TR>t</TR><TR><TD>1:00</TD><TD>5</TD></TR><TR><TD>2:00", "1:00        5"},
      {pad + "<TABLE><TR>t</TR><TR><TD><B>3:00</B></TD><TD>&nbsp;7</TD></TR>", "3:00        7"},
  };
  for (const Case &c : cases) {
    char *t = log15table(c.page.c_str(), c.page.size());
    ASSERT_NE(t, nullptr);
    EXPECT_NE(strstr(t, c.want.c_str()), nullptr) << t;
    // Only the third case contains 2:00, in the cell that never closes; no row for it may appear.
    EXPECT_EQ(strstr(t, "2:00"), nullptr);
    free(t);
  }
}

TEST_F(WebPort, PlayerCommandsGoByFormOrUdp) {
  char reply[512];
  // postcmd posts the form body as given. The sim records it after "POST ", and the reply text
  // carries the HTTP status.
  ASSERT_EQ(postcmd("CommandString=AUDSTOP\r\n", reply, sizeof reply), 0);
  EXPECT_NE(strstr(reply, "200 OK"), nullptr);
  EXPECT_TRUE(received("POST CommandString=AUDSTOP\r\n"));

  // With true, playercmd sends a form post and turns spaces into '+'.
  ASSERT_EQ(playercmd("TMAP1 T2", true), 0);
  EXPECT_TRUE(received("POST CommandString=TMAP1+T2\r\n"));

  // With false, playercmd sends a UDP datagram prefixed with SYSTEMCOMMAND and a number, and
  // echoes the sent text to the console.
  ASSERT_EQ(playercmd("AUDPLAY X.MP2 ON T1", false), 0);
  EXPECT_TRUE(received("UDP SYSTEMCOMMAND:1234567:AUDPLAY X.MP2 ON T1"));
  EXPECT_TRUE(incon("SYSTEMCOMMAND:1234567:AUDPLAY X.MP2 ON T1 <<--IP cmd\r\n"));
}

TEST_F(WebPort, UdpAndPostFailuresAreReported) {
  // A target that does not resolve makes udpcmd return -1 and print an error line with the errno.
  confset("udp_target", "no-address");
  EXPECT_EQ(udpcmd("TONE ON"), -1);
  EXPECT_TRUE(incon("ERROR 22 sendingto UDP"));

  // With no web port the post fails with -1.
  g_set.webport = 0;
  char reply[64];
  EXPECT_EQ(postcmd("CommandString=AUDSTOP\r\n", reply, sizeof reply), -1);
}

TEST_F(WebPort, OutsidePageFetch) {
  // fetchweb takes its port from the web_port setting, pointed here at the sim's web port.
  confset("web_port", std::to_string(rcvrsim_webport(sim)).c_str());
  char buf[4096];
  // The stand-in serves only its own paths: the absolute form is a 404.
  EXPECT_EQ(fetchweb("127.0.0.1", "", "/stats.txt", buf, sizeof buf), -1);
  EXPECT_TRUE(incon("404 Not Found: http://127.0.0.1/stats.txt"));
}
