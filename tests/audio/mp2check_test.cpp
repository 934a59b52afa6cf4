// The check tool against the stand-in receiver.
#include "audio/mp2check.h"

#include "audio/mp2fixture.h"
#include "core/log.h"
#include "platform/eventloop.h"
#include "receiver/simfixture.h"

#include <gtest/gtest.h>

namespace {

// Filled by the mp2mail hook that SetUp installs, and cleared before each test, so a test that
// expects no mail can check for an empty subject.
std::string g_subject, g_body;

class Mp2Check : public SimTest {
protected:
  void SetUp() override {
    SimTest::SetUp();
    g_subject.clear();
    g_body.clear();
    mp2mail = [](const char *subject, const char *body) {
      g_subject = subject;
      g_body = body;
    };
  }
  // Clearing the hook stops later tests from writing into these globals.
  void TearDown() override {
    mp2mail = nullptr;
    SimTest::TearDown();
  }
  void add(const char *name, const std::vector<uint8_t> &data) {
    addfile(name, std::string(data.begin(), data.end()));
  }
};

const char *NAME = "WKND_SHOW_12-11-26_01_01.MP2";

TEST_F(Mp2Check, ReportsCartAndFramesOfACapture) {
  // 3 s: the file arrives in many pieces; one stray byte after frame 100.
  auto frames = mp2tone(3);
  // The default options give 768-byte frames (144 × 256000 / 48000), so this byte lands right
  // after frame 99, where frame 100 should start.
  frames.insert(frames.begin() + 768 * 100, 0x55);
  auto file = riffwrap(frames, {{"cart", cartbody("Weekend Show", "Host", "WKND")}});
  add(NAME, file);
  Mp2Report r;
  EXPECT_EQ(mp2check(NAME, true, &r), 1);
  std::string con = console_text();
  // Offset of the first frame in the file: 12 for the RIFF header, 1032 for the cart chunk (8 +
  // 1024), and 8 for the "data" header, giving 1052.
  int64_t data = 12 + 1032 + 8;
  std::string want[] = {
      std::string("verifying ") + NAME + "\r\n",
      "sizes " + std::to_string(file.size() - 8) + " and " + std::to_string(file.size()) +
          " diff 8\r\n",
      "cartchunk id   '0101'\r\ntitle          'Weekend Show'\r\nartist         'Host'\r\n"
      "cutid          'WKND'\r\n",
      "data size " + std::to_string(frames.size()) + ". checking mp2 frames...\r\n",
      "samplerate 48000 bitrate 256 frsize 768\r\nmode=1 (stereo) chan=2\r\n",
      "BAD MP2 FRAME 100 [0](0x55) at " + std::to_string(data + 768 * 100) + " bytes\r\n",
      "re-sync'd at " + std::to_string(data + 768 * 100 + 1) + " after 0 bytes\r\n",
      std::to_string(frames.size() / 768) + " frames checked, 1 bad\r\n",
  };
  // Each search starts after the previous match, so the lines must appear in this order, not just
  // somewhere.
  size_t at = 0;
  for (auto &w : want) {
    size_t f = con.find(w, at);
    ASSERT_NE(f, std::string::npos) << "missing in order: " << w << "\n" << con;
    at = f + w.size();
  }
  // The report was shown, so nothing is mailed.
  EXPECT_TRUE(g_subject.empty());
}

TEST_F(Mp2Check, MailsTheReportUnlessShown) {
  add(NAME, riffwrap(mp2tone(0.5), {}));
  Mp2Report r;
  // Returns 0 because no frame is bad; with show false, the report goes only to the mail hook and
  // not to the console.
  EXPECT_EQ(mp2check(NAME, false, &r), 0);
  EXPECT_EQ(g_subject, std::string("mp2check ") + NAME);
  EXPECT_NE(g_body.find("verifying "), std::string::npos);
  EXPECT_NE(g_body.find("frames checked, 0 bad\r\n"), std::string::npos) << g_body;
  EXPECT_EQ(console_text().find("frames checked"), std::string::npos);
}

TEST_F(Mp2Check, FailuresEndUpInTheReport) {
  std::vector<uint8_t> junkfirst(5000, 'x');
  auto nodata = riffwrap({}, {{"LIST", std::vector<uint8_t>(4000)}});
  // 20000 bytes that never form a valid frame, so bad-frame lines pile up until the report fills.
  std::vector<uint8_t> ffzero;
  for (int i = 0; i < 20000; i++)
    ffzero.push_back(i % 2 ? 0 : 0xff);
  struct {
    const char *what, *name;
    std::vector<uint8_t> file;
    RcvrsimFaults faults;
    std::string line;
  } cases[] = {
      {"missing", "GONE_FILE_12-11-26_01_01.MP2", {}, {}, "FILE NOT FOUND GONE_FILE_"},
      {"not RIFF", NAME, junkfirst, {}, std::string("NOT RIFF FILE: ") + NAME},
      {"no data chunk", NAME, nodata, {}, std::string("NO DATA CHUNK: ") + NAME},
      {"cut short",
       NAME,
       riffwrap(mp2tone(1), {}),
       {},
       std::string("ERR 104 reading ") + NAME + "\r\n"},
      {"report full", NAME, riffwrap(ffzero, {}), {}, "REPORT FILLED UP, aborting\r\n"},
      {"refused",
       NAME,
       riffwrap(mp2tone(1), {}),
       {},
       "ERR connecting for download\r\n0 frames checked, 0 bad\r\n"},
      {"XDS", "xdsfile.mp2", {}, {}, "XDS file: xdsfile.mp2\r\nERROR READING xdsfile.mp2\r\n"},
  };
  // The faults are set by index after the array is built, so reordering the cases would attach
  // them to the wrong ones: case 3 cuts the download at 20000 bytes, and case 5 refuses the
  // connection.
  cases[3].faults.cutdownload = 20000;
  cases[5].faults.refuse = true;
  for (auto &c : cases) {
    // The missing and XDS cases have no file, so nothing is put on the receiver for them.
    if (!c.file.empty()) add(c.name, c.file);
    setfaults(c.faults);
    Mp2Report r;
    EXPECT_NE(mp2check(c.name, false, &r), 0) << c.what;
    EXPECT_NE(g_body.find(c.line), std::string::npos) << c.what << ":\n" << g_body;
    // Even when the report is full, its text stays within the report's buffer.
    EXPECT_LT(g_body.size(), sizeof r.text) << c.what;
    // Faults are reset so that they do not carry into the next case.
    setfaults({});
  }
}

// A file on this machine gets the report the receiver's copy gets, its path
// in place of the receiver name; what cannot be read is reported.
TEST_F(Mp2Check, LocalFileReportedLikeTheReceiversCopy) {
  auto frames = mp2tone(2);
  frames.insert(frames.begin() + 768 * 40, 0x55);
  auto file = riffwrap(frames, {{"cart", cartbody("Weekend Show", "Host", "WKND")}});
  add(NAME, file);
  std::string local = store + "/local.wav";
  ASSERT_TRUE(writebytes(local, file.data(), file.size()));
  Mp2Report r, l;
  // Returns 1 for the one bad frame, and mails the report that the local check must match.
  ASSERT_EQ(mp2check(NAME, false, &r), 1);
  std::atomic<int64_t> done{0};
  int64_t total = 0;
  EXPECT_EQ(mp2checklocal(local.c_str(), &l, &done, &total), 1);
  std::string want = g_body;
  // Only the first occurrence of the name is replaced with the local path.
  want.replace(want.find(NAME), strlen(NAME), local);
  EXPECT_EQ(l.text, want);
  // The progress counters end at the file's full size.
  EXPECT_EQ(total, (int64_t)file.size());
  EXPECT_EQ(done.load(), (int64_t)file.size());

  std::string gone = store + "/gone.wav";
  // Null progress pointers are accepted, and an unreadable file gives -1 with a two-line report.
  EXPECT_EQ(mp2checklocal(gone.c_str(), &l, nullptr, nullptr), -1);
  EXPECT_EQ(std::string(l.text), "verifying " + gone + "\r\nERR 2 opening " + gone + "\r\n");
}

// Hands the finished request in wparam back to mp2checkdone, which lets the queue move on.
long onevent(unsigned msg, long wparam, long) {
  if (msg == WM_MP2CHECK) mp2checkdone((Mp2Req *)wparam);
  return 0;
}

TEST_F(Mp2Check, QueueRunsOneCheckAtATime) {
  ASSERT_EQ(evl_init(), 0);
  evl_set_msgproc(onevent);
  const char *second = "WKND_SHOW_12-12-26_01_01.MP2";
  add(NAME, riffwrap(mp2tone(1), {}));
  add(second, riffwrap(mp2tone(1), {}));
  mp2queue(NAME, true);
  mp2queue(second, true);
  // The second request is queued while the first is still pending, so it reports position 1.
  EXPECT_NE(console_text().find(std::string("mp2que at 1 ") + second + "\r\n"), std::string::npos);
  // Runs the event loop until the queue is empty, expecting it to return 0.
  EXPECT_EQ(evl_run_until([] { return mp2pending() == 0; }), 0);
  std::string con = console_text();
  size_t first = con.find(std::string("verifying ") + NAME);
  size_t done1 = con.find("mp2check complete\r\n");
  size_t next = con.find(std::string("verifying ") + second);
  ASSERT_NE(next, std::string::npos) << con;
  EXPECT_LT(first, done1);
  EXPECT_LT(done1, next); // the second started only when the first was done
  // A second "complete" after the first shows that the second check also finished.
  EXPECT_NE(con.find("mp2check complete\r\n", done1 + 1), std::string::npos);
  evl_quit(0);
}

} // namespace
