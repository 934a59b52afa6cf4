// Downloads from the stand-in receiver.
#include "transfer/download.h"

#include "audio/mp2fixture.h"
#include "audio/riff.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/simfixture.h"

#include <gtest/gtest.h>

namespace {

// With FL_VERIFYMP2 set in SetUp, downloads of this .MP2 name go through the MP2 check.
const char *NAME = "WKND_SHOW_12-11-26_01_01.MP2";

// Each test downloads into capture.mp2 in its own temp dir with MP2 checking on. TearDown puts
// back the syscall hooks, the watch flag and the flags before the sim goes.
class Download : public SimTest {
protected:
  TmpDir local;
  std::string path;
  void SetUp() override {
    SimTest::SetUp();
    g_set.flags = FL_VERIFYMP2;
    path = local.path("capture.mp2");
  }
  void TearDown() override {
    file_syscalls_reset();
    watchbusy = false;
    g_set.flags = 0;
    SimTest::TearDown();
  }
  // Turns the byte vector into the string form that addfile takes.
  void add(const char *name, const std::vector<uint8_t> &data, int64_t mtime = 0) {
    addfile(name, std::string(data.begin(), data.end()), mtime);
  }
  bool has(const std::string &text) { return incon(text.c_str()); }
};

TEST_F(Download, CopiesStampsAndVerifies) {
  auto file = riffwrap(mp2tone(20), {{"cart", cartbody("Show", "Host", "WKND")}}); // 640 kB
  add(NAME, file, 1670000000);
  uint64_t ft = unix_to_filetime(1600000000);
  ASSERT_EQ(download(NAME, path.c_str(), &ft, nullptr, nullptr), 0) << console_text();
  EXPECT_EQ(getfile(path), file);
  int64_t written = 0;
  ASSERT_EQ(filetimes(path.c_str(), nullptr, &written), 0);
  EXPECT_EQ(written, 1670000000); // the receiver's stamp wins over the caller's
  // dlkb counts whole kB received, rounding down, while dltotalkb is the size rounded to the
  // nearest kB: 655000 bytes would give 639 and 640.
  EXPECT_EQ(dlkb.load(), (int64_t)file.size() / 1024);
  EXPECT_EQ(dltotalkb.load(), ((int64_t)file.size() + 512) / 1024);
  EXPECT_TRUE(has("verifying capture.mp2\r\n"));
  EXPECT_TRUE(has("downloaded " + std::to_string(file.size()) + " bytes in "));
  // The last command the sim received is the DOWNLOAD of this name.
  auto cmds = rcvrsim_commands(sim);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), std::string("DOWNLOAD ") + NAME);

  // Without a file time from the caller the file keeps the time it was written.
  ASSERT_EQ(download(NAME, path.c_str(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(filetimes(path.c_str(), nullptr, &written), 0);
  // With no time from the caller, the file keeps its write time from this run, which is later than
  // the receiver's 1670000000.
  EXPECT_GT(written, 1670000000);
}

TEST_F(Download, WrapsALiveCaptureInACart) {
  const char *live = "ALTS_LIVE_02-27-23_01_01.MP2";
  // Bare MPEG frames with no RIFF: download wraps them in a LIVE_HDR-byte header made from the key
  // and title it is given.
  auto frames = mp2tone(2);
  add(live, frames);
  ASSERT_EQ(download(live, path.c_str(), nullptr, "ALTS_LIVE", "Live Morning"), 0);
  auto f = getfile(path);
  ASSERT_EQ(f.size(), frames.size() + LIVE_HDR);
  // The RIFF size field at byte 4 is the frame bytes plus 1044.
  EXPECT_EQ(get_le32(f.data() + 4), frames.size() + 1044);
  // Cart fields are offset by 20 bytes: the 12-byte RIFF/WAVE header plus the 8-byte cart chunk
  // header.
  EXPECT_EQ(std::string((char *)f.data() + 20 + CART_TITLE), "Live Morning");
  EXPECT_EQ(std::string((char *)f.data() + 20 + CART_CUTID), "ALTS_LIVE");
  // The end date is five days after the 02-27-23 in the name; it passes Feb 28 and lands on
  // 2023-03-04.
  EXPECT_EQ(std::string((char *)f.data() + 20 + CART_ENDDATE, 10), "2023-03-04");
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), f.begin() + LIVE_HDR));
  EXPECT_TRUE(has("verifying capture.mp2\r\n"));
  EXPECT_FALSE(has("not RIFF"));
}

TEST_F(Download, FailuresLeaveNoFile) {
  auto file = riffwrap(mp2tone(2), {});
  add(NAME, file);
  add("TINY_FILE_12-11-26_01_01.MP2", {'R', 'I', 'F', 'F'});
  struct {
    const char *what, *name;
    RcvrsimFaults faults;
    std::string where, msg;
  } cases[] = {
      {"cut short", NAME, {}, path, "SOCKET WAS CLOSED\r\n"},
      {"missing", "GONE_FILE_12-11-26_01_01.MP2", {}, path, "download returning -1\r\n"},
      {"no length", NAME, {}, path, "download returning -1\r\n"},
      {"refused", NAME, {}, path, "ERR 111 downloading " + std::string(NAME)},
      {"no folder",
       NAME,
       {},
       local.path("none/x.mp2"),
       "ERR  2 creating " + local.path("none/x.mp2")},
  };
  // The sim cuts the download after 30000 bytes.
  cases[0].faults.cutdownload = 30000;
  cases[2].faults.nolength = true;
  cases[3].faults.refuse = true;
  // Every case must return -1 and leave no file where it was asked to write.
  for (auto &c : cases) {
    console_clear();
    activity_clear();
    setfaults(c.faults);
    EXPECT_EQ(download(c.name, c.where.c_str(), nullptr, nullptr, nullptr), -1) << c.what;
    EXPECT_FALSE(file_exists(c.where.c_str())) << c.what;
    // The expected text may be on the console or in the first activity line, so both are searched.
    EXPECT_TRUE(has(c.msg) ||
                (!activity_lines().empty() && activity_lines()[0].find(c.msg) != std::string::npos))
        << c.what << ":\n"
        << console_text();
    if (c.faults.refuse) {
      // A refused connection is retried, and the console shows how many tries remain.
      EXPECT_TRUE(has("ERROR 111 connecting to rcvr 20 tries remain"));
    }
  }
  // A file whose content all came with the header is downloaded.
  const char *tiny = "TINY_FILE_12-11-26_01_01.MP2";
  EXPECT_EQ(download(tiny, path.c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(getfile(path), std::vector<uint8_t>({'R', 'I', 'F', 'F'}));

  setfaults({});
  // Every write fails with ENOSPC. The partial file must be removed, and the activity log shows
  // errno 28.
  g_file_syscalls.write = [](int, const void *, size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(download(NAME, path.c_str(), nullptr, nullptr, nullptr), -1);
  file_syscalls_reset();
  EXPECT_FALSE(file_exists(path.c_str()));
  EXPECT_NE(activity_lines()[0].find("ERR 28 writing " + path), std::string::npos);
}

// A file that arrives but fails its check returns 1 and is kept byte for byte. A file not checked,
// or not RIFF, returns 0.
TEST_F(Download, VerificationFailuresKeepTheFile) {
  auto good = riffwrap(mp2tone(1), {});
  auto longer = good;
  longer.push_back(0);
  Mp2Opts o;
  o.rate = 44100;
  auto f44 = mp2tone(1, o);
  auto change = good;
  // A 44100 Hz frame goes 20 header bytes plus one 768-byte 48 kHz frame into the file. Both RIFF
  // sizes are then patched, so only the sample-rate change can trip the check.
  change.insert(change.begin() + 20 + 768, f44.begin(), f44.end());
  fixture_le32(change.data() + 4, (uint32_t)change.size() - 8);
  fixture_le32(change.data() + 16, (uint32_t)change.size() - 20);
  // These bytes start with NZ, not MZ, so the .exe check fails.
  std::vector<uint8_t> exe = {'N', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct {
    const char *what, *name;
    std::vector<uint8_t> file;
    uint32_t flags;
    int result;
    std::string msg;
  } cases[] = {
      {"one byte too long", "LONG_FILE_12-11-26_01_01.MP2", longer, FL_VERIFYMP2, 1,
       "riff -1 too big"},
      {"frame change", "CHNG_FILE_12-11-26_01_01.MP2", change, FL_VERIFYMP2, 1,
       "VERIFY ERROR: frame change"},
      {"bare frames", "BARE_FILE_12-11-26_01_01.MP2", mp2tone(1), FL_VERIFYMP2, 0,
       "mp2 file is not RIFF format"},
      {"not verified when off", "LONG_FILE_12-11-26_01_01.MP2", longer, 0, 0, "downloaded"},
      {"lower-case extension", "long_file_12-11-26_01_01.mp2", longer, FL_VERIFYMP2, 0,
       "downloaded"},
      {"installer", "TVX-XFER-1.37.0-SETUP.exe", exe, FL_VERIFYMP2, 1,
       "VERIFY FAILED for .exe file\r\n"},
  };
  for (auto &c : cases) {
    console_clear();
    add(c.name, c.file);
    g_set.flags = c.flags;
    EXPECT_EQ(download(c.name, path.c_str(), nullptr, nullptr, nullptr), c.result) << c.what;
    EXPECT_TRUE(has(c.msg)) << c.what << ":\n" << console_text();
    // The " -- tmp mp2 file" line appears exactly in the cases that returned 1.
    EXPECT_EQ(has(" -- tmp mp2 file\r\n"), c.result > 0) << c.what;
    // Whatever the result, the downloaded bytes are left as they arrived.
    EXPECT_EQ(getfile(path), c.file) << c.what;
  }
  // The frame change is also written to the activity log under the receiver name.
  EXPECT_NE(activity_lines()[0].find("err  CHNG_FILE_12-11-26_01_01.MP2 mp2 different at"),
            std::string::npos);
}

TEST_F(Download, WaitsWhileTheWatchHandlesEvents) {
  add(NAME, riffwrap(mp2tone(1), {}));
  // While the watch is busy, download holds. It must wait at least 10000 ms on the test clock and
  // print the last watch event before it goes on.
  watchbusy = true;
  watchlast_set("FWATCH-NEW X", 12);
  uint64_t t0 = clk::tick_ms();
  EXPECT_EQ(download(NAME, path.c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_GE(clk::tick_ms() - t0, 10000u);
  EXPECT_TRUE(has("holdbuf--FWATCH-NEW X--end\r\n"));
  auto log = activity_lines();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
    return l.find("download held 10 sec for watch") != std::string::npos;
  }));
}

} // namespace
