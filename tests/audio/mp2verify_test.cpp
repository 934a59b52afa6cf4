// The frame scanner of the check tool and the verification of downloads.
#include "audio/mp2check.h"

#include "audio/audiotest.h"
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

// Feeds v to mp2scan in slices of piece bytes, passing each slice's absolute offset so report
// positions count from the start of v; the last slice is whatever remains, so 7-byte pieces of a
// 1000-byte stream end with a 6-byte slice. The caller's Mp2Scan carries state from one slice to
// the next, and one Mp2Report collects every line.
std::string scanall(const std::vector<uint8_t> &v, size_t piece, Mp2Scan *s) {
  Mp2Report r;
  for (size_t base = 0; base < v.size(); base += piece)
    mp2scan(s, v.data() + base, std::min(piece, v.size() - base), (int64_t)base, &r);
  return r.text;
}

// The expected lines follow from the Layer II frame size, 144 × bit rate / rate: 144 × 256000 /
// 48000 = 768, and at 44100 Hz 835.9 is cut to 835, with padded frames one byte longer. Only the
// first header is described, so each string is the whole report.
TEST(Mp2Scan, CleanStreamsAndTheirFrameSizes) {
  struct {
    int rate;
    bool pad;
    const char *first;
  } cases[] = {
      {48000, false, "samplerate 48000 bitrate 256 frsize 768\r\nmode=1 (stereo) chan=2\r\n"},
      {44100, true, "samplerate 44100 bitrate 256 frsize 835\r\nmode=1 (stereo) chan=2\r\n"},
  };
  for (auto &c : cases) {
    Mp2Opts o;
    o.rate = c.rate;
    o.pad = c.pad;
    auto f = mp2tone(1, o);
    Mp2Scan whole, pieces;
    EXPECT_EQ(scanall(f, f.size(), &whole), c.first);
    // Fed in small pieces, jumps carry over from one piece to the next.
    EXPECT_EQ(scanall(f, 7, &pieces), c.first);
    EXPECT_EQ(whole.bad, 0);
    // Cutting the stream into pieces must not change the number of frames found.
    EXPECT_EQ(whole.frames, pieces.frames);
    // Every jump landed on a header, the last one exactly at the end: padded
    // frames (836 bytes at 44100 Hz) were stepped over by their real length.
    EXPECT_EQ(whole.off, (int64_t)f.size());
    // At 1152 samples a frame, one second is about 41.7 frames at 48000 Hz and 38.3 at 44100 Hz,
    // so 38 holds for both.
    EXPECT_GE(whole.frames, 38);
  }
}

// Each case splices junk after the first 768-byte frame. In the reports, "at" is the offset of the
// byte that failed the header check, the bracketed number is its index within the header, and
// "after" counts the bytes between it and the next header: five junk bytes at 768..772 fail at
// 768, leaving 769..772, four bytes, before the frame at 773.
TEST(Mp2Scan, GarbageBetweenFrames) {
  auto f = mp2tone(0.1); // 768-byte frames
  struct {
    const char *what;
    std::vector<uint8_t> junk;
    const char *report;
    int bad;
  } cases[] = {
      {"one stray byte",
       {0x55},
       "BAD MP2 FRAME 1 [0](0x55) at 768 bytes\r\nre-sync'd at 769 after 0 bytes\r\n",
       1},
      {"five bytes",
       {1, 2, 3, 4, 5},
       "BAD MP2 FRAME 1 [0](0x01) at 768 bytes\r\nre-sync'd at 773 after 4 bytes\r\n",
       1},
      {"sync then a bad version",
       {0xff, 0x12},
       "BAD MP2 FRAME 1 [1](0x12) at 769 bytes\r\nre-sync'd at 770 after 0 bytes\r\n",
       1},
      {"reserved sampling rate",
       {0xff, 0xfd, 0x9c, 0x00},
       "BAD MP2 FRAME 1 [2](0x9c) at 770 bytes: no frame size\r\nre-sync'd at 772 after 1 "
       "bytes\r\n",
       1},
      {"free bit rate",
       {0xff, 0xfd, 0x04},
       "BAD MP2 FRAME 1 [2](0x04) at 770 bytes: no frame size\r\nre-sync'd at 771 after 0 "
       "bytes\r\n",
       1},
  };
  for (auto &c : cases) {
    // Rebuilds the stream as first frame, junk, then the rest, so the junk always begins at offset
    // 768.
    std::vector<uint8_t> v(f.begin(), f.begin() + 768);
    v.insert(v.end(), c.junk.begin(), c.junk.end());
    v.insert(v.end(), f.begin() + 768, f.end());
    Mp2Scan s;
    std::string rep = scanall(v, v.size(), &s);
    // Searched rather than compared, since the report also holds the description of the first
    // header.
    EXPECT_NE(rep.find(c.report), std::string::npos) << c.what << ":\n" << rep;
    EXPECT_EQ(s.bad, c.bad) << c.what;
    // The junk must cost no frame and add none: the count equals the clean stream's number of
    // 768-byte frames.
    EXPECT_EQ((size_t)s.frames, f.size() / 768) << c.what;
  }
}

// Three hundred lines overflow the fixed text buffer; len stops one short of its size so the
// terminating NUL still fits, and strlen confirms the text stays terminated.
TEST(Mp2Report, IsCutAtItsSize) {
  Mp2Report r;
  for (int i = 0; i < 300; i++)
    r.add("line %d of a long report\r\n", i);
  EXPECT_EQ(r.len, sizeof r.text - 1);
  EXPECT_EQ(strlen(r.text), r.len);
}

// Writes each test file to T.MP2 in the temporary directory and verifies it under a display name
// that appears in activity log lines.
class Verify : public AudioTest {
protected:
  std::string p;
  void SetUp() override {
    AudioTest::SetUp();
    p = tmp.path("T.MP2");
  }
  int verify(const std::vector<uint8_t> &file) {
    EXPECT_TRUE(putfile(p, file));
    return mp2verify(p.c_str(), "TEST_SHOW_12-11-26_01_01.MP2");
  }
  // Returns the first activity line, or an empty string when the log is empty.
  std::string lastlog() {
    auto l = activity_lines();
    return l.empty() ? "" : l[0];
  }
};

// A padded 44100 Hz stream, a 48000 Hz one and one whose last frame is 100 bytes short all return
// 0 and log no activity line, so a cut final frame is not an error.
TEST_F(Verify, GoodFilesPass) {
  Mp2Opts o;
  o.rate = 44100;
  o.pad = true; // 835- and 836-byte frames
  auto padded = mp2tone(1, o);
  auto f48 = mp2tone(1);
  std::vector<uint8_t> partial(f48.begin(), f48.end() - 100); // last frame cut short
  for (auto *frames : {&padded, &f48, &partial}) {
    EXPECT_EQ(verify(riffwrap(*frames, {{"cart", cartbody("t", "a", "c")}})), 0);
    EXPECT_TRUE(activity_lines().empty()) << console_text();
  }
  // Not RIFF at all: passes, as bare captures always have.
  EXPECT_EQ(verify(f48), 0);
  EXPECT_NE(console_text().find("mp2 file is not RIFF format\r\n"), std::string::npos);
}

// Each container fault returns 1 without any "VERIFY: frame" line, which shows the frame walk
// never ran on the 4000 zero bytes that would fail it.
TEST_F(Verify, ContainerErrorsSkipTheFrameWalk) {
  std::vector<uint8_t> bad(4000, 0); // would fail the frame walk
  auto longer = riffwrap(bad, {});
  // The RIFF size 4012 is "WAVE" plus the 8-byte data header and 4000 bytes; the extra byte makes
  // the file 4021, so the size is 4012 - (4021 - 8) = -1 too big.
  longer.push_back(0);
  auto nodata = riffwrap(bad, {});
  // Offset 12 holds the id of the first chunk, here the data chunk, so renaming it leaves no
  // "data" chunk.
  memcpy(nodata.data() + 12, "junk", 4);
  auto toobig = riffwrap(bad, {});
  // Offset 16 is that chunk's size; 4001 asks for one byte more than the 4000 left after its
  // header.
  fixture_le32(toobig.data() + 16, 4001);
  struct {
    const char *what;
    std::vector<uint8_t> file;
    std::string msg;
  } cases[] = {
      {"one byte too long", longer, p + "\r\nRIFF SIZE 4012, file size 4021, riff -1 too big\r\n"},
      {"no data chunk", nodata, p + "\r\nVERIFY: no data chunk\r\n"},
      {"data chunk past the end", toobig,
       p + "\r\nVERIFY: data chunk too small 4001, 4000 left\r\n"},
  };
  for (auto &c : cases) {
    console_clear();
    EXPECT_EQ(verify(c.file), 1) << c.what;
    EXPECT_NE(console_text().find(c.msg), std::string::npos) << c.what << ": " << console_text();
    EXPECT_EQ(console_text().find("VERIFY: frame"), std::string::npos) << c.what;
    EXPECT_TRUE(activity_lines().empty()) << c.what;
  }
}

// Each case returns 1 at its first frame fault. Log offsets count from the file start, with the
// frames beginning at 20 (a 12-byte RIFF header plus an 8-byte data header): the changed second
// frame is at 20 + 768 = 788 and the damaged fourth frame at 20 + 3 × 768 = 2324.
TEST_F(Verify, FrameErrorsStopAtTheFirst) {
  auto f48 = mp2tone(0.5);
  Mp2Opts o;
  o.rate = 44100;
  auto f44 = mp2tone(0.5, o);
  std::vector<uint8_t> change(f48.begin(), f48.begin() + 768);
  change.insert(change.end(), f44.begin(), f44.end());
  std::vector<uint8_t> garbage = f48;
  // Overwrites the first header byte of frame 3, the sync byte.
  garbage[768 * 3] = 0x12;
  std::vector<uint8_t> reserved = f48;
  // Sets both sampling-frequency bits of the first header, turning c4 into the reserved cc, so
  // frame 0 fails at 20.
  reserved[2] |= 0x0c;
  struct {
    const char *what;
    std::vector<uint8_t> frames;
    std::string console, log;
  } cases[] = {
      {"48000 to 44100 Hz at frame 1", change,
       "VERIFY ERROR: frame change (corrupt file?)\r\nff fd c4 04 sr=48000 ch=2 m=1 br=256 frame "
       "0\r\nff fd c0 04 sr=44100 ch=2 m=1 br=256 frame 1\r\n",
       "mp2 different at 788"},
      {"no sync at frame 3", garbage, "\r\nVERIFY: frame 3 bad 12 fd c4 04\r\n",
       "bad mp2 frame at 2324"},
      {"reserved sampling rate first", reserved, "\r\nVERIFY: frame 0 bad ff fd cc 04\r\n",
       "bad mp2 frame at 20"},
  };
  for (auto &c : cases) {
    console_clear();
    activity_clear();
    EXPECT_EQ(verify(riffwrap(c.frames, {})), 1) << c.what;
    EXPECT_NE(console_text().find(c.console), std::string::npos)
        << c.what << ": " << console_text();
    EXPECT_NE(lastlog().find("err  TEST_SHOW_12-11-26_01_01.MP2 " + c.log), std::string::npos)
        << c.what << ": " << lastlog();
  }
}

// A file that cannot be opened, and one holding only the four bytes "RIFF", both return 0 like a
// pass, with the error shown on the console only.
TEST_F(Verify, UnreadableFilesAreNotCounted) {
  EXPECT_EQ(mp2verify(tmp.path("none").c_str(), "X"), 0);
  EXPECT_NE(console_text().find(" <<--ERROR opening file for verify\r\n"), std::string::npos);
  EXPECT_EQ(verify({'R', 'I', 'F', 'F'}), 0);
  EXPECT_NE(console_text().find(" <<--ERROR reading file for verify\r\n"), std::string::npos);
}

} // namespace
