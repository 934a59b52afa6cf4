/*
 * Exercises the WAV sample operations from audio/samples.h (to44100, changeoutput, wavpeak,
 * normalizewav, addsilence, combinewav) on small files built in memory and written to a temporary
 * directory. Each test runs an operation, reads the result back with readwav, and checks the
 * samples, the fmt fields, the chunk order and that the RIFF size equals the file length minus 8.
 * Refusals are checked by the return value of -1, the console or activity text, and a
 * byte-for-byte unchanged input. Two test hooks, g_file_syscalls and riffmax, let tests force
 * write failures and lower the RIFF size limit.
 */
#include "audio/samples.h"

#include "audio/audiotest.h"
#include "audio/pcmwav.h"
#include "audio/riff.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Fixture shared by every test. TearDown puts both hooks back, so a test that fails writes or
// lowers riffmax cannot affect the tests that run after it.
class Samples : public AudioTest {
protected:
  void TearDown() override {
    file_syscalls_reset();
    riffmax = UINT32_MAX;
  }
  // Writes the bytes under the temporary directory and returns the full path. A failed write is
  // recorded as a test failure instead of aborting the test.
  std::string put(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string p = tmp.path(name);
    EXPECT_TRUE(putfile(p, bytes));
    return p;
  }
  // Searches all console text printed so far. Tests that need one run's output alone call
  // console_clear first.
  bool shown(const std::string &text) { return console_text().find(text) != std::string::npos; }
};

// Interleaved frames where channel c of frame i holds i*10+c, so any dropped or reordered frame
// shows up: ramp(2, 2) is {0, 1, 10, 11}.
std::vector<int16_t> ramp(int n, int chans) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; i++)
    for (int c = 0; c < chans; c++)
      s.push_back((int16_t)(i * 10 + c));
  return s;
}

// Which frames survive: frame i of every 480 unless i = floor(480 k / 39).
std::vector<int16_t> kept(int n, int chans, bool twice) {
  std::vector<int16_t> s;
  for (int i = 0; i < n; i++) {
    int j = i % 480;
    bool dropped = false;
    // There are 39 drop positions per 480-frame block, so 441 of each 480 remain. Examples: k=0
    // drops j=0 and k=1 drops j=12. For 1000 frames, the two whole blocks keep 882, and j=0..39 of
    // the rest loses 0, 12, 24 and 36, giving 918.
    for (int k = 0; k < 39; k++)
      dropped |= 480 * k / 39 == j;
    if (dropped) continue;
    // When mono is made stereo, each kept mono value is written twice with no channel offset,
    // matching a duplicated sample.
    for (int c = 0; c < (twice ? 2 : chans); c++)
      s.push_back((int16_t)(i * 10 + (twice ? 0 : c)));
  }
  return s;
}

TEST_F(Samples, To44100DropsTheTableFramesAndKeepsOtherChunks) {
  std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'x'}; // odd size, no pad byte
  // An outchans of 0 keeps the source channel count and 2 asks for stereo. outframes is the frame
  // count expected after the drop: 7 frames lose only frame 0, leaving 6.
  struct {
    int frames, chans, outchans, outframes;
  } cases[] = {{480, 1, 0, 441}, {1000, 2, 0, 918}, {1000, 1, 2, 918}, {7, 2, 2, 6}};
  for (auto &c : cases) {
    auto src = pcmwav(c.chans, 48000, ramp(c.frames, c.chans), {{"cart", cartbody("T", "A", "C")}});
    addchunk(src, "LIST", list); // after the samples
    // The RIFF size is rewritten after appending so the header covers the LIST chunk.
    fixture_le32(&src[4], (uint32_t)(src.size() - 8));
    std::string a = put("a.wav", src), b = tmp.path("b.wav");
    ASSERT_EQ(to44100(a.c_str(), b.c_str(), c.outchans), 0) << c.frames;
    auto w = readwav(b);
    ASSERT_TRUE(w.ok) << c.frames;
    EXPECT_EQ(w.riffsize, w.filelen - 8);
    int oc = c.outchans == 2 ? 2 : c.chans;
    EXPECT_EQ(w.chans(), oc);
    EXPECT_EQ(w.rate(), 44100u);
    // Offset 8 of the fmt body is the byte rate and offset 12 is the block align, both derived
    // from the output channel count at 2 bytes a sample.
    EXPECT_EQ(w.u32(8), 44100u * 2 * oc);
    EXPECT_EQ(w.u16(12), 2 * oc);
    auto want = kept(c.frames, c.chans, c.chans == 1 && c.outchans == 2);
    EXPECT_EQ(want.size(), (size_t)c.outframes * oc);
    EXPECT_EQ(w.samples(), want) << c.frames;
    // The output must keep every chunk in order with its body intact: cart stays second and the
    // odd-sized LIST stays last.
    ASSERT_EQ(w.chunks.size(), 4u);
    EXPECT_EQ(w.chunks[1].first, "cart");
    EXPECT_EQ(w.chunks[3].first, "LIST");
    EXPECT_EQ(w.chunks[3].second, list);
  }
  // Both messages come from earlier loop runs, the second from the mono case that asked for
  // stereo.
  EXPECT_TRUE(shown("converting to 44100 LO PRECISION\r\nconverting to stereo\r\n"));
}

TEST_F(Samples, To44100RefusesWhatItCannotConvert) {
  auto trunc = pcmwav(2, 48000, ramp(960, 2));
  trunc.resize(trunc.size() - 1000); // "data" says more than is there
  auto zeroalign = pcmwav(2, 48000, ramp(10, 2));
  // Offset 32 is the 12-byte RIFF header plus the 8-byte fmt chunk header plus 12, which is the
  // low byte of the block align. For 2 channels this leaves the block align at 0, which must be
  // refused.
  zeroalign[12 + 8 + 12] = 0;
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"trunc", trunc, 0},
      {"zeroalign", zeroalign, -1},
      {"header", std::vector<uint8_t>(trunc.begin(), trunc.begin() + 20), -1},
      {"empty", {}, -1},
  };
  for (auto &c : cases) {
    std::string a = put(std::string(c.name) + ".wav", c.bytes), b = tmp.path("out.wav");
    // A truncated data chunk is converted from the bytes actually present, and the output's RIFF
    // size must still match its length.
    EXPECT_EQ(to44100(a.c_str(), b.c_str(), 0), c.result) << c.name;
    if (c.result == 0) {
      auto w = readwav(b);
      EXPECT_TRUE(w.ok) << c.name;
      EXPECT_EQ(w.riffsize, w.filelen - 8) << c.name;
    }
  }
  // Already 44100: nothing dropped; another rate would play at the wrong speed.
  std::string r44 = put("r44.wav", pcmwav(1, 44100, ramp(1000, 1))), o = tmp.path("o.wav");
  // A 44100 source is not resampled. Asking for stereo only doubles each mono sample.
  ASSERT_EQ(to44100(r44.c_str(), o.c_str(), 2), 0);
  std::vector<int16_t> twice;
  for (int16_t v : ramp(1000, 1))
    twice.insert(twice.end(), {v, v});
  EXPECT_EQ(readwav(o).samples(), twice);
  EXPECT_EQ(readwav(o).rate(), 44100u);
  std::string r32 = put("r32.wav", pcmwav(2, 32000, ramp(1000, 2)));
  EXPECT_EQ(to44100(r32.c_str(), o.c_str(), 0), -1);
  EXPECT_TRUE(shown("r32.wav -- 32000 s/s, not 48000\r\n"));
  EXPECT_EQ(to44100(tmp.path("none.wav").c_str(), tmp.path("o.wav").c_str(), 0), -1);
  EXPECT_TRUE(shown("none.wav -- ERROR OPENING FILE\r\n"));
}

// Stereo to mono keeps the average of each pair, truncated toward zero: (-3+0)/2 gives -1,
// (-32768+32767)/2 gives 0 and (5+6)/2 gives 5. Full-scale pairs stay at full scale without
// overflow.
TEST_F(Samples, ChangeOutputAveragesTowardZeroOrDoublesInPlace) {
  std::vector<int16_t> st = {-3, 0, 3, 0, 32767, 32767, -32768, -32768, -32768, 32767, 5, 6};
  std::string p = put("prog.wav", pcmwav(2, 48000, st, {{"cart", cartbody("T", "A", "C")}}));
  ASSERT_EQ(changeoutput(p.c_str(), 1), 0);
  auto w = readwav(p);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.riffsize, w.filelen - 8);
  EXPECT_EQ(w.chans(), 1);
  // The byte rate drops to 48000*2 for one channel.
  EXPECT_EQ(w.u32(8), 96000u);
  EXPECT_EQ(w.u16(12), 2);
  EXPECT_EQ(w.samples(), (std::vector<int16_t>{-1, 1, 32767, -32768, 0, 5}));
  EXPECT_NE(w.find("cart"), nullptr);
  // The work file used for the in-place rewrite must be gone afterwards.
  EXPECT_FALSE(file_exists(tmp.path("prog-tmp.wav").c_str()));
  EXPECT_TRUE(shown("stereo to mono\r\n"));

  ASSERT_EQ(changeoutput(p.c_str(), 2), 0);
  w = readwav(p);
  EXPECT_EQ(w.chans(), 2);
  EXPECT_EQ(w.u32(8), 192000u);
  EXPECT_EQ(w.u16(12), 4);
  EXPECT_EQ(w.samples(),
            (std::vector<int16_t>{-1, -1, 1, 1, 32767, 32767, -32768, -32768, 0, 0, 5, 5}));
  EXPECT_EQ(w.riffsize, w.filelen - 8);

  // Already stereo: nothing to do, nothing changed.
  auto before = getfile(p);
  ASSERT_EQ(changeoutput(p.c_str(), 2), 0);
  EXPECT_EQ(getfile(p), before);
}

// A failure part-way leaves the original where it was.
TEST_F(Samples, ChangeOutputFailureKeepsTheOriginal) {
  auto bytes = pcmwav(2, 48000, ramp(5000, 2));
  std::string p = put("keep", bytes);
  g_file_syscalls.write = [](int, const void *, size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(changeoutput(p.c_str(), 1), -1);
  file_syscalls_reset();
  EXPECT_EQ(getfile(p), bytes);
  EXPECT_FALSE(file_exists(tmp.path("keep.tmp").c_str()));
  EXPECT_TRUE(shown("ERR 28 writing " + p));
}

// Peak is the larger of the biggest sample and one minus the smallest. {100, -32768, 32000} gives
// 32769, since 1-(-32768) exceeds 32000. All zeros, or no samples, give 1.
TEST_F(Samples, PeakIsLargestOrOneMinusSmallest) {
  struct {
    std::vector<int16_t> s;
    int peak;
  } cases[] = {{{100, -32768, 32000}, 32769}, {{32767, -5}, 32767}, {{0, 0}, 1}, {{}, 1}};
  for (auto &c : cases)
    EXPECT_EQ(wavpeak(put("p.wav", pcmwav(2, 48000, c.s)).c_str()), c.peak);
  // A file holding only the four RIFF bytes is refused, and so is a path that does not exist.
  EXPECT_EQ(wavpeak(put("x.wav", {'R', 'I', 'F', 'F'}).c_str()), -1);
  EXPECT_TRUE(shown("NOT A RIFF/WAV FILE\r\n"));
  EXPECT_EQ(wavpeak(tmp.path("none.wav").c_str()), -1);
}

// The gain is target/peak, shown with two decimals. Each result is scaled, has one half added and
// is then truncated toward zero: -3*0.5 gives -1, 3*0.5 gives 2, and -1*100 gives -99. Results
// beyond 16 bits clip and are counted.
TEST_F(Samples, NormalizeRoundsHalfUpTruncatesTowardZeroAndClips) {
  struct {
    int target, peak;
    std::vector<int16_t> in, out;
    const char *shows;
  } cases[] = {
      {2,
       1,
       {-20000, 100, 20000, 0},
       {-32768, 200, 32767, 0},
       "Level adj 2.00\r\n2 samples clipped\r\n"},
      {1, 2, {-3, 3, -1, 1}, {-1, 2, 0, 1}, "Level adj 0.50\r\n"},
      {32767, 32769, {-32768, 32000, 1}, {-32765, 31998, 1}, "Level adj 1.00\r\n"},
      {100, 0, {1, -1}, {100, -99}, "Level adj 100.00\r\n"}, // no peak: no division by zero
  };
  for (auto &c : cases) {
    // Cleared each run so the whole console text can be compared exactly, including the
    // source-name prefix.
    console_clear();
    std::string s = put("src.wav", pcmwav(1, 48000, c.in, {{"cart", cartbody("T", "A", "C")}}));
    std::string d = tmp.path("dst.wav");
    ASSERT_EQ(normalizewav(s.c_str(), d.c_str(), c.target, c.peak), 0);
    auto w = readwav(d);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.samples(), c.out) << c.shows;
    // Chunks other than the samples are copied to the destination unchanged.
    EXPECT_EQ(*w.find("cart"), *readwav(s).find("cart"));
    EXPECT_EQ(console_text(), std::string("src.wav: ") + c.shows);
  }
  // Using the same path as source and destination is refused, and the file keeps its samples.
  std::string s = put("self.wav", pcmwav(1, 48000, {5}));
  EXPECT_EQ(normalizewav(s.c_str(), s.c_str(), 10, 5), -1);
  EXPECT_EQ(readwav(s).samples(), std::vector<int16_t>{5});
}

// Head and tail are in tenths of a second. For example, 5 at 48000 stereo is 0.5 s times 192000
// bytes/s, which is 96000 zero bytes, and 1 at 22050 stereo is 8820 bytes.
TEST_F(Samples, SilenceGoesAroundTheSamples) {
  struct {
    int chans, rate, head, tail;
    size_t headbytes, tailbytes;
  } cases[] = {
      {2, 48000, 5, 0, 96000, 0},
      {2, 48000, 10, 5, 192000, 96000},
      {1, 44100, 0, 5, 0, 44100},
      {2, 22050, 1, 1, 8820, 8820},
  };
  for (auto &c : cases) {
    auto s = ramp(1000, c.chans);
    std::string p =
        put("prog.wav", pcmwav(c.chans, c.rate, s, {{"cart", cartbody("T", "A", "C")}}));
    ASSERT_EQ(addsilence(p.c_str(), c.head, c.tail), 0);
    auto w = readwav(p);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.riffsize, w.filelen - 8);
    auto d = *w.find("data");
    // The data chunk must be exactly head silence, then the original samples untouched, then tail
    // silence.
    ASSERT_EQ(d.size(), c.headbytes + s.size() * 2 + c.tailbytes);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + c.headbytes),
              std::vector<uint8_t>(c.headbytes, 0));
    EXPECT_EQ(memcmp(d.data() + c.headbytes, s.data(), s.size() * 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(d.end() - c.tailbytes, d.end()),
              std::vector<uint8_t>(c.tailbytes, 0));
  }
  // The message reports seconds from the last case, 1/1 tenths.
  EXPECT_TRUE(shown("prog.wav: adding silence 0.1/0.1 seconds\r\n"));
  EXPECT_FALSE(file_exists(tmp.path("prog-tmp.wav").c_str()));
  // A six-byte RIFF stub is refused before any work file is left behind.
  std::string bad = put("bad.wav", {'R', 'I', 'F', 'F', 0, 0});
  EXPECT_EQ(addsilence(bad.c_str(), 5, 5), -1);
  EXPECT_TRUE(shown("NOT A RIFF/WAVE FILE\r\n"));
  EXPECT_FALSE(file_exists(tmp.path("bad-tmp.wav").c_str()));
}

// combinewav appends the first file's samples to the second file in place. Only the data bytes
// move, so the LIST chunk of a.wav is not carried over.
TEST_F(Samples, CombineAppendsOnlyTheSamples) {
  auto a = pcmwav(2, 48000, ramp(300, 2));
  addchunk(a, "LIST", {'x', 'y', 'z'}); // not audio: stays out
  fixture_le32(&a[4], (uint32_t)(a.size() - 8));
  auto b = pcmwav(2, 48000, ramp(100, 2), {{"cart", cartbody("T", "A", "C")}});
  std::string pa = put("a.wav", a), pb = put("b.wav", b);
  ASSERT_EQ(combinewav(pa.c_str(), pb.c_str()), 0);
  auto w = readwav(pb);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.riffsize, w.filelen - 8);
  auto want = ramp(100, 2), more = ramp(300, 2);
  want.insert(want.end(), more.begin(), more.end());
  // The accumulating file's own samples come first, followed by the added ones.
  EXPECT_EQ(w.samples(), want);

  struct {
    const char *name;
    std::vector<uint8_t> add;
    const char *shows;
  } bad[] = {
      {"notriff.wav", {'J', 'U', 'N', 'K', 0, 0, 0, 0}, "NOT RIFF FILE: "},
      {"nodata.wav", riffwrap({}, {{"fmt ", fmtbody(2, 48000)}}), "NO data CHUNK IN "},
      {"short.wav", {'R', 'I', 'F', 'F'}, "NOT RIFF FILE: "},
  };
  auto before = getfile(pb);
  for (auto &c : bad) {
    std::string p = put(c.name, c.add);
    EXPECT_EQ(combinewav(p.c_str(), pb.c_str()), -1) << c.name;
    // Each refusal message ends with the path of the rejected file.
    EXPECT_TRUE(shown(c.shows + p)) << c.name;
  }
  EXPECT_EQ(combinewav(tmp.path("none.wav").c_str(), pb.c_str()), -1);
  // None of the refusals may have changed the accumulating file.
  EXPECT_EQ(getfile(pb), before);
}

// A fmt body of WAVE_FORMAT_EXTENSIBLE: 16-bit PCM unless told otherwise.
std::vector<uint8_t> extensible(int chans, int rate, int bits = 16, uint8_t subformat = 1) {
  auto f = fmtbody(chans, rate);
  f[0] = 0xFE;
  f[1] = 0xFF;
  f[14] = (uint8_t)bits;
  f[12] = (uint8_t)(chans * bits / 8);
  std::vector<uint8_t> ext = {
      22, 0, (uint8_t)bits, 0, 3,    0, 0, 0,    subformat, 0,    0,    0,
      0,  0, 0x10,          0, 0x80, 0, 0, 0xaa, 0,         0x38, 0x9b, 0x71};
  f.insert(f.end(), ext.begin(), ext.end());
  return f;
}

// Every sample operation but combinewav works on 16-bit PCM alone: MP2 in
// RIFF (as the receiver sends it, or with its MPEG fmt chunk), 24-bit PCM and
// float are refused with the file left as it was, never scaled or padded as
// if they were samples.
TEST_F(Samples, OnlySixteenBitPcmIsTaken) {
  auto frames = mp2tone(0.2);
  auto mpegfmt = fmtbody(2, 48000);
  mpegfmt[0] = 0x50;
  struct {
    const char *what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"mp2 capture", riffwrap(frames, {{"cart", cartbody("T", "A", "C")}})},
      {"mp2 with fmt", riffwrap(frames, {{"fmt ", mpegfmt}})},
      {"24-bit", riffwrap(std::vector<uint8_t>(600, 1), {{"fmt ", extensible(2, 48000, 24)}})},
      {"float", riffwrap(std::vector<uint8_t>(600, 1), {{"fmt ", extensible(2, 48000, 16, 3)}})},
  };
  // All six calls must refuse each case with the same message and leave the input byte-identical,
  // including the two in-place operations.
  for (auto &c : cases) {
    std::string p = put("in.wav", c.file), o = tmp.path("out.wav");
    console_clear();
    EXPECT_EQ(wavpeak(p.c_str()), -1) << c.what;
    EXPECT_EQ(normalizewav(p.c_str(), o.c_str(), 32767, 100), -1) << c.what;
    EXPECT_EQ(addsilence(p.c_str(), 5, 5), -1) << c.what;
    EXPECT_EQ(changeoutput(p.c_str(), 1), -1) << c.what;
    EXPECT_EQ(changeoutput(p.c_str(), 2), -1) << c.what;
    EXPECT_EQ(to44100(p.c_str(), o.c_str(), 0), -1) << c.what;
    EXPECT_EQ(getfile(p), c.file) << c.what;
    EXPECT_TRUE(shown("in.wav -- not 16-bit PCM\r\n")) << c.what << console_text();
  }
  // A WAV with no samples at all has no channels to change.
  std::vector<uint8_t> nodata = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  addchunk(nodata, "fmt ", fmtbody(2, 48000));
  fixture_le32(&nodata[4], (uint32_t)nodata.size() - 8);
  std::string none = put("none.wav", nodata);
  EXPECT_EQ(changeoutput(none.c_str(), 1), -1);
  EXPECT_TRUE(shown("NO data CHUNK IN "));
  EXPECT_EQ(getfile(none), nodata);
}

// WAVE_FORMAT_EXTENSIBLE 16-bit PCM is handled as PCM: what an operation
// writes a fmt chunk for is labelled plain PCM, what it copies keeps its
// label, and the samples come out as from the plain file.
TEST_F(Samples, ExtensiblePcmIsHandledWhole) {
  auto s = ramp(960, 2);
  auto plain = pcmwav(2, 48000, s);
  auto ext = riffwrap(pcmbytes(s), {{"fmt ", extensible(2, 48000)}});
  std::string pp = put("plain.wav", plain), pe = put("ext.wav", ext);
  EXPECT_EQ(wavpeak(pe.c_str()), wavpeak(pp.c_str()));

  std::string op = tmp.path("op.wav"), oe = tmp.path("oe.wav");
  ASSERT_EQ(to44100(pe.c_str(), oe.c_str(), 0), 0);
  ASSERT_EQ(to44100(pp.c_str(), op.c_str(), 0), 0);
  // to44100 writes its own fmt chunk, so both outputs must be byte-identical, labelled plain PCM.
  EXPECT_EQ(getfile(oe), getfile(op));

  ASSERT_EQ(changeoutput(pe.c_str(), 1), 0);
  ASSERT_EQ(changeoutput(pp.c_str(), 1), 0);
  EXPECT_EQ(getfile(pe), getfile(pp));

  // changeoutput rewrote ext.wav as mono, so it is put back before the next operation.
  put("ext.wav", ext);
  ASSERT_EQ(normalizewav(pe.c_str(), oe.c_str(), 2, 1), 0);
  auto w = readwav(oe);
  // normalizewav copies the fmt chunk, so the extensible label survives while the samples match
  // the plain file's.
  EXPECT_EQ(*w.find("fmt "), extensible(2, 48000));
  ASSERT_EQ(normalizewav(put("plain.wav", plain).c_str(), op.c_str(), 2, 1), 0);
  EXPECT_EQ(w.samples(), readwav(op).samples());

  ASSERT_EQ(addsilence(pe.c_str(), 5, 0), 0);
  w = readwav(pe);
  EXPECT_EQ(*w.find("fmt "), extensible(2, 48000));
  // The data chunk grows by half a second of 48000 stereo silence, which is 96000 bytes.
  EXPECT_EQ(w.find("data")->size(), 96000 + s.size() * 2);
  // Needs ffprobe on the PATH. It checks that an outside reader still takes the extensible result
  // as 48000 Hz stereo.
  std::string probe = runcmd("ffprobe -v error -show_entries stream=sample_rate,channels "
                             "-of default=nw=1 '" +
                             pe + "'");
  EXPECT_EQ(probe, "sample_rate=48000\nchannels=2\n");
}

// combinewav joins only what plays as one: the same kind of audio at one
// rate and channel count, whole frames, and an accumulating file whose data
// chunk is its last. Receiver captures (MPEG frames in RIFF, no fmt chunk)
// join like PCM files do.
TEST_F(Samples, CombineRefusesWhatWouldNotPlayAsOne) {
  auto st48 = pcmwav(2, 48000, ramp(100, 2));
  auto withlist = st48;
  addchunk(withlist, "LIST", {'a', 'b', 'c', 'd'});
  fixture_le32(&withlist[4], (uint32_t)(withlist.size() - 8));
  auto stray = st48;
  stray.push_back(0x55); // a byte after the data chunk: neither chunk nor audio
  auto oddsize = st48;
  // Offset 40 is the data chunk's size field, after the 12-byte RIFF header, the 24-byte fmt chunk
  // and the "data" tag. 398 is not a multiple of the 4-byte stereo frame.
  fixture_le32(&oddsize[40], 398); // not whole frames
  auto longer = st48;
  // The file holds only 100 frames, which is 400 bytes, not the 800 claimed.
  fixture_le32(&longer[40], 800); // says more than the file holds
  Mp2Opts m44;
  m44.rate = 44100;
  Mp2Opts mono;
  mono.mode = TWOLAME_MONO;
  mono.kbps = 128;
  auto cap = riffwrap(mp2tone(0.5), {{"cart", cartbody("T", "A", "C")}});
  // readwav's view of the data chunk, or empty when there is none, used to build the expected
  // joined data.
  auto data = [](const std::string &p) { // the data chunk as far as the file holds it
    WavFile w = readwav(p);
    auto *d = w.find("data");
    return d ? *d : std::vector<uint8_t>();
  };
  const char *other = "a.wav -- not the same audio format as ";
  const char *nofit = "a.wav -- samples do not fit ";
  struct {
    const char *what;
    std::vector<uint8_t> add, accum;
    const char *refused; // what is shown, or null when they are joined
  } cases[] = {
      {"pcm", st48, st48, nullptr},
      {"stray byte cut off", st48, stray, nullptr},
      {"captures", riffwrap(mp2tone(0.5), {}), cap, nullptr},
      {"other rate", pcmwav(2, 44100, ramp(100, 2)), st48, other},
      {"mono to stereo", pcmwav(1, 48000, ramp(100, 1)), st48, other},
      {"capture to pcm", cap, st48, other},
      {"44100 capture", riffwrap(mp2tone(0.5, m44), {}), cap, other},
      {"mono capture", riffwrap(mp2tone(0.5, mono), {}), cap, other},
      {"not audio", riffwrap({1, 2, 3, 4}, {}), riffwrap({1, 2, 3, 4}, {}), other},
      {"part frames", oddsize, st48, nofit},
      {"added says too much", longer, st48, nofit},
      {"chunk after the data", st48, withlist, nofit},
  };
  for (auto &c : cases) {
    console_clear();
    std::string a = put("a.wav", c.add), b = put("b.wav", c.accum);
    // The expected result is built before the call because b.wav is rewritten in place.
    auto want = data(b), added = data(a);
    want.insert(want.end(), added.begin(), added.end());
    EXPECT_EQ(combinewav(a.c_str(), b.c_str()), c.refused ? -1 : 0) << c.what << console_text();
    if (c.refused) {
      // A refusal must leave the accumulating file byte-identical.
      EXPECT_EQ(getfile(b), c.accum) << c.what;
      EXPECT_TRUE(shown(c.refused)) << c.what << console_text();
      continue;
    }
    auto w = readwav(b);
    EXPECT_TRUE(w.ok) << c.what;
    EXPECT_EQ(w.riffsize, w.filelen - 8) << c.what;
    // In the stray-byte case the trailing byte is gone, since only the data chunks are joined.
    EXPECT_EQ(data(b), want) << c.what;
  }
}

// An operation whose result would pass what the 32-bit RIFF sizes hold (mono
// made stereo, silence or another program added to a long one) is refused and
// the WAV it works on stays as it was; a result that just fits is written.
TEST_F(Samples, ResultsPastTheRiffSizeLimitAreRefused) {
  auto mono = pcmwav(1, 48000, ramp(1000, 1), {});
  auto other = pcmwav(1, 48000, ramp(300, 1), {});
  std::string w = tmp.path("w.wav"), o = tmp.path("o.wav"), out = tmp.path("out.wav");
  struct {
    const char *what;
    std::function<int()> run;
    std::string result;
  } cases[] = {
      {"to44100", [&] { return to44100(w.c_str(), out.c_str(), 2); }, out},
      {"changeoutput", [&] { return changeoutput(w.c_str(), 2); }, w},
      {"addsilence", [&] { return addsilence(w.c_str(), 5, 5); }, w},
      {"combinewav", [&] { return combinewav(o.c_str(), w.c_str()); }, w},
  };
  for (auto &c : cases) {
    uint64_t need = 0; // the result's RIFF size
    for (int pass = 0; pass < 3; pass++) {
      put("w.wav", mono);
      put("o.wav", other);
      // Removes the previous pass's output so a stale file cannot pass the size check.
      unlink(out.c_str());
      riffmax = pass == 0 ? UINT32_MAX : pass == 1 ? need - 1 : need;
      activity_clear();
      int r = c.run();
      if (pass == 0) {
        ASSERT_EQ(r, 0) << c.what;
        // The RIFF size is the file length minus the 8-byte RIFF header.
        need = getfile(c.result).size() - 8;
        continue;
      }
      EXPECT_EQ(r, pass == 1 ? -1 : 0) << c.what;
      if (pass == 2) {
        EXPECT_EQ(getfile(c.result).size() - 8, need) << c.what;
        continue;
      }
      // Every case works on w.wav, as source or target, so it must still hold the original mono
      // file.
      EXPECT_EQ(getfile(w), mono) << c.what;
      EXPECT_FALSE(file_exists(tmp.path("w-tmp.wav").c_str())) << c.what;
      // The refusal is reported through the activity lines rather than the console.
      ASSERT_FALSE(activity_lines().empty()) << c.what;
      EXPECT_NE(activity_lines()[0].find("too large for a WAV file"), std::string::npos) << c.what;
    }
  }
}

} // namespace
