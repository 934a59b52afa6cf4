// The installers on offer and the copy of one from the stand-in receiver.
#include "common/simrcvr.h"
#include "common/tmpdir.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "services/update.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <string>

namespace {
// Only the sign of versioncmp is checked. Fields compare as numbers, so 1.10.2 beats 1.9.0 and
// 1.2.10 beats 1.2.9; 2.0 equals 2.0.0; x compares equal to 0.
TEST(UpdateChoices, NewestFirstByNumberWithTheirDescriptions) {
  struct Case {
    const char *a, *b;
    int sign;
  } cmp[] = {{"1.10.2-", "1.9.0-", 1}, {"1.9.0", "1.10.2", -1}, {"2.0", "2.0.0", 0},
             {"1.36.6", "1.36.6", 0},  {"1.2.10", "1.2.9", 1},  {"x", "0", 0}};
  for (const Case &c : cmp) {
    int r = versioncmp(c.a, c.b);
    // (r > 0) - (r < 0) folds any result into -1, 0 or 1, so versioncmp may return any positive or
    // negative value.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Rows are name,size,date. Only the two names with a version and a dash after it give a choice;
  // NODASH and OTHER.TXT are dropped. The choices come out newest first, 1.10.2 before 1.9.0.
  std::string dir = "_TVX-XFER-1.9.0-INSTALL.EXE,100,01/02/2026 10:00:00\r\n"
                    "_TVX-XFER-1.10.2-INSTALL.EXE,200,01/03/2026 10:00:00\r\n"
                    "_TVX-XFER-NODASH,5,01/03/2026 10:00:00\r\n"
                    "OTHER.TXT,5,01/03/2026 10:00:00\r\n";
  // A description is matched by the version it starts with. 1.8.0 has no installer in the listing,
  // so it is not offered.
  std::string updates = "1.10.2- faster deliveries\r\n1.8.0- old\r\n";
  std::vector<UpdateChoice> c = updatechoices(updates, dir);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].shown, "1.10.2- faster deliveries");
  EXPECT_EQ(c[0].file, "_TVX-XFER-1.10.2-INSTALL.EXE");
  EXPECT_EQ(c[1].shown, "1.9.0-"); // no line for it: the bare version
  EXPECT_EQ(c[1].file, "_TVX-XFER-1.9.0-INSTALL.EXE");
  // Text with no installer rows gives an empty list, not an error.
  EXPECT_TRUE(updatechoices("garbage\r\n", "").empty());
}

class UpdateCopy : public TempDir {
protected:
  Rcvrsim *sim = nullptr;
  // Each test gets a receiver sim serving files from dir/rcvr, default settings and the test dir
  // as temp folder. Instant sleep keeps waits in the code under test from taking real time.
  void SetUp() override {
    TempDir::SetUp();
    settings_defaults();
    sim = startrcvr(path("rcvr"));
    ASSERT_NE(sim, nullptr);
    snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/", dir.c_str());
    clk::set_instant_sleep(true);
    console_clear();
  }
  void TearDown() override {
    rcvrsim_stop(sim);
    clk::reset();
    TempDir::TearDown();
  }
};

TEST_F(UpdateCopy, WholeOrNothing) {
  // 300000 bytes in a varying pattern, so a copy that is short, shifted or repeated cannot compare
  // equal.
  std::string exe(300000, 0);
  for (size_t i = 0; i < exe.size(); i++)
    exe[i] = (char)(i * 7 + i / 251);
  const char *name = "_TVX-XFER-1.10.2-INSTALL.EXE";
  rcvrsim_addfile(sim, name, exe.data(), exe.size());
  std::string copy = updatecopypath(name);
  // The copy is named by the installer name in lower case, inside the temp folder set above.
  EXPECT_EQ(copy, dir + "/tvx-xfer-1.10.2-install.exe");

  ASSERT_EQ(updatecopy(name, copy), UPDATE_COPIED) << console_text();
  EXPECT_TRUE(slurp(copy) == exe);
  EXPECT_NE(console_text().find("new exe copied\r\n"), std::string::npos);

  // Cut short by the receiver, or without a length: no copy left, not even
  // the one from before.
  RcvrsimFaults f;
  // The sim closes the connection after 100000 of the 300000 bytes.
  f.cutdownload = 100000;
  rcvrsim_setfaults(sim, f);
  EXPECT_EQ(updatecopy(name, copy), -1);
  EXPECT_FALSE(file_exists(copy.c_str()));
  EXPECT_NE(console_text().find("SOCKET WAS CLOSED\r\n"), std::string::npos);
  // The settings are reset first, so nolength is the only one in effect.
  f = RcvrsimFaults();
  f.nolength = true;
  rcvrsim_setfaults(sim, f);
  EXPECT_EQ(updatecopy(name, copy), -1);
  EXPECT_FALSE(file_exists(copy.c_str()));
  EXPECT_NE(console_text().find("ERROR: NO CONTENT-LENGTH found\r\n"), std::string::npos);
  rcvrsim_setfaults(sim, RcvrsimFaults());
  // A name the receiver does not have also returns -1 and leaves no file.
  EXPECT_EQ(updatecopy("_TVX-XFER-0.0.1-INSTALL.EXE", copy), -1); // not on the receiver
  EXPECT_FALSE(file_exists(copy.c_str()));

  // A temporary folder that cannot take it.
  EXPECT_EQ(updatecopy(name, dir + "/missing/x.exe"), -1);
  EXPECT_NE(console_text().find("creating new exe file in temp"), std::string::npos);
}

TEST_F(UpdateCopy, OnlyWhatThisMachineCanRun) {
  std::string why;
  // The running test binary is an ELF for this machine and passes; why is printed only if it
  // fails.
  EXPECT_EQ(runnable("/proc/self/exe", why), 0) << why;
  put(path("script"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(runnable(path("script").c_str(), why), 0);
  // A file starting with MZ is refused, and the reason names Windows.
  put(path("win"), "MZ" + std::string(200, '\0'));
  EXPECT_EQ(runnable(path("win").c_str(), why), -1);
  EXPECT_NE(why.find("Windows"), std::string::npos);
  // An ELF for another architecture.
  std::string other = slurp("/proc/self/exe").substr(0, 4096);
  // e_machine is the 16-bit field at offset 18 of the ELF header. EM_S390 is written there low
  // byte first, as in a little-endian ELF, so the header names a different architecture.
  uint16_t m = EM_S390;
  other[18] = (char)(m & 0xff);
  other[19] = (char)(m >> 8);
  put(path("other"), other);
  EXPECT_EQ(runnable(path("other").c_str(), why), -1);
  // A missing file is refused too.
  EXPECT_EQ(runnable(path("missing").c_str(), why), -1);
}
} // namespace
