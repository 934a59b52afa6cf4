// The support jobs against vsftpd, the stand-in receiver and a one-page web
// server, all on loopback.
#include "common/servers.h"
#include "common/simrcvr.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/ftpclient.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "rss/feedpeer.h"
#include "services/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
std::string activity() {
  std::string all;
  for (const std::string &l : activity_lines())
    all += l + "\n";
  return all;
}

// A SupportQueue over a deque. front copies the head without removing it and pop removes it, so
// the test can see afterwards how many names ftpsupport consumed.
struct Names : SupportQueue {
  std::deque<std::string> q;
  bool front(std::string &n) override {
    if (q.empty()) return false;
    n = q.front();
    return true;
  }
  void pop() override { q.pop_front(); }
};

class Support : public TempDir {
protected:
  static TestServer *ftpd;
  // One vsftpd serves the whole suite. A start failure is recorded, but the tests still run.
  static void SetUpTestSuite() {
    ftpd = new TestServer("vsftpd.sh");
    std::string failed = ftpd->start();
    if (!failed.empty()) ADD_FAILURE() << failed;
  }
  static void TearDownTestSuite() {
    delete ftpd;
    ftpd = nullptr;
  }
  Rcvrsim *sim = nullptr;
  std::string home;
  void SetUp() override {
    TempDir::SetUp();
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
    sim = startrcvr(path("rcvr"));
    ASSERT_NE(sim, nullptr);
    // The FTP client's port is moved to the test server's, and TearDown puts it back to 21.
    g_ftp.account_port = ftpd->port();
    home = ftpd->get("home");
    // Support and backup keys point at the same server with the same account.
    for (const char *k : {"support_ftp_host", "backup_ftp_host"})
      confset(k, "127.0.0.1");
    for (const char *k : {"support_ftp_user", "backup_user"})
      confset(k, ftpd->get("user").c_str());
    for (const char *k : {"support_ftp_password", "backup_password"})
      confset(k, ftpd->get("password").c_str());
    clk::set_instant_sleep(true);
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    EXPECT_EQ(console_text().find(ftpd->get("password")), std::string::npos);
    rcvrsim_stop(sim);
    g_caps.custdir = 0;
    g_ftp.account_port = 21;
    conf_defaults();
    clk::reset();
    TempDir::TearDown();
  }
};
TestServer *Support::ftpd = nullptr;

TEST_F(Support, TheRingIsRelayedByteForByte) {
  std::string trace(300000, 0);
  // Truncating i*31 + i/977 to a char spreads the pattern over all byte values, including zero, so
  // any altered, dropped or shifted byte changes the comparison.
  for (size_t i = 0; i < trace.size(); i++)
    trace[i] = (char)(i * 31 + i / 977);
  rcvrsim_addfile(sim, "TRACE.TXT", trace.data(), trace.size());
  rcvrsim_addfile(sim, "EMPTY.TXT", "", 0);
  Names n;
  n.q = {"TRACE.TXT", "EMPTY.TXT", "MISSING.TXT"};
  EXPECT_EQ(ftpsupport(n), 0) << console_text();
  EXPECT_TRUE(n.q.empty());
  // EXPECT_TRUE on == keeps a failure from printing 300 KB of diff. Uploads are named with the
  // serial 1234567 and a dash before the receiver's name.
  EXPECT_TRUE(slurp(home + "/1234567-TRACE.TXT") == trace);
  EXPECT_NE(activity().find("ftpd TRACE.TXT ftp OK"), std::string::npos) << activity();
  // Nothing of a file the receiver has not, or holds empty.
  EXPECT_FALSE(file_exists((home + "/1234567-EMPTY.TXT").c_str()));
  EXPECT_FALSE(file_exists((home + "/1234567-MISSING.TXT").c_str()));
  EXPECT_NE(console_text().find("cannot download EMPTY.TXT from receiver for ftping"),
            std::string::npos);

  // A site that refuses the file: no "ftp OK", the ring still emptied.
  chmod(home.c_str(), 0555);
  activity_clear();
  n.q = {"OTHER.TXT"};
  rcvrsim_addfile(sim, "OTHER.TXT", "other", 5);
  ftpsupport(n);
  chmod(home.c_str(), 0755);
  EXPECT_TRUE(n.q.empty());
  EXPECT_EQ(activity().find("ftp OK"), std::string::npos) << activity();
  EXPECT_FALSE(file_exists((home + "/1234567-OTHER.TXT").c_str()));

  // A login refused: the ring waits.
  confset("support_ftp_password", "wrong");
  n.q = {"TRACE.TXT"};
  // A refused login returns -1 and pops nothing.
  EXPECT_EQ(ftpsupport(n), -1);
  EXPECT_EQ(n.q.size(), 1u);
  EXPECT_NE(console_text().find("ERROR LOGGING INTO FTP SITE"), std::string::npos);
}

// A RIFF/WAVE overlay whose cart chunk holds text at offset 132.
std::string overlay(const std::string &text) {
  std::string cart(200, '\0');
  cart.replace(132, text.size(), text);
  std::string body = "WAVE";
  body += "cart";
  uint8_t n[4];
  put_le32(n, (uint32_t)cart.size());
  body += std::string((char *)n, 4) + cart;
  // The RIFF size covers everything after it: "WAVE", "cart", the 4-byte chunk size and the
  // 200-byte chunk, 212 bytes, for 220 in total.
  put_le32(n, (uint32_t)body.size());
  return "RIFF" + std::string((char *)n, 4) + body;
}

TEST_F(Support, TheCustomReportIsStoredWithItsHeaderAndCounts) {
  g_caps.custdir = 1;
  ASSERT_EQ(make_dir((home + "/customrpts").c_str()), 0);
  // Opened to all so the FTP account can write the report into it.
  chmod((home + "/customrpts").c_str(), 0777);
  rcvrsim_addfile(sim, "CUST_PGM1_12-10-26_01-01.MP2", "x", 1);
  RcvrsimMeta m;
  // The program given altstart metadata is reported, while PLAIN_PGM, without metadata, is not.
  m.altstart = 5000;
  rcvrsim_setmeta(sim, "CUST_PGM1_12-10-26_01-01.MP2", m);
  rcvrsim_addfile(sim, "PLAIN_PGM_12-10-26_01-01.MP2", "x", 1);
  std::string oly = overlay("Station liner one");
  rcvrsim_addfile(sim, "LINERS012_O1.WAV", oly.data(), oly.size());
  rcvrsim_addfile(sim, "PLAYLIST9.TXT", "[x]", 3);
  rcvrsim_addfile(sim, "TWOLAME10.DLL", "dll", 3);

  ASSERT_EQ(rptcustom("rptcustom"), 0) << console_text();
  std::string r = slurp(home + "/customrpts/1234567.txt");
  // rfind at position 0 returns 0 only when the report starts with the header.
  EXPECT_EQ(r.rfind(std::string("UI ") + kVersionText + " Reporting custom pgms\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(r.find("Program: CUST_PGM1_12-10-26_01-01.MP2\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("PLAIN_PGM"), std::string::npos);
  EXPECT_NE(r.find("Overlay: LINERS012_O1.WAV   Station liner one "), std::string::npos) << r;
  EXPECT_NE(r.find("Playlist9: 3 "), std::string::npos);
  EXPECT_NE(r.find("TWOLAME10.DLL: 3 "), std::string::npos);
  EXPECT_NE(console_text().find("custom rpt: 1 pgms 1 overlays (1 new) playlist9=1 mp2dlls=1"),
            std::string::npos)
      << console_text();
  EXPECT_NE(activity().find("cust rpt 1 pgms 1 olys play9=1 mp2dll=1"), std::string::npos);

  // Asked again: the overlay is known, not new, not fetched again.
  console_clear();
  ASSERT_EQ(rptcustom("rptcustom 1"), 0);
  EXPECT_NE(console_text().find("(0 new)"), std::string::npos) << console_text();
  // With factor 1 there is no spread delay. With factor 2 a delay is taken from the serial, and
  // instant sleep keeps it from waiting.
  EXPECT_EQ(console_text().find("mass report"), std::string::npos); // factor 1: no delay
  ASSERT_EQ(rptcustom("rptcustom 2"), 0);
  EXPECT_NE(console_text().find("mass report, sleeping 9134ms based on SN 1234567"),
            std::string::npos);
}

TEST_F(Support, TheOutsideAddressFromTheWebHost) {
  FeedPeer page;
  // Content-length 13 covers the 11-character address plus CRLF.
  page.replies("", "HTTP/1.0 200 OK\r\nContent-length: 13\r\n\r\n203.0.113.9\r\n");
  page.run();
  confset("web_port", std::to_string(page.port).c_str());
  confset("web_host", "127.0.0.1");
  ASSERT_EQ(getip(), 0) << console_text();
  EXPECT_EQ(outsideaddress(), "203.0.113.9");
  std::vector<std::string> got = page.requests();
  ASSERT_EQ(got.size(), 1u);
  // The request line uses the absolute URL form with the serial as a query parameter.
  EXPECT_EQ(got[0].rfind("GET http://127.0.0.1/cgi-bin/telvx/getip?sn=1234567&compu=", 0), 0u)
      << got[0];
  EXPECT_NE(got[0].find("&baselist=yes HTTP/1.0"), std::string::npos);
  // The backup's look-up; without its host, unknown.
  EXPECT_EQ(lookupoutside(), "ip_unknown");
  confset("outside_ip_host", "127.0.0.1");
  EXPECT_EQ(lookupoutside(), "203.0.113.9");
}
} // namespace
