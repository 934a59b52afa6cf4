// tvx-xfer against the stand-in receiver, both as the programs a station
// runs: the first refresh, the watch stream, commands through the control
// socket, a receiver that goes away and comes back, and the files database
// they leave behind.
#include "procs.h"
#include "transfer/filesdb.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>

namespace {
const char *const kCaptures[] = {
    "MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2", "NITE_TLK3_12-10-26_02-02.MP2",
    "WKND_PGM3_12-10-26_01-01.MP2", "NEWS_HR15_12-10-26_01-01.MP2", "WKLY_PGM3_12-10-26_01-01.MP2",
};

class Receiver : public Programs {
protected:
  std::string store, data, dest;
  Proc sim, xfer;
  int port = 0;

  void SetUp() override {
    Programs::SetUp();
    store = dir + "/store";
    data = dir + "/data";
    dest = dir + "/dest";
    for (const std::string &d : {store, data, dest})
      mkdir(d.c_str(), 0700);
    for (const char *n : kCaptures)
      put(store + "/" + n, std::string(2400, 'x'));
  }
  void TearDown() override {
    stop(xfer, SIGKILL);
    stop(sim, SIGKILL);
    Programs::TearDown();
  }
  // The stand-in on the given port (0: a free one, which it names).
  void startsim(int p) {
    sim = start(RCVRSIM_BIN, {"--root", store, "--port", std::to_string(p), "--sn", "2001234",
                              "--fw", "2.63", "--ping", "0"});
    ASSERT_TRUE(until([&] { return has(sim.out, "serving"); })) << slurp(sim.err);
    std::string line = slurp(sim.out);
    port = atoi(line.c_str() + line.find("127.0.0.1:") + 10);
    ASSERT_GT(port, 0);
  }
  std::string command(const std::string &cmd, int *rc = nullptr) {
    std::string out;
    int r = run(TVX_XFER_BIN, {"--data", data, "--command", cmd}, &out);
    if (rc) *rc = r;
    return out;
  }
  size_t refreshes() {
    std::string c = slurp(xfer.err);
    size_t n = 0;
    for (size_t at = c.find("files on rcvr"); at != std::string::npos;
         at = c.find("files on rcvr", at + 1))
      n++;
    return n;
  }
  // The month's activity log, whatever the month.
  std::string activitylog() {
    std::string found;
    if (DIR *d = opendir((data + "/logs").c_str())) {
      while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "activity", 8) == 0) found = data + "/logs/" + e->d_name;
      closedir(d);
    }
    return found;
  }
  std::set<std::string> recorded() {
    std::string db = slurp(data + "/filesdb4");
    std::set<std::string> names;
    for (size_t off = 0; off + FILEREC_SIZE <= db.size(); off += FILEREC_SIZE) {
      FileRec r;
      decoderec((const uint8_t *)db.data() + off, &r);
      if (r.status != ST_EMPTY) names.insert(r.name);
    }
    return names;
  }
};
} // namespace

TEST_F(Receiver, CapturesRecordedWatchedAndKeptThroughAnOutage) {
  startsim(0);
  put(data + "/tvx-xfer.conf",
      "# the stand-in receiver\nreceiver_port = " + std::to_string(port) + "\n");
  chmod((data + "/tvx-xfer.conf").c_str(), 0600);
  xfer = start(TVX_XFER_BIN, {"--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1",
                              "--dest", dest});
  ASSERT_TRUE(until([&] { return command("status").find(" ok, ") != std::string::npos; }))
      << slurp(xfer.err);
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
  put(store + "/.arriving", std::string(2400, 'y'));
  ASSERT_EQ(
      rename((store + "/.arriving").c_str(), (store + "/LATE_PGM5_12-10-26_01-01.MP2").c_str()), 0);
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
  startsim(port);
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
