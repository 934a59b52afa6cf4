// The first run on the stand-in, as the README and the demo do it: commands
// typed right after the start, and a capture dropped in after a quiet spell.
#include "procs.h"

#include <chrono>

namespace {
class FirstRun : public Station {
protected:
  void SetUp() override {
    Station::SetUp();
    // A morning's captures: a listing much shorter is taken for a cut one.
    for (const char *n : {"MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2",
                          "NITE_TLK3_12-10-26_02-02.MP2", "WKND_PGM3_12-10-26_01-01.MP2",
                          "NEWS_HR15_12-10-26_01-01.MP2"})
      put(store + "/" + n, std::string(2400, 'x'));
  }
};
} // namespace

TEST_F(FirstRun, ACommandRightAfterTheStartWaitsForTheCopy) {
  startsim(0);
  // The command goes first: the copy it is meant for starts after it.
  Proc cmd = start(TVX_XFER_BIN, {"--data", data, "--command", "help"});
  startxfer(false);
  int rc = -1;
  ASSERT_TRUE(ends(cmd, &rc, 40));
  EXPECT_EQ(rc, 0) << slurp(cmd.err);
  EXPECT_NE(slurp(cmd.out).find("commands:\n"), std::string::npos) << slurp(cmd.out);
  // A fresh data folder has no info.bin: that is not a damaged one.
  ASSERT_TRUE(until([&] { return command("status").find(" ok, ") != std::string::npos; }));
  EXPECT_TRUE(has(xfer.err, "info.bin 0 bytes\r\n"));
  EXPECT_FALSE(has(xfer.err, "corrupt")) << slurp(xfer.err);
  // With no copy at all the answer still comes, after the short wait.
  EXPECT_EQ(stop(xfer), 0);
  command("status", &rc);
  EXPECT_EQ(rc, 1);
}

// The watch stream ends after 80 s without a word from the receiver; the
// stand-in's time pings (as the demo runs it) keep a quiet stream open, so a
// capture dropped in after the quiet spell is recorded through the stream,
// not minutes later by the stream's restart or the next refresh.
TEST_F(FirstRun, ACaptureAfterAQuietSpellIsRecordedThroughTheStream) {
  startsim(0, {"--ping", "30"});
  startxfer();
  ASSERT_TRUE(until([&] { return has(xfer.err, "watch all started"); }));
  auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(95);
  // Nothing arrives meanwhile; a stream that ends says so at once.
  until([&] { return has(xfer.err, "watch socket closed"); }, 95);
  ASSERT_FALSE(has(xfer.err, "watch socket closed")) << slurp(xfer.err);
  ASSERT_GE(std::chrono::steady_clock::now(), quiet);
  size_t refreshes = count(slurp(xfer.err), "files on rcvr");
  arrive("LATE_PGM5_12-10-26_01-01.MP2", std::string(2400, 'y'));
  EXPECT_TRUE(until([&] { return has(xfer.err, "LATE_PGM5_12-10-26_01-01.MP2 added "); }, 30));
  EXPECT_EQ(count(slurp(xfer.err), "files on rcvr"), refreshes) << "a refresh found it";
}
