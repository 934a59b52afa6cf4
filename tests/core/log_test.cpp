/*
 * Tests the activity log and the console buffer. It covers stamping and listing activity lines,
 * entering ERR lines in the system-error list, overwriting or appending monthly files at start and
 * on a month change, splitting one old log by month, and capping console floods. Each test starts
 * in a fresh data folder with the clock read as UTC, the log closed, and the console, activity and
 * system-error lists empty, so results depend only on the time set with clk::set_now. TearDown
 * puts the real clock back.
 */
#include "core/log.h"
#include "core/settings.h"
#include "coretmp.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <string>
#include <vector>

namespace {
class Log : public DataDir {
protected:
  void SetUp() override {
    DataDir::SetUp();
    // UTC makes stamps and month names follow clk's seconds whatever the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    closelog();
    console_clear();
    activity_clear();
    syserrs_clear();
  }
  void TearDown() override {
    closelog();
    clk::reset();
    DataDir::TearDown();
  }
  // The monthly file for the (possibly fake) current month.
  std::string monthfile() const {
    struct tm tm;
    clk::utcnow(&tm);
    char name[64];
    // E.g. tm_mon 1 gives logs/activity02Feb.txt, the name the first test expects.
    snprintf(name, sizeof name, "logs/activity%02d%s.txt", tm.tm_mon + 1, monthabbr[tm.tm_mon]);
    return path(name);
  }
  void logline(const char *text) {
    char buf[256];
    // A writable copy, since actlog appends the line end to the buffer it is given.
    snprintf(buf, sizeof buf, "%s", text);
    actlog(buf);
  }
};
} // namespace

TEST_F(Log, ActlogStampsListsAppendsAndHandsBackTheLine) {
  clk::set_now(1709251199); // 02/29/2024 23:59:59 UTC
  startlog();
  char buf[64] = "queue started";
  actlog(buf);
  // The buffer gains CR LF; the list keeps the stamped line without it, and the file gets it with
  // it.
  EXPECT_STREQ(buf, "queue started\r\n");
  ASSERT_EQ(activity_lines().size(), 1u);
  EXPECT_EQ(activity_lines()[0], "02/29 23:59:59 queue started");
  EXPECT_EQ(slurp(path("logs/activity02Feb.txt")), "02/29 23:59:59 queue started\r\n");
  EXPECT_EQ(activity_label(), "Activity log --> activity02Feb.txt");
}

TEST_F(Log, OnlyErrPlusAPositiveNumberEntersSystemErrors) {
  struct Case {
    const char *text;
    int num; // 0: no entry
  } cases[] = {
      {"ERR 5 cannot open", 5}, {"ERR  32 writing x", 32}, {"ERR 0 nothing", 0},
      {"ERR abc", 0},           {"ERROR 5 opening", 0},    {"ERR -2 x", 0},
      {"err 5 lower case", 0},  {"ERR 99999999999 x", 0},
  };
  clk::set_now(1709251199);
  for (const Case &c : cases) {
    syserrs_clear();
    logline(c.text);
    // Only upper-case ERR, then spaces and a positive number that fits, adds an entry, made of the
    // time to the minute, the text and the strerror text.
    EXPECT_EQ(syserrs_count(), c.num ? 1u : 0u) << c.text;
    if (c.num) {
      EXPECT_EQ(syserrs_text(),
                std::string("02/29 23:59\r\n") + c.text + "\r\n" + strerror(c.num) + "\r\n");
    }
  }
  EXPECT_EQ(lookup_error(2), std::string("ERR 2\r\n") + strerror(2) + "\r\n");
}

TEST_F(Log, StartlogOverwritesOnlyAStaleFileOfTheSameMonth) {
  int64_t real = clk::now();
  struct Case {
    int64_t later_days;     // how far on "now" is when the program starts
    int64_t write_days_ago; // last write before that now; -1: when created
    bool overwritten;
  } cases[] = {
      {400, -1, true}, // same month a year ago
      {30, -1, false}, // created this month
      {200, 1, false}, // old file, but written yesterday
  };
  for (const Case &c : cases) {
    // put leaves the real write time, so unless set_write_time moves it the file looks later_days
    // old: 400 counts as stale, 30 does not.
    clk::set_now(real + c.later_days * 86400);
    std::string f = monthfile();
    make_dir(path("logs").c_str());
    put(f, "old line\r\n");
    if (c.write_days_ago >= 0) set_write_time(f.c_str(), clk::now() - c.write_days_ago * 86400);
    console_clear();
    startlog();
    logline("new line");
    closelog();
    std::string body = slurp(f);
    EXPECT_EQ(body.find("old line") == std::string::npos, c.overwritten) << c.later_days;
    EXPECT_NE(body.find("new line\r\n"), std::string::npos);
    EXPECT_NE(console_text().find(c.overwritten ? "startlog() over-writing log\r\n"
                                                : "startlog() in append mode\r\n"),
              std::string::npos);
    unlink(f.c_str());
  }
}

TEST_F(Log, SwaplogsKeepsTheCurrentFileAndReplacesAnOldOne) {
  int64_t real = clk::now();
  startlog();
  console_clear();
  swaplogs();
  EXPECT_NE(console_text().find("swaplogs() using current log"), std::string::npos);

  for (int days : {100, 10}) {
    clk::set_now(real + days * 86400);
    std::string f = monthfile();
    if (f == logpath()) continue; // same month: nothing to swap to
    put(f, "old line\r\n");
    console_clear();
    swaplogs();
    EXPECT_EQ(logpath(), f);
    logline("after swap");
    // The put file carries the real time, so 100 days on it is old enough to overwrite, and 10
    // days on it is appended to.
    bool old = days >= 90;
    EXPECT_EQ(slurp(f).find("old line") == std::string::npos, old);
    EXPECT_NE(console_text().find(old ? "swaplogs() file is old, over-writing"
                                      : "swaplogs() file is recent, appending"),
              std::string::npos);
  }
}

TEST_F(Log, OldSingleLogIsSplitIntoMonthlyFiles) {
  snprintf(g_set.oldlog, sizeof g_set.oldlog, "%s/old.txt", dir.c_str());
  // Lines go to their month's file, while 13/01 and the empty line follow the line before. A month
  // met again starts its file over, so January keeps only d and the unterminated tail.
  put(g_set.oldlog, "01/05 10:00:00 a\r\n"
                    "01/06 10:00:00 b\r\n"
                    "02/01 10:00:00 c\r\n"
                    "13/01 bad month stays\r\n"
                    "\r\n"
                    "01/02 10:00:00 d\r\n"
                    "01");
  clk::set_now(1718000000); // June 2024
  startlog();
  EXPECT_EQ(slurp(path("logs/activity01Jan.txt")), "01/02 10:00:00 d\r\n01");
  EXPECT_EQ(slurp(path("logs/activity02Feb.txt")),
            "02/01 10:00:00 c\r\n13/01 bad month stays\r\n\r\n");
  EXPECT_NE(console_text().find("/logs/activity02Feb.txt -- new monthly activity log\r\n"),
            std::string::npos);
  // A month later in the year than now came from the previous year.
  put(g_set.oldlog, "09/30 10:00:00 e\r\n");
  console_clear();
  EXPECT_EQ(splitlog(g_set.oldlog, path("logs").c_str()), 0);
  EXPECT_NE(console_text().find("filetime 9/1/2023\r\n"), std::string::npos);
  EXPECT_EQ(splitlog(path("missing.txt").c_str(), path("logs").c_str()), -1);
}

TEST_F(Log, UnwritableLogFolderLeavesTheListOnly) {
  put(path("notadir"), "x");
  // pgmdata lies under a plain file, so creating logs fails with ENOTDIR, logged as ERR 20, and
  // lines reach only the list.
  snprintf(pgmdata, sizeof pgmdata, "%s/notadir", dir.c_str());
  startlog();
  EXPECT_NE(console_text().find("ERR 20 creating " + dir + "/notadir/logs\r\n"), std::string::npos);
  EXPECT_EQ(logpath(), "");
  logline("still listed");
  EXPECT_EQ(activity_lines().size(), 1u);
}

TEST_F(Log, WriteErrorIsReportedAndTheFileStaysOpen) {
  startlog();
  // Every write fails with ENOSPC until file_syscalls_reset, so only the first line is lost and
  // the second shows the file stayed open.
  g_file_syscalls.write = [](int, const void *, size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  console_clear();
  logline("lost line");
  file_syscalls_reset();
  EXPECT_EQ(console_text(), "ERR 28 writing to logfile\r\n");
  logline("next line");
  std::string body = slurp(logpath());
  EXPECT_EQ(body.find("lost line"), std::string::npos);
  EXPECT_NE(body.find("next line\r\n"), std::string::npos);
}

TEST_F(Log, LinesOfControlBytesPassTwoInARowThenOneLineCountsThem) {
  struct Case {
    std::vector<std::string> in;
    std::string console;
  } cases[] = {
      {{"\r\nPROGRAM SHUTTING DOWN\r\n"}, "\r\nPROGRAM SHUTTING DOWN\r\n"},
      {{"a\r\n", "\r\n", "\x01\x02\r\n", "b\r\n"}, "a\r\n\r\n\x01\x02\r\nb\r\n"},
      {{"a\r\n", "\r\n", "\r\n", "\x07\r\n\r\n", "\r\n", "FW", " 4.29\r\n"},
       "a\r\n\r\n\r\n(3 lines of control bytes dropped)\r\nFW 4.29\r\n"},
      // The end of a line with text is not a line of its own.
      {{"FW 4.29 ", "\r\n", "\r\n", "\r\n", "x\r\n"}, "FW 4.29 \r\n\r\n\r\nx\r\n"},
  };
  // Lines of only control bytes or a line end pass twice in a row, then are counted until text
  // comes. One conout call can hold several such lines, and pieces of one line join.
  for (const Case &c : cases) {
    console_clear();
    for (const std::string &t : c.in)
      conout(t.c_str());
    EXPECT_EQ(console_text(), c.console);
  }
}

TEST_F(Log, AFloodNeverSwellsTheConsole) {
  console_clear();
  // Heap in use, mapped blocks (large strings) included.
  auto inuse = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  // mallinfo2 is glibc's heap summary; small growth shows dropped lines are not stored.
  size_t before = inuse();
  // A receiver's stream of control bytes, as empty event lines, then text.
  for (int i = 0; i < 1000000; i++)
    conout("\r\n");
  EXPECT_EQ(console_text(), "\r\n\r\n");
  const std::string line(99, 'x');
  conoutf("%s 0\r\n", line.c_str());
  // Two of the million empty lines pass and 999998 are counted.
  EXPECT_EQ(console_text(),
            "\r\n\r\n(999998 lines of control bytes dropped)\r\n" + line + " 0\r\n");
  for (int i = 1; i < 200000; i++)
    conoutf("%s %d\r\n", line.c_str(), i);
  std::string text = console_text();
  // About 20 MB goes in, yet the console stays under 256 KiB, ends on the newest line and begins
  // at a line start.
  EXPECT_LE(text.size(), 256u * 1024);
  EXPECT_EQ(text.substr(text.size() - 9), " 199999\r\n");
  EXPECT_EQ(text.compare(0, 99, line), 0) << "kept from a line's start";
  EXPECT_LT(inuse(), before + 2 * 1024 * 1024);
  trimconsole();
  EXPECT_EQ(console_text(), "");
}

TEST_F(Log, ConsoleTrimAndCopy) {
  conout(std::string(28000, 'x').c_str());
  // 28000 characters are kept; one more and trimconsole empties the console.
  trimconsole();
  EXPECT_EQ(console_text().size(), 28000u);
  conout("y");
  trimconsole();
  EXPECT_EQ(console_text(), "");
  conout("abc\r\n");
  // The copy adds a line with the text's length, 5 here.
  EXPECT_EQ(console_copy(), "abc\r\ndebug window txtlen=5\r\n");
}
