// The request interpreter in process against the stand-in receiver: the
// lines it sends, the settings it switches, the support ring and the month
// rules of the mailed logs.
#include "app/requests.h"
#include "appsim.h"
#include "core/sysinfo.h"

#include <vector>

namespace {
class Requests : public AppSim {
protected:
  void SetUp() override {
    AppSim::SetUp();
    allcaps();
    g_req.ftpin = g_req.ftpout = 0;
  }
  // What the stand-in was sent, login and status requests left out.
  std::vector<std::string> sent() {
    std::vector<std::string> v;
    for (const std::string &c : rcvrsim_commands(sim))
      if (c.compare(0, 6, "LOGIN ") != 0) v.push_back(c.substr(0, c.find("\r\n")));
    return v;
  }
};
} // namespace

// Ownership is asked once for the two lines that need it and cleared at the
// end; the request file is deleted; a flag already set is left alone.
TEST_F(Requests, RequestFileAsksOwnershipOnceSwitchesSettingsAndDeletesIt) {
  addfile("REQUEST.TXT", "ftp A.MP2\r\nftp B.MP2\r\nset inhibitftp on\nset inhibitftp on\r\n"
                         "set updatetimeout 90\r\nset testingflag maybe\r\n");
  EXPECT_EQ(runrequests(""), 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"DOWNLOAD REQUEST.TXT", "REQUEST UNIQUE",
                                              "DELETE REQUEST.TXT", "REQUEST UNIQUE CLR"}));
  EXPECT_EQ(ftpqueued(), (std::vector<std::string>{"A.MP2", "B.MP2"}));
  EXPECT_TRUE(g_set.flags & FL_NOFTP);
  EXPECT_FALSE(g_set.flags & FL_TESTING);
  EXPECT_EQ(g_debugopts.updtimeout_min, 90);
  for (const char *line : {"6 lines in requests\r\n", "INHIBITFTP FLAG IS NOW SET\r\n",
                           "INHIBITFTP no change for flag\r\n",
                           "UPDATETIMEOUT\r\nUPDATE TIMEOUT SET TO 90 min (1 hrs)\r\n",
                           "TESTING BAD ARG FOR set: 'maybe'\r\n", "in=2 out=0 ftpth="})
    EXPECT_TRUE(incon(line)) << line << console_text();
}

// A command from the menus needs no ownership and leaves a request file
// that has not run yet where it is.
TEST_F(Requests, MenuCommandLeavesTheRequestFileAlone) {
  addfile("REQUEST.TXT", "upload debug\r\n");
  EXPECT_EQ(runrequests("ftp C.MP2"), 0);
  EXPECT_EQ(sent(), std::vector<std::string>{});
  EXPECT_EQ(ftpqueued(), std::vector<std::string>{"C.MP2"});
  stopsim();
  EXPECT_EQ(runrequests("upload debug"), -1);
  EXPECT_TRUE(incon("connecting to receiver for requests\r\n")) << console_text();
  startsim();
}

// The ring holds 15: one slot stays free, or a full ring would look empty.
// It wraps around as the upload takes names out.
TEST_F(Requests, SupportRingHoldsFifteenAndWraps) {
  for (int i = 0; i < 15; i++)
    EXPECT_EQ(ftpqueue(("F" + std::to_string(i)).c_str()), 0) << i;
  EXPECT_EQ(ftpqueue("F15"), -1);
  g_req.ftpout = 4; // the upload took four
  for (int i = 15; i < 19; i++)
    EXPECT_EQ(ftpqueue(("F" + std::to_string(i)).c_str()), 0) << i;
  EXPECT_EQ(ftpqueue("F19"), -1);
  std::vector<std::string> q = ftpqueued();
  ASSERT_EQ(q.size(), 15u);
  EXPECT_EQ(q.front(), "F4");
  EXPECT_EQ(q.back(), "F18");
  EXPECT_EQ(ftpqueue(std::string(FTPQ_NAME, 'n').c_str()), -1); // longer than a slot
}

TEST(RequestMonths, FtpLogAndActivityMonths) {
  struct Case {
    bool given;
    int n, month, mday;
    std::vector<int> months;
  } cases[] = {
      {false, 0, 5, 10, {5}},        // the current month
      {false, 0, 5, 9, {4, 5}},      // early in a month: the last one too
      {false, 0, 1, 3, {12, 1}},     // across the year
      {true, 3, 5, 20, {3}},         // that month
      {true, 40, 5, 20, {12}},       // above 12: 12
      {true, 0, 5, 3, {5}},          // 0: the current month, whatever the day
      {true, -2, 2, 20, {12, 1, 2}}, // three months ending with this one, oldest first
      {true, -30, 5, 20, {6, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5}}, // at most 12
  };
  for (const Case &c : cases)
    EXPECT_EQ(ftplogmonths(c.given, c.n, c.month, c.mday), c.months)
        << c.given << " " << c.n << " " << c.month << "/" << c.mday;
  EXPECT_EQ(activitymonths(2, 1), (std::vector<int>{11, 12, 1}));
  EXPECT_EQ(activitymonths(-5, 7), std::vector<int>{7});
}

// "xds" without the flag, and with it but no XDS receiver address.
TEST_F(Requests, XdsRequestSaysWhyThereIsNoReport) {
  struct Case {
    uint32_t flags;
    const char *says;
  } cases[] = {
      {0, "**** NO XDS RCVR **** XDS REQUEST IGNORED ****\r\n"},
      {FL_XDS, "**** CAN'T CONNECT TO RCVR **** CHECK IP in System info ****\r\n"},
  };
  xdsconfigured = false;
  for (const Case &c : cases) {
    g_set.flags = c.flags;
    console_clear();
    addfile("REQUEST.TXT", "xds\r\n");
    EXPECT_EQ(runrequests(""), 0);
    EXPECT_TRUE(incon(c.says)) << console_text();
  }
}
