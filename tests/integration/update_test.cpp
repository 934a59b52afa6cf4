// A new version from the receiver: chosen, copied and handed over to the
// installer, which gets "update" and the program's own path; where the
// program may not replace itself, or the copy cannot run here, it keeps
// running and says why.
#include "procs.h"

#include <climits>
#include <cstdlib>

namespace {
class Update : public Station {
protected:
  std::string args; // where the test installer writes its arguments

  void SetUp() override {
    Station::SetUp();
    args = dir + "/installer-args";
    put(store + "/UPDATES.TXT", "99.1.0- the next version\r\n");
    // A listing too short is refused by the refresh: a few captures.
    for (const char *n : {"MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2",
                          "WKND_PGM3_12-10-26_01-01.MP2", "NEWS_HR15_12-10-26_01-01.MP2"})
      put(store + "/" + n, std::string(2400, 'x'));
  }
  void offer(const std::string &body) { put(store + "/_TVX-XFER-99.1.0-INSTALL.EXE", body); }
  std::string script() { return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\n"; }
};

TEST_F(Update, TheInstallerGetsUpdateAndTheProgramsPathAndTheProgramEnds) {
  offer(script());
  startsim(0);
  startxfer();
  std::string list = command("UI updates");
  EXPECT_NE(list.find("1: 99.1.0- the next version"), std::string::npos) << list;
  command("UI updates 1");
  int rc = -2;
  ASSERT_TRUE(ends(xfer, &rc, 30)) << slurp(xfer.err);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(until([&] { return file_there(args); })) << slurp(xfer.err);
  char self[PATH_MAX];
  ASSERT_NE(realpath(TVX_XFER_BIN, self), nullptr);
  EXPECT_EQ(slurp(args), std::string("update\n") + self + "\n");
  EXPECT_TRUE(has(xfer.err, "new exe copied")) << slurp(xfer.err);
  EXPECT_TRUE(has(xfer.err, " -- UPDATING...")) << slurp(xfer.err);
}

TEST_F(Update, ACopyThatCannotRunHereOrMayNotReplaceTheProgramLeavesItRunning) {
  offer("MZ" + std::string(5000, 'w')); // a Windows installer
  startsim(0);
  env.push_back("INVOCATION_ID=0123456789abcdef"); // as the service manager sets it
  startxfer();
  command("UI updates 1");
  ASSERT_TRUE(until([&] { return has(xfer.err, "refused"); })) << slurp(xfer.err);
  EXPECT_TRUE(has(xfer.err, "neither a Linux program nor a script")) << slurp(xfer.err);
  // Still running, its queue going again.
  std::string st = command("status");
  EXPECT_NE(st.find("Transfer queue: "), std::string::npos) << st;
  EXPECT_EQ(st.find(", not started"), std::string::npos) << st;

  offer(script());
  command("UI updates 1");
  ASSERT_TRUE(until([&] {
    return command("status").find("an update waits for an administrator") != std::string::npos;
  })) << slurp(xfer.err);
  EXPECT_FALSE(file_there(args)); // not run
  EXPECT_NE(command("status").find(" update \""), std::string::npos);
  EXPECT_TRUE(has(activitylog(), "an administrator installs it with")) << slurp(activitylog());
}
} // namespace
