// Transfer processing from the stand-in receiver to the destination folder,
// with the results read back by ffprobe and by our own RIFF reader.
#include "transfer/process.h"

#include "audio/mix.h"
#include "audio/mp2check.h"
#include "audio/mp2fixture.h"
#include "audio/mp2wav.h"
#include "audio/pcmwav.h"
#include "audio/riff.h"
#include "audio/samples.h"
#include "core/bytes.h"
#include "dbfixture.h"
#include "rcvrsim.h"
#include "receiver/rcvrconn.h"
#include "transfer/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const double FRAME = 1152.0 / 48000; // one MP2 frame: the tolerance on durations

// A capture as the receiver keeps it (RIFF, cart, MPEG frames) and how long
// it plays.
struct Cap {
  std::vector<uint8_t> bytes;
  double secs;
};
Cap makecap(double secs, const Mp2Opts &o = Mp2Opts(), const std::vector<uint8_t> &cart = {}) {
  auto frames = mp2tone(secs, o);
  int framesize = o.kbps * 144000 / o.rate;
  Cap c;
  c.bytes =
      riffwrap(frames, {{"cart", cart.empty() ? cartbody("Title", "Artist", "ORIGCUT") : cart}});
  c.secs = (double)(frames.size() / framesize) * 1152 / o.rate;
  return c;
}

// Mono captures come at 128 kbit/s.
Mp2Opts monoopts() {
  Mp2Opts o;
  o.mode = TWOLAME_MONO;
  o.kbps = 128;
  return o;
}

// A cart text field of a delivered file.
std::string cartfield(const std::string &path, size_t off, size_t width) {
  WavFile w = readwav(path);
  auto *c = w.find("cart");
  if (!c || c->size() < off + width) return "<no cart>";
  return std::string((const char *)c->data() + off, strnlen((const char *)c->data() + off, width));
}

// The samples of a delivered file: PCM as it stands, MP2 decoded (libmad).
std::vector<int16_t> samplesof(const std::string &path, const std::string &scratch) {
  WavFile w = readwav(path);
  if (w.find("fmt ") && w.u16(0) == 1) return w.samples();
  putfile(scratch + ".mp2", getfile(path));
  int chans;
  if (mp2towave((scratch + ".mp2").c_str(), &chans, nullptr) != 0) return {};
  return readwav(scratch + ".wav").samples();
}

// The overlay the getoverlay hook hands out, when it has one.
std::string g_oly;
bool g_olyok;
bool testoverlay(int, char *wav, size_t size) {
  copytext(wav, size, g_oly.c_str());
  return g_olyok;
}

std::set<std::string> names(const std::string &dir) {
  std::vector<DirEntry> ents;
  list_dir(dir.c_str(), ents);
  std::set<std::string> s;
  for (auto &e : ents)
    s.insert(e.name);
  return s;
}

// The file-call hooks: a disk that is full for the destination folder only,
// and the files database as it stands on disk when a result gets its name.
std::string g_full, g_out;
long fullwrite(int fd, const void *buf, size_t len) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  if (strncmp(path, g_full.c_str(), g_full.size()) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return (long)write(fd, buf, len);
}
// The temporary and destination folders on two file systems.
int otherdisk(const char *, const char *) {
  errno = EXDEV;
  return -1;
}
uint32_t g_savedstatus;
int watchrename(const char *from, const char *to) {
  if (g_out == to) {
    std::vector<uint8_t> db;
    readwhole(datapath("filesdb4").c_str(), db);
    FileRec r;
    if (db.size() >= FILEREC_SIZE) decoderec(db.data(), &r);
    g_savedstatus = db.size() >= FILEREC_SIZE ? r.status : 0;
  }
  return rename(from, to);
}

class Transfer : public DbTest {
protected:
  Rcvrsim *sim = nullptr;
  std::string dest, temp;
  void SetUp() override {
    DbTest::SetUp();
    clk::set_instant_sleep(true);
    dest = path("dest");
    temp = path("tmp") + "/";
    ASSERT_EQ(make_dir(dest.c_str()), 0);
    ASSERT_EQ(make_dir(temp.c_str()), 0);
    ASSERT_EQ(make_dir(path("rcvr").c_str()), 0);
    RcvrsimConfig cfg;
    cfg.root = path("rcvr");
    cfg.pingsec = 0;
    sim = rcvrsim_start(cfg);
    ASSERT_NE(sim, nullptr);
    snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
    snprintf(g_set.sn, sizeof g_set.sn, "%s", cfg.sn.c_str());
    rcvrport = rcvrsim_port(sim);
    copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
    copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
    snprintf(ssrcpath, sizeof ssrcpath, "%s", SSRC_BIN);
    snprintf(ssrchppath, sizeof ssrchppath, "%s", SSRC_HP_BIN);
    hasssrc = hasssrchp = false;
    livecart_hook = nullptr;
    chainsegs_hook = nullptr;
    getoverlay_hook = nullptr;
    dlnotify = nullptr;
  }
  void TearDown() override {
    rcvrsim_stop(sim);
    livecart_hook = nullptr;
    chainsegs_hook = nullptr;
    getoverlay_hook = nullptr;
    dlnotify = nullptr;
    chmod(dest.c_str(), 0755);
    DbTest::TearDown();
  }

  // A capture on the receiver and its record; returns the record's index.
  int capture(const char *name, const std::vector<uint8_t> &bytes, const char *lcl) {
    EXPECT_EQ(rcvrsim_addfile(sim, name, bytes.data(), bytes.size()), 0);
    int i = nfiles++;
    FileRec &r = filesdb[i];
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.lclname, sizeof r.lclname, "%s", lcl);
    setstat(&r, ST_CONVERTING);
    r.size = (int32_t)bytes.size();
    r.sortq = namesortkey(name);
    return i;
  }
  std::string out(const char *lcl) const { return dest + "/" + lcl; }
  int downloads() {
    int n = 0;
    for (auto &c : rcvrsim_commands(sim))
      n += c.rfind("DOWNLOAD ", 0) == 0;
    return n;
  }
  // Nothing of a failed transfer reaches the destination, hidden or not.
  void nothingdelivered(const char *what) {
    EXPECT_EQ(names(dest), std::set<std::string>()) << what;
  }
};

// Every output type read back as a station's automation system would read
// it, from the one case each option changes.
TEST_F(Transfer, EachOutputTypeAsReadersSeeIt) {
  struct {
    const char *what;
    int outtype, outchans;
    uint32_t flags;
    bool ssrc, hp, monosrc, copied;
    const char *specext, *lcl, *delivered, *codec;
    int rate, chans;
    double extra; // seconds of silence added
    const char *shows;
  } cases[] = {
      {"mp2 with fmt chunk", OUT_MP2, 0, FL_FMTCHUNK, false, false, false, false, "", "", "%s.mp2",
       "mp2", 48000, 2, 0, "adding fmt chunk\r\n"},
      {"wav48k made mono, with silence", OUT_WAV48K, 1,
       FL_PRESILENCE | FL_1SECPRESILENCE | FL_POSTSILENCE, false, false, false, true, "", "x",
       "%s.wav", "pcm_s16le", 48000, 1, 1.5, "stereo to mono\r\n"},
      {"wav44100 built in, mono made stereo", OUT_WAV44100, 2, FL_KEEPCART | FL_PRESILENCE, false,
       false, true, false, ".bwf", "", "%s.bwf", "pcm_s16le", 44100, 2, 0.5,
       "converting to 44100 LO precision\r\n"},
      {"wav44100 by ssrc, cart kept", OUT_WAV44100, 0, FL_KEEPCART, true, false, false, false, "",
       "Morning Show.wav", "Morning Show.wav", "pcm_s16le", 44100, 2, 0, "converting to 44100\r\n"},
      {"wav44100hq by ssrc_hp, normalised", OUT_WAV44100HQ, 0, FL_NORMALIZE, true, true, false,
       false, "", "hq.wav", "hq.wav", "pcm_s16le", 44100, 2, 0,
       "converting to 44100 hi precision\r\n"},
  };
  int i = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    g_set.outtype = c.outtype;
    g_set.outchans = c.outchans;
    g_set.flags = c.flags;
    g_set.normpct = 50;
    hasssrc = c.ssrc;
    hasssrchp = c.hp;
    copytext(g_set.specext, sizeof g_set.specext, c.specext);
    char name[64], stem[64], delivered[128];
    snprintf(name, sizeof name, "OUT%d_SHOW_03-10-24_01-01.MP2", i++);
    snprintf(stem, sizeof stem, "%.24s", name);
    snprintf(delivered, sizeof delivered, c.delivered, stem);
    Cap cap = makecap(2, c.monosrc ? monoopts() : Mp2Opts());
    int ref = capture(name, cap.bytes, c.lcl);
    if (c.copied) g_file_syscalls.link = otherdisk;
    ASSERT_EQ(processfile(ref), 0) << console_text();
    file_syscalls_reset();
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_OK);
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    EXPECT_NE(console_text().find(std::string(name) + " -> "), std::string::npos);
    EXPECT_EQ(names(dest), std::set<std::string>({delivered}));
    EXPECT_EQ(names(temp), std::set<std::string>());
    std::string o = out(delivered);
    Probe p = probe(o);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.chans, c.chans);
    EXPECT_NEAR(p.secs, cap.secs + c.extra, FRAME);
    if (c.flags & (FL_KEEPCART | FL_FMTCHUNK)) {
      EXPECT_EQ(cartfield(o, CART_CUTID, 64), "ORIGCUT");
    }
    if (c.flags & FL_NORMALIZE) {
      int peak = wavpeak(o.c_str());
      EXPECT_LE(peak, 16384);
      EXPECT_GT(peak, 16000);
    }
    unlink(o.c_str());
  }
}

// Each cart option on an MP2 delivered as received: the edits are made on the
// file downloaded into the destination.
TEST_F(Transfer, CartOptionsEditTheDeliveredFile) {
  clk::set_now(1710244800); // 2024-03-12 12:00 UTC
  struct {
    const char *what, *name, *lcl;
    uint32_t flags;
    const char *cutid, *start, *end; // of the capture's cart
    const char *wantcut, *wantcat, *wantstart, *wantend;
    const char *shows;
  } cases[] = {
      {"default cut id", "DFLT_SHOW_03-10-24_01-01.MP2", "a.mp2", 0, "ORIGCUT", "", "", "ORIGCUT",
       "", "", "", ""},
      {"cleared", "CLRD_SHOW_03-10-24_01-01.MP2", "b.mp2", FL_NOCUTID, "ORIGCUT", "", "", "", "",
       "", "", "cartchunk cutid cleared\r\n"},
      {"none to clear", "NONE_SHOW_03-10-24_01-01.MP2", "c.mp2", FL_NOCUTID, "", "", "", "", "", "",
       "", "cartchunk had no cutid\r\n"},
      {"file name", "FILE_SHOW_03-10-24_01-01.MP2", "sub/SHOW123.mp2", FL_FILEISCUTID, "ORIGCUT",
       "", "", "SHOW123", "", "", "", "SHOW123 -- cutID\r\n"},
      {"category", "CATG_SHOW_03-10-24_01-01.MP2", "NWSDaily.mp2", FL_CATCUTID, "ORIGCUT", "", "",
       "Daily", "NWS", "", "", "NWS -- category\r\nDaily -- cutID\r\n"},
      {"receiver name", "ALWS_SHOW_03-10-24_01-01.MP2", "d.mp2", FL_ALWAYSCUTID, "ORIGCUT", "", "",
       "ALWS_SHOW", "", "", "", "ALWS_SHOW -- cutID\r\n"},
      {"receiver name, part 2", "ALWP_SHOW_03-10-24_02-03.MP2", "e.mp2", FL_ALWAYSCUTID, "ORIGCUT",
       "", "", "ALWP_SHOW_02", "", "", "", "ALWP_SHOW_02 -- cutID\r\n"},
      {"five days, same month", "FIVE_SHOW_03-10-24_01-01.MP2", "f.mp2", FL_5DAYCARTEND, "ORIGCUT",
       "", "2024-03-13", "ORIGCUT", "", "", "2024-03-15",
       "CHECKING END DATE: air 3/10/2024 exp 3/13/2024\r\nEXPIRE DATE NOW 3/15/2024\r\n"},
      {"five days, into April", "FIVA_SHOW_03-29-24_01-01.MP2", "g.mp2", FL_5DAYCARTEND, "ORIGCUT",
       "", "2024-03-30", "ORIGCUT", "", "", "2024-04-03", "EXPIRE DATE NOW 4/3/2024\r\n"},
      {"five days, already later", "FIVL_SHOW_03-10-24_01-01.MP2", "h.mp2", FL_5DAYCARTEND,
       "ORIGCUT", "", "2024-04-30", "ORIGCUT", "", "", "2024-04-30",
       "CHECKING END DATE: air 3/10/2024 exp 4/30/2024\r\n"},
      {"five days, no expiry", "FIVN_SHOW_03-10-24_01-01.MP2", "i.mp2", FL_5DAYCARTEND, "ORIGCUT",
       "", "", "ORIGCUT", "", "", "", "CHECKING END DATE: air 3/10/2024 exp 0/0/0\r\n"},
      {"start today", "ERLY_SHOW_03-10-24_01-01.MP2", "j.mp2", FL_EARLYSTART, "ORIGCUT",
       "2099-01-01", "", "ORIGCUT", "", "2024-03-12", "", "START DATE NOW 3/12/2024\r\n"},
      {"start already past", "ERLP_SHOW_03-10-24_01-01.MP2", "k.mp2", FL_EARLYSTART, "ORIGCUT",
       "2024-01-01", "", "ORIGCUT", "", "2024-01-01", "", ""},
  };
  ASSERT_EQ(make_dir(out("sub").c_str()), 0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    g_set.flags = c.flags;
    auto cart = cartbody("Title", "Artist", c.cutid);
    memcpy(cart.data() + CART_STARTDATE, c.start, strlen(c.start));
    if (c.start[0]) memcpy(cart.data() + CART_STARTTIME, "12:00:00", 8);
    memcpy(cart.data() + CART_ENDDATE, c.end, strlen(c.end));
    Cap cap = makecap(0.2, Mp2Opts(), cart);
    int ref = capture(c.name, cap.bytes, c.lcl);
    ASSERT_EQ(processfile(ref), 0) << console_text();
    std::string o = out(c.lcl);
    EXPECT_EQ(cartfield(o, CART_CUTID, 64), c.wantcut);
    EXPECT_EQ(cartfield(o, CART_CATEGORY, 64), c.wantcat);
    EXPECT_EQ(cartfield(o, CART_STARTDATE, 10), c.wantstart);
    // A start date moved to today starts at midnight.
    bool moved = c.start[0] && strcmp(c.start, c.wantstart) != 0;
    EXPECT_EQ(cartfield(o, CART_STARTTIME, 8), c.start[0] && !moved ? "12:00:00" : "");
    EXPECT_EQ(cartfield(o, CART_ENDDATE, 10), c.wantend);
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    EXPECT_EQ(console_text().find("modifying cartchunk") != std::string::npos, c.flags != 0);
    // Everything but the cart is the capture as received.
    auto got = getfile(o);
    ASSERT_EQ(got.size(), cap.bytes.size());
    EXPECT_TRUE(
        std::equal(got.begin() + 20 + CART_BODY, got.end(), cap.bytes.begin() + 20 + CART_BODY));
  }
}

// A custom program reaches the station with its overlay starting at
// olystart, whichever way the mix goes: into the MP2 frames, or into the
// samples after decoding (also for the early programs sent as wav48k under
// MP2 output, and for a part mixed as MP2 before its sister is appended).
TEST_F(Transfer, CustomProgramCarriesItsOverlayFromOlystart) {
  Mp2Opts quiet;
  quiet.amp = 0.3;
  const double olysecs = 1.0;
  g_oly = path("LINER.wav");
  ASSERT_TRUE(putfile(g_oly, pcmwav(2, 48000, sine16(olysecs, 48000, 2, 5000, 0.4))));
  g_olyok = true;
  getoverlay_hook = testoverlay;
  struct {
    const char *what;
    int outtype;
    uint32_t flags;
    int olyid;
    bool parts; // part 1 of 2, its sister already waiting
    const char *lcl, *delivered, *codec, *shows;
  } cases[] = {
      {"MP2 output: into the frames", OUT_MP2, FL_FMTCHUNK, 9200, false, "x", "%s.mp2", "mp2",
       "insert at 1010 ms\r\n"},
      // The rename rules name it ".wav": a WAV it is, MP2 data with its fmt chunk.
      {"MP2 output, a .wav name", OUT_MP2, 0, 9200, false, "custom.wav", "custom.wav", "mp2",
       "insert at 1010 ms\r\n"},
      {"early overlay, MP2 output: wav48k", OUT_MP2, 0, 9126, false, "x", "%s.wav", "pcm_s16le",
       " -------- mix custom pgm --------\r\n"},
      {"early overlay, allcustmp2: into the frames", OUT_MP2, FL_ALLCUSTMP2 | FL_FMTCHUNK, 9001,
       false, "early.mp2", "early.mp2", "mp2", "insert at 1010 ms\r\n"},
      {"WAV output: after decoding", OUT_WAV48K, 0, 9200, false, "", "%s.wav", "pcm_s16le",
       " -------- mix custom pgm --------\r\n"},
      {"WAV output, parts: into the frames", OUT_WAV48K, 0, 9200, true, "parts.wav", "parts.wav",
       "pcm_s16le", "insert at 1010 ms\r\n"},
  };
  int i = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    activity_clear();
    g_set.outtype = c.outtype;
    g_set.flags = c.flags;
    char name[64], stem[64], delivered[128];
    snprintf(name, sizeof name, "CUS%d_SHOW_03-10-24_01-0%d.MP2", i++, c.parts ? 2 : 1);
    snprintf(stem, sizeof stem, "%.24s", name);
    snprintf(delivered, sizeof delivered, c.delivered, stem);
    Cap cap = makecap(3, quiet), sister = makecap(1, quiet);
    if (c.parts) {
      std::string two = std::string(name).replace(19, 2, "02");
      int ref2 = capture(two.c_str(), sister.bytes, c.lcl);
      filesdb[ref2].combparts = 2;
      ASSERT_EQ(processfile(ref2), 0);
    }
    int ref = capture(name, cap.bytes, c.lcl);
    FileRec &r = filesdb[ref];
    r.custom = 1;
    r.olyid = (int16_t)c.olyid;
    r.olystart = 1010;
    r.combparts = c.parts ? 2 : 0;
    ASSERT_EQ(processfile(ref), 0) << console_text();
    EXPECT_EQ(getstat(&r), (uint32_t)ST_OK);
    EXPECT_NE(console_text().find("CUSTOM FILE with overlay\r\n"), std::string::npos);
    EXPECT_TRUE(logged("oly  LINER.wav"));
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    EXPECT_EQ(names(dest), std::set<std::string>({delivered}));
    EXPECT_EQ(names(temp), std::set<std::string>());
    std::string o = out(delivered);
    Probe p = probe(o);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, 48000);
    EXPECT_NEAR(p.secs, cap.secs + (c.parts ? sister.secs : 0), FRAME);
    if (!strcmp(c.codec, "mp2")) { // every frame in place and whole
      WavFile w = readwav(o);
      auto *frames = w.find("data");
      ASSERT_NE(frames, nullptr);
      EXPECT_EQ(frames->size(), cap.bytes.size() - 20 - CART_BODY - 8);
      EXPECT_EQ(mp2verify(o.c_str(), name), 0) << console_text();
    }
    // Against the capture decoded as received: the overlay's tone begins
    // within a millisecond of olystart and ends with the overlay.
    putfile(path("ref.mp2"), cap.bytes);
    auto before = samplesof(path("ref.mp2"), path("ref")), after = samplesof(o, path("got"));
    ASSERT_GE(after.size(), before.size());
    long m = 48 * 1010, len = (long)(olysecs * 48000);
    auto loud = differs(before, after, 2, 4000);
    EXPECT_LE(abs(loud.first - m), 48);
    EXPECT_LE(abs(loud.second - (m + len - 1)), 48);
    if (!strcmp(c.shows, " -------- mix custom pgm --------\r\n")) { // PCM: nothing else moved
      auto any = differs(before, after, 2, 0);
      EXPECT_GE(any.first, m);
      EXPECT_LT(any.second, m + len);
    }
    unlink(o.c_str());
  }
}

// Custom programs that cannot have their overlay mixed: without the
// encoder, or with an overlay the mixer refuses, they fail with nothing
// delivered; without an overlay to be had they go as received.
TEST_F(Transfer, CustomProgramWithoutItsMix) {
  getoverlay_hook = testoverlay;
  struct {
    const char *what, *libname;
    int outtype, olyid, olyrate;
    bool olyok;
    int rc;
    const char *log;
  } cases[] = {
      {"no encoder", "libtwolame-none.so.0", OUT_MP2, 9200, 48000, true, -1,
       "ERR NO twolame.dll for custom mp2 xfers"},
      {"overlay at 44100 Hz", "libtwolame.so.0", OUT_WAV48K, 9200, 44100, true, -1, "not mixed"},
      {"no overlay, not made wav48k", "libtwolame.so.0", OUT_MP2, 9126, 48000, false, 0,
       "xfer NONE_SHOW_03-10-24_01-01.MP2 NONE_SHOW_03-10-24_01-01.mp2"},
  };
  Cap cap = makecap(2);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    activity_clear();
    unloadtwolame();
    g_twolame.libname = c.libname;
    g_set.outtype = c.outtype;
    g_oly = path("oly.wav");
    ASSERT_TRUE(putfile(g_oly, pcmwav(2, c.olyrate, sine16(0.5, c.olyrate, 2, 5000, 0.4))));
    g_olyok = c.olyok;
    int ref = capture("NONE_SHOW_03-10-24_01-01.MP2", cap.bytes, "x");
    filesdb[ref].custom = 1;
    filesdb[ref].olyid = (int16_t)c.olyid;
    filesdb[ref].olystart = 500;
    EXPECT_EQ(processfile(ref), c.rc);
    EXPECT_TRUE(logged(c.log)) << c.log;
    if (c.rc == 0) {
      EXPECT_EQ(console_text().find("CUSTOM FILE"), std::string::npos);
      EXPECT_EQ(getfile(out("NONE_SHOW_03-10-24_01-01.mp2")), cap.bytes);
      unlink(out("NONE_SHOW_03-10-24_01-01.mp2").c_str());
    } else {
      EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
      nothingdelivered(c.what);
    }
  }
  unloadtwolame();
  g_twolame.libname = "libtwolame.so.0";
}

// The two Scot types: PCM at their rate with the scot chunk in place of the
// cart, filled from the cart and the run time, in the fixed layout those
// automation systems read (also when the samples were made stereo).
TEST_F(Transfer, ScotOutputs) {
  struct {
    const char *what;
    int outtype, outchans;
    bool monosrc;
    const char *lcl;
    int rate;
    const char *copy, *shows;
  } cases[] = {
      {"SS32", OUT_WAV44100SS32, 0, false, "SP1234 Morning.wav", 44100, "1234",
       "converting to 44100 LO precision\r\n"},
      {"WideOrbit, mono made stereo", OUT_WAV48KSCOT, 2, true, "Morning", 48000, "9999",
       "mono to stereo\r\n"},
  };
  auto cart = cartbody("Morning Show", "Network", "CUT1");
  memcpy(cart.data() + CART_STARTDATE, "2024-03-09", 10);
  memcpy(cart.data() + CART_ENDDATE, "2024-03-14", 10);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    g_set.outtype = c.outtype;
    g_set.outchans = c.outchans;
    Cap cap = makecap(2, c.monosrc ? monoopts() : Mp2Opts(), cart);
    int ref = capture("SCOT_SHOW_03-09-24_01-01.MP2", cap.bytes, c.lcl);
    filesdb[ref].runtime = 2345;
    ASSERT_EQ(processfile(ref), 0) << console_text();
    std::string con = console_text();
    char scotname[128];
    snprintf(scotname, sizeof scotname, "%.*s-scot.wav -- scot name\r\n",
             (int)(strchr(c.lcl, '.') ? strchr(c.lcl, '.') - c.lcl : strlen(c.lcl)), c.lcl);
    EXPECT_NE(con.find(temp + scotname), std::string::npos) << con;
    EXPECT_NE(con.find(c.shows), std::string::npos);
    EXPECT_NE(con.find("adding scot chunk\r\n"), std::string::npos);
    EXPECT_NE(con.find("cartchunk '0101' 'Morning Show'\r\n"), std::string::npos);
    EXPECT_EQ(names(temp), std::set<std::string>());
    std::string o = out(c.lcl);
    Probe p = probe(o);
    EXPECT_EQ(p.codec, "pcm_s16le");
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.chans, 2);
    EXPECT_NEAR(p.secs, cap.secs, FRAME);
    auto f = getfile(o);
    ASSERT_GT(f.size(), 512u);
    uint32_t d = (uint32_t)f.size() - 512;
    EXPECT_EQ(std::string((char *)&f[0], 4) + std::string((char *)&f[8], 8), "RIFFWAVEfmt ");
    EXPECT_EQ(get_le32(&f[4]), d + 504);
    EXPECT_EQ(get_le32(&f[16]), 40u);
    EXPECT_EQ(get_le16(&f[22]), 2); // channels
    EXPECT_EQ(get_le32(&f[24]), (uint32_t)c.rate);
    EXPECT_EQ(std::string((char *)&f[60], 4), "scot");
    EXPECT_EQ(get_le32(&f[64]), 424u);
    EXPECT_EQ(std::string((char *)&f[492], 4), "fact");
    EXPECT_EQ(get_le32(&f[500]), d / 2);
    EXPECT_EQ(std::string((char *)&f[504], 4), "data");
    EXPECT_EQ(get_le32(&f[508]), d);
    const uint8_t *s = &f[68];
    auto text = [&](size_t off, size_t n) { return std::string((const char *)s + off, n); };
    EXPECT_EQ(text(4, 43), "Morning Show" + std::string(31, ' '));
    EXPECT_EQ(text(47, 4), c.copy);
    EXPECT_EQ(text(52, 5), "00:02");
    EXPECT_EQ(get_le16(s + 61), 2); // endsec 2.34 from the record's run time
    EXPECT_EQ(get_le16(s + 63), 34);
    EXPECT_EQ(text(65, 12), "030924031424");
    EXPECT_EQ(get_le16(s + 80), c.rate / 100);
    EXPECT_EQ(s[82], 'S');
    EXPECT_EQ(text(267, 34), "Network" + std::string(27, ' '));
    EXPECT_EQ(text(338, 4), "2024");
    EXPECT_EQ(text(344, 6), "030924");
    EXPECT_EQ(get_le32(s + 357), d + 512);
    EXPECT_EQ(readwav(o).find("cart"), nullptr);
  }
  // A capture without a cart has nothing to fill the scot chunk from.
  activity_clear();
  int ref = capture("NOCA_SHOW_03-09-24_01-01.MP2", riffwrap(mp2tone(0.5), {}), "nocart.wav");
  EXPECT_EQ(processfile(ref), -1);
  EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
  EXPECT_TRUE(logged("ERR  NOCA_SHOW_03-09-24_01-01.MP2 adding scotchunk"));
  std::set<std::string> left = names(dest);
  EXPECT_EQ(left.count("nocart.wav"), 0u);
  EXPECT_EQ(left.size(), 2u); // the two delivered above, nothing hidden
}

// A site file in a Scot type: its record's runtime field names its program,
// so the run time comes from the data; its working copy, named by the
// program, goes to the Scot step as its console says.
TEST_F(Transfer, SiteFileScotRunTimeFromItsData) {
  g_set.outtype = OUT_WAV48KSCOT;
  static Cap cap;
  cap = makecap(2);
  ftpget_hook = [](int, const char *path) { return putfile(path, cap.bytes) ? 0 : -1; };
  int ref = capture("news_20240309.mp2", {}, "NEWS.wav");
  FileRec &r = filesdb[ref];
  r.kind = 'F';
  r.olyid = 5; // its program
  r.runtime = 5;
  ASSERT_EQ(processfile(ref), 0) << console_text();
  ftpget_hook = nullptr;
  EXPECT_NE(console_text().find(temp + "005news_20240309.wav -- tmpfile to scot..." + temp +
                                "NEWS-scot.wav\r\n"),
            std::string::npos)
      << console_text();
  auto f = getfile(out("NEWS.wav"));
  ASSERT_GT(f.size(), 512u);
  const uint8_t *scot = &f[68];
  double endsec = get_le16(scot + 61) + get_le16(scot + 63) / 100.0;
  EXPECT_NEAR(endsec, cap.secs, 0.01);
  EXPECT_EQ(names(temp), std::set<std::string>());
}

// A live capture comes bare from the receiver and is delivered wrapped in
// its live cart.
TEST_F(Transfer, LiveCaptureGetsItsCart) {
  g_set.flags = FL_CAPTURECART;
  livecart_hook = [](const char *key, char *text, size_t size) {
    if (strcmp(key, "ALTS_LIVE") != 0) return false;
    copytext(text, size, "Live Morning");
    return true;
  };
  auto frames = mp2tone(0.5);
  int ref = capture("ALTS_LIVE_03-10-24_01-01.MP2", frames, "live.mp2");
  ASSERT_EQ(processfile(ref), 0);
  EXPECT_EQ(cartfield(out("live.mp2"), CART_TITLE, 64), "Live Morning");
  EXPECT_EQ(cartfield(out("live.mp2"), CART_CUTID, 64), "ALTS_LIVE");
  EXPECT_EQ(getfile(out("live.mp2")).size(), frames.size() + LIVE_HDR);
}

// Three tries: a capture cut short on every one is an error with nothing in
// the destination; cut twice it comes whole on the third; one that fails its
// check every time is delivered all the same.
TEST_F(Transfer, DownloadTries) {
  g_set.flags = FL_VERIFYMP2;
  Cap cap = makecap(1);
  auto toolong = cap.bytes;
  toolong.push_back(0); // one byte past its RIFF size
  struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int cutcount;
    int rc, tries;
    const char *shows;
  } cases[] = {
      {"cut every time", cap.bytes, -1, -1, 3, "download returned -1, 0 retries left\r\n"},
      {"cut twice", cap.bytes, 2, 0, 3, "download returned -1, 1 retries left\r\n"},
      {"fails its check", toolong, 0, 0, 3, "download returned 1, 0 retries left\r\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    activity_clear();
    RcvrsimFaults f;
    f.cutdownload = 10000;
    f.cutcount = c.cutcount;
    rcvrsim_setfaults(sim, f);
    int before = downloads();
    int ref = capture("TRYS_SHOW_03-10-24_01-01.MP2", c.bytes, "tries.mp2");
    EXPECT_EQ(processfile(ref), c.rc);
    EXPECT_EQ(downloads() - before, c.tries);
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    if (c.rc == 0) {
      EXPECT_EQ(getfile(out("tries.mp2")), c.bytes);
      EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_OK);
      unlink(out("tries.mp2").c_str());
      continue;
    }
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
    EXPECT_NE(console_text().find("TRYS_SHOW_03-10-24_01-01.MP2 -- download FAILED!!!\r\n"),
              std::string::npos);
    EXPECT_TRUE(logged("FAIL TRYS_SHOW_03-10-24_01-01.MP2 downloading"));
    nothingdelivered(c.what);
  }
}

// A three-part program through the queue thread, in two orders: the parts
// before the last wait as part ok; the last joins them in order, is ok, and
// every other part ends combined (none left waiting for good).
TEST_F(Transfer, ThreePartsQueuedInAnyOrder) {
  g_set.outtype = OUT_WAV48K;
  for (auto order : {std::vector<int>{1, 2, 0}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(order[0] == 1 ? "2, 3, 1" : "1, 2, 3");
    console_clear();
    activity_clear();
    Cap cap[3] = {makecap(1), makecap(1.5), makecap(0.5)};
    int ref[3];
    for (int k = 0; k < 3; k++) {
      char name[64];
      snprintf(name, sizeof name, "PART_SHOW_03-10-24_%02d-03.MP2", k + 1);
      ref[k] = capture(name, cap[k].bytes, "Parts.wav");
      filesdb[ref[k]].combparts = 3;
      setstat(&filesdb[ref[k]], ST_QUEUED);
    }
    for (int k : order)
      ASSERT_EQ(add2queue(ref[k]), 0);
    startqueue(processfile);
    for (int i = 0; i < 30000 && queue_outstanding() > 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopqueue();
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(getstat(&filesdb[ref[k]]), (uint32_t)(k == order[2] ? ST_OK : ST_COMBINED))
          << "part " << k + 1 << "\n"
          << console_text();
    std::string con = console_text();
    size_t comb = con.find("combining PART_SHOW_03-10-24_01-03.MP2\r\n");
    ASSERT_NE(comb, std::string::npos) << con;
    EXPECT_EQ(con.find("combining", comb + 1), std::string::npos);
    EXPECT_LT(con.find("add PART_SHOW_03-10-24_02-03.MP2"),
              con.find("add PART_SHOW_03-10-24_03-03"));
    EXPECT_TRUE(logged("comb PART_SHOW_03-10-24_01-03.MP2 Parts.wav"));
    EXPECT_EQ(names(dest), std::set<std::string>({"Parts.wav"}));
    EXPECT_EQ(names(temp), std::set<std::string>());
    Probe p = probe(out("Parts.wav"));
    EXPECT_NEAR(p.secs, cap[0].secs + cap[1].secs + cap[2].secs, FRAME);
    EXPECT_EQ(p.chans, 2);
    unlink(out("Parts.wav").c_str());
    for (int k = 0; k < 3; k++)
      memset(&filesdb[ref[k]], 0, sizeof filesdb[ref[k]]);
  }
}

// Part 3 never comes: the parts that did wait with their files kept, also
// through a restart's clean-up, and nothing is delivered.
TEST_F(Transfer, PartsWaitForTheMissingOne) {
  g_set.outtype = OUT_WAV48K;
  int ref[2];
  for (int k = 0; k < 2; k++) {
    char name[64];
    snprintf(name, sizeof name, "WAIT_SHOW_03-10-24_%02d-03.MP2", k + 1);
    ref[k] = capture(name, makecap(0.5).bytes, "Waits.wav");
    filesdb[ref[k]].combparts = 3;
    EXPECT_EQ(processfile(ref[k]), 0);
    EXPECT_EQ(getstat(&filesdb[ref[k]]), (uint32_t)ST_PARTOK);
  }
  std::set<std::string> parts = {"WAIT_SHOW_03-10-24_01-03.MP2", "WAIT_SHOW_03-10-24_02-03.MP2"};
  EXPECT_EQ(names(temp), parts);
  nothingdelivered("waiting");
  cleanxfers();
  EXPECT_EQ(names(temp), parts);
}

// A chain: its segments fetched under the capture's date and appended; an
// incomplete chain or a segment the receiver lacks fails with nothing
// delivered.
TEST_F(Transfer, ChainJoinsItsSegments) {
  g_set.outtype = OUT_WAV48K;
  ckchain_hook = [](int ref) { return strstr(filerec(ref)->name, "CHNX") ? 2 : 0; };
  chainsegs_hook = [](int, std::vector<std::string> *segs, int32_t *total) {
    *segs = {"CHNA_SEG2_##-##-##_01.MP2", "CHNA_SPOT_O0000001.MP2"};
    *total = 5000;
    return 0;
  };
  Cap head = makecap(1), seg = makecap(1.5), spot = makecap(0.5);
  ASSERT_EQ(rcvrsim_addfile(sim, "CHNA_SEG2_03-15-24_01.MP2", seg.bytes.data(), seg.bytes.size()),
            0);
  ASSERT_EQ(rcvrsim_addfile(sim, "CHNA_SPOT_O0000001.MP2", spot.bytes.data(), spot.bytes.size()),
            0);
  int ref = capture("CHNA_PGM1_03-15-24_01-01.MP2", head.bytes, "chain.wav");
  filesdb[ref].chainid = 9901;
  ASSERT_EQ(processfile(ref), 0) << console_text();
  EXPECT_TRUE(logged("add  CHNA_SEG2_03-15-24_01.MP2"));
  EXPECT_NE(console_text().find("chaining CHNA_PGM1_03-15-24_01-01.MP2\r\n"), std::string::npos);
  EXPECT_NEAR(probe(out("chain.wav")).secs, head.secs + seg.secs + spot.secs, FRAME);
  EXPECT_EQ(names(temp), std::set<std::string>());
  unlink(out("chain.wav").c_str());

  struct {
    const char *name, *shows;
  } bad[] = {
      {"CHNX_PGM1_03-15-24_01-01.MP2", "chain 9901 CHNX_PGM1_03-15-24_01-01.MP2 incomplete\r\n"},
      {"CHNA_PGM1_03-16-24_01-01.MP2", "ERROR downloading CHNA_SEG2_03-16-24_01.MP2 to "},
  };
  for (auto &c : bad) {
    console_clear();
    int r = capture(c.name, head.bytes, "chain.wav");
    filesdb[r].chainid = 9901;
    EXPECT_EQ(processfile(r), -1) << c.name;
    EXPECT_EQ(getstat(&filesdb[r]), (uint32_t)ST_ERROR) << c.name;
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    nothingdelivered(c.name);
  }
  ckchain_hook = nullptr;
}

// The destination goes away, turns read-only or fills up while a transfer
// runs: an error with the reason logged, never "ok", and nothing in the
// destination, hidden or not.
TEST_F(Transfer, DestinationTroubles) {
  static std::string s_dest;
  s_dest = dest;
  struct {
    const char *what;
    int outtype;
    uint32_t flags;
    void (*trouble)();
    const char *msg; // in the activity log
  } cases[] = {
      {"folder gone before", OUT_WAV48K, 0, [] { rmdir(s_dest.c_str()); }, "ERR  2 dest dir "},
      {"folder gone during", OUT_WAV48K, 0, [] { dlnotify = [] { rmdir(s_dest.c_str()); }; },
       "ERR  2 moving temp to "},
      {"read-only", OUT_WAV48K, 0,
       [] {
         g_file_syscalls.rename = [](const char *, const char *) {
           errno = EROFS;
           return -1;
         };
       },
       "ERR  30 moving temp to "},
      {"full, normalising", OUT_WAV48K, FL_NORMALIZE, [] { g_file_syscalls.write = fullwrite; },
       "ERR 28 writing "},
      {"full, copied", OUT_WAV48K, 0,
       [] {
         g_file_syscalls.write = fullwrite;
         g_file_syscalls.link = otherdisk;
       },
       "ERR  28 writing "},
      {"full, fmt chunk", OUT_MP2, FL_FMTCHUNK, [] { g_file_syscalls.write = fullwrite; },
       "ERR  28 writing "},
      {"full, as received", OUT_MP2, 0, [] { g_file_syscalls.write = fullwrite; },
       "FAIL TROU_SHOW_03-10-24_01-01.MP2 downloading"},
      {"flush fails", OUT_WAV48K, 0,
       [] {
         g_file_syscalls.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       "ERR  5 writing "},
  };
  Cap cap = makecap(0.5);
  g_full = dest;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    activity_clear();
    g_set.outtype = c.outtype;
    g_set.flags = c.flags;
    make_dir(dest.c_str());
    int ref = capture("TROU_SHOW_03-10-24_01-01.MP2", cap.bytes,
                      c.outtype == OUT_MP2 ? "trouble.mp2" : "trouble.wav");
    c.trouble();
    EXPECT_EQ(processfile(ref), -1);
    file_syscalls_reset();
    dlnotify = nullptr;
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
    EXPECT_TRUE(logged(c.msg)) << c.msg;
    if (dir_exists(dest.c_str())) nothingdelivered(c.what);
  }
}

// A converter that fails, leaves nothing or cannot be started fails the
// transfer; the built-in conversion does not stand in for it.
TEST_F(Transfer, ConverterFailures) {
  g_set.outtype = OUT_WAV44100;
  hasssrc = true;
  std::string fails = path("fails"), silent = path("silent");
  put(fails, "#!/bin/sh\nexit 3\n");
  put(silent, "#!/bin/sh\nexit 0\n");
  chmod(fails.c_str(), 0755);
  chmod(silent.c_str(), 0755);
  struct {
    std::string prog;
    const char *shows;
  } cases[] = {
      {fails, "ERROR 3 returned by ssrc --rate 44100 \""},
      {silent, "ERROR no output from ssrc --rate 44100 \""},
      {path("none"), "ERROR CREATING PROCESS: ssrc --rate 44100 \""},
  };
  Cap cap = makecap(0.5);
  for (auto &c : cases) {
    SCOPED_TRACE(c.prog);
    console_clear();
    snprintf(ssrcpath, sizeof ssrcpath, "%s", c.prog.c_str());
    int ref = capture("CONV_SHOW_03-10-24_01-01.MP2", cap.bytes, "conv.wav");
    EXPECT_EQ(processfile(ref), -1);
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
    EXPECT_NE(console_text().find(c.shows), std::string::npos) << console_text();
    EXPECT_EQ(console_text().find("LO precision"), std::string::npos);
    nothingdelivered(c.prog.c_str());
  }
}

// An XDS capture without the XDS link is never asked of the receiver, and
// receiver names that would leave the temporary folder are refused.
TEST_F(Transfer, RefusesWhatItCannotFetch) {
  g_set.outtype = OUT_WAV48K;
  int xds = capture("XDSFILE.MP2", {}, "xds.mp2");
  filesdb[xds].kind = 'X';
  EXPECT_EQ(processfile(xds), -1);
  EXPECT_TRUE(logged("FAIL XDSFILE.MP2 downloading"));
  int up = capture("OK", {}, "up.wav");
  snprintf(filesdb[up].name, sizeof filesdb[up].name, "../../etc/passwd");
  EXPECT_EQ(processfile(up), -1);
  EXPECT_TRUE(logged("../../etc/passwd: not a receiver file name"));
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(getstat(&filesdb[up]), (uint32_t)ST_ERROR);
}

// The files database says ok before the result gets its name: a stop in
// between leaves a whole hidden file that the next start puts in place.
TEST_F(Transfer, RecordIsSavedOkBeforeTheFileAppears) {
  g_set.outtype = OUT_WAV48K;
  g_out = out("saved.wav");
  g_savedstatus = 0;
  g_file_syscalls.rename = watchrename;
  int ref = capture("SAVE_SHOW_03-10-24_01-01.MP2", makecap(0.5).bytes, "saved.wav");
  ASSERT_EQ(ref, 0);
  ASSERT_EQ(processfile(ref), 0);
  EXPECT_EQ(g_savedstatus, (uint32_t)ST_OK);
  EXPECT_TRUE(file_exists(g_out.c_str()));
}

// A local name that would leave the destination (an absolute one, one with
// "..", a hidden or empty part) is refused before anything is fetched, with
// one line naming it; nothing is written anywhere.
TEST_F(Transfer, LocalNamesStayInTheDestination) {
  g_set.outtype = OUT_MP2;
  std::string abs = path("abs.mp2");
  const char *cases[] = {"../up.mp2", abs.c_str(), "sub/../../up.mp2", "sub/.hidden.mp2", "sub//x"};
  ASSERT_EQ(make_dir(out("sub").c_str()), 0);
  int n = 0;
  for (const char *lcl : cases) {
    SCOPED_TRACE(lcl);
    char name[32];
    snprintf(name, sizeof name, "UPUP_SHOW_03-10-24_01-0%d.MP2", ++n);
    int ref = capture(name, makecap(0.2).bytes, lcl);
    EXPECT_EQ(processfile(ref), -1);
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_ERROR);
    std::string line = std::string("refused name \"") + lcl + "\" from the local name of " + name;
    EXPECT_TRUE(logged(line.c_str()));
  }
  EXPECT_EQ(downloads(), 0);
  EXPECT_FALSE(file_exists(path("up.mp2").c_str()));
  EXPECT_FALSE(file_exists(abs.c_str()));
  EXPECT_EQ(names(dest), std::set<std::string>({"sub"}));
}

// While the record cannot be saved as ok the result keeps its hidden name
// and the failure is known; the save is tried again and the file takes its
// name (and the xfer line is written) only once the record is on disk.
int g_savefails;
bool g_shownearly, g_errknown;
int failingsave(const char *from, const char *to) {
  std::string t = to;
  if (t.size() > 9 && t.compare(t.size() - 9, 9, "/filesdb4") == 0 && g_savefails > 0) {
    g_savefails--;
    bool xferline = false;
    for (const std::string &l : activity_lines())
      xferline |= l.find("xfer ") != std::string::npos;
    g_shownearly |= file_exists(g_out.c_str()) || xferline;
    g_errknown |= filesdbsaveerr() == ENOSPC;
    errno = ENOSPC;
    return -1;
  }
  return rename(from, to);
}

TEST_F(Transfer, NameWaitsForTheSavedRecord) {
  g_set.outtype = OUT_MP2;
  g_out = out("held.mp2");
  g_file_syscalls.rename = failingsave;
  g_savefails = 3;
  g_shownearly = g_errknown = false;
  int ref = capture("HELD_SHOW_03-10-24_01-01.MP2", makecap(0.5).bytes, "held.mp2");
  queuerunning = true; // the queue runs: the save is tried until it succeeds
  EXPECT_EQ(processfile(ref), 0);
  queuerunning = false;
  EXPECT_EQ(g_savefails, 0);
  EXPECT_FALSE(g_shownearly);
  EXPECT_TRUE(g_errknown);
  EXPECT_TRUE(file_exists(g_out.c_str()));
  EXPECT_EQ(filesdbsaveerr(), 0);
  size_t said = 0; // once, not at every try
  for (const std::string &l : activity_lines())
    said += contains(l, "ERR  28 saving files database");
  EXPECT_EQ(said, 1u);
  EXPECT_TRUE(logged("xfer HELD_SHOW_03-10-24_01-01.MP2 held.mp2"));

  // A stop while the save fails: nothing delivered, no xfer line claims it,
  // and the record is queued again for the next start.
  activity_clear();
  g_out = out("stopped.mp2");
  g_savefails = 1000;
  ref = capture("STOP_SHOW_03-10-24_01-01.MP2", makecap(0.5).bytes, "stopped.mp2");
  EXPECT_EQ(processfile(ref), 0);
  EXPECT_EQ(names(dest), std::set<std::string>({"held.mp2"}));
  EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)ST_QUEUED);
  EXPECT_EQ(filesdbsaveerr(), ENOSPC);
  EXPECT_FALSE(logged("xfer "));
}

// After a stop at any moment: unfinished results and working files go,
// whole results of ok records are put in place (a custom program's under
// ".wav" with MP2 output too), a waiting part keeps its file and nothing
// that is not ours is touched.
TEST_F(Transfer, StartupCleanUp) {
  g_set.outtype = OUT_MP2;
  const char *recs[][3] = {
      {"DONE_SHOW_03-10-24_01-01.MP2", "done.wav", "10"},
      {"CUST_SHOW_03-10-24_01-01.MP2", "x", "10"},
      {"SUBF_SHOW_03-10-24_01-01.MP2", "sub/subf.wav", "10"},
      {"QUED_SHOW_03-10-24_01-01.MP2", "qued.wav", "8"},
      {"WAIT_SHOW_03-10-24_02-03.MP2", "wait.wav", "12"},
  };
  for (auto &r : recs)
    setstat(&filesdb[capture(r[0], {}, r[1])], (uint32_t)atoi(r[2]));
  ASSERT_EQ(make_dir(out("sub").c_str()), 0);
  ASSERT_EQ(make_dir((temp + "folder").c_str()), 0);
  for (const char *f : {".done.wav.tvxdone", "sub/.subf.wav.tvxdone", ".qued.wav.tvxdone",
                        ".CUST_SHOW_03-10-24_01-01.wav.tvxdone", ".done.wav.tvxpart",
                        ".other.wav.tvxpart", ".hidden", "other.wav"})
    put(out(f), "whole");
  // A site file's working copy, named by its program (5) and its record.
  FileRec &site = ftpfiles[0];
  memset(&site, 0, sizeof site);
  copytext(site.name, sizeof site.name, "news_20240309.mp2");
  site.kind = 'F';
  site.olyid = 5;
  setstat(&site, ST_CONVERTING);
  nftpfiles = 1;
  for (const char *f :
       {"WAIT_SHOW_03-10-24_02-03.MP2", "WAIT_SHOW_03-10-24_01-03.MP2",
        "QUED_SHOW_03-10-24_01-01.wav", "QUED_SHOW_03-10-24_01-01-48k.wav", "Morning-scot.wav",
        "notes.txt", "005news_20240309.mp2", "006news_20240309.mp2"})
    put(temp + f, "x");
  EXPECT_EQ(cleanxfers(), 11);
  memset(&site, 0, sizeof site);
  nftpfiles = 0;
  EXPECT_EQ(names(dest), std::set<std::string>({"done.wav", "CUST_SHOW_03-10-24_01-01.wav", "sub",
                                                ".hidden", "other.wav"}));
  EXPECT_EQ(names(out("sub")), std::set<std::string>({"subf.wav"}));
  EXPECT_EQ(slurp(out("done.wav")), "whole");
  EXPECT_EQ(names(temp), std::set<std::string>({"WAIT_SHOW_03-10-24_02-03.MP2", "notes.txt",
                                                "006news_20240309.mp2", "folder"}));
  EXPECT_TRUE(logged("xfer DONE_SHOW_03-10-24_01-01.MP2 done.wav"));
}

} // namespace

// Captures whose frames are missing or damaged, converted to WAV: the decode
// goes on past damage and says what it skipped; a result that would play
// more than a second short, or nothing at all, fails with its ERR line and
// leaves nothing in the destination.
TEST_F(Transfer, DamagedCapturesResyncOrFail) {
  const int FRAMEBYTES = 768; // 256 kbit/s at 48000 Hz
  struct {
    const char *what;
    size_t from, len; // bytes of the frames overwritten
    uint8_t fill;
    size_t keep; // frames bytes kept (0: all)
    const char *logged;
    bool delivered;
    double lostsecs; // of the capture, when delivered
  } cases[] = {
      // Frame 50 keeps its header and decodes as noise; 51-54 lose theirs.
      {"damage in the middle", 50 * FRAMEBYTES + 100, 3000, 0x00, 0,
       ": 4 damaged frames skipped (3072 bytes)", true, 4 * FRAME},
      {"all but the first six frames", 6 * FRAMEBYTES, 1u << 20, 0x55, 0,
       ": 0.14 s of audio decoded of the 8.47 s its MPEG data holds", false, 0},
      {"no frames at all", 0, 1u << 20, 0x55, 0, ": no MPEG audio frames", false, 0},
  };
  g_set.outtype = OUT_WAV48K;
  g_set.outchans = 0;
  g_set.flags = 0;
  int i = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    activity_clear();
    char name[64], lcl[64];
    snprintf(name, sizeof name, "DMG%d_SHOW_03-10-24_01-01.MP2", i++);
    snprintf(lcl, sizeof lcl, "%.24s.wav", name);
    Cap cap = makecap(8.46);
    size_t data = cap.bytes.size() - (size_t)(cap.secs / FRAME) * FRAMEBYTES;
    for (size_t k = data + c.from; k < cap.bytes.size() && k < data + c.from + c.len; k++)
      cap.bytes[k] = c.fill;
    int ref = capture(name, cap.bytes, "");
    EXPECT_EQ(processfile(ref), c.delivered ? 0 : -1);
    EXPECT_EQ(getstat(&filesdb[ref]), (uint32_t)(c.delivered ? ST_OK : ST_ERROR));
    auto log = activity_lines();
    auto has = [&](const std::string &text) {
      return std::any_of(log.begin(), log.end(),
                         [&](const std::string &l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has(c.logged)) << ::testing::PrintToString(log);
    EXPECT_EQ(has(std::string("xfer ") + name), c.delivered);
    EXPECT_EQ(has("ERR "), !c.delivered) << ::testing::PrintToString(log);
    if (!c.delivered) {
      nothingdelivered(c.what);
      continue;
    }
    EXPECT_EQ(names(dest), std::set<std::string>({lcl}));
    EXPECT_NEAR(probe(out(lcl)).secs, cap.secs - c.lostsecs, FRAME);
    unlink(out(lcl).c_str());
  }
}
