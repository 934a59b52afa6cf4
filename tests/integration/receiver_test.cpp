// tvx-xfer against the stand-in receiver, both as the programs a station
// runs: the first refresh, the watch stream, commands through the control
// socket, a receiver that goes away and comes back, and the files database
// they leave behind.
#include "procs.h"

namespace {
const char *const kCaptures[] = {
    "MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2", "NITE_TLK3_12-10-26_02-02.MP2",
    "WKND_PGM3_12-10-26_01-01.MP2", "NEWS_HR15_12-10-26_01-01.MP2", "WKLY_PGM3_12-10-26_01-01.MP2",
};

class Receiver : public Station {
protected:
  void SetUp() override {
    Station::SetUp();
    for (const char *n : kCaptures)
      put(store + "/" + n, std::string(2400, 'x'));
  }
  size_t refreshes() { return count(slurp(xfer.err), "files on rcvr"); }
};
} // namespace

TEST_F(Receiver, CapturesRecordedWatchedAndKeptThroughAnOutage) {
  startsim(0, {"--fw", "2.63"});
  startxfer();
  std::string st = command("status");
  EXPECT_NE(st.find("Rcvr FW 2.63\n"), std::string::npos) << st;
  EXPECT_NE(st.find("is200=0 fullsvi=0 svrstats=0 bindir=1 extdir=1 custdir=1 tmaps=16"),
            std::string::npos)
      << st;
  EXPECT_NE(st.find("6 files on rcvr"), std::string::npos) << st;
  for (const char *n : kCaptures)
    EXPECT_TRUE(has(xfer.err, std::string(n) + " added ")) << n;

  // A capture arriving on the receiver is recorded through the watch stream
  // alone: no refresh runs in between.
  size_t before = refreshes();
  arrive("LATE_PGM5_12-10-26_01-01.MP2", std::string(2400, 'y'));
  EXPECT_TRUE(until([&] { return has(xfer.err, "LATE_PGM5_12-10-26_01-01.MP2 added "); }, 10));
  EXPECT_EQ(refreshes(), before);

  // One the receiver no longer has goes with the next refresh.
  unlink((store + "/WKLY_PGM3_12-10-26_01-01.MP2").c_str());
  int rc;
  EXPECT_NE(command("Refresh", &rc).find("refresh started"), std::string::npos);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(until([&] { return has(xfer.err, "del WKLY_PGM3_12-10-26_01-01.MP2 status "); }));

  // The receiver away: the refresh fails with its lines and removes nothing.
  ASSERT_TRUE(until([&] { return refreshes() == before + 1; }));
  stop(sim);
  unlink((store + "/NEWS_HR15_12-10-26_01-01.MP2").c_str());
  command("Refresh");
  ASSERT_TRUE(until([&] { return command("status").find("FAILED") != std::string::npos; }, 90));
  EXPECT_TRUE(has(xfer.err, "CONNECT to receiver FAILED\r\n"));
  EXPECT_TRUE(has(activitylog(), "ERR  111 connecting to receiver. unable to refresh"));
  EXPECT_FALSE(has(xfer.err, "del NEWS_HR15"));
  // Back again on its port: the next refresh succeeds and now drops it.
  startsim(port, {"--fw", "2.63"});
  before = refreshes();
  command("Refresh");
  ASSERT_TRUE(until([&] { return refreshes() == before + 1; }, 60)) << slurp(xfer.err);
  EXPECT_NE(command("status").find(" ok, "), std::string::npos);

  // Unknown commands are refused; a stop by SIGTERM saves and exits 0.
  std::string out = command("Frobnicate", &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find("unknown command 'Frobnicate'"), std::string::npos) << out;
  EXPECT_EQ(stop(xfer), 0) << slurp(xfer.err);
  std::set<std::string> want(std::begin(kCaptures), std::end(kCaptures));
  want.erase("WKLY_PGM3_12-10-26_01-01.MP2");
  want.erase("NEWS_HR15_12-10-26_01-01.MP2");
  want.insert("LATE_PGM5_12-10-26_01-01.MP2");
  EXPECT_EQ(recorded(), want);
  command("status", &rc);
  EXPECT_EQ(rc, 1); // no copy runs any more
}
