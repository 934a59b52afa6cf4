// The converter programs, run as the transfer processing runs them.
#include "audio/pcmwav.h"
#include "common/tmpdir.h"

#include <gtest/gtest.h>

namespace {

// Runs a converter at 44100 Hz on in and writes out, returning its exit status; stderr is
// discarded.
int run(const char *bin, const std::string &in, const std::string &out) {
  std::string cmd = std::string(bin) + " --rate 44100 \"" + in + "\" \"" + out + "\" 2>/dev/null";
  return WEXITSTATUS(system(cmd.c_str()));
}

// Converts 2 s of 48 kHz sine at −1 dBFS and checks the rate, the chunks carried over, the length
// and the distortion.
TEST(Ssrc, ResamplesTo44100KeepingChunksAndTheSine) {
  TmpDir tmp;
  std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'x'};
  const double amp = pow(10, -1 / 20.0); // -1 dBFS
  struct {
    const char *bin;
    int chans;
    double worst; // THD+N, dB
  } cases[] = {{SSRC_BIN, 2, -90}, {SSRC_HP_BIN, 2, -90}, {SSRC_HP_BIN, 1, -90}};
  for (auto &c : cases) {
    auto s = sine16(2.0, 48000, c.chans, 1000, amp);
    auto src = pcmwav(c.chans, 48000, s, {{"cart", cartbody("T", "A", "C")}});
    // The LIST chunk goes after the data chunk, so the RIFF size has to be written again to cover
    // it.
    addchunk(src, "LIST", list);
    fixture_le32(&src[4], (uint32_t)(src.size() - 8));
    std::string in = tmp.path("in-48k.wav"), out = tmp.path("out.wav");
    ASSERT_TRUE(putfile(in, src));
    ASSERT_EQ(run(c.bin, in, out), 0) << c.bin;
    auto w = readwav(out);
    ASSERT_TRUE(w.ok) << c.bin;
    EXPECT_EQ(w.riffsize, w.filelen - 8);
    EXPECT_EQ(w.rate(), 44100u);
    EXPECT_EQ(w.chans(), c.chans);
    EXPECT_EQ(w.u32(8), 44100u * 2 * c.chans);
    // The expected order is fmt, cart, a third chunk not checked by name, then LIST last, with
    // cart and LIST bytes unchanged.
    ASSERT_EQ(w.chunks.size(), 4u);
    EXPECT_EQ(w.chunks[1].first, "cart");
    EXPECT_EQ(w.chunks[1].second, *readwav(in).find("cart"));
    EXPECT_EQ(w.chunks[3].second, list);
    auto o = w.samples();
    // 2 s at 44100 should give 88200 frames, within 2 frames.
    EXPECT_NEAR((double)o.size() / c.chans, 2.0 * 44100, 2);
    for (int ch = 0; ch < c.chans; ch++)
      EXPECT_LT(thdn_db(o, c.chans, ch, 1000, 44100, 4410), c.worst) << c.bin;
    std::string probe = runcmd("ffprobe -v error -show_entries stream=sample_rate,channels "
                               "-of default=nw=1 '" +
                               out + "'");
    EXPECT_EQ(probe, "sample_rate=44100\nchannels=" + std::to_string(c.chans) + "\n");
  }
}

TEST(Ssrc, RefusesWhatItCannotRead) {
  TmpDir tmp;
  auto eightbit = pcmwav(1, 48000, {1, 2, 3});
  // Byte 34 is the bits-per-sample field: RIFF header 12 + fmt chunk header 8 + 14 into the fmt
  // body; 8 bits is refused.
  eightbit[12 + 8 + 14] = 8;
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"junk", {'J', 'U', 'N', 'K'}},
               {"eightbit", eightbit},
               {"nodata", std::vector<uint8_t>(eightbit.begin(), eightbit.begin() + 12)}};
  for (auto &c : cases) {
    std::string in = tmp.path(c.name);
    ASSERT_TRUE(putfile(in, c.bytes));
    EXPECT_EQ(run(SSRC_BIN, in, tmp.path("out.wav")), 1) << c.name;
  }
  EXPECT_EQ(run(SSRC_BIN, tmp.path("missing.wav"), tmp.path("out.wav")), 1);
  std::string same = tmp.path("same.wav");
  auto ok = pcmwav(2, 48000, sine16(0.1, 48000, 2, 1000, 0.5));
  ASSERT_TRUE(putfile(same, ok));
  // Writing over the input is refused with status 1, and the file keeps its bytes.
  EXPECT_EQ(run(SSRC_BIN, same, same), 1);
  EXPECT_EQ(getfile(same), ok);
}

} // namespace
