// The staff audio tool, run as staff run it.
#include "audio/pcmwav.h"
#include "audio/samples.h"
#include "common/tmpdir.h"

#include <gtest/gtest.h>

namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun tool(const std::string &args) {
  std::string cmd = std::string(TVX_AUDIO_BIN) + " -q " + args + " 2>/dev/null; echo \"=$?\"";
  std::string out = runcmd(cmd);
  size_t eq = out.rfind('=');
  return {atoi(out.c_str() + eq + 1), out.substr(0, eq)};
}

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
  EXPECT_NEAR(wavpeak(tmp.path("half.wav").c_str()), 50 * 32767 / 100, 2);
  auto w = readwav(tmp.path("r.wav"));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.rate(), 44100u);
  EXPECT_EQ(w.chans(), 1);
  EXPECT_EQ(w.samples().size(), (size_t)((readwav(wav).samples().size() / 2) * 441 / 480 + 22050));
  EXPECT_FALSE(getfile(cap).size()); // addchunks removed the source
  EXPECT_TRUE(readwav(tmp.path("fmt.mp2")).find("bext") != nullptr);
}

} // namespace
