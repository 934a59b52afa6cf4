/*
 * Tests how the tvx-xfer.conf file is loaded: defaults when the file is missing, values with
 * comments and blank lines, refused lines that keep the default, a warning when others can read
 * the file, and values the station must set itself. Each test writes the file into the data folder
 * that DataDir provides. SetUp clears the console and activity logs so each test sees only its own
 * messages, and TearDown restores the defaults so values do not carry over to the next test.
 */
#include "core/conf.h"
#include "core/log.h"
#include "coretmp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
class Conf : public DataDir {
protected:
  void SetUp() override {
    DataDir::SetUp();
    console_clear();
    activity_clear();
  }
  // Without conf_defaults, values loaded by one test would still be in place for the next.
  void TearDown() override {
    conf_defaults();
    DataDir::TearDown();
  }
  // Writes the file with mode 0600 unless told otherwise, so only the warning test sees a file
  // that others can read.
  void write(const std::string &text, mode_t mode = 0600) {
    put(path("tvx-xfer.conf"), text);
    chmod(path("tvx-xfer.conf").c_str(), mode);
  }
};
} // namespace

TEST_F(Conf, MissingFileKeepsTheDefaults) {
  EXPECT_EQ(loadconf(), 0);
  EXPECT_EQ(confint("receiver_port"), 49850);
  EXPECT_EQ(console_text(), "");
}

TEST_F(Conf, ValuesCommentsAndBlanks) {
  // The line has leading spaces, extra spaces around '=', a trailing comment and CRLF; it must
  // load with no activity message.
  write("# the stand-in receiver\n\n  receiver_port =  50123   # moved\r\n");
  EXPECT_EQ(loadconf(), 0);
  EXPECT_EQ(confint("receiver_port"), 50123);
  EXPECT_EQ(activity_lines().size(), 0u);
}

TEST_F(Conf, RefusedLinesNameFileLineAndKeyAndKeepTheDefault) {
  struct Case {
    const char *text;
    const char *says;
  } cases[] = {
      {"receiver_port = 99999\n", "line 1: bad value for 'receiver_port', the default stays"},
      {"receiver_port = 12ab\n", "line 1: bad value for 'receiver_port'"},
      {"\nreceiver_prot = 5\n", "line 2: unknown key 'receiver_prot'"},
      {"receiver_port 5\n", "line 1: 'receiver_port 5' is not key = value"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    activity_clear();
    write(c.text);
    // Each refused line makes loadconf return 1, logs one activity line naming the file, the line
    // number and the key, and leaves receiver_port at 49850.
    EXPECT_EQ(loadconf(), 1);
    EXPECT_EQ(confint("receiver_port"), 49850);
    ASSERT_EQ(activity_lines().size(), 1u);
    EXPECT_NE(activity_lines()[0].find(path("tvx-xfer.conf") + " " + c.says), std::string::npos)
        << activity_lines()[0];
  }
}

TEST_F(Conf, FileReadableByOthersIsWarnedAbout) {
  write("receiver_port = 50000\n", 0644);
  EXPECT_EQ(loadconf(), 0);
  EXPECT_EQ(confint("receiver_port"), 50000);
  EXPECT_NE(console_text().find("may hold passwords"), std::string::npos);
}

TEST_F(Conf, AValueTheStationMustSupplyIsAskedForByItsKey) {
  // With no value set, confneed returns null and logs what the caller could not do, naming the key
  // to set.
  EXPECT_EQ(confneed("smtp_host", "e-mail not sent"), nullptr);
  ASSERT_EQ(activity_lines().size(), 1u);
  EXPECT_NE(activity_lines()[0].find("e-mail not sent: set smtp_host in tvx-xfer.conf"),
            std::string::npos);
  write("smtp_host = relay.example.org\ntls_verify = yes\nsmtp_port = 465\n");
  EXPECT_EQ(loadconf(), 0);
  EXPECT_STREQ(confneed("smtp_host", "e-mail not sent"), "relay.example.org");
  EXPECT_TRUE(confbool("tls_verify"));
  EXPECT_EQ(confint("smtp_port"), 465);
  // A key the file does not set keeps its default.
  EXPECT_EQ(confstr("backup_user"), "ktdledb");
}
