/*
 * Tests the RIFF chunk routines: the in-memory chunk walker, reading a cart chunk's CutID and
 * locating "fmt " and "data" in a file, building the header of a live capture, adding bext, mext
 * and fmt chunks to MP2 WAVs, and moving a cart chunk into a PCM WAV. The helpers here walk the
 * produced bytes with nextchunk to check chunk order, sizes and bodies. The Riff fixture sets
 * maxxfer for every test and afterwards restores the clock fakes and riffmax, which several tests
 * lower to make files too large. Some cases also run mediainfo, ffprobe or sndfile-info on the
 * output to check what outside readers see.
 */
#include "audio/riff.h"

#include "audio/audiotest.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

// Bytes of a literal, embedded NULs included.
template <size_t N> std::vector<uint8_t> bytes(const char (&s)[N]) {
  // N - 1 drops the literal's terminating NUL; the length comes from the array, so NULs inside the
  // literal are kept.
  return std::vector<uint8_t>(s, s + N - 1);
}

// Offsets of every chunk header in a file, walked without pad bytes.
std::vector<std::pair<std::string, uint32_t>> chunks(const std::vector<uint8_t> &f) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Walking starts after the RIFF header; nextchunk advances pos past each chunk and fills ck, and
  // the loop ends when it returns false.
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  while (nextchunk(f.data(), f.size(), &pos, &ck))
    out.push_back({ck.id, ck.size});
  return out;
}

// Body of the first chunk with this id.
std::vector<uint8_t> body(const std::vector<uint8_t> &f, const char *id) {
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  while (nextchunk(f.data(), f.size(), &pos, &ck))
    if (!memcmp(ck.id, id, 4))
      return std::vector<uint8_t>(f.begin() + ck.at + 8, f.begin() + ck.at + 8 + ck.size);
  return {};
}

std::string field(const std::vector<uint8_t> &b, size_t off, size_t width) {
  // strnlen bounds the read to width, so a field filled to its full width with no NUL still ends
  // at its edge.
  return std::string((const char *)b.data() + off, strnlen((const char *)b.data() + off, width));
}

class Riff : public AudioTest {
protected:
  void SetUp() override {
    AudioTest::SetUp();
    g_set.maxxfer = 65536;
  }
  void TearDown() override {
    clk::reset();
    // Tests lower riffmax to force size refusals; restoring it keeps the full 32-bit limit for the
    // next test.
    riffmax = UINT32_MAX;
  }
};

// The data body is 4 bytes and the junk body an odd 3; with no pad byte written, each reader here
// must find the next header directly after the odd body.
TEST_F(Riff, OddChunkIsFollowedDirectlyByNextHeader) {
  auto f = riffwrap(bytes("\xff\xfc\x00\x00"),
                    {{"junk", bytes("abc")}, {"cart", cartbody("T", "A", "CUT9")}});
  auto list = chunks(f);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::make_pair(std::string("junk"), 3u));
  EXPECT_EQ(list[1].first, "cart");
  EXPECT_EQ(list[2].first, "data");

  std::string p = tmp.path("odd.wav");
  ASSERT_TRUE(putfile(p, f));
  char cut[65];
  // cartcutid returns 1 when it finds the cart and copies out its CutID.
  EXPECT_EQ(cartcutid(p.c_str(), cut), 1);
  EXPECT_STREQ(cut, "CUT9");

  FILE *fp = fopen(p.c_str(), "rb");
  uint8_t fmt16[16] = {};
  int64_t off = -1;
  // findchunks returns the data size, 4, and sets off to the data body: 12 for the RIFF header, 11
  // for junk (8 + 3), 1032 for cart (8 + 1024) and 8 for the data header, 1063 in all.
  EXPECT_EQ(findchunks(fp, fmt16, &off), 4);
  fclose(fp);
  EXPECT_EQ(off, 12 + 11 + 1032 + 8);
}

TEST_F(Riff, WalkerStopsAtHeadersOutsideTheBlock) {
  // A size that runs the position past the block, and one near 4 GB.
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0,   0,    0,    0,    'W',  'A', 'V',
                            'E', 'a', 'b', 'c', 'd', 0xff, 0xff, 0xff, 0xff, 'x'};
  // The one chunk is listed with its full size even though its body runs past the 21-byte block,
  // and the walk then ends.
  auto list = chunks(f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].second, 0xffffffffu);
  f.resize(19); // header cut short
  EXPECT_TRUE(chunks(f).empty());
}

// livecart fills a LIVE_HDR-byte header for a capture of 5000 data bytes. The RIFF size is 5000 +
// 1044, where 1044 = 4 for "WAVE" + 8 + 1024 for the cart chunk + 8 for the data header, which
// therefore sits at 12 + 8 + 1024 = 1044.
TEST_F(Riff, LiveCaptureCart) {
  std::vector<uint8_t> h(LIVE_HDR);
  livecart(h.data(), "ALTS00417_02-27-23_01_01.MP2", "ALTS00417",
           "Morning Show with a title that is longer than sixty-four characters in all", 5000);
  EXPECT_EQ(get_le32(h.data() + 4), 5000u + 1044);
  EXPECT_EQ(std::string((char *)h.data() + 12, 4), "cart");
  EXPECT_EQ(get_le32(h.data() + 16), 1024u);
  EXPECT_EQ(std::string((char *)h.data() + 1044, 4), "data");
  EXPECT_EQ(get_le32(h.data() + 1048), 5000u);
  // The cart body starts after the 12-byte RIFF header and its own 8-byte header.
  std::vector<uint8_t> c(h.begin() + 20, h.begin() + 20 + 1024);
  EXPECT_EQ(field(c, CART_VERSION, 4), "0100");
  // The title keeps only its first 64 characters, filling the field with no NUL; the artist field
  // receives the same text.
  EXPECT_EQ(field(c, CART_TITLE, 64),
            "Morning Show with a title that is longer than sixty-four charact");
  EXPECT_EQ(field(c, CART_ARTIST, 64), field(c, CART_TITLE, 64));
  EXPECT_EQ(field(c, CART_CUTID, 64), "ALTS00417");
  // The dates come from the 02-27-23 in the file name, with the end date five days after the
  // start.
  EXPECT_EQ(field(c, CART_STARTDATE, 10), "2023-02-27");
  EXPECT_EQ(field(c, CART_ENDDATE, 10), "2023-03-04");
  EXPECT_EQ(field(c, CART_APPVER, 64), "QRV-100/200 User Interface 1.36.6");
  EXPECT_EQ(c[CART_STARTTIME], 0);
  std::string con = console_text();
  EXPECT_NE(con.find("------------------- adding cartchunk --------------\r\n"), std::string::npos);
  EXPECT_NE(con.find("2023-03-04 (enddate)\r\n"), std::string::npos);

  // A name without an air date leaves the dates empty.
  livecart(h.data(), "ALTS00417.MP2", "ALTS00417", "x", 1);
  EXPECT_EQ(h[20 + CART_STARTDATE], 0);
  EXPECT_EQ(h[20 + CART_ENDDATE], 0);
}

// Expected values for each format. avgbytes is framesize × rate / 1152: 768 × 48000 / 1152 =
// 32000, 835 × 44100 / 1152 = 31963.8, rounded to 31964, and 288 × 32000 / 1152 = 8000. headmode
// is the value expected at offset 24 of "fmt ", and history is the expected bext coding history.
struct Mp2Case {
  int rate, kbps;
  TWOLAME_MPEG_mode mode;
  int framesize, avgbytes, chans, headmode;
  const char *history;
};

class AddMp2 : public Riff, public ::testing::WithParamInterface<Mp2Case> {};

// addmp2chunks writes bext, mext and fmt ahead of the kept cart and data and drops the odd junk
// chunk; the source file is gone afterwards.
TEST_P(AddMp2, AddsBextMextAndFmt) {
  const Mp2Case &k = GetParam();
  Mp2Opts o;
  o.rate = k.rate;
  o.kbps = k.kbps;
  o.mode = k.mode;
  auto frames = mp2tone(2, o); // more than one copy block
  ASSERT_FALSE(frames.empty());
  // An odd-sized chunk before the cart is dropped; the cart is carried.
  auto src =
      riffwrap(frames, {{"junk", bytes("odd")},
                        {"cart", cartbody("Weekly Magazine", std::string(40, 'A'), "WKMAG")}});
  std::string s = tmp.path("src.wav"), d = tmp.path("dst.wav");
  ASSERT_TRUE(putfile(s, src));
  // 2023-02-27 14:05:09 as a file time.
  ASSERT_EQ(addmp2chunks(s.c_str(), d.c_str(), unix_to_filetime(1677506709)), 0);
  EXPECT_FALSE(file_exists(s.c_str()));

  auto out = getfile(d);
  auto list = chunks(out);
  ASSERT_EQ(list.size(), 5u);
  const char *order[] = {"bext", "mext", "fmt ", "cart", "data"};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(list[i].first, order[i]);
  // The RIFF size must cover exactly what follows its first 8 bytes.
  EXPECT_EQ(get_le32(out.data() + 4), out.size() - 8);

  size_t n = strlen(k.history);
  auto b = body(out, "bext");
  // For the 45-character histories here, (602 + 45 + 2) / 2 × 2 = 648: the history, one NUL and no
  // pad.
  ASSERT_EQ(b.size(), (602 + n + 2) / 2 * 2); // a second NUL keeps it even
  EXPECT_EQ(field(b, 0, 256), "Weekly Magazine");
  // The 32-byte originator field holds 31 of the 40 A's and a terminating NUL.
  EXPECT_EQ(field(b, 256, 32), std::string(31, 'A'));
  // Date and time come from the file time passed to addmp2chunks.
  EXPECT_EQ(field(b, 320, 10), "2023-02-27");
  EXPECT_EQ(field(b, 330, 8), "14:05:09");
  EXPECT_EQ(field(b, 602, n + 1), k.history);
  // Every byte after the history, its NUL and any pad, must be zero.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 602 + n, b.end()),
            std::vector<uint8_t>(b.size() - 602 - n, 0));

  auto m = body(out, "mext");
  ASSERT_EQ(m.size(), 12u);
  // mext begins with the value 1, followed by the frame size.
  EXPECT_EQ(get_le16(m.data()), 1);
  EXPECT_EQ(get_le16(m.data() + 2), k.framesize);

  auto f = body(out, "fmt ");
  // A 40-byte fmt body: the 18-byte base plus the 22 extra bytes that its size field at offset 16
  // announces.
  ASSERT_EQ(f.size(), 40u);
  EXPECT_EQ(get_le16(f.data()), 0x50);
  EXPECT_EQ(get_le16(f.data() + 2), k.chans);
  EXPECT_EQ(get_le32(f.data() + 4), (uint32_t)k.rate);
  EXPECT_EQ(get_le32(f.data() + 8), (uint32_t)k.avgbytes);
  EXPECT_EQ(get_le16(f.data() + 12), k.framesize);
  EXPECT_EQ(get_le16(f.data() + 16), 22);
  EXPECT_EQ(get_le16(f.data() + 18), 2);
  EXPECT_EQ(get_le32(f.data() + 20), (uint32_t)k.kbps * 1000);
  EXPECT_EQ(get_le16(f.data() + 24), k.headmode);
  EXPECT_EQ(get_le16(f.data() + 30) & 0x18, 0x10); // MPEG-1, no CRC
  // The frames are copied unchanged, and the cart body is kept as it was in the source.
  EXPECT_EQ(body(out, "data"), frames);
  EXPECT_EQ(body(out, "cart"), body(src, "cart"));

  // Readers a station would use see an MPEG Layer II WAVE with our metadata.
  std::string mi = runcmd("mediainfo '" + d + "'");
  EXPECT_NE(mi.find("Layer 2"), std::string::npos) << mi;
  EXPECT_NE(mi.find("Description                              : Weekly Magazine"),
            std::string::npos)
      << mi;
  EXPECT_NE(mi.find("Producer                                 : " + std::string(31, 'A') + "\n"),
            std::string::npos)
      << mi;
  // n - 2 leaves off the history's closing CR LF before searching the mediainfo text.
  EXPECT_NE(mi.find(std::string(k.history, n - 2)), std::string::npos) << mi;
  std::string probe =
      runcmd("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
             "-of default=nw=1 '" +
             d + "'");
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=" + std::to_string(k.rate)), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=" + std::to_string(k.chans)), std::string::npos) << probe;
}

// Three rates, three modes and two bit rates, each with its own frame size and channel count.
INSTANTIATE_TEST_SUITE_P(
    Rates, AddMp2,
    ::testing::Values(Mp2Case{48000, 256, TWOLAME_STEREO, 768, 32000, 2, 1,
                              "A=MPEG1L2,F=48000,B=256,W=16,M=stereo,T=PTL\r\n"},
                      Mp2Case{44100, 256, TWOLAME_DUAL_CHANNEL, 835, 31964, 2, 4,
                              "A=MPEG1L2,F=44100,B=256,W=16,M=dual-mono,T=PTL\r\n"},
                      Mp2Case{32000, 64, TWOLAME_MONO, 288, 8000, 1, 8,
                              "A=MPEG1L2,F=32000,B=64,W=16,M=mono,T=PTL\r\n"}));

TEST_F(Riff, AddMp2SizesWithoutCart) {
  // 48000 Hz 256 kbit/s stereo: a 45-character history, bext size 648, and
  // bext + mext + fmt add 656 + 20 + 48 to the RIFF size.
  auto src = riffwrap(mp2tone(0.2), {});
  std::string s = tmp.path("s.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(s, src));
  ASSERT_EQ(addmp2chunks(s.c_str(), d.c_str(), unix_to_filetime(0)), 0);
  auto out = getfile(d);
  // Each added chunk is its body plus an 8-byte header: 648 + 8, 12 + 8 and 40 + 8.
  EXPECT_EQ(get_le32(out.data() + 4), get_le32(src.data() + 4) + 656 + 20 + 48);
  auto b = body(out, "bext");
  EXPECT_EQ(b.size(), 648u);
  // With no cart, the description and originator fall back to Unknown.
  EXPECT_EQ(field(b, 0, 256), "Unknown");
  EXPECT_EQ(field(b, 256, 32), "Unknown");
  std::string con = console_text();
  EXPECT_NE(con.find("adding bext, mext, fmt chunk 40 bytes\r\n"), std::string::npos) << con;
  EXPECT_NE(con.find("framesize=768 bytes/sec=32000\r\n"), std::string::npos) << con;
}

TEST_F(Riff, AddMp2TakesEveryHeaderField) {
  // CRC present, private, joint stereo, mode extension 2, copyright,
  // original, emphasis 3: 128 kbit/s at 32000 Hz.
  auto src = riffwrap(bytes("\xff\xfc\x89\x6f"), {});
  std::string s = tmp.path("s.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(s, src));
  ASSERT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), 0);
  auto f = body(getfile(d), "fmt ");
  ASSERT_EQ(f.size(), 40u);
  // 144 × 128000 / 32000 = 576 bytes a frame.
  EXPECT_EQ(get_le16(f.data() + 12), 576);
  EXPECT_EQ(get_le32(f.data() + 20), 128000u);
  EXPECT_EQ(get_le16(f.data() + 24), 2);
  EXPECT_EQ(get_le16(f.data() + 26), 2);
  EXPECT_EQ(get_le16(f.data() + 28), 3);
  EXPECT_EQ(get_le16(f.data() + 30), 0x1f);
  EXPECT_NE(console_text().find("mode=2, protect=0, orig=1 copyright=1, framesize=576"),
            std::string::npos)
      << console_text();
}

// With bext and mext already present, only the 48-byte fmt chunk is added, and the kept bodies
// stay unchanged.
TEST_F(Riff, AddMp2KeepsExistingBextAndMext) {
  auto frames = mp2tone(0.2);
  std::vector<uint8_t> bext(603, 'b'), mext(12, 'm');
  auto src = riffwrap(frames, {{"bext", bext}, {"mext", mext}});
  std::string s = tmp.path("s.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(s, src));
  ASSERT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), 0);
  auto out = getfile(d);
  EXPECT_EQ(out.size(), src.size() + 48);
  EXPECT_EQ(get_le32(out.data() + 4), get_le32(src.data() + 4) + 48);
  EXPECT_EQ(body(out, "bext"), bext);
  EXPECT_EQ(body(out, "mext"), mext);
  EXPECT_EQ(body(out, "data"), frames);

  // A source "fmt " is kept in place of ours, and chunks after "data" follow it.
  std::vector<uint8_t> fmt(16, 'f');
  src = riffwrap(frames, {{"fmt ", fmt}});
  addchunk(src, "LIST", bytes("after"));
  // Rewrites the RIFF size so it covers the LIST chunk appended after data.
  fixture_le32(src.data() + 4, (uint32_t)src.size() - 8);
  ASSERT_TRUE(putfile(s, src));
  ASSERT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), 0);
  out = getfile(d);
  // Only bext (656) and mext (20) are added now.
  EXPECT_EQ(get_le32(out.data() + 4), get_le32(src.data() + 4) + 656 + 20);
  EXPECT_EQ(body(out, "fmt "), fmt);
  auto list = chunks(out);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[3].first, "data");
  EXPECT_EQ(list[4].first, "LIST");
}

// Each refusal returns -1 and leaves the source in place, with a message naming the cause; heads
// that fail the sync or version check are printed byte by byte.
TEST_F(Riff, AddMp2RefusesWhatItCannotDescribe) {
  struct {
    const char *what;
    std::vector<uint8_t> file;
    const char *msg;
  } cases[] = {
      {"reserved sampling rate", riffwrap(bytes("\xff\xfd\x9c\x00"), {}), "no frame size"},
      {"free bit rate", riffwrap(bytes("\xff\xfd\x04\x00"), {}), "no frame size"},
      {"bit rate 15", riffwrap(bytes("\xff\xfd\xf4\x00"), {}), "no frame size"},
      {"no sync", riffwrap(bytes("\x00\xfd\x94\x00"), {}), "00 fd 94 00 bad mp2 head"},
      {"layer III", riffwrap(bytes("\xff\xfb\x94\x00"), {}),
       "ff fb 94 00 was expecting ver1layer2"},
      {"data ends at its header", riffwrap({}, {}), "bad mp2 head"},
      {"no data chunk", bytes("RIFF\x10\0\0\0WAVEjunk\x02\0\0\0ab"), "no data chunk"},
      {"truncated RIFF header", bytes("RIFF\x10\0"), "no data chunk"},
      {"empty file", {}, "no data chunk"},
  };
  for (auto &c : cases) {
    console_clear();
    std::string s = tmp.path("s.wav"), d = tmp.path("d.wav");
    ASSERT_TRUE(putfile(s, c.file));
    EXPECT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), -1) << c.what;
    EXPECT_TRUE(file_exists(s.c_str())) << c.what;
    EXPECT_NE(console_text().find(c.msg), std::string::npos) << c.what << ": " << console_text();
  }
}

// A missing source is logged with errno 2 while moving it; a write that fails with ENOSPC is
// logged as 28 and keeps the source.
TEST_F(Riff, AddMp2ReportsMissingSourceAndFailedWrite) {
  std::string s = tmp.path("none.wav"), d = tmp.path("d.wav");
  EXPECT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), -1);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines()[0].find("ERR  2 moving " + s), std::string::npos);

  ASSERT_TRUE(putfile(s, riffwrap(mp2tone(0.2), {})));
  // Every write fails as if the disk were full.
  g_file_syscalls.write = [](int, const void *, size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(addmp2chunks(s.c_str(), d.c_str(), 0), -1);
  // Restored before the checks so later file operations use the real write.
  file_syscalls_reset();
  EXPECT_NE(activity_lines()[0].find("ERR  28 writing " + d), std::string::npos);
  EXPECT_TRUE(file_exists(s.c_str()));
}

// The 2048-byte cart is carried whole and placed after "fmt " and before "data". The source's LIST
// chunk is not carried, and the odd scot chunk after the samples stays last with its size 3. The
// file grows by 2048 + 8 = 2056.
TEST_F(Riff, InsertCartPlacesCartBeforeData) {
  auto cart = cartbody("Title", "Artist", "CUT42");
  cart.resize(2048, 0); // the full AES46 size, longer than we write: carried whole
  std::string c = tmp.path("c.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(c, riffwrap(bytes("mp2"), {{"LIST", bytes("l")}, {"cart", cart}})));
  // 16-bit stereo 48000 Hz PCM, an odd chunk after the samples.
  auto fmt = bytes("\x01\x00\x02\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00");
  std::vector<uint8_t> pcm(96000, 0); // several copy blocks
  auto dst = riffwrap(pcm, {{"fmt ", fmt}});
  addchunk(dst, "scot", bytes("odd"));
  fixture_le32(dst.data() + 4, (uint32_t)dst.size() - 8);
  ASSERT_TRUE(putfile(d, dst));

  ASSERT_EQ(insertcart(c.c_str(), d.c_str()), 0);
  // The cart source is removed on success.
  EXPECT_FALSE(file_exists(c.c_str()));
  auto out = getfile(d);
  auto list = chunks(out);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].first, "fmt ");
  EXPECT_EQ(list[1].first, "cart");
  EXPECT_EQ(list[2].first, "data");
  EXPECT_EQ(list[3], std::make_pair(std::string("scot"), 3u));
  EXPECT_EQ(body(out, "cart"), cart);
  EXPECT_EQ(body(out, "data"), pcm);
  EXPECT_EQ(get_le32(out.data() + 4), get_le32(dst.data() + 4) + 2048 + 8);
  EXPECT_EQ(out.size(), dst.size() + 2056);
  // sndfile-info reads the cart chunk back, showing the CutID and title.
  std::string info = runcmd("sndfile-info --cart '" + d + "' 2>&1");
  EXPECT_NE(info.find("CUT42"), std::string::npos) << info;
  EXPECT_NE(info.find("Title"), std::string::npos) << info;
}

// A destination that kept a cart chunk of its own (a converter copies every
// chunk) ends with one cart chunk, the carried one, before "data".
TEST_F(Riff, InsertCartReplacesTheDestinationsCart) {
  // The old 700-byte cart is swapped for the 1024-byte one; both have 8-byte headers, so the file
  // changes by 1024 - 700 bytes.
  auto cart = cartbody("New", "Artist", "CUT42");
  std::string c = tmp.path("c.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(c, riffwrap(bytes("mp2"), {{"cart", cart}})));
  auto fmt = bytes("\x01\x00\x01\x00\x80\xbb\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00");
  std::vector<uint8_t> pcm(4000, 7);
  auto old = cartbody("Old", "Old", "OLD1");
  old.resize(700); // shorter than ours: the sizes must still add up
  auto dst = riffwrap(pcm, {{"cart", old}, {"fmt ", fmt}});
  ASSERT_TRUE(putfile(d, dst));

  ASSERT_EQ(insertcart(c.c_str(), d.c_str()), 0);
  auto out = getfile(d);
  auto list = chunks(out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, "fmt ");
  EXPECT_EQ(list[1], std::make_pair(std::string("cart"), 1024u));
  EXPECT_EQ(list[2].first, "data");
  EXPECT_EQ(body(out, "cart"), cart);
  EXPECT_EQ(body(out, "data"), pcm);
  EXPECT_EQ(get_le32(out.data() + 4), out.size() - 8);
  EXPECT_EQ(out.size(), dst.size() - 700 + 1024);
}

// A destination whose RIFF size would pass 32 bits with the cart is refused
// and left as it was, as is the cart file.
TEST_F(Riff, InsertCartRefusesAFileTooLargeForItsRiffSize) {
  // A cart chunk adds 1024 + 8 = 1032 to the RIFF size, so a limit of size + 1031 is refused and
  // size + 1032 just fits.
  std::string c = tmp.path("c.wav"), d = tmp.path("d.wav");
  auto src = riffwrap(bytes("mp2"), {{"cart", cartbody("T", "A", "C")}});
  auto dst = riffwrap(std::vector<uint8_t>(5000, 1), {});
  for (uint64_t limit : {(uint64_t)dst.size() - 8 + 1031, (uint64_t)dst.size() - 8 + 1032}) {
    ASSERT_TRUE(putfile(c, src));
    ASSERT_TRUE(putfile(d, dst));
    riffmax = limit;
    bool fits = limit == dst.size() - 8 + 1032;
    EXPECT_EQ(insertcart(c.c_str(), d.c_str()), fits ? 0 : -1) << limit;
    if (fits) continue;
    EXPECT_EQ(getfile(d), dst);
    EXPECT_EQ(getfile(c), src);
    // No .cart temporary file is left behind after a refusal.
    EXPECT_FALSE(file_exists((d + ".cart").c_str()));
    EXPECT_NE(activity_lines()[0].find("ERR 27 " + d + " too large for a cart chunk"),
              std::string::npos);
  }
}

// A source without a cart, a cart cut short, a missing destination and a destination without data
// each return -1; the cart file stays and the destination is unchanged.
TEST_F(Riff, InsertCartFailuresLeaveBothFiles) {
  std::string c = tmp.path("c.wav"), d = tmp.path("d.wav");
  auto dst = riffwrap(bytes("pcm"), {});
  ASSERT_TRUE(putfile(d, dst));

  ASSERT_TRUE(putfile(c, riffwrap(bytes("x"), {})));
  EXPECT_EQ(insertcart(c.c_str(), d.c_str()), -1);
  EXPECT_NE(console_text().find("NO CART chunk in src file\r\n"), std::string::npos);

  // A cart chunk whose size runs past the end of the file is not carried.
  auto trunc = riffwrap({}, {{"cart", cartbody("a", "b", "c")}});
  // Cuts 100 bytes off the end of the cart body.
  trunc.resize(trunc.size() - 100);
  ASSERT_TRUE(putfile(c, trunc));
  EXPECT_EQ(insertcart(c.c_str(), d.c_str()), -1);

  ASSERT_TRUE(putfile(c, riffwrap({}, {{"cart", cartbody("a", "b", "c")}})));
  std::string missing = tmp.path("missing.wav");
  EXPECT_EQ(insertcart(c.c_str(), missing.c_str()), -1);
  EXPECT_NE(console_text().find(missing + " -- ERROR READING dest file for cart insertion\r\n"),
            std::string::npos);
  // A RIFF header with no chunks at all, so there is no data chunk to place the cart before.
  ASSERT_TRUE(putfile(tmp.path("nodata.wav"), bytes("RIFF\x04\0\0\0WAVE")));
  EXPECT_EQ(insertcart(c.c_str(), tmp.path("nodata.wav").c_str()), -1);
  EXPECT_TRUE(file_exists(c.c_str()));
  EXPECT_EQ(getfile(d), dst);
}

// Another descriptor holds an exclusive flock on the cart file, so each of insertcart's three
// tries fails. The two waits between tries add up to 2000 ms on the fake clock, each followed by a
// retry line, and the final error line is listed first.
TEST_F(Riff, InsertCartTriesALockedFileThreeTimes) {
  clk::set_instant_sleep(true);
  clk::set_tick_frozen(true); // only the waits may move the tick
  std::string c = tmp.path("c.wav"), d = tmp.path("d.wav");
  ASSERT_TRUE(putfile(c, riffwrap({}, {{"cart", cartbody("a", "b", "c")}})));
  ASSERT_TRUE(putfile(d, riffwrap(bytes("pcm"), {})));
  int other = open(c.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  uint64_t t0 = clk::tick_ms();
  EXPECT_EQ(insertcart(c.c_str(), d.c_str()), -1);
  EXPECT_EQ(clk::tick_ms() - t0, 2000u);
  auto log = activity_lines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_NE(log[0].find("ERR  11 " + c + " 3 tries cart insertion"), std::string::npos);
  EXPECT_NE(log[1].find(c + ": retrying cart insertion"), std::string::npos);
  EXPECT_NE(log[2].find(c + ": retrying cart insertion"), std::string::npos);
  // Once the lock is released, the same insertion succeeds.
  close(other);
  EXPECT_EQ(insertcart(c.c_str(), d.c_str()), 0);
}

// A 64-character CutID fills the field with no NUL; the 65-byte buffer leaves room to terminate
// it.
TEST_F(Riff, CartCutId) {
  char cut[65];
  std::string p = tmp.path("a.wav");
  ASSERT_TRUE(
      putfile(p, riffwrap(bytes("x"), {{"cart", cartbody("t", "a", std::string(64, 'Z'))}})));
  EXPECT_EQ(cartcutid(p.c_str(), cut), 1);
  EXPECT_EQ(std::string(cut), std::string(64, 'Z'));

  // A cart body cut off inside the CutID at the end of the file.
  auto f = riffwrap({}, {{"cart", cartbody("t", "a", "ABCDEFG")}});
  // 12 for the RIFF header + 8 for the cart header + 132 to the CutID, which follows the 4-byte
  // version and the two 64-byte title and artist fields, + 3: the file ends three characters into
  // the CutID.
  f.resize(12 + 8 + 132 + 3);
  ASSERT_TRUE(putfile(p, f));
  EXPECT_EQ(cartcutid(p.c_str(), cut), 1);
  EXPECT_STREQ(cut, "ABC");

  ASSERT_TRUE(putfile(p, riffwrap(bytes("x"), {})));
  // With no cart, cartcutid returns 0 and leaves cut empty; a missing file also returns 0.
  EXPECT_EQ(cartcutid(p.c_str(), cut), 0);
  EXPECT_STREQ(cut, "");
  EXPECT_EQ(cartcutid(tmp.path("none.wav").c_str(), cut), 0);

  // A file that is not RIFF returns 0 and is deleted.
  ASSERT_TRUE(putfile(p, bytes("ID3 not a wave file")));
  EXPECT_EQ(cartcutid(p.c_str(), cut), 0);
  EXPECT_FALSE(file_exists(p.c_str()));
  EXPECT_NE(console_text().find(p + "---NOT RIFF\r\n"), std::string::npos);
}

TEST_F(Riff, FindChunks) {
  std::string p = tmp.path("f.wav");
  // An 18-byte fmt body, of which only the first 16 bytes are copied out.
  std::vector<uint8_t> fmt = {1, 0, 2, 0, 0x80, 0xbb, 0, 0, 0, 0xee, 2, 0, 4, 0, 16, 0, 9, 9};
  ASSERT_TRUE(putfile(p, riffwrap(std::vector<uint8_t>(300), {{"fmt ", fmt}})));
  uint8_t fmt16[16] = {};
  int64_t off = -1;
  FILE *f = fopen(p.c_str(), "rb");
  EXPECT_EQ(findchunks(f, fmt16, &off), 300);
  fclose(f);
  // off points at the data body: 12 + 8 + 18 for fmt + 8 for the data header = 46; the return
  // value is the data size, 300.
  EXPECT_EQ(off, 12 + 8 + 18 + 8);
  EXPECT_EQ(memcmp(fmt16, fmt.data(), 16), 0);

  // "data" beyond the first 4096 bytes is not looked for.
  ASSERT_TRUE(putfile(p, riffwrap(bytes("x"), {{"LIST", std::vector<uint8_t>(5000)}})));
  f = fopen(p.c_str(), "rb");
  EXPECT_EQ(findchunks(f, fmt16, &off), 0);
  fclose(f);
  // When data is not found, both the result and off are 0.
  EXPECT_EQ(off, 0);

  // Four bytes are too short for a RIFF header: the result is -1, with a console line.
  ASSERT_TRUE(putfile(p, bytes("RIFF")));
  f = fopen(p.c_str(), "rb");
  EXPECT_EQ(findchunks(f, fmt16, &off), -1);
  fclose(f);
  EXPECT_NE(console_text().find("FILE NOT RIFF\r\n"), std::string::npos);
}

} // namespace
