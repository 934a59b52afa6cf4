// Scot files: every byte of the header against the layout, the run-time
// rules, and the console dump.
#include "audio/audiotest.h"
#include "audio/pcmwav.h"
#include "audio/scot.h"
#include "platform/files.h"

namespace {

using Chunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Builds the cart chunk body for the source files: a title longer than the 43 characters the scot
// name field takes, a start date, an end date, and the given user-defined text.
std::vector<uint8_t> cart(const std::string &userdef = "") {
  // The title is chosen so the header test can check that it is cut to 43 characters.
  auto c = cartbody("Morning Drive With A Title Much Longer Than Forty-Three", "Host Name", "CUT7");
  memcpy(&c[452], "2024-03-09", 10);
  memcpy(&c[470], "2024-03-14", 10);
  // An empty userdef copies nothing, so that field stays as cartbody left it.
  memcpy(&c[616], userdef.data(), userdef.size());
  return c;
}

// Each test starts with SRC.wav in the temporary folder: 0.1 s of stereo 16-bit sine at 44100 Hz,
// with the cart chunk from cart().
class Scot : public AudioTest {
protected:
  // 0.1 s × 44100 gives 4410 frames; at 2 channels × 2 bytes each frame is 4 bytes, so the data
  // chunk holds 17640 bytes.
  std::vector<int16_t> samples = sine16(0.1, 44100, 2, 1000, 0.5); // 4410 frames
  std::string src = tmp.path("SRC.wav");
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(putfile(src, pcmwav(2, 44100, samples, {{"cart", cart()}})));
  }
};

// Builds the 512-byte header the converter must write, byte by byte, then appends the source
// samples and compares the whole file.
TEST_F(Scot, EveryByteOfTheHeaderAsLaidDown) {
  std::string dst = tmp.path("SP1234 morning.wav");
  auto c = cart();
  // The run time is 3725500, which the header expects as 3725 seconds and 50 hundredths.
  ASSERT_EQ(scotout(src.c_str(), dst.c_str(), c.data(), 3725500), 0) << console_text();

  // d is the data size: 4410 frames × 4 bytes = 17640.
  const uint32_t d = 4410 * 4;
  std::vector<uint8_t> want(512, 0);
  auto text = [&](size_t off, const char *s) { memcpy(&want[off], s, strlen(s)); };
  auto le16 = [&](size_t off, uint16_t v) { want[off] = (uint8_t)v, want[off + 1] = v >> 8; };
  auto le32 = [&](size_t off, uint32_t v) { fixture_le32(&want[off], v); };
  auto blanks = [&](size_t off, size_t n) { memset(&want[off], ' ', n); };
  text(0, "RIFF");
  // The RIFF size is the file length less 8: 512 + 17640 − 8 = 18144.
  le32(4, d + 504);
  text(8, "WAVEfmt ");
  le32(16, 40);
  auto fmt = fmtbody(2, 44100);
  std::copy(fmt.begin(), fmt.end(), want.begin() + 20);
  text(60, "scot");
  le32(64, 424);
  const size_t b = 68; // the scot body
  // The 55-character title is cut to its first 43 characters, "…Longer Than".
  text(b + 4, "Morning Drive With A Title Much Longer Than");
  // The copy number comes from the destination name, the digits after "SP", padded with a space.
  text(b + 47, "1234 ");
  // 3725.5 s is 62 minutes and 5.5 seconds; the expected text shows the seconds rounded up to 06.
  text(b + 52, "62:06");
  le16(b + 61, 3725);
  le16(b + 63, 50);
  // The cart dates 2024-03-09 and 2024-03-14 appear as MMDDYY: 030924 and 031424.
  text(b + 65, "030924031424");
  want[b + 77] = 128;
  le16(b + 80, 441);
  want[b + 82] = 'S';
  want[b + 83] = 10;
  // The same 3725.5 s in tenths: 37255.
  le32(b + 84, 37255);
  le16(b + 88, 10);
  blanks(b + 122, 16); // priorcat .. postcopy and their pads
  blanks(b + 267, 34);
  text(b + 267, "Host Name");
  blanks(b + 301, 37); // trivia, intro, end
  text(b + 338, "2024");
  want[b + 343] = 128;
  text(b + 344, "030924");
  le16(b + 354, 0xFFFF);
  want[b + 356] = 128;
  // The whole file length, 512 + 17640 = 18152, which the dump reports as filelen.
  le32(b + 357, d + 512);
  text(492, "fact");
  le32(496, 4);
  // The fact chunk holds d / 2 = 8820.
  le32(500, d / 2);
  text(504, "data");
  le32(508, d);
  auto pcm = pcmbytes(samples);
  want.insert(want.end(), pcm.begin(), pcm.end());
  EXPECT_TRUE(getfile(dst) == want);
  // The source keeps its 44-byte header, the cart chunk's 8-byte header and 1024-byte body, and
  // all 17640 data bytes.
  EXPECT_EQ(getfile(src).size(), 44 + 8 + 1024 + d); // the source keeps its samples

  std::string probe =
      runcmd("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
             "duration_ts -of csv=p=0 '" +
             dst + "' 2>&1");
  EXPECT_EQ(probe, "pcm_s16le,44100,2,4410\n");

  console_clear();
  scotlook(dst.c_str());
  std::string con = console_text();
  for (const char *line :
       {"fmt  40\r\nscot 424\r\n", "name 'Morning Drive With A Title Much Longer Than'\r\n",
        "copy '1234' asclen '62:06' startsec 0.00  endsec 3725.50\r\n",
        "startdate '030924' killdate '031424' starthour 128  killhour 0\r\n",
        "digital 0  samplerate 441  stereo S  compress 10  eomstart 3725.5\r\n",
        "year '2024'  rec-hr 128(0)  rdate '030924'\r\n",
        "playlevel 65535(ffff)  lenvalid 128  filelen 18152\r\n", "fact 4\r\ndata 17640\r\n",
        " 00 00 hrcanplay[]\r\n"})
    EXPECT_NE(con.find(line), std::string::npos) << line << con;
  EXPECT_EQ(con.find("ERROR"), std::string::npos);

  // A file cut short: both sizes are reported.
  auto cut = getfile(dst);
  // Dropping 100 bytes gives a file of 18052 against a RIFF size of 18144, and leaves 18052 − 512
  // = 17540 bytes for a data chunk that claims 17640.
  cut.resize(cut.size() - 100);
  ASSERT_TRUE(putfile(dst, cut));
  console_clear();
  scotlook(dst.c_str());
  con = console_text();
  EXPECT_NE(con.find("RIFF SIZE ERROR: file size 18052 riff size 18144 diff -100\r\n"),
            std::string::npos)
      << con;
  EXPECT_NE(con.find("FILE IS SHORTER THAN DATA: datasize 17640, rest of file 17540\r\n"),
            std::string::npos);
}

// Checks how the run time, the RT= value in the user-defined text, or the data size set the time
// fields, and where the copy number comes from.
TEST_F(Scot, RunTimeAndCopyNumber) {
  struct {
    int runtime;
    const char *userdef, *dst, *src;
    int attrib;
    const char *asclen, *copy;
    int endsec, hundredths;
    uint32_t eomstart;
  } cases[] = {
      {6000000, "", "out.wav", "SRC.wav", 4, "14000", "9999", 6000, 0, 60000},
      {0, "XX RT=90.25 YY", "out.wav", "SP4321-src.wav", 0, "01:30", "4321", 90, 25, 902},
      {0, "", "SP77.wav", "SRC.wav", 0, "00:00", "77.w", 0, 10, 1}, // 0.1 s from the data size
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.asclen);
    std::string s = tmp.path(c.src), dst = tmp.path(c.dst);
    auto body = cart(c.userdef);
    ASSERT_TRUE(putfile(s, pcmwav(2, 44100, samples)));
    ASSERT_EQ(scotout(s.c_str(), dst.c_str(), body.data(), c.runtime), 0);
    auto f = getfile(dst);
    ASSERT_EQ(f.size(), 512u + 4410 * 4);
    const uint8_t *b = &f[68];
    EXPECT_EQ(b[1], c.attrib);
    EXPECT_EQ(std::string((const char *)b + 52, 5), c.asclen);
    EXPECT_EQ(std::string((const char *)b + 47, 4), c.copy);
    EXPECT_EQ(b[61] | b[62] << 8, c.endsec);
    EXPECT_EQ(b[63] | b[64] << 8, c.hundredths);
    // The end-of-message field is read as 24 bits, little-endian.
    EXPECT_EQ(b[84] | b[85] << 8 | b[86] << 16, (int)c.eomstart);
  }
}

TEST_F(Scot, DataFarIntoTheSourceAndRefusedSources) {
  // A "data" chunk past the first 32 KB is found.
  ASSERT_TRUE(putfile(src, pcmwav(2, 44100, samples, {{"junk", std::vector<uint8_t>(40001, 9)}})));
  auto c = cart();
  std::string dst = tmp.path("out.wav");
  ASSERT_EQ(scotout(src.c_str(), dst.c_str(), c.data(), 0), 0);
  auto w = readwav(dst);
  EXPECT_TRUE(w.ok);
  EXPECT_TRUE(w.samples() == samples);

  struct {
    std::vector<uint8_t> file;
    bool withcart;
    const char *message;
  } bad[] = {{pcmwav(2, 44100, samples), false, "NO CARTCHUNK for SCOT chunk\r\n"},
             {mp2tone(0.1), true, " NOT RIFF FILE\r\n"},
             {riffwrap(pcmbytes(samples), {}), true, "no PCM fmt and data chunks\r\n"}};
  for (auto &x : bad) {
    SCOPED_TRACE(x.message);
    console_clear();
    unlink(dst.c_str());
    ASSERT_TRUE(putfile(src, x.file));
    EXPECT_EQ(scotout(src.c_str(), dst.c_str(), x.withcart ? c.data() : nullptr, 1000), -1);
    EXPECT_NE(console_text().find(x.message), std::string::npos) << console_text();
    EXPECT_FALSE(file_exists(dst.c_str()));
  }
}

} // namespace
