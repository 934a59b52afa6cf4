// Overlay mixing into PCM WAV programs and into MP2 programs, checked by
// the decoders a station uses (libmad, ffmpeg, mpg123) and by our frame check.
#include "audio/audiotest.h"
#include "audio/mix.h"
#include "audio/mp2check.h"
#include "audio/mp2wav.h"
#include "audio/pcmwav.h"
#include "audio/riff.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdlib>

namespace {

using Chunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

bool logged(const char *text) {
  for (auto &l : activity_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

bool shown(const char *text) {
  return console_text().find(text) != std::string::npos;
}

std::vector<int16_t> s16(const std::string &bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The frames of an MP2-in-RIFF file (the "data" body).
std::vector<uint8_t> framesof(const std::vector<uint8_t> &riff) {
  for (size_t pos = 12; pos + 8 <= riff.size();) {
    uint32_t n = riff[pos + 4] | riff[pos + 5] << 8 | riff[pos + 6] << 16 | riff[pos + 7] << 24;
    if (!memcmp(&riff[pos], "data", 4))
      return std::vector<uint8_t>(riff.begin() + pos + 8,
                                  riff.begin() + std::min<size_t>(riff.size(), pos + 8 + n));
    pos += 8 + n;
  }
  return {};
}

// Frame start offsets of a clean chain of Layer II frames.
std::vector<size_t> frameoffsets(const std::vector<uint8_t> &f) {
  std::vector<size_t> at;
  Mp2Head h;
  for (size_t p = 0; p + 4 <= f.size() && mp2head(&f[p], &h) == MP2_OK;
       p += h.framesize + h.padding)
    at.push_back(p);
  return at;
}

struct Decodes {
  std::vector<int16_t> mad, ff, mpg;
  std::string errors;
};

// The frames of an MP2-in-RIFF file decoded three ways, interleaved 16-bit
// samples.
// ffmpeg gets the frames behind an MPEG fmt chunk (its WAV reader wants
// one) and decodes with its float decoder: the fixed-point one carries its
// rounding from frame to frame, so a changed frame would change the last
// bit of every sample after it. mpg123 gets the bare frames.
Decodes decodeall(const TmpDir &tmp, const std::vector<uint8_t> &file, const char *tag) {
  Decodes d;
  auto riff = riffwrap(framesof(file), {});
  std::string base = tmp.path(tag), mp2 = base + ".mp2";
  putfile(mp2, riff);
  int chans;
  EXPECT_EQ(mp2towave(mp2.c_str(), &chans, nullptr), 0);
  d.mad = readwav(base + ".wav").samples();
  Mp2Head h;
  mp2head(&riff[20], &h);
  std::vector<uint8_t> fmt(18, 0); // WAVEFORMATEX, MPEG
  fmt[0] = 0x50, fmt[2] = (uint8_t)h.chans, fmt[12] = 1;
  fixture_le32(&fmt[4], (uint32_t)h.samplerate);
  fixture_le32(&fmt[8], (uint32_t)(h.bitrate * 125));
  putfile(base + "-fmt.wav", riffwrap(framesof(riff), {{"fmt ", fmt}}));
  std::string q = "'" + base;
  d.ff = s16(
      runcmd("ffmpeg -v error -c:a mp2float -i " + q + "-fmt.wav' -f s16le - 2>" + q + ".fferr'"));
  putfile(base + ".bare", framesof(riff));
  d.mpg = s16(runcmd("mpg123 -q -s " + q + ".bare' 2>" + q + ".mpgerr'"));
  d.errors = slurp(base + ".fferr") + slurp(base + ".mpgerr");
  d.errors += runcmd("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + q +
                     "-fmt.wav' 2>&1");
  return d;
}

// First and last sample frame where the two decodes differ by more than th.
std::pair<long, long> differs(const std::vector<int16_t> &a, const std::vector<int16_t> &b,
                              int chans, int th) {
  long first = -1, last = -1;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    if (abs(a[i] - b[i]) > th) {
      if (first < 0) first = (long)(i / chans);
      last = (long)(i / chans);
    }
  return {first, last};
}

struct Mp2Kind {
  const char *what;
  Mp2Opts o;
  int olychans;
};

Mp2Opts opts(int rate, int kbps, TWOLAME_MPEG_mode mode, bool pad, bool crc) {
  Mp2Opts o;
  o.rate = rate, o.kbps = kbps, o.mode = mode, o.pad = pad, o.crc = crc;
  o.hz = 1000, o.amp = 0.3;
  return o;
}

// Every Layer II allocation table, padded 44.1 kHz frames, CRCs, joint
// stereo, and overlays of the other channel count.
const Mp2Kind kinds[] = {
    {"48k stereo 256, mono overlay", opts(48000, 256, TWOLAME_STEREO, false, false), 1},
    {"44.1k joint 192 padded CRC", opts(44100, 192, TWOLAME_JOINT_STEREO, true, true), 2},
    {"48k mono 48 CRC, stereo overlay", opts(48000, 48, TWOLAME_MONO, false, true), 2},
    {"32k mono 48 CRC", opts(32000, 48, TWOLAME_MONO, false, true), 1},
    {"44.1k dual 384 padded", opts(44100, 384, TWOLAME_DUAL_CHANNEL, true, false), 1},
};

class Mp2Mix : public AudioTest, public ::testing::WithParamInterface<Mp2Kind> {};

TEST_P(Mp2Mix, OverlayStartsOnTimeAndTheRestStaysAsReceived) {
  const Mp2Kind &k = GetParam();
  int rate = k.o.rate, chans = k.o.mode == TWOLAME_MONO ? 1 : 2;
  auto prog = riffwrap(mp2tone(6.0, k.o), {{"cart", cartbody("T", "A", "CUT1")}});
  ASSERT_FALSE(framesof(prog).empty());
  std::string pgm = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
  ASSERT_TRUE(putfile(pgm, prog));
  const double olysecs = 1.5;
  ASSERT_TRUE(putfile(oly, pcmwav(k.olychans, rate, sine16(olysecs, rate, k.olychans, 5000, 0.4))));
  const int olystart = 2010;

  ASSERT_EQ(mixmp2(pgm.c_str(), oly.c_str(), olystart), 0) << console_text();
  auto mixed = getfile(pgm);
  ASSERT_EQ(mixed.size(), prog.size());
  EXPECT_EQ(mp2verify(pgm.c_str(), "pgm.wav"), 0) << console_text();

  // Which frames changed, and that they are only those around the overlay.
  auto f0 = framesof(prog), f1 = framesof(mixed);
  auto at = frameoffsets(f0);
  ASSERT_EQ(frameoffsets(f1), at); // same frame positions, the stream still aligned
  size_t b0 = 0, b1 = f0.size();
  while (b0 < f0.size() && f0[b0] == f1[b0])
    b0++;
  while (b1 > b0 && f0[b1 - 1] == f1[b1 - 1])
    b1--;
  ASSERT_LT(b0, b1);
  long w0 = (long)(std::upper_bound(at.begin(), at.end(), b0) - at.begin()) - 1;
  long w1 = (long)(std::upper_bound(at.begin(), at.end(), b1 - 1) - at.begin());
  long m = (long)rate * olystart / 1000, len = (long)(olysecs * rate);
  EXPECT_GE(w0, m / 1152 - 2);
  EXPECT_LE(w1, (m + len) / 1152 + 4);
  for (long f = w0; f < w1; f++) // header flags kept frame by frame
    EXPECT_EQ(f1[at[f] + 2] & 3, f0[at[f] + 2] & 3) << f;

  Decodes a = decodeall(tmp, prog, "a"), b = decodeall(tmp, mixed, "b");
  EXPECT_EQ(b.errors, "mp2\n");
  size_t total = at.size() * 1152 * chans;
  struct {
    const char *name;
    const std::vector<int16_t> &before, &after;
  } decoders[] = {{"libmad", a.mad, b.mad}, {"ffmpeg", a.ff, b.ff}, {"mpg123", a.mpg, b.mpg}};
  for (auto &d : decoders) {
    SCOPED_TRACE(d.name);
    ASSERT_EQ(d.before.size(), total); // every frame decodes, before and after
    ASSERT_EQ(d.after.size(), total);
    // The overlay's tone begins within a millisecond of olystart and ends
    // within one of its own end; outside the changed frames (and the
    // synthesis filter's reach of 512 samples after them) nothing changed.
    auto loud = differs(d.before, d.after, chans, 4000);
    EXPECT_LE(abs(loud.first - m), rate / 1000);
    EXPECT_LE(abs(loud.second - (m + len - 1)), rate / 1000);
    auto any = differs(d.before, d.after, chans, 0);
    EXPECT_GE(any.first, w0 * 1152);
    EXPECT_LT(any.second, w1 * 1152 + 512);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mp2Mix, ::testing::ValuesIn(kinds));

TEST_F(AudioTest, Mp2MixAtTheEdgesOfTheProgram) {
  // An overlay longer than the rest of the program (mixed to its end, the
  // file no longer), one at the very start, and a program whose "data"
  // chunk lies past 32 KB behind a long chunk.
  Mp2Opts o = opts(48000, 256, TWOLAME_STEREO, false, false);
  auto frames = mp2tone(3.0, o);
  struct {
    int olystart;
    bool junk;
  } cases[] = {{2500, false}, {0, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.olystart);
    Chunks cks = {{"cart", cartbody("T", "A", "C")}};
    if (c.junk) cks.insert(cks.begin(), {"junk", std::vector<uint8_t>(40001, 7)});
    auto prog = riffwrap(frames, cks);
    std::string pgm = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
    ASSERT_TRUE(putfile(pgm, prog));
    ASSERT_TRUE(putfile(oly, pcmwav(2, 48000, sine16(1.0, 48000, 2, 5000, 0.4))));
    ASSERT_EQ(mixmp2(pgm.c_str(), oly.c_str(), c.olystart), 0) << console_text();
    auto mixed = getfile(pgm);
    ASSERT_EQ(mixed.size(), prog.size());
    EXPECT_EQ(mp2verify(pgm.c_str(), "pgm.wav"), 0);
    Decodes a = decodeall(tmp, prog, "a"), b = decodeall(tmp, mixed, "b");
    EXPECT_EQ(b.errors, "mp2\n");
    ASSERT_EQ(b.mad.size(), a.mad.size());
    ASSERT_EQ(b.ff.size(), a.ff.size());
    ASSERT_EQ(b.mpg.size(), a.mpg.size());
    auto loud = differs(a.mad, b.mad, 2, 4000);
    long m = 48 * c.olystart, end = std::min<long>(m + 48000, (long)a.mad.size() / 2);
    // The first 481 samples of any Layer II stream are the filter banks
    // filling: nothing placed there can be heard.
    EXPECT_LE(abs(loud.first - std::max<long>(m, MP2_CODECDELAY)), 48);
    EXPECT_LE(abs(loud.second - (end - 1)), 48);
  }
}

TEST(Mp2Crc, RecomputedCrcMatchesTheEncoders) {
  // One case per allocation table, joint stereo for the bound.
  const Mp2Opts cases[] = {opts(48000, 256, TWOLAME_JOINT_STEREO, false, true),
                           opts(44100, 192, TWOLAME_STEREO, true, true),
                           opts(44100, 48, TWOLAME_MONO, true, true),
                           opts(32000, 48, TWOLAME_MONO, false, true)};
  for (const Mp2Opts &o : cases) {
    auto f = mp2tone(0.5, o);
    auto at = frameoffsets(f);
    ASSERT_GT(at.size(), 10u);
    for (size_t i = 0; i < at.size() - 1; i++) {
      std::vector<uint8_t> fr(f.begin() + at[i], f.begin() + at[i + 1]), want = fr;
      fr[4] = fr[5] = 0;
      ASSERT_TRUE(mp2setcrc(fr.data(), fr.size()));
      ASSERT_EQ(fr, want) << o.rate << " " << o.kbps << " frame " << i;
    }
  }
}

TEST(MixSample, FoldsEqualSignsAndAddsOthers) {
  const int cases[][3] = {{16384, 16384, 16384}, {8192, 8192, 12288},    {-8192, 8192, 0},
                          {0, 1234, 1234},       {-8192, -8192, -12288}, {-32768, -32768, 0},
                          {32767, 1, 32767},     {100, -300, -200}};
  for (auto &c : cases)
    EXPECT_EQ(mixsample(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST_F(AudioTest, PcmMixAtOlystartIntoEitherChannelCount) {
  // Constant samples, so every mixed sample is known: program 8192,
  // overlay (left, right); a stereo overlay is averaged for a mono program.
  struct {
    int pgmch, olych, l, r; // overlay samples
    int wantl, wantr;       // mixed samples
    int olystart;
    double olysecs;
    long from, count; // mixed frames
  } cases[] = {
      {2, 1, 8192, 0, 12288, 12288, 1500, 0.5, 72000, 24000},
      {1, 2, 8000, -2000, 9692, 0, 1500, 0.5, 72000, 24000},
      {2, 2, 8192, -8192, 12288, 0, 2800, 0.5, 134400, 9600}, // longer than the rest: to the end
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.pgmch * 10 + c.olych);
    console_clear();
    std::vector<int16_t> p(144000 * c.pgmch, 8192), ov;
    for (int i = 0; i < (int)(c.olysecs * 48000); i++) {
      ov.push_back((int16_t)c.l);
      if (c.olych == 2) ov.push_back((int16_t)c.r);
    }
    // Long chunks before "data" in both files: found by walking, not missed.
    Chunks junk = {{"junk", std::vector<uint8_t>(33000, 1)}};
    std::string pgm = tmp.path("p.wav"), oly = tmp.path("o.wav");
    ASSERT_TRUE(putfile(pgm, pcmwav(c.pgmch, 48000, p, junk)));
    ASSERT_TRUE(putfile(oly, pcmwav(c.olych, 48000, ov, junk)));
    size_t len = getfile(pgm).size();
    ASSERT_EQ(mixpcm(oly.c_str(), pgm.c_str(), c.olystart), 0) << console_text();
    EXPECT_EQ(getfile(pgm).size(), len);
    auto s = readwav(pgm).samples();
    for (long i = 0; i < 144000; i++) {
      bool in = i >= c.from && i < c.from + c.count;
      for (int ch = 0; ch < c.pgmch; ch++)
        ASSERT_EQ(s[i * c.pgmch + ch], !in ? 8192 : ch ? c.wantr : c.wantl) << i << " ch " << ch;
    }
  }
  console_clear();
  std::string pgm = tmp.path("p.wav"), oly = tmp.path("o.wav");
  ASSERT_TRUE(putfile(pgm, pcmwav(2, 48000, std::vector<int16_t>(96000 * 2, 1))));
  ASSERT_EQ(mixpcm(oly.c_str(), pgm.c_str(), 1500), 0);
  EXPECT_TRUE(shown("288000 samples to skip\r\n")) << console_text();
}

struct BadInput {
  const char *what;
  bool mp2;
  std::vector<uint8_t> oly; // empty: no overlay file
  int olystart;
  const char *message;
  bool inlog;
};

TEST_F(AudioTest, BadInputsLeaveTheProgramAsItWas) {
  auto tone = sine16(0.5, 48000, 1, 5000, 0.4);
  auto olywav = pcmwav(1, 48000, tone);
  auto nofmt = riffwrap(pcmbytes(tone), {});
  auto nodata = riffwrap({}, {{"fmt ", fmtbody(1, 48000)}});
  nodata.resize(nodata.size() - 8); // drop the "data" header itself
  fixture_le32(nodata.data() + 4, (uint32_t)nodata.size() - 8);
  auto empty = pcmwav(1, 48000, {});
  auto at44 = pcmwav(1, 44100, tone);
  auto eightbit = pcmwav(1, 48000, tone);
  eightbit[12 + 8 + 14] = 8; // bits per sample
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
  const BadInput cases[] = {
      {"mp2: overlay not RIFF", true, text, 1000, "NOT RIFF: ", false},
      {"mp2: overlay without fmt", true, nofmt, 1000, "NO FMT OR DATA FOR ", false},
      {"mp2: overlay without data", true, nodata, 1000, "NO FMT OR DATA FOR ", false},
      {"mp2: zero-length overlay", true, empty, 1000, "NO FMT OR DATA FOR ", false},
      {"mp2: overlay at 44100 Hz", true, at44, 1000, "is 44100 Hz, the program 48000 Hz", true},
      {"mp2: 8-bit overlay", true, eightbit, 1000, "is not 16-bit PCM", true},
      {"mp2: olystart past the end", true, olywav, 4000, "olystart 4000 ms is past the end", false},
      {"mp2: no overlay file", true, {}, 1000, "ERR OPENING oly.wav", true},
      {"pcm: overlay not RIFF", false, text, 1000, "FILE NOT RIFF", false},
      {"pcm: overlay without data", false, nodata, 1000, "NO FMT OR DATA FOR ", false},
      {"pcm: zero-length overlay", false, empty, 1000, "NO FMT OR DATA FOR ", false},
      {"pcm: overlay at 44100 Hz", false, at44, 1000, "is 44100 Hz, the program 48000 Hz", true},
      {"pcm: olystart past the end", false, olywav, 3000, "olystart 3000 ms is past the end",
       false},
      {"pcm: no overlay file", false, {}, 1000, "ERROR 2 opening ", false},
  };
  auto mp2prog = riffwrap(mp2tone(3.0), {});
  auto pcmprog = pcmwav(2, 48000, std::vector<int16_t>(48000 * 2 * 3, 100));
  std::string pgm = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
  for (const BadInput &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    activity_clear();
    const auto &prog = c.mp2 ? mp2prog : pcmprog;
    ASSERT_TRUE(putfile(pgm, prog));
    unlink(oly.c_str());
    if (!c.oly.empty()) {
      ASSERT_TRUE(putfile(oly, c.oly));
    }
    int r = c.mp2 ? mixmp2(pgm.c_str(), oly.c_str(), c.olystart)
                  : mixpcm(oly.c_str(), pgm.c_str(), c.olystart);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(getfile(pgm) == prog);
    EXPECT_TRUE(shown(c.message)) << console_text();
    if (c.inlog) {
      EXPECT_TRUE(logged(c.message));
    }
  }
  // Programs the MP2 mixer cannot work on: bare frames, Layer III frames.
  auto layer3 = riffwrap(mp2tone(1.0), {});
  layer3[12 + 8 + 1] = 0xFB;
  const std::pair<std::vector<uint8_t>, const char *> progs[] = {{mp2tone(1.0), "NOT RIFF: "},
                                                                 {layer3, "BAD MP2 FRAME\r\n"}};
  ASSERT_TRUE(putfile(oly, olywav));
  for (auto &p : progs) {
    console_clear();
    ASSERT_TRUE(putfile(pgm, p.first));
    EXPECT_EQ(mixmp2(pgm.c_str(), oly.c_str(), 100), -1);
    EXPECT_TRUE(getfile(pgm) == p.first);
    EXPECT_TRUE(shown(p.second)) << console_text();
  }
}

TEST_F(AudioTest, WithoutTheEncoderTheMp2MixFails) {
  struct {
    const char *lib, *log;
  } cases[] = {{"libtwolame-none.so.0", "loading libtwolame-none.so.0"},
               {"libmad.so.0", "fn twolame_init"}}; // loads, but is not the encoder
  auto prog = riffwrap(mp2tone(2.0), {});
  std::string pgm = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
  ASSERT_TRUE(putfile(oly, pcmwav(2, 48000, sine16(0.5, 48000, 2, 5000, 0.4))));
  for (auto &c : cases) {
    SCOPED_TRACE(c.lib);
    activity_clear();
    unloadtwolame();
    g_twolame.libname = c.lib;
    ASSERT_TRUE(putfile(pgm, prog));
    EXPECT_EQ(mixmp2(pgm.c_str(), oly.c_str(), 500), -1);
    EXPECT_TRUE(getfile(pgm) == prog);
    EXPECT_TRUE(logged(c.log));
    EXPECT_TRUE(logged("ERR NO twolame.dll for custom mp2 xfers"));
  }
  unloadtwolame();
  g_twolame.libname = "libtwolame.so.0";
  activity_clear();
  EXPECT_TRUE(loadtwolame());
  EXPECT_TRUE(logged("twolame_init="));
}

// The first write goes half-way and the next fails, as on a failing disk;
// later writes (putting the old bytes back) go through.
int g_writes;
long halfthenfail(int fd, const void *buf, size_t len) {
  if (++g_writes == 1) return write(fd, buf, len / 2);
  if (g_writes == 2) {
    errno = EIO;
    return -1;
  }
  return write(fd, buf, len);
}

TEST_F(AudioTest, FailedWriteBackLeavesTheProgramAsItWas) {
  std::string pgm = tmp.path("pgm.wav"), oly = tmp.path("oly.wav");
  ASSERT_TRUE(putfile(oly, pcmwav(2, 48000, sine16(0.5, 48000, 2, 5000, 0.4))));
  const std::vector<uint8_t> progs[] = {riffwrap(mp2tone(3.0), {}),
                                        pcmwav(2, 48000, sine16(3.0, 48000, 2, 1000, 0.3))};
  for (int mp2 = 0; mp2 < 2; mp2++) {
    SCOPED_TRACE(mp2);
    ASSERT_TRUE(putfile(pgm, progs[mp2 ? 0 : 1]));
    g_writes = 0;
    g_file_syscalls.write = halfthenfail;
    int r = mp2 ? mixmp2(pgm.c_str(), oly.c_str(), 1000) : mixpcm(oly.c_str(), pgm.c_str(), 1000);
    file_syscalls_reset();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(g_writes, 3);
    EXPECT_TRUE(getfile(pgm) == progs[mp2 ? 0 : 1]);
  }
}

} // namespace
