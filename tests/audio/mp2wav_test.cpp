#include "audio/mp2wav.h"

#include "audio/audiotest.h"
#include "audio/pcmwav.h"
#include "audio/riff.h"
#include "core/log.h"
#include "platform/files.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

class Mp2Wav : public AudioTest {
protected:
  void TearDown() override {
    mp2splitmin = 4 << 20;
    riffmax = UINT32_MAX;
    mp2progress = nullptr;
    file_syscalls_reset();
  }
  // Write bytes as name and convert; the WAV is name with ".wav".
  int convert(const std::string &name, const std::vector<uint8_t> &bytes, int *chans,
              char *cutid = nullptr) {
    EXPECT_TRUE(putfile(tmp.path(name), bytes));
    return mp2towave(tmp.path(name).c_str(), chans, cutid);
  }
  std::string wavof(const std::string &name) {
    return tmp.path(name.substr(0, name.rfind('.')) + ".wav");
  }
};

// 1.0 in libmad's fixed point is 0x10000000; after the 13-bit shift it is one
// past the largest 16-bit sample.
TEST(Mad16, ShiftTruncatesAndClampsCountingClips) {
  struct {
    int32_t in;
    int16_t out;
    long clips;
  } cases[] = {
      {0x10000000, 32767, 1},   {0x0FFFFFFF, 32767, 0}, {-0x10000000, -32768, 0},
      {-0x10000001, -32768, 1}, {0x7FFFFFFF, 32767, 1}, {-1, -1, 0},
      {0x1FFF, 0, 0},           {0x2000, 1, 0},         {-0x2001, -2, 0},
  };
  for (auto &c : cases) {
    long clips = 0;
    EXPECT_EQ(madto16(c.in, &clips), c.out) << std::hex << c.in;
    EXPECT_EQ(clips, c.clips) << std::hex << c.in;
  }
}

// The frame converter agrees with the sample rule everywhere, the odd
// samples after the last group of four included.
TEST(Mad16, FrameConversionMatchesTheSampleRule) {
  std::vector<int32_t> l(1151), r(1151);
  uint32_t x = 1;
  const int32_t edges[] = {0x10000000, -0x10000000, -0x10000001, 0x0FFFFFFF, INT32_MIN, INT32_MAX};
  for (size_t i = 0; i < l.size(); i++) {
    x = x * 1664525 + 1013904223;
    l[i] = (int32_t)x >> (x % 5); // around full scale, often beyond it
    r[i] = i % 7 == 0 ? edges[i / 7 % 6] : -(l[i] / 3);
  }
  for (bool stereo : {false, true}) {
    std::vector<int16_t> got(2302), want(2302);
    long wclips = 0;
    for (size_t i = 0; i < l.size(); i++) {
      if (stereo) {
        want[2 * i] = madto16(l[i], &wclips);
        want[2 * i + 1] = madto16(r[i], &wclips);
      } else {
        want[i] = madto16(l[i], &wclips);
      }
    }
    EXPECT_GT(wclips, 100);
    EXPECT_EQ(madpcm16(l.data(), stereo ? r.data() : nullptr, 1151, got.data()), wclips);
    EXPECT_EQ(got, want) << stereo;
  }
}

TEST_F(Mp2Wav, CaptureWithCartBecomesPcmWavWithCartKept) {
  auto frames = mp2tone(1.0);
  ASSERT_FALSE(frames.empty());
  auto cart = cartbody("Morning news", "Network", "NEWS1234");
  int chans = 0;
  char cutid[65] = "x";
  static long shown;
  shown = -1;
  mp2progress = [](long frames) { shown = frames; };
  ASSERT_EQ(convert("CAP.wav.mp2", riffwrap(frames, {{"cart", cart}}), &chans, cutid), 0);
  mp2progress = nullptr;
  EXPECT_EQ(chans, 2);
  EXPECT_STREQ(cutid, "NEWS1234");
  auto raw = getfile(wavof("CAP.wav.mp2"));
  auto w = readwav(wavof("CAP.wav.mp2"));
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.chunks.size(), 3u);
  EXPECT_EQ(w.chunks[0].first, "fmt ");
  EXPECT_EQ(w.chunks[1].first, "cart");
  EXPECT_EQ(w.chunks[1].second, cart);
  EXPECT_EQ(w.chunks[2].first, "data");
  EXPECT_EQ(memcmp(raw.data() + 1068, "data", 4), 0); // samples start at 1076
  EXPECT_EQ(w.riffsize, w.filelen - 8);
  EXPECT_EQ(w.chans(), 2);
  EXPECT_EQ(w.rate(), 48000u);
  EXPECT_EQ(w.u32(8), 192000u);
  EXPECT_EQ(w.u16(12), 4);
  EXPECT_EQ(w.u16(14), 16);
  // Every frame decoded: 1152 samples per channel each; the tone is there.
  size_t nframes = frames.size() / 768;
  EXPECT_EQ(shown, (long)nframes); // the transfer window's count at the end
  auto s = w.samples();
  EXPECT_EQ(s.size(), nframes * 1152 * 2);
  int16_t peak = 0;
  for (auto v : s)
    peak = std::max<int16_t>(peak, v);
  EXPECT_NEAR(peak, 16384, 600);
  EXPECT_NE(console_text().find("2 chans 48000 s/s 4 align 0 clipped\r\n"), std::string::npos);
}

// Bare frames, frames behind an ID3v2 tag and frames with a "TAG" trailer
// give the same samples; mono stays mono.
TEST_F(Mp2Wav, BareId3AndTagTrailerDecodeTheSameFrames) {
  Mp2Opts mono;
  mono.mode = TWOLAME_MONO;
  mono.kbps = 128;
  for (bool m : {false, true}) {
    auto frames = mp2tone(0.5, m ? mono : Mp2Opts());
    std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x01, 0x05}; // 133 bytes of tag
    id3.resize(10 + 133, 'x');
    id3.insert(id3.end(), frames.begin(), frames.end());
    auto tagged = frames;
    std::vector<uint8_t> tag(128, ' ');
    memcpy(tag.data(), "TAG", 3);
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    int chans = 0;
    ASSERT_EQ(convert("bare.mp2", frames, &chans), 0);
    EXPECT_EQ(chans, m ? 1 : 2);
    auto want = readwav(wavof("bare.mp2"));
    EXPECT_EQ(want.chans(), m ? 1 : 2);
    EXPECT_EQ(want.u16(12), m ? 2 : 4);
    EXPECT_EQ(want.samples().size(), frames.size() / (m ? 384 : 768) * 1152 * (m ? 1 : 2));
    ASSERT_EQ(convert("id3.mp2", id3, &chans), 0);
    EXPECT_EQ(readwav(wavof("id3.mp2")).chunks, want.chunks);
    EXPECT_NE(console_text().find("found ID3 field, id3size 0x8f (143)\r\n"), std::string::npos);
    ASSERT_EQ(convert("tag.mp2", tagged, &chans), 0);
    EXPECT_EQ(readwav(wavof("tag.mp2")).chunks, want.chunks);
    EXPECT_NE(console_text().find("found TAG field at end\r\n"), std::string::npos);
  }
}

TEST_F(Mp2Wav, OutsideReadersAgreeOnRateChannelsAndDuration) {
  auto frames = mp2tone(2.0);
  int chans = 0;
  ASSERT_EQ(convert("out.mp2", riffwrap(frames, {{"cart", cartbody("T", "A", "C")}}), &chans), 0);
  std::string wav = wavof("out.mp2");
  double secs = frames.size() / 768 * 1152 / 48000.0;
  std::string probe = runcmd("ffprobe -v error -show_entries stream=sample_rate,channels,duration "
                             "-of default=nw=1 '" +
                             wav + "'");
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  size_t at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(atof(probe.c_str() + at + 9), secs, 1152 / 48000.0);
  std::string info = runcmd("sndfile-info '" + wav + "'");
  EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels    : 2"), std::string::npos) << info;
  std::string mi =
      runcmd("mediainfo --Inform='Audio;%SamplingRate% %Channels% %BitDepth%' '" + wav + "'");
  EXPECT_EQ(mi.substr(0, mi.find('\n')), "48000 2 16");
}

// Damaged input never crashes or reads past the end: each case either
// fails with its message or decodes what is there.
TEST_F(Mp2Wav, DamagedInputFailsCleanlyOrDecodesWhatIsThere) {
  auto frames = mp2tone(0.5);
  size_t nframes = frames.size() / 768;
  auto riff = riffwrap(frames, {});
  auto bigdata = riff;
  fixture_le32(&bigdata[16], 0x7FFFFFF0); // the "data" size
  auto garbage = frames;
  garbage.insert(garbage.begin() + 768 * 5, 300, 0x55);
  auto ratechange = frames;
  Mp2Opts r44;
  r44.rate = 44100;
  auto f44 = mp2tone(0.5, r44);
  ratechange.insert(ratechange.end(), f44.begin(), f44.end());
  auto nodata = riffwrap(frames, {{"cart", cartbody("T", "A", "C")}});
  memcpy(&nodata[12 + 8 + 1024], "dat ", 4);
  auto id3past = frames; // a tag size of 256 MB
  const uint8_t id3hdr[] = {'I', 'D', '3', 3, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f};
  id3past.insert(id3past.begin(), id3hdr, id3hdr + sizeof id3hdr);
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int result;
    const char *shows;
    long samples; // per channel, when it succeeds
  } cases[] = {
      {"empty", {}, -1, "empty.mp2: No data available\r\n", 0},
      {"shortriff",
       {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't'},
       -1,
       "shortriff.mp2 -- NO datastart\r\n",
       0},
      {"nodata", nodata, -1, "nodata.mp2 -- NO datastart\r\n", 0},
      {"bigdata", bigdata, 0, "datasize=", (long)nframes * 1152},
      {"garbage", garbage, 0, "datastart=0", (long)nframes * 1152},
      {"id3past", id3past, -1, "id3past.mp2: no MPEG audio frames", 0},
      {"ratechange", ratechange, 0, "datastart=0", (long)(nframes + f44.size() / 835) * 1152},
      {"noise", std::vector<uint8_t>(20000, 0xFF), -1, "noise.mp2: no MPEG audio frames", 0},
  };
  for (auto &c : cases) {
    console_clear();
    std::string name = std::string(c.name) + ".mp2";
    int chans = 0;
    mp2splitmin = 1; // a clean-looking input would be split: these must not be
    EXPECT_EQ(convert(name, c.bytes, &chans), c.result) << c.name;
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << c.name << console_text();
    if (c.result == 0) {
      auto w = readwav(wavof(name));
      EXPECT_TRUE(w.ok) << c.name;
      EXPECT_EQ(w.riffsize, w.filelen - 8) << c.name;
      EXPECT_EQ(w.rate(), 48000u) << c.name; // the first frame decides
      EXPECT_EQ((long)w.samples().size(), c.samples * 2) << c.name;
    }
  }
  int chans = 7;
  EXPECT_EQ(mp2towave(tmp.path("missing.mp2").c_str(), &chans, nullptr), -1);
  EXPECT_EQ(chans, 1);
  EXPECT_NE(console_text().find("missing.mp2: No such file or directory\r\n"), std::string::npos);
}

// The two halves of a split decode join bit for bit with the decode in one
// piece, with and without CRCs, mono and stereo; a CRC error in the second
// half sends the file back to the single decode.
TEST_F(Mp2Wav, SplitDecodeJoinsBitForBit) {
  Mp2Opts crc, mono, padded;
  crc.crc = true;
  mono.mode = TWOLAME_MONO;
  mono.kbps = 192;
  padded.rate = 44100; // padded frames: 836 bytes
  padded.pad = true;
  for (const Mp2Opts &o : {Mp2Opts(), crc, mono, padded}) {
    auto frames = mp2tone(3.0, o);
    for (bool damage : {false, true}) {
      if (damage && !o.crc) continue;
      auto bytes = frames;
      if (damage) bytes[bytes.size() / 768 * 3 / 4 * 768 + 8] ^= 0x40; // bit allocation
      mp2splitmin = 0;
      int c1 = 0, c2 = 0;
      ASSERT_EQ(convert("one.mp2", bytes, &c1), 0);
      console_clear();
      mp2splitmin = 1;
      ASSERT_EQ(convert("two.mp2", bytes, &c2), 0);
      EXPECT_EQ(c1, c2);
      bool split = console_text().find("decoding in two halves") != std::string::npos;
      EXPECT_TRUE(split);
      auto one = getfile(wavof("one.mp2")), two = getfile(wavof("two.mp2"));
      ASSERT_EQ(one.size(), two.size()) << o.crc << damage;
      EXPECT_TRUE(one == two) << "crc " << o.crc << " damage " << damage;
      EXPECT_EQ(console_text().find("decoded again in one piece") != std::string::npos, damage);
    }
  }
}

// A full disk is a failed conversion, never a short WAV reported as done.
TEST_F(Mp2Wav, FailedWriteIsAFailure) {
  static long budget;
  budget = 100000;
  g_file_syscalls.write = [](int fd, const void *b, size_t n) -> long {
    if ((long)n > budget) {
      errno = ENOSPC;
      return -1;
    }
    budget -= (long)n;
    return ::write(fd, b, n);
  };
  int chans = 0;
  EXPECT_EQ(convert("full.mp2", mp2tone(2.0), &chans), -1);
  EXPECT_NE(console_text().find("ERR 28 writing " + wavof("full.mp2")), std::string::npos);
  ASSERT_FALSE(activity_lines().empty());
}

// A program whose PCM would pass what the 32-bit RIFF sizes hold (about 6.2
// hours of 48000 Hz stereo) fails and leaves no WAV, decoded in one piece or
// in two halves; one that just fits is converted.
TEST_F(Mp2Wav, WavPastTheRiffSizeLimitIsRefused) {
  auto frames = mp2tone(0.5);
  int chans = 0;
  ASSERT_EQ(convert("fits.mp2", frames, &chans), 0);
  const uint64_t need = getfile(wavof("fits.mp2")).size() - 8;
  struct {
    const char *name;
    int64_t splitmin;
    uint64_t limit;
    int result;
  } cases[] = {
      {"one.mp2", 0, need - 1, -1}, {"two.mp2", 1, need - 1, -1}, {"same.wav", 0, need - 1, -1},
      {"edge.mp2", 0, need, 0},     {"edge2.mp2", 1, need, 0},
  };
  for (auto &c : cases) {
    activity_clear();
    mp2splitmin = c.splitmin;
    riffmax = c.limit;
    std::string name = c.name;
    auto src =
        std::string(c.name).find(".wav") != std::string::npos ? riffwrap(frames, {}) : frames;
    EXPECT_EQ(convert(name, src, &chans), c.result) << name;
    if (c.result == 0) {
      EXPECT_EQ(getfile(wavof(name)).size(), need + 8) << name;
      continue;
    }
    if (name == "same.wav")
      EXPECT_EQ(getfile(tmp.path(name)), src); // the capture itself is untouched
    else
      EXPECT_FALSE(file_exists(wavof(name).c_str())) << name;
    EXPECT_FALSE(file_exists((wavof(name) + ".tmp").c_str())) << name;
    auto log = activity_lines();
    ASSERT_FALSE(log.empty()) << name;
    EXPECT_NE(log[0].find("ERR 27 " + tmp.path(name) + " too long for a WAV file"),
              std::string::npos)
        << log[0];
  }
}

// A capture already named .wav is replaced by its PCM version, not emptied
// before it is read.
TEST_F(Mp2Wav, SourceNamedWavIsReplacedOnlyWhenDone) {
  auto frames = mp2tone(0.5);
  int chans = 0;
  ASSERT_EQ(convert("same.wav", riffwrap(frames, {}), &chans), 0);
  auto w = readwav(tmp.path("same.wav"));
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.samples().size(), frames.size() / 768 * 1152 * 2);
  EXPECT_FALSE(file_exists(tmp.path("same.wav.tmp").c_str()));
}

} // namespace
