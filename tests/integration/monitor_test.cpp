// The station's reception watch as the programs run it: the stand-in
// receiver reports a falling EbNo, tvx-xfer's indicator follows it, and the
// mail relay stand-in takes the alarms.
#include "common/servers.h"
#include "procs.h"

#include <csignal>

namespace {
class Monitor : public Station {
protected:
  TestServer smtp{"smtpd.sh"};
  std::string values; // the stand-in's values file, read on SIGHUP
  int nset = 0;

  void SetUp() override {
    Station::SetUp();
    ASSERT_EQ(smtp.start(), "");
    values = dir + "/values.txt";
    // Captures enough for a listing the refresh takes as whole.
    for (int i = 1; i <= 6; i++)
      put(store + "/PGM" + std::to_string(i) + "_SHW5_12-10-26_01-01.MP2", std::string(2400, 'x'));
  }
  // A new EbNo on the receiver (x 100), then a refresh that reads it.
  void ebno(int v) {
    put(values, "ebno=" + std::to_string(v) + "\n");
    kill(sim.pid, SIGHUP);
    std::string said = "values set " + std::to_string(++nset) + "\n";
    ASSERT_TRUE(until([&] { return has(sim.out, said); })) << slurp(sim.err);
    ASSERT_NE(command("Refresh").find("refresh started"), std::string::npos);
  }
  // Waits until status shows the EbNo indicator in state (and its popup
  // holds text); the status text, or "" after the deadline.
  std::string ebnoshows(const char *state, const std::string &text) {
    std::string st;
    std::string line = std::string("  EbNo: ") + state + ", ";
    bool ok = until([&] {
      st = command("status");
      size_t at = st.find(line);
      return at != std::string::npos && st.find(text, at) < st.find('\n', at);
    });
    return ok ? st : "";
  }
  std::string mail(int n) { return slurp(smtp.get("maildir") + "/" + std::to_string(n) + ".eml"); }
  // The body the relay took: what follows the headers.
  static std::string body(const std::string &m) {
    size_t at = m.find("\r\n\r\n");
    return at == std::string::npos ? "<no body>" : m.substr(at + 4);
  }
};
} // namespace

// Green, yellow, red: one mail for each change, none again while it stays red.
TEST_F(Monitor, FallingEbNoMailsOneYellowAndOneRedAlarm) {
  startsim(0, {"--values", dir + "/values.txt", "--ebno", "1200"});
  startxfer(true, "smtp_host = localhost\nsmtp_ip = 127.0.0.1\nsmtp_port = " +
                      std::to_string(smtp.port()) + "\nsmtp_ehlo = station.test\nsmtp_user = " +
                      smtp.get("user") + "\nsmtp_password = " + smtp.get("password") +
                      "\nsupport_email = support@net.test\n");
  std::string out = command("Status emails ebnored,ebnoyellow ops@station.test");
  ASSERT_NE(out.find("status e-mails ebnored,ebnoyellow to 1 addresses"), std::string::npos) << out;
  // The first poll (satellite mode) names the reading; thresholds 2.00 and 7.00.
  EXPECT_NE(ebnoshows("green", "\"EbNo 12.00\""), "") << slurp(xfer.err);

  ebno(650);
  std::string st = ebnoshows("yellow", "6.50 min ebno");
  EXPECT_NE(st, "") << command("status");
  ASSERT_TRUE(until([&] { return mail(1) != "<missing>"; })) << slurp(xfer.err);

  ebno(150);
  st = ebnoshows("red", "1.50 min ebno");
  EXPECT_NE(st, "") << command("status");
  ASSERT_TRUE(until([&] { return mail(2) != "<missing>"; })) << slurp(xfer.err);
  // Still red: judged again, mailed no more (the alarm text is logged as each
  // mail is queued).
  ebno(140);
  EXPECT_NE(ebnoshows("red", "1.40 min ebno"), "") << command("status");
  EXPECT_EQ(count(slurp(xfer.err), "s len="), 2u) << slurp(xfer.err);

  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string yellow = mail(1), red = mail(2);
  EXPECT_NE(yellow.find("To: <ops@station.test>\r\n"), std::string::npos) << yellow;
  EXPECT_NE(yellow.find("\r\nSubject: EbNo is Yellow\r\n"), std::string::npos) << yellow;
  EXPECT_EQ(body(yellow), std::string("The EbNo reading for receiver 2001234 is 6.50\r\n"
                                      "0 bad blocks, 0 lost locks\r\nreported by ") +
                              host + "\r\n\r\n");
  EXPECT_NE(red.find("To: <ops@station.test>\r\n"), std::string::npos) << red;
  EXPECT_NE(red.find("\r\nSubject: EbNo is RED\r\n"), std::string::npos) << red;
  EXPECT_EQ(body(red), std::string("The EbNo reading for receiver 2001234 is 1.50\r\n"
                                   "0 bad blocks, 0 lost locks\r\nreported by ") +
                           host + "\r\n\r\n");
  EXPECT_EQ(mail(3), "<missing>");
}
