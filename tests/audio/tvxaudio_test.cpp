// The staff audio tool, run as staff run it.
#include "audio/mp2check.h"
#include "audio/pcmwav.h"
#include "audio/samples.h"
#include "common/tmpdir.h"

#include <gtest/gtest.h>

namespace {

struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool quietly and appends "=<status>" to its output; the last '=' splits the output from
// the exit status, so output that itself contains '=' still parses.
ToolRun tool(const std::string &args) {
  std::string cmd = std::string(TVX_AUDIO_BIN) + " -q " + args + " 2>/dev/null; echo \"=$?\"";
  std::string out = runcmd(cmd);
  size_t eq = out.rfind('=');
  return {atoi(out.c_str() + eq + 1), out.substr(0, eq)};
}

// Mixes a mono overlay into an MPEG-in-RIFF program and a PCM program, writes a scot file, and
// checks the exit statuses: 0 done, 1 refused, 2 bad arguments.
TEST(TvxAudio, MixesOverlaysAndWritesScotFiles) {
  TmpDir tmp;
  std::string mp2 = tmp.path("CUSTOM.wav"), wav = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
  std::string scot = tmp.path("SP0042.wav");
  auto prog = riffwrap(mp2tone(2.0), {{"cart", cartbody("Show", "Host", "CUT42")}});
  ASSERT_TRUE(putfile(mp2, prog));
  ASSERT_TRUE(putfile(wav, pcmwav(2, 48000, sine16(2.0, 48000, 2, 1000, 0.3),
                                  {{"cart", cartbody("Show", "Host", "CUT42")}})));
  ASSERT_TRUE(putfile(oly, pcmwav(1, 48000, sine16(0.5, 48000, 1, 5000, 0.4))));
  struct {
    std::string args;
    int status;
  } steps[] = {
      {"mix " + mp2 + " " + oly + " 700", 0},  {"mix " + wav + " " + oly + " 700", 0},
      {"scot " + wav + " " + scot, 0},         {"mix " + mp2 + " " + oly + " 9000", 1},
      {"mix " + mp2 + " " + oly + " soon", 2}, {"scot " + mp2 + ".none " + scot, 1},
  };
  for (auto &s : steps)
    EXPECT_EQ(tool(s.args).status, s.status) << s.args;
  // The mix rewrites the MPEG program in place: same size, different bytes, and it must still pass
  // the frame check.
  EXPECT_EQ(getfile(mp2).size(), prog.size());
  EXPECT_FALSE(getfile(mp2) == prog);
  EXPECT_EQ(mp2verify(mp2.c_str(), "CUSTOM.wav"), 0);
  ToolRun look = tool("scotlook " + scot);
  EXPECT_EQ(look.status, 0);
  // The name field is padded with spaces to 43 characters; the copy number comes from "SP0042".
  EXPECT_NE(look.out.find("name 'Show                                       '\n"),
            std::string::npos)
      << look.out;
  EXPECT_NE(look.out.find("copy '0042'"), std::string::npos);
  EXPECT_EQ(tool("scotlook " + mp2).status, 1); // no scot chunk
}

// Runs the delivery commands in order, each on the files the earlier ones made, then checks the
// results.
TEST(TvxAudio, RunsTheDeliveryStepsOnLocalFiles) {
  TmpDir tmp;
  std::string cap = tmp.path("WKND.mp2"), wav = tmp.path("WKND.wav");
  ASSERT_TRUE(putfile(cap, riffwrap(mp2tone(1.0), {{"cart", cartbody("T", "A", "WKND01")}})));
  ASSERT_TRUE(putfile(tmp.path("bare.mp2"), mp2tone(0.2)));
  struct {
    std::string args;
    int status;
    std::string out;
  } steps[] = {
      {"mp2wav " + cap, 0, wav + " 2 channels cut WKND01\n"},
      {"verify " + cap, 0, cap + ": ok\n"},
      {"peak " + wav, 0, ""},
      {"normalize " + wav + " " + tmp.path("half.wav") + " 50", 0, ""},
      {"resample " + tmp.path("half.wav") + " " + tmp.path("r.wav"), 0, ""},
      {"mono " + tmp.path("r.wav"), 0, ""},
      {"silence " + tmp.path("r.wav") + " 5 0", 0, ""},
      {"addchunks " + cap + " " + tmp.path("fmt.mp2"), 0, ""},
      {"verify " + tmp.path("missing.mp2"), 1, ""},
      {"verify " + tmp.path("bare.mp2"), 1, ""},
      {"mp2wav " + tmp.path("missing.mp2"), 1, ""},
      {"silence " + wav + " x 0", 2, ""},
      {"frobnicate", 2, ""},
  };
  for (auto &s : steps) {
    ToolRun r = tool(s.args);
    EXPECT_EQ(r.status, s.status) << s.args;
    if (!s.out.empty()) {
      EXPECT_EQ(r.out, s.out) << s.args;
    }
  }
  // Normalising to 50% should give a peak of 50 × 32767 / 100 = 16383, within 2.
  EXPECT_NEAR(wavpeak(tmp.path("half.wav").c_str()), 50 * 32767 / 100, 2);
  auto w = readwav(tmp.path("r.wav"));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.rate(), 44100u);
  EXPECT_EQ(w.chans(), 1);
  // The expected count is the stereo file's frame count scaled from 48000 to 44100 (× 441 / 480),
  // plus 22050 more samples after the silence step.
  EXPECT_EQ(w.samples().size(), (size_t)((readwav(wav).samples().size() / 2) * 441 / 480 + 22050));
  // An empty result from getfile shows that the source file is gone.
  EXPECT_FALSE(getfile(cap).size()); // addchunks removed the source
  EXPECT_TRUE(readwav(tmp.path("fmt.mp2")).find("bext") != nullptr);
}

} // namespace
