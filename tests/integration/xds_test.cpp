// A program from the stand-in XDS receiver delivered by the running program:
// the station turns XDS on (its address by the export file's "XI" line), the
// refresh lists and merges the XDS receiver's files, the transfer time has
// passed, and the delivered file is read back by ffprobe and its cart walked.
#include "audio/mp2fixture.h"
#include "audio/riff.h"
#include "procs.h"
#include "schedule/schedfix.h"
#include "xdssim.h"

#include <ctime>

namespace {

class XdsStation : public Station {
protected:
  Xdssim *xds = nullptr;
  std::string xdsdir;
  void SetUp() override {
    Station::SetUp();
    for (const char *f : {"PLAYLIST9.TXT", "BASELIST.TXT", "LIVECARTINFO.TXT", "QUETIMES.BIN"})
      put(store + "/" + f, fixturetext(f));
    // A listing much shorter than a receiver's is taken for a broken one.
    for (const char *n : {"NETNEWS", "SCHEDULE", "HOLIDAYS", "CONTACTS"})
      put(store + "/" + n + ".TXT", std::string(n) + " for stations\r\n");
    xdsdir = dir + "/xds";
    mkdir(xdsdir.c_str(), 0700);
    XdssimConfig cfg;
    cfg.root = xdsdir;
    cfg.login = "station-login-0042";
    xds = xdssim_start(cfg);
    ASSERT_NE(xds, nullptr);
  }
  void TearDown() override {
    Station::TearDown();
    if (xds) xdssim_stop(xds);
  }
  void ok(const std::string &cmd) {
    int rc;
    std::string out = command(cmd, &rc);
    ASSERT_EQ(rc, 0) << cmd << ": " << out;
  }
  // XDS on, with the receiver's address as an export file carries it.
  void xdson() {
    std::string exp = dir + "/export.txt";
    ok("Export system info " + exp);
    std::string text = slurp(exp);
    size_t xi = text.find("\nXI ");
    ASSERT_NE(xi, std::string::npos) << text;
    text.replace(xi + 1, text.find("\r\n", xi + 1) - xi - 1, "XI 127.0.0.1");
    put(exp, text);
    ok("Import system info " + exp);
    ok("Option xds on");
  }
};

std::string isodate() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char d[16];
  strftime(d, sizeof d, "%Y-%m-%d", &tm);
  return d;
}

} // namespace

TEST_F(XdsStation, ProgramDeliveredWithItsCart) {
  put(data + "/xdstitles.txt", "Daily Notes\tDLY\r\nartist=Stand-in Supplier\r\n");
  startsim(0);
  startxfer(true, "xds_cmd_port = " + std::to_string(xdssim_cmdport(xds)) + "\nxds_web_port = " +
                      std::to_string(xdssim_webport(xds)) + "\nxds_login = station-login-0042\n");
  xdson();
  ok("Option fmtchunk on");
  ok("Rename DLY DLY%m%d");
  ok("Transfer time DLY 00:00");
  std::string day = isodate();
  std::string name = "DLY-" + day + "-0600.mp2";
  auto frames = mp2tone(2.0);
  std::string tag = std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string(20, 'T');
  put(xdsdir + "/" + name, tag + std::string(frames.begin(), frames.end()));
  ok("Refresh");
  std::string lcl = dest + "/DLY" + day.substr(5, 2) + day.substr(8, 2) + ".mp2";
  ASSERT_TRUE(until([&] { return file_there(lcl); }, 60)) << slurp(xfer.err);

  std::string probe =
      runcmd("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
             "-show_entries format=duration -of default=nw=1 '" +
             lcl + "'");
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  double secs = 0;
  size_t d = probe.find("duration=");
  if (d != std::string::npos) secs = atof(probe.c_str() + d + 9);
  EXPECT_NEAR(secs, 2.0, 0.1) << probe; // the ID3 tag is not in the audio
  int fd = open(lcl.c_str(), O_RDONLY);
  WavChunks w;
  ASSERT_EQ(walkwav(fd, &w, false), 0);
  close(fd);
  ASSERT_TRUE(w.cart);
  auto field = [&](size_t off, size_t width) {
    const char *c = (const char *)w.cartbody + off;
    return std::string(c, strnlen(c, width));
  };
  EXPECT_EQ(field(CART_TITLE, CART_TEXTW), "Daily Notes");
  EXPECT_EQ(field(CART_ARTIST, CART_TEXTW), "Stand-in Supplier");
  EXPECT_EQ(field(CART_CUTID, CART_TEXTW), "DLY");
  EXPECT_EQ(field(CART_STARTDATE, CART_DATEW), day);
  EXPECT_EQ(field(CART_APPVER, CART_TEXTW), "QRV-100/200 User Interface 1.36.6");
  EXPECT_TRUE(has(activitylog(), "rcvd " + name + " new")) << slurp(activitylog());

  // The status report, read on its own thread while the commands answer.
  EXPECT_NE(command("XDS report").find("XDS report started"), std::string::npos);
  ASSERT_TRUE(until([&] { return command("XDS report").find("XDS report read") == 0; }));
  std::string rep = command("XDS report");
  EXPECT_NE(rep.find("sn\r\nXDS-SIM-00042\r\n\r\ntime\r\n"), std::string::npos) << rep;
  EXPECT_EQ(command("XDS receiver's web page"), "http://127.0.0.1\n");
}

// An XDS receiver that never answers holds the refresh, not the station:
// commands that take the tables still answer meanwhile.
TEST_F(XdsStation, StalledReceiverHoldsNoLock) {
  startsim(0);
  startxfer(true, "xds_web_port = " + std::to_string(xdssim_webport(xds)) + "\n");
  xdson();
  XdssimFaults f;
  f.webstall = true;
  xdssim_faults(xds, f);
  ok("Refresh");
  ASSERT_TRUE(until([&] { return !xdssim_requests(xds).empty(); })) << slurp(xfer.err);
  EXPECT_NE(answered("status", 5), "");
  EXPECT_NE(answered("Rename STLL STALL%m%d", 5).find("STLL"), std::string::npos);
}
