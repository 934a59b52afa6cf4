#include "schedule/timed.h"

#include "common/caltime.h"
#include "common/env.h"
#include "schedfix.h"

#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "schedule/altxfer.h"
#include "schedule/names.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Moves the frozen clock (wall and tick, so timers fall due) to t.
void moveto(int64_t t) {
  clk::advance_ms((t - clk::now()) * 1000);
}

std::string g_question;
void asked(const char *, const char *text, const char *) {
  g_question = text;
}

struct TimedTest : ::testing::Test {
  TmpDir tmp;
  // US Eastern: daylight saving began 2024-03-10 02:00 and ended 2024-11-03 02:00.
  Env tz{"TZ", "America/New_York"};
  void SetUp() override {
    tzset();
    schedreset(tmp);
    ASSERT_EQ(evl_init(), 0);
    evl_set_timerproc(timerfired);
    cleartimed();
    dlg_set_sink(asked);
  }
  void TearDown() override {
    cleartimed();
    clk::reset();
    dlg_set_sink(nullptr);
    dlg_clear_answers();
  }
  int add(const char *name) { return addrec(name); }
};

TEST_F(TimedTest, TransferTimeFromTimesEntry) {
  // A capture dated 03-15 (Friday), decided at 00:00 on 03-14.
  struct {
    const char *time;
    int64_t due;
  } cases[] = {
      {"05:00", localat(2024, 3, 15, 5, 0)},
      {"23:00", localat(2024, 3, 14, 23, 0)}, // after noon without an offset: the evening before
      {"23:00 0", localat(2024, 3, 15, 23, 0)},
      {"11:59", localat(2024, 3, 15, 11, 59)},
      {"12:00", localat(2024, 3, 14, 12, 0)},
      {"06:30 2", localat(2024, 3, 17, 6, 30)},
      {"05:00 *", localat(2024, 3, 15, 5, 0)}, // not a Monday: no bump
  };
  setrename("ABCD_EFG5", "EFG%m%d");
  for (auto &c : cases) {
    g_times.clear();
    settimes("ABCD_EFG5", c.time);
    clk::set_now(localat(2024, 3, 14, 0, 0));
    int i = add("ABCD_EFG5_03-15-24_01-01.MP2");
    EXPECT_EQ(decide(i), NAME_PATTERN);
    EXPECT_EQ(filesdb[i].status, (uint32_t)ST_TIMED) << c.time;
    EXPECT_TRUE(evl_timer_armed(i));
    // Not yet at one second before the time, at the time exactly.
    moveto(c.due - 1);
    evl_run_once(0);
    EXPECT_EQ(filesdb[i].status, (uint32_t)ST_TIMED) << c.time;
    moveto(c.due);
    evl_run_once(0);
    EXPECT_EQ(filesdb[i].status, (uint32_t)ST_QUEUED) << c.time;
    EXPECT_FALSE(evl_timer_armed(i));
    EXPECT_TRUE(timedlist().empty());
  }
}

int g_changes = 0;

TEST_F(TimedTest, TimedListLinesSortedAndCancelled) {
  timednotify = [] { g_changes++; };
  setrename("ABCD_EFG5", "EFG%m%d");
  setrename("WXYZ_PGM5", "W%m%d");
  settimes("ABCD_EFG5", "05:00");
  settimes("WXYZ_PGM5", "04:00");
  clk::set_now(localat(2024, 3, 14, 8, 0));
  int a = add("ABCD_EFG5_03-15-24_01-01.MP2");
  int b = add("WXYZ_PGM5_03-15-24_01-01.MP2");
  int c = add("ABCD_EFG5_03-16-24_01-01.MP2");
  decide(c);
  decide(a);
  decide(b);
  ASSERT_EQ(timedlist().size(), 3u);
  EXPECT_EQ(timedlist()[0], "24/03/15 04:00 WXYZ_PGM5_03-15-24_01-01.MP2 W0315.mp2");
  EXPECT_EQ(timedlist()[1], "24/03/15 05:00 ABCD_EFG5_03-15-24_01-01.MP2 EFG0315.mp2");
  EXPECT_EQ(timedlist()[2], "24/03/16 05:00 ABCD_EFG5_03-16-24_01-01.MP2 EFG0316.mp2");
  // Deciding a waiting record again replaces its line and timer.
  decide(a);
  EXPECT_EQ(timedlist().size(), 3u);
  reextendtimed(".wav");
  EXPECT_EQ(timedlist()[0], "24/03/15 04:00 WXYZ_PGM5_03-15-24_01-01.MP2 W0315.wav");
  // Its times entry gone, a waiting record decided again stops waiting.
  deltimes("WXYZ_PGM5");
  decide(b);
  EXPECT_EQ(filesdb[b].status, (uint32_t)ST_MISC);
  EXPECT_FALSE(evl_timer_armed(b));
  EXPECT_EQ(timedlist().size(), 2u);
  settimes("WXYZ_PGM5", "04:00");
  decide(b);
  canceltimed(a);
  EXPECT_FALSE(evl_timer_armed(a));
  ASSERT_EQ(timedlist().size(), 2u);
  EXPECT_EQ(timedlist()[1].substr(15, 28), filesdb[c].name);
  // A cancelled record's timer never queues it.
  moveto(localat(2024, 3, 17, 0, 0));
  evl_run_once(0);
  EXPECT_EQ(filesdb[a].status, (uint32_t)ST_TIMED);
  EXPECT_EQ(filesdb[b].status, (uint32_t)ST_QUEUED);
  EXPECT_NE(console_text().find(" timer 1 for WXYZ_PGM5_03-15-24_01-01.MP2\r\n"),
            std::string::npos);
  timednotify = nullptr;
  EXPECT_GE(g_changes, 9); // every add, replacement, cancel and firing is told
}

TEST_F(TimedTest, ReplannedWithNewTimes) {
  setrename("ABCD_EFG5", "EFG%m%d");
  setrename("WXYZ_PGM5", "W%m%d");
  settimes("ABCD_EFG5", "05:00");
  settimes("WXYZ_PGM5", "04:00");
  clk::set_now(localat(2024, 3, 14, 8, 0));
  int a = add("ABCD_EFG5_03-15-24_01-01.MP2");
  int b = add("WXYZ_PGM5_03-15-24_01-01.MP2");
  decide(a);
  decide(b);
  ASSERT_EQ(timedlist().size(), 2u);
  // New tables: one program later, the other earlier.
  g_times.clear();
  settimes("ABCD_EFG5", "06:30");
  settimes("WXYZ_PGM5", "03:15");
  replantimed();
  ASSERT_EQ(timedlist().size(), 2u);
  EXPECT_EQ(timedlist()[0], "24/03/15 03:15 WXYZ_PGM5_03-15-24_01-01.MP2 W0315.mp2");
  EXPECT_EQ(timedlist()[1], "24/03/15 06:30 ABCD_EFG5_03-15-24_01-01.MP2 EFG0315.mp2");
  moveto(localat(2024, 3, 15, 5, 0, 30)); // the old timer is gone, the new one fired
  evl_run_once(0);
  EXPECT_EQ(getstat(&filesdb[a]), (uint32_t)ST_TIMED);
  EXPECT_EQ(getstat(&filesdb[b]), (uint32_t)ST_QUEUED);
}

TEST_F(TimedTest, MondayBumpGoesToSaturdayBefore) {
  setrename("ABCD_EFG5", "EFG%m%d");
  settimes("ABCD_EFG5", "05:00 *");
  clk::set_now(localat(2024, 3, 15, 12, 0));
  int i = add("ABCD_EFG5_03-18-24_01-01.MP2"); // a Monday
  decide(i);
  ASSERT_EQ(timedlist().size(), 1u);
  EXPECT_EQ(timedlist()[0].substr(0, 14), "24/03/16 05:00");
  EXPECT_NE(console_text().find("ABCD_EFG5_03-18-24_01-01.MP2 YES -- bumpmonday\r\n"),
            std::string::npos);
}

TEST_F(TimedTest, LateCaptures) {
  struct {
    const char *name, *pat;
    int64_t now;
    uint32_t want;
  } cases[] = {
      // Daily (class 7), due 03-15 05:00, received 30 hours later.
      {"ABCD_EFG7_03-15-24_01-01.MP2", "EFG%m%y", localat(2024, 3, 16, 11, 0), ST_OLD},
      {"ABCD_EFG7_03-15-24_01-01.MP2", "EFG%m%d", localat(2024, 3, 16, 11, 0), ST_QUEUED},
      // Daily, 23 hours late: within its day.
      {"ABCD_EFG7_03-15-24_01-01.MP2", "EFG%m%y", localat(2024, 3, 16, 4, 0), ST_QUEUED},
      // Weekly (class 3), 3 days late; and 8 days late.
      {"ABCD_EFG3_03-15-24_01-01.MP2", "EFG%m%y", localat(2024, 3, 18, 5, 0), ST_QUEUED},
      {"ABCD_EFG3_03-15-24_01-01.MP2", "EFG%m%y", localat(2024, 3, 23, 5, 1), ST_OLD},
      // Due this very second: queued, not timed.
      {"ABCD_EFG5_03-15-24_01-01.MP2", "EFG%m%y", localat(2024, 3, 15, 5, 0), ST_QUEUED},
  };
  for (auto &c : cases) {
    g_renames.clear();
    g_times.clear();
    setrename(std::string(c.name, 9).c_str(), c.pat);
    settimes(std::string(c.name, 9).c_str(), "05:00");
    clk::set_now(c.now);
    int i = add(c.name);
    decide(i);
    EXPECT_EQ(filesdb[i].status, c.want) << c.name << " " << c.pat;
  }
  EXPECT_TRUE(logged("past ABCD_EFG3_03-15-24_01-01.MP2 too late"));
  FileRec x = {};
  x.kind = 'X';
  EXPECT_EQ(latewindow(&x, "Weekly Show*"), 604800);
  EXPECT_EQ(latewindow(&x, "Daily Show"), 86400);
  EXPECT_TRUE(logged("REPL ABCD_EFG7_03-15-24_01-01.MP2"));
}

TEST_F(TimedTest, AroundMidnightMonthEndMondayAndDaylightSaving) {
  // Each branch of the decision next to a day, month or zone boundary. The
  // lateness window of class '5' is one day of real time. Timed rows must
  // not fire a second early, and must fire at their time.
  const char *undated = "EFG%m%y", *dated = "EFG%m%d";
  struct {
    const char *name, *time, *pat;
    int64_t now;
    uint32_t want;
    int64_t due;
  } cases[] = {
      // Midnight: one second before the time, and the time itself.
      {"ABCD_EFG5_03-15-24_01-01.MP2", "00:00", undated, localat(2024, 3, 14, 23, 59, 59), ST_TIMED,
       localat(2024, 3, 15, 0, 0)},
      {"ABCD_EFG5_03-15-24_01-01.MP2", "00:00", undated, localat(2024, 3, 15, 0, 0), ST_QUEUED, 0},
      // Month and year ends: the evening before is the last day of the month.
      {"ABCD_EFG5_03-01-24_01-01.MP2", "23:00", dated, localat(2024, 2, 29, 22, 59, 59), ST_TIMED,
       localat(2024, 2, 29, 23, 0)},
      {"ABCD_EFG5_01-01-25_01-01.MP2", "23:30", dated, localat(2024, 12, 31, 12, 0), ST_TIMED,
       localat(2024, 12, 31, 23, 30)},
      {"ABCD_EFG5_04-01-24_01-01.MP2", "00:30", dated, localat(2024, 3, 31, 23, 0), ST_TIMED,
       localat(2024, 4, 1, 0, 30)},
      // Due 02-29 23:00: a day later is still in time, a second more is too late
      // unless the name carries its day.
      {"ABCD_EFG5_03-01-24_01-01.MP2", "23:00", undated, localat(2024, 3, 1, 23, 0), ST_QUEUED, 0},
      {"ABCD_EFG5_03-01-24_01-01.MP2", "23:00", undated, localat(2024, 3, 1, 23, 0, 1), ST_OLD, 0},
      {"ABCD_EFG5_03-01-24_01-01.MP2", "23:00", dated, localat(2024, 3, 5, 12, 0), ST_QUEUED, 0},
      // Monday 04-01 bumped to Saturday 03-30 in the month before: waiting on
      // Friday, already too late on Sunday.
      {"ABCD_EFG5_04-01-24_01-01.MP2", "05:00 *", undated, localat(2024, 3, 29, 12, 0), ST_TIMED,
       localat(2024, 3, 30, 5, 0)},
      {"ABCD_EFG5_04-01-24_01-01.MP2", "05:00 *", undated, localat(2024, 3, 31, 5, 0, 1), ST_OLD,
       0},
      // Spring forward: 05:00 on 03-10 is 8 real hours after 20:00 on 03-09.
      {"ABCD_EFG5_03-10-24_01-01.MP2", "05:00", dated, localat(2024, 3, 9, 20, 0), ST_TIMED,
       localat(2024, 3, 9, 20, 0) + 8 * 3600},
      // Fall back: 10 real hours from 20:00 to 05:00.
      {"ABCD_EFG5_11-03-24_01-01.MP2", "05:00", dated, localat(2024, 11, 2, 20, 0), ST_TIMED,
       localat(2024, 11, 2, 20, 0) + 10 * 3600},
      // A day late across the changes counts real hours: 24 of them pass at
      // 06:00 after a spring-forward night and at 04:00 after a fall-back one.
      {"ABCD_EFG5_03-09-24_01-01.MP2", "05:00", undated, localat(2024, 3, 10, 6, 0), ST_QUEUED, 0},
      {"ABCD_EFG5_03-09-24_01-01.MP2", "05:00", undated, localat(2024, 3, 10, 6, 0, 1), ST_OLD, 0},
      {"ABCD_EFG5_11-02-24_01-01.MP2", "05:00", undated, localat(2024, 11, 3, 4, 0), ST_QUEUED, 0},
      {"ABCD_EFG5_11-02-24_01-01.MP2", "05:00", undated, localat(2024, 11, 3, 4, 0, 1), ST_OLD, 0},
  };
  for (auto &c : cases) {
    setrename("ABCD_EFG5", c.pat);
    g_times.clear();
    settimes("ABCD_EFG5", c.time);
    clk::set_now(c.now);
    int i = add(c.name);
    decide(i);
    ASSERT_EQ(filesdb[i].status, c.want) << c.name << " " << c.time << " " << c.pat;
    if (c.want != ST_TIMED) continue;
    moveto(c.due - 1);
    evl_run_once(0);
    EXPECT_EQ(filesdb[i].status, (uint32_t)ST_TIMED) << c.name;
    moveto(c.due);
    evl_run_once(0);
    EXPECT_EQ(filesdb[i].status, (uint32_t)ST_QUEUED) << c.name;
  }
}

TEST_F(TimedTest, LongDelayIsArmedAgain) {
  setrename("ABCD_EFG5", "EFG%m%d");
  settimes("ABCD_EFG5", "05:00 40"); // 40 days on: beyond a 32-bit millisecond period
  clk::set_now(localat(2024, 1, 1, 6, 0));
  int i = add("ABCD_EFG5_01-02-24_01-01.MP2");
  decide(i);
  int64_t due = localat(2024, 2, 11, 5, 0);
  ASSERT_GT((due - clk::now()) * 1000, (int64_t)INT_MAX);
  moveto(clk::now() + INT_MAX / 1000 + 1);
  evl_run_once(0);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_TIMED);
  EXPECT_TRUE(evl_timer_armed(i));
  moveto(due);
  evl_run_once(0);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_QUEUED);
}

TEST_F(TimedTest, MiscExcludedAndEnablingMisc) {
  setrename("ABCD_EFG5", "x");
  clk::set_now(localat(2024, 3, 14, 0, 0));
  int x = add("ABCD_EFG5_03-15-24_01-01.MP2");
  int m1 = add("MISC_PGM5_03-15-24_01-01.MP2");
  int m2 = add("MISC_PGM5_03-16-24_01-01.MP2");
  decide(x);
  decide(m1);
  decide(m2);
  EXPECT_EQ(filesdb[x].status, (uint32_t)ST_IGNORE);
  EXPECT_EQ(filesdb[m1].status, (uint32_t)ST_MISC);
  EXPECT_EQ(enablemisc(), -1);
  EXPECT_EQ(g_question,
            "Enabling misc transfers will add 2 files to queue\nAre you sure you want to do this?");
  EXPECT_FALSE(g_set.flags & FL_ENABLEMISC);
  EXPECT_EQ(filesdb[m1].status, (uint32_t)ST_MISC);
  dlg_answer("CAUTION: about to add files to queue", "yes");
  EXPECT_EQ(enablemisc(), 2);
  EXPECT_TRUE(g_set.flags & FL_ENABLEMISC);
  EXPECT_EQ(filesdb[m1].status, (uint32_t)ST_QUEUED);
  EXPECT_EQ(filesdb[m2].status, (uint32_t)ST_QUEUED);
  // With misc transfers on, a new misc capture is queued at once.
  int m3 = add("MISC_PGM5_03-17-24_01-01.MP2");
  decide(m3);
  EXPECT_EQ(filesdb[m3].status, (uint32_t)ST_QUEUED);
  EXPECT_TRUE(logged("misc MISC_PGM5_03-17-24_01-01.MP2"));
}

TEST_F(TimedTest, WaitingRecordQueuedOtherwiseLosesItsTimer) {
  schedule_init();
  setrename("ABCD_EFG5", "EFG%m%d");
  settimes("ABCD_EFG5", "05:00");
  clk::set_now(localat(2024, 3, 14, 8, 0));
  int i = add("ABCD_EFG5_03-15-24_01-01.MP2");
  decide(i);
  ASSERT_TRUE(evl_timer_armed(i));
  ASSERT_EQ(add2queue(i), 0); // a new overlay, a requeue...
  EXPECT_FALSE(evl_timer_armed(i));
  EXPECT_TRUE(timedlist().empty());
  moveto(localat(2024, 3, 16, 0, 0));
  evl_run_once(0);
  EXPECT_EQ(queue_view().refs, std::vector<int>{i});
}

TEST_F(TimedTest, RetroactiveRenameChange) {
  setrename("ABCD_EFG5", "EFG%m%d");
  settimes("ABCD_EFG5", "05:00");
  clk::set_now(localat(2024, 3, 14, 8, 0));
  int i = add("ABCD_EFG5_03-15-24_01-01.MP2");
  decide(i);
  ASSERT_EQ(filesdb[i].status, (uint32_t)ST_TIMED);
  EXPECT_EQ(saverenamerow("ABCD_EFG5", "x", true, "", false, true), 0);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_IGNORE);
  EXPECT_FALSE(evl_timer_armed(i));
  EXPECT_TRUE(timedlist().empty());
  EXPECT_NE(console_text().find("chng lclname ABCD_EFG5_03-15-24_01-01.MP2 EFG0315.mp2 now "
                                "ABCD_EFG5_03-15-24_01-01.mp2\r\n"),
            std::string::npos);
  EXPECT_EQ(saverenamerow("ABCD_EFG5", "NEW%d", true, "", false, true), 0);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_TIMED);
  EXPECT_STREQ(filesdb[i].lclname, "NEW15.mp2");
}

TEST_F(TimedTest, ZoneChangeDecidesAgain) {
  setrename("ABCD_EFG5", "EFG%m%d");
  settimes("ABCD_EFG5", "05:00");
  clk::set_now(localat(2024, 3, 14, 8, 0));
  int a = add("ABCD_EFG5_03-15-24_01-01.MP2");
  int b = add("ABCD_EFG5_03-13-24_01-01.MP2");
  decide(a);
  decide(b);
  EXPECT_EQ(timedlist()[0], "24/03/15 05:00 ABCD_EFG5_03-15-24_01-01.MP2 EFG0315.mp2");
  retimeall();
  EXPECT_EQ(filesdb[a].status, (uint32_t)ST_NEW);
  EXPECT_EQ(filesdb[b].status, (uint32_t)ST_QUEUED);
  EXPECT_FALSE(evl_timer_armed(a));
  EXPECT_TRUE(timedlist().empty());
}

TEST_F(TimedTest, TodayTable) {
  struct {
    int64_t now;
    int today, dow, isat, first, last;
  } cases[] = {
      {localat(2024, 3, 1, 0, 0), packdate(2024, 3, 1), 5, 3, packdate(2024, 2, 28),
       packdate(2024, 3, 16)},
      {localat(2024, 12, 30, 23, 59), packdate(2024, 12, 30), 1, 0, packdate(2024, 12, 28),
       packdate(2025, 1, 14)},
      {localat(2024, 3, 10, 12, 0), packdate(2024, 3, 10), 0, 1, packdate(2024, 3, 8),
       packdate(2024, 3, 25)},
  };
  for (auto &c : cases) {
    clk::set_now(c.now);
    settoday();
    EXPECT_EQ(tday.today, c.today);
    EXPECT_EQ(tday.dow, c.dow);
    EXPECT_EQ(tday.isaturday, c.isat);
    EXPECT_EQ(tday.days[ITODAY], c.today);
    EXPECT_EQ(tday.days[0], c.first);
    EXPECT_EQ(tday.days[NDAYS - 1], c.last);
  }
}

TEST_F(TimedTest, QueueTimesBinarySearch) {
  const uint8_t recs[] = {
      5,    0,    30,   0,    1,    0,    0xaa, 0xbb, // id 5: 30, 1
      0x2c, 1,    0xff, 0xff, 0,    0,    0,    0,    // id 300: -1, 0
      0x10, 0x27, 0x88, 0x13, 0xfe, 0xff, 0,    0     // id 10000: 5000, -2
  };
  int16_t q, v;
  struct {
    int id, q, v;
  } cases[] = {{5, 30, 1}, {300, -1, 0}, {10000, 5000, -2}, {6, -1, 0}, {0, -1, 0}, {65535, -1, 0}};
  for (auto &c : cases) {
    quetime(recs, sizeof recs, c.id, &q, &v);
    EXPECT_EQ(q, c.q) << c.id;
    EXPECT_EQ(v, c.v) << c.id;
  }
  quetime(recs, 7, 5, &q, &v); // a partial record is not read
  EXPECT_EQ(q, -1);
}

} // namespace
