// A receiver that lies and a data folder that cannot be saved to: tvx-xfer
// against an in-process stand-in whose listings and events carry names that
// would reach other folders, and a data folder on a small file system that
// fills up, then a kill -9.
#include "common/scratch.h"
#include "procs.h"
#include "schedule/schedfix.h"

#include <ctime>
#include <set>
#include <sys/mount.h>

namespace {

const char DAY[] = "12-13-26";

std::string text(const std::vector<uint8_t> &v) {
  return std::string(v.begin(), v.end());
}

class Hostile : public Station {
protected:
  Rcvrsim *lsim = nullptr;
  bool mounted = false;
  std::string capture = text(olyfile("NETCUT"));

  void TearDown() override {
    stop(xfer, SIGKILL);
    if (lsim) rcvrsim_stop(lsim);
    if (mounted) umount2(data.c_str(), MNT_DETACH);
    Station::TearDown();
  }
  void startlsim(const RcvrsimFaults &f = RcvrsimFaults()) {
    RcvrsimConfig cfg;
    cfg.root = store;
    cfg.sn = "2001234";
    cfg.pingsec = 0;
    lsim = rcvrsim_start(cfg);
    ASSERT_NE(lsim, nullptr);
    rcvrsim_setfaults(lsim, f);
    port = rcvrsim_port(lsim);
  }
  void ok(const std::string &cmd) {
    int rc;
    std::string out = command(cmd, &rc);
    ASSERT_EQ(rc, 0) << cmd << ": " << out;
    ASSERT_EQ(out.find("refused"), std::string::npos) << cmd << ": " << out;
  }
  std::string name(const std::string &code) { return code + "_" + DAY + "_01-01.MP2"; }
  std::string mp2(const std::string &code) { return code + "_" + DAY + "_01-01.mp2"; }
  std::string wav(const std::string &code) { return code + "_" + DAY + "_01-01.wav"; }
  bool delivered(const std::string &lcl, int seconds = 30) {
    return until([&] { return file_there(dest + "/" + lcl); }, seconds);
  }
  int downloadsof(const std::string &n) {
    int k = 0;
    for (const std::string &c : rcvrsim_commands(lsim))
      k += c == "DOWNLOAD " + n;
    return k;
  }
};

} // namespace

// Overlay and obsolete liners, listed and announced capture names that
// climb out of their folder or are absolute, ".", "..": each refused with
// one line naming it and its source, however often it comes, and nothing
// else stops; no file outside the data folder, its olys folder or the
// destination is touched. Rename patterns that leave the destination are
// refused too.
TEST_F(Hostile, NamesThatLeaveTheirFolderAreRefused) {
  std::string abs = dir + "/abs";
  mkdir(abs.c_str(), 0700);
  put(store + "/PLAYLIST9.TXT", "sources=5\r\n[SOURCES]\r\n"
                                "9001,\"../../x\"\r\n"
                                "9002,\"../tvx-xfer.conf\"\r\n"
                                "9004,\"NITE_TLK3_O1_TAG.MP2\"\r\n"
                                "9005,\"../victim2.txt\",-1\r\n"
                                "9006,\"../../victim.txt\",-1\r\n");
  put(data + "/victim2.txt", "station's own");
  put(dir + "/victim.txt", "station's own");
  // A custom program placed with the liner that names the configuration.
  put(store + "/" + name("CSTM_SHOW"), capture);
  RcvrsimMeta m;
  m.altstart = 1000;
  m.olyid = 9002;
  std::string now = std::to_string((long long)time(nullptr));
  RcvrsimFaults f;
  std::vector<std::string> listed = {"../x_abcd_" + std::string(DAY) + "_01-01.MP2",
                                     abs + "/ABSX_TEST_" + DAY + "_01-01.MP2", ".", ".."};
  for (const std::string &n : listed)
    f.extralisting += n + ",1000," + now + ",41,0,0,0\r\n";
  f.extralisting += name("LATE_SHOW") + ",1000," + now + ",41,0,0,0\r\n"; // after them: still taken
  startlsim(f);
  rcvrsim_setmeta(lsim, name("CSTM_SHOW").c_str(), m);
  startxfer();
  std::string conf = slurp(data + "/tvx-xfer.conf");
  ok("Output type mp2");
  ok("Enable misc transfers on");
  // Its overlay refused, it goes unmixed (as WAV, as custom programs go).
  ASSERT_TRUE(delivered(wav("CSTM_SHOW"))) << slurp(xfer.err);

  std::vector<std::string> events = {"../w_abcd_" + std::string(DAY) + "_01-01.MP2",
                                     abs + "/ABSW_TEST_" + DAY + "_01-01.MP2",
                                     "ABCD_EFGH_O1/../../z.MP2", ".", ".."};
  for (int round = 0; round < 2; round++) {
    for (const std::string &n : events)
      rcvrsim_event(lsim,
                    ("FWATCH-NEW " + n + ",1000,12/13/2026 01:01:00,41,0,0," + now + ",0").c_str());
    ok("Refresh");
    ASSERT_TRUE(until([&] { return count(slurp(xfer.err), "files on rcvr") >= 2u + round; }));
  }
  // Both rounds handled: a file announced after them is delivered.
  rcvrsim_addfile(lsim, name("GOOD_SHOW").c_str(), capture.data(), capture.size());
  ASSERT_TRUE(delivered(mp2("GOOD_SHOW"))) << slurp(xfer.err);

  std::string log = slurp(activitylog());
  EXPECT_NE(log.find("rcvd " + name("LATE_SHOW") + " new"), std::string::npos) << log;
  for (const std::string &n : {std::string("../../x"), std::string("../tvx-xfer.conf"),
                               std::string("../victim2.txt"), std::string("../../victim.txt")})
    EXPECT_EQ(count(log, "refused name \"" + n + "\" from PLAYLIST9.TXT"), 1u) << n;
  for (const std::string &n : listed)
    EXPECT_EQ(count(log, "refused name \"" + n + "\" from receiver listing"), 1u) << n;
  for (const std::string &n : events)
    EXPECT_EQ(count(log, "refused name \"" + n + "\" from watch event"), 1u) << n;
  for (const std::string &c : rcvrsim_commands(lsim))
    EXPECT_TRUE(c.find("..") == std::string::npos && c.find(abs) == std::string::npos) << c;

  EXPECT_EQ(slurp(data + "/tvx-xfer.conf"), conf);
  EXPECT_EQ(slurp(data + "/victim2.txt"), "station's own");
  EXPECT_EQ(slurp(dir + "/victim.txt"), "station's own");
  EXPECT_FALSE(file_there(dir + "/x"));
  EXPECT_TRUE(foldernames(abs).empty());
  for (const std::string &n : foldernames(dir))
    EXPECT_TRUE(n.find("_abcd_") == std::string::npos && n.find("z.MP2") == std::string::npos) << n;
  EXPECT_EQ(foldernames(dest), std::set<std::string>({wav("CSTM_SHOW"), mp2("GOOD_SHOW")}));

  for (const std::string &pat : {std::string("../out%m%d"), abs + "/out%m%d"})
    EXPECT_NE(command("Rename ABCD_EFG5 " + pat).find("refused"), std::string::npos) << pat;
}

// A data folder that fills up: the files database cannot be saved, so no
// capture takes its name (each waits, whole and hidden) and status says why;
// after a kill -9 and a restart with room again each is delivered once.
TEST_F(Hostile, FullDataFolderHoldsDeliveries) {
  if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
    GTEST_SKIP() << "no tmpfs for the data folder: " << strerror(errno);
  mounted = true;
  for (int i = 0; i < 8; i++) // a listing long enough to be taken
    put(store + "/SPCL_LISTING_" + std::to_string(i) + ".TXT", "x");
  startlsim();
  startxfer();
  ok("Output type mp2");
  ok("Enable misc transfers on");
  std::set<std::string> want;
  // Killed, or stopped in order while the save fails: the same outcome.
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string filler = data + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<char> zeros(65536);
    while (write(fd, zeros.data(), zeros.size()) > 0) {
    }
    close(fd);
    std::vector<std::string> codes;
    for (char c : {'A', 'B', 'C'}) {
      codes.push_back(std::string("FU") + c + (sig == SIGKILL ? "K" : "T") + "_SHOW");
      ASSERT_EQ(rcvrsim_addfile(lsim, name(codes.back()).c_str(), capture.data(), capture.size()),
                0);
    }
    std::string status;
    ASSERT_TRUE(until([&] {
      status = command("status");
      return status.find("files database not saved (ERR 28") != std::string::npos;
    })) << status
        << slurp(xfer.err);
    EXPECT_NE(status.find("Health: UNHEALTHY"), std::string::npos) << status;
    ASSERT_TRUE(until([&] {
      for (const std::string &n : foldernames(dest))
        if (n.size() > 8 && n.compare(n.size() - 8, 8, ".tvxdone") == 0) return true;
      return false;
    })) << slurp(xfer.err);
    for (const std::string &n : foldernames(dest))
      EXPECT_TRUE(n[0] == '.' || want.count(n)) << n << " delivered while it was not saved";

    EXPECT_EQ(stop(xfer, sig), sig == SIGTERM ? 0 : -1);
    unlink(filler.c_str());
    startxfer(false);
    for (const std::string &c : codes) {
      ASSERT_TRUE(delivered(mp2(c))) << c << slurp(xfer.err);
      want.insert(mp2(c));
    }
    ASSERT_TRUE(until(
        [&] { return command("status").find("Transfer queue: 0 files") != std::string::npos; }));
    std::string log = slurp(activitylog());
    for (const std::string &c : codes)
      EXPECT_EQ(count(log, "xfer " + name(c) + " "), 1u) << log;
    EXPECT_EQ(foldernames(dest), want);
    EXPECT_EQ(command("status").find("UNHEALTHY"), std::string::npos);
  }
}

// Misc transfers turned on, and the program killed before the queued
// records reached the disk: after the restart every one is delivered.
TEST_F(Hostile, MiscTransfersOnThenKilled) {
  std::vector<std::string> codes;
  for (int i = 1; i <= 12; i++) {
    char c[16];
    snprintf(c, sizeof c, "MS%02d_SHOW", i);
    codes.push_back(c);
    put(store + "/" + name(c), capture);
  }
  startlsim();
  startxfer(); // the first refresh records them as misc and saves them
  ok("Output type mp2");
  ok("Pause queue on"); // nothing delivered, nothing saved before the kill
  ok("Enable misc transfers on");
  stop(xfer, SIGKILL);
  EXPECT_TRUE(foldernames(dest).empty());
  startxfer(false);
  for (const std::string &c : codes)
    ASSERT_TRUE(delivered(mp2(c))) << c << slurp(xfer.err);
}
