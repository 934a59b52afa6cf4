// The file checker, the status indicators and the folder clean-ups; alarm
// and report mails go through the SMTP relay stand-in.
#include "common/env.h"
#include "common/servers.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "ftp/sites.h"
#include "notify/ckfiles.h"
#include "notify/cleanup.h"
#include "notify/email.h"
#include "notify/indicators.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Installed as the event loop's handler in MonitorMail::SetUp, it passes each finished sending
// run's result to emaildone; settle relies on these messages being handled while the loop runs.
long msgproc(unsigned msg, long wparam, long) {
  if (msg == EV_EMAILDONE) emaildone(wparam);
  return 0;
}
// Wednesday 2026-01-14 12:00:20 in US Eastern winter time.
const int64_t kNow = 1768410020;

// Writes the whole signal record under g_status.siglock. The 3 and 1 come back in the red alarm
// mail as "3 bad blocks, 1 lost locks".
void setsig(int ebno, int max) {
  std::lock_guard<std::mutex> lk(g_status.siglock);
  g_status.sig = {ebno, ebno, max, 3, 1, 0};
}

// Adds one base-list entry. The day mask in qval uses bit n for tm_wday n, so 1 << 3 is Wednesday
// (the weekday of kNow) and 1 is Sunday.
void addbase(int id, const char *name, int days) {
  BaseFile b{};
  copytext(b.name, sizeof b.name, name);
  b.id = id;
  b.qtime = 6 * 64;
  b.qval = (int16_t)days;
  basefiles.push_back(b);
}
} // namespace

// Each test starts from default settings, the clock fixed at kNow, an empty base list and files
// table, and empty console and activity logs, so incon sees only that test's own output.
class Monitor : public TempDir {
protected:
  // The Eastern zone makes every local time in checks, console lines and mails come out as
  // Eastern.
  Env tz{"TZ", "EST5EDT"};
  void SetUp() override {
    TempDir::SetUp();
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    g_status.sent = 0;
    clk::set_now(kNow);
    basefiles.clear();
    // newfilerec fills this table from nothing, since nfiles is reset to 0 next.
    memset(filesdb, 0, sizeof filesdb);
    nfiles = 0;
    console_clear();
    activity_clear();
  }
  // The two address lists are emptied here as well as resetting the settings.
  void TearDown() override {
    conf_defaults();
    clk::reset();
    basefiles.clear();
    g_set.ckemails.clear();
    g_set.stemails.clear();
    TempDir::TearDown();
  }
  static bool incon(const char *t) { return console_text().find(t) != std::string::npos; }
};

// Readings are in hundredths. Red lies between 199 and 650. A reading of 650 is below the default
// yellow threshold of 700. A drop of 200 from the max stays green, while a drop of 250 turns
// yellow with the drop note.
TEST_F(Monitor, EbnoEvaluation) {
  struct Case {
    int ebno, max, want;
    bool dropped;
  } cases[] = {
      {150, 1000, IND_RED, false},   {199, 0, IND_RED, false},      {650, 650, IND_YELLOW, false},
      {750, 1000, IND_YELLOW, true}, {850, 1000, IND_GREEN, false}, {700, 900, IND_GREEN, false},
  };
  for (const Case &c : cases) {
    setsig(c.ebno, c.max);
    char extra[100];
    EXPECT_EQ(ebnoeval(extra, sizeof extra), c.want) << c.ebno;
    // Only the dropped case may leave exactly the drop note in extra.
    EXPECT_EQ(strcmp(extra, "\rebno has dropped more than the limit\rfrom the max ebno") == 0,
              c.dropped)
        << c.ebno;
  }
  // Keeps the sign and always shows two fraction digits, so 705 gives "7.05".
  EXPECT_EQ(hundredths(-150), "-1.50");
  EXPECT_EQ(hundredths(705), "7.05");
}

// Thresholds are rounded to hundredths: "7.456" gives 746, not 745. Junk, empty and negative text
// give -1.
TEST_F(Monitor, ThresholdsAsTyped) {
  struct Case {
    const char *text;
    int want;
  } cases[] = {{"7.5", 750}, {"7.456", 746}, {"2", 200}, {"x", -1}, {"", -1}, {"-1", -1}};
  for (const Case &c : cases)
    EXPECT_EQ(thresholdvalue(c.text), c.want) << c.text;
  StatusForm f = statusform();
  f.ebnoyellow = "7.456";
  f.emailflags = EM_EBNORED;
  f.addrs = "ops@station.test\r\n\r\n bad line\r\n";
  g_set.flags |= FL_NOEMAIL; // the headless answer to the question is No
  EXPECT_EQ(savestatusform(f), -2);
  // A refused save keeps the default of 700.
  EXPECT_EQ(g_set.ebnoyellow, 700);
  g_set.flags &= ~FL_NOEMAIL;
  EXPECT_EQ(savestatusform(f), 0);
  EXPECT_EQ(g_set.ebnoyellow, 746);
  // Blank lines are dropped and spaces are removed from the others, so " bad line" becomes
  // "badline".
  EXPECT_EQ(g_set.stemails, (std::vector<std::string>{"ops@station.test", "badline"}));
  // One unreadable threshold fails the whole save with -1.
  f.diskred = "lots";
  EXPECT_EQ(savestatusform(f), -1);
}

// Thresholds count tens of Mb. If freemb is 1234, the yellow threshold is 124 (1240 Mb) and red is
// 124, so the result is red. If freemb is 1230, red is 123 and free space equals it exactly, so
// the result is yellow.
TEST_F(Monitor, DiskCheckAgainstTheThresholds) {
  uint64_t avail, total;
  ASSERT_EQ(disk_free(dir.c_str(), &avail, &total), 0);
  int freemb = (int)(avail / 1048576);
  // Exactly the yellow threshold x 10 is yellow; exactly red x 10 is yellow too.
  g_set.diskyellow = freemb / 10;
  g_set.diskred = 0;
  if (freemb % 10 == 0) {
    EXPECT_EQ(diskcheck(dir.c_str(), "Temp", IND_TEMP), IND_YELLOW);
  }
  g_set.diskyellow = freemb / 10 + 1;
  g_set.diskred = (freemb + 9) / 10;
  int want = freemb % 10 == 0 ? IND_YELLOW : IND_RED;
  EXPECT_EQ(diskcheck(dir.c_str(), "Temp", IND_TEMP), want);
  // With yellow at zero the check gives green even though a red threshold is still set.
  g_set.diskyellow = 0;
  EXPECT_EQ(diskcheck(dir.c_str(), "Temp", IND_TEMP), IND_GREEN);
  Indicator i = getindicator(IND_TEMP);
  EXPECT_EQ(i.label.compare(0, 5, "Temp "), 0);
  EXPECT_NE(i.popup.find("Mb free\r"), std::string::npos);

  // ENOENT (2) on a folder that is missing turns the indicator red and blanks its figure.
  EXPECT_EQ(diskcheck((dir + "/gone").c_str(), "Dest", IND_DEST), IND_RED);
  EXPECT_EQ(getindicator(IND_DEST).label, "Dest ???");
  EXPECT_TRUE(incon("ERR 2 reading disk space of "));
}

// The main timer exists only while FL_CKFILESEMAIL is set.
TEST_F(Monitor, CheckTimers) {
  g_set.flags |= FL_CKFILESEMAIL;
  struct tm tm {};
  tm.tm_hour = 0;
  tm.tm_min = 58;
  // At 00:58 the main check is two minutes away at 01:00, which is under three, so it moves to
  // 01:00 tomorrow: 1442 minutes.
  EXPECT_EQ(ckmaindelay(tm), 1442L * 60000); // fewer than 3 minutes away is tomorrow
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 20;
  g_set.cktimes = {"ABCD_EFGH  6:30", "ABCD_EFGH 18:00"};
  // At 12:00:20, 6:30 has already passed, so the timer is for 18:00. 18:00 is 21580 s away; the
  // delay is 15 s longer, and the console rounds it to 360 minutes.
  EXPECT_EQ(ckspecdelay(tm), 21595L * 1000);
  EXPECT_TRUE(incon("next special timer in 360 minutes for 18:00"));
  g_set.cktimes.clear();
  EXPECT_EQ(ckspecdelay(tm), -1);
  g_set.flags &= ~FL_CKFILESEMAIL;
  EXPECT_EQ(ckmaindelay(tm), -1);

  // Hours must be 0 to 23, minutes 0 to 59, and the colon is required.
  int h, m;
  EXPECT_TRUE(parsehhmm("6:30", &h, &m));
  EXPECT_FALSE(parsehhmm("24:00", &h, &m));
  EXPECT_FALSE(parsehhmm("6:60", &h, &m));
  EXPECT_FALSE(parsehhmm("6", &h, &m));
}

// On Wed 1/14/26 the ## marks become 01-14-26. Only ABCD_EFGH counts as missing: PRES_ENTT has a
// record, the monthly one matches its record dated the 1st, SUND_AYON is not due, SPEC_IALX waits
// for its own time, and id 4800 is skipped.
TEST_F(Monitor, CheckFindsTheMissingPrograms) {
  int wed = 1 << 3;
  addbase(100, "ABCD_EFGH_##-##-##_01-01.MP2", wed);
  addbase(101, "PRES_ENTT_##-##-##_01-01.MP2", wed);
  addbase(102, "MNTH_LYYM_##-##-##_01-01.MP2", wed);  // monthly: dated the 1st
  addbase(103, "SUND_AYON_##-##-##_01-01.MP2", 1);    // not on Wednesdays
  addbase(104, "SPEC_IALX_##-##-##_01-01.MP2", wed);  // special time only
  addbase(4800, "HIGH_IDXX_##-##-##_01-01.MP2", wed); // id out of range
  g_set.cktimes = {"SPEC_IALX 18:00"};
  newfilerec("PRES_ENTT_01-14-26_01-01.MP2", ST_OK);
  newfilerec("MNTH_LYYM_01-01-26_01-01.MP2", ST_OK);
  EXPECT_EQ(ckfiles(nullptr, false), 1);
  EXPECT_TRUE(incon("ABCD_EFGH_01-14-26_01-01.MP2 MISSING\r\n"));
  EXPECT_FALSE(incon("SPEC_IALX_01-14-26"));
  console_clear();
  // A named time checks only the entries listed for that time. 12:00 has none, so it finds 0.
  EXPECT_EQ(ckfiles("18:00", false), 1);
  EXPECT_TRUE(incon("SPEC_IALX 18:00 --checking\r\n"));
  EXPECT_FALSE(incon("ABCD_EFGH_01-14-26"));
  EXPECT_EQ(ckfiles("12:00", false), 0);
}

// In temp, files aged 9 days stay and files aged 11 days go. A name must match a candidate
// pattern, and a part with an ST_PARTOK record is kept at any age. In dest, an 8-day-old .wav goes
// unless a record uses it as its local name.
TEST_F(Monitor, CleanupRemovesOnlyWhatIsOldEnoughAndUnneeded) {
  std::string temp = dir + "/temp/", dest = dir + "/dest/";
  mkdir(temp.c_str(), 0700);
  mkdir(dest.c_str(), 0700);
  copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
  copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
  auto file = [](const std::string &p, int days) {
    put(p, "x");
    set_write_time(p.c_str(), kNow - days * 86400);
  };
  file(temp + "ABCD_EFGH_01-05-26_01-01.MP2", 9);  // stays
  file(temp + "ABCD_EFGH_01-03-26_01-01.MP2", 11); // goes
  file(temp + "PART_TWOO_01-01-26_01-02.MP2", 13); // a part that waits: stays
  file(temp + "notes.txt", 30);                    // not a candidate
  file(temp + "update-tvx-xfer-1.37.0", 12);       // goes
  file(dest + "Old Show.wav", 8);                  // goes
  file(dest + "Kept Show.wav", 40);                // a record's local name: stays
  file(dest + "readme.txt", 40);                   // stays
  file(dir + "/outside.wav", 40);
  // The link points outside the folder; its target must survive the clean-up.
  symlink((dir + "/outside.wav").c_str(), (dest + "link.wav").c_str());
  int r = newfilerec("PART_TWOO_01-01-26_01-02.MP2", ST_PARTOK);
  int k = newfilerec("KEPT_SHOW_01-01-26_01-01.MP2", ST_OK);
  copytext(filesdb[k].lclname, sizeof filesdb[k].lclname, "Kept Show.wav");
  (void)r;

  // Two one-byte files round to 0 Mb in the summary line.
  EXPECT_EQ(cleantemp(), 2);
  EXPECT_TRUE(file_exists((temp + "ABCD_EFGH_01-05-26_01-01.MP2").c_str()));
  EXPECT_FALSE(file_exists((temp + "ABCD_EFGH_01-03-26_01-01.MP2").c_str()));
  EXPECT_TRUE(file_exists((temp + "PART_TWOO_01-01-26_01-02.MP2").c_str()));
  EXPECT_TRUE(file_exists((temp + "notes.txt").c_str()));
  EXPECT_TRUE(incon("temp cleanup 2 files 0 Mb 0 errs"));

  // destold lists what cleanupdest would remove, so it shows one line, as cleanupdest's count
  // does.
  std::vector<DestOld> old = destold();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_NE(old[0].line.find("  Old Show.wav"), std::string::npos);
  EXPECT_EQ(cleanupdest(), 1);
  EXPECT_FALSE(file_exists((dest + "Old Show.wav").c_str()));
  EXPECT_TRUE(file_exists((dest + "Kept Show.wav").c_str()));
  EXPECT_TRUE(file_exists((dest + "readme.txt").c_str()));
  EXPECT_TRUE(file_exists((dir + "/outside.wav").c_str()));
}

// Temp names carry the three-digit program id, not the site id. So 003 matches nothing, and 007 is
// removed only when the rest fits program 7's pattern.
TEST_F(Monitor, CleanupKnowsTheFtpSitesFiles) {
  std::string temp = dir + "/temp/", dest = dir + "/dest/";
  mkdir(temp.c_str(), 0700);
  mkdir(dest.c_str(), 0700);
  copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
  copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    SiteRec site{};
    site.id = 3;
    FtpPgm p{};
    p.id = 7;
    p.siteid = 3;
    copytext(p.pattern, sizeof p.pattern, "news_yyyymmdd.mp3");
    copytext(p.lclname, sizeof p.lclname, "NEWS.mp3");
    site.pgms.push_back(p);
    g_sites.sites.push_back(site);
    g_sites.maxsiteid = 3;
    g_sites.maxpgmid = 7;
  }
  auto file = [](const std::string &p, int days) {
    put(p, "x");
    set_write_time(p.c_str(), kNow - days * 86400);
  };
  // Working copies are named by the program they were fetched for.
  file(temp + "007news_20260101.mp3", 11); // program 7's working copy: goes
  file(temp + "003news_20260101.mp3", 11); // the site's number, no such program: stays
  file(temp + "008news_20260101.mp3", 11); // no such program: stays
  file(temp + "007other.mp3", 11);         // not the program's pattern: stays
  file(dest + "NEWS.mp3", 40);             // a site program's local name: stays
  EXPECT_EQ(cleantemp(), 1);
  EXPECT_FALSE(file_exists((temp + "007news_20260101.mp3").c_str()));
  EXPECT_TRUE(file_exists((temp + "003news_20260101.mp3").c_str()));
  EXPECT_TRUE(file_exists((temp + "008news_20260101.mp3").c_str()));
  EXPECT_TRUE(file_exists((temp + "007other.mp3").c_str()));
  EXPECT_EQ(cleanupdest(), 0);
  EXPECT_TRUE(file_exists((dest + "NEWS.mp3").c_str()));
  EXPECT_TRUE(incon("NEWS.mp3 --found ftp\r\n"));
  // g_sites is global and TearDown does not reset it, so the test empties it itself.
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  g_sites.sites.clear();
  g_sites.maxsiteid = g_sites.maxpgmid = 0;
}

// An empty folder, the root, a path containing .., the data folder itself, and a folder that is
// gone are all refused with -1.
TEST_F(Monitor, CleanupRefusesFoldersOutsideItsOwn) {
  for (const char *f : {"", "/", "/tmp/../etc"}) {
    copytext(g_set.tempdir, sizeof g_set.tempdir, f);
    EXPECT_EQ(cleantemp(), -1) << f;
  }
  copytext(g_set.lcldir, sizeof g_set.lcldir, dir.c_str()); // the data folder
  EXPECT_EQ(cleanupdest(), -1);
  copytext(g_set.tempdir, sizeof g_set.tempdir, (dir + "/vanished/").c_str());
  EXPECT_EQ(cleantemp(), -1);
  EXPECT_TRUE(incon("ERR 2 listing temp folder"));
}

// Mails through the relay stand-in.
class MonitorMail : public Monitor {
protected:
  TestServer srv{"smtpd.sh"};
  void SetUp() override {
    Monitor::SetUp();
    ASSERT_EQ(srv.start(), "");
    {
      std::lock_guard<std::mutex> lk(g_email.lock);
      g_email.queue.clear();
      g_email.stopping = false;
    }
    relayconf(srv);
    ASSERT_EQ(evl_init(), 0);
    evl_set_msgproc(msgproc);
  }
  void TearDown() override {
    settle();
    evl_quit(0);
    Monitor::TearDown();
  }
  // Unlike a plain run-ended wait, this also waits for the queue to be empty, so every alarm or
  // report has been sent or dropped.
  void settle() {
    evl_run_until([] {
      std::lock_guard<std::mutex> lk(g_email.lock);
      return !g_email.running && g_email.unhandled == 0 && g_email.queue.empty();
    });
  }
  // A message that was never stored reads back as "<missing>".
  std::string mail(int n) { return slurp(srv.get("maildir") + "/" + std::to_string(n) + ".eml"); }
};

// Because the refused send leaves sent at 0, the next evaluation tries again. After that, two red
// evaluations and a following yellow one produce a single mail, since sending marks both the red
// and yellow bits.
TEST_F(MonitorMail, OneRedAlarmAndARefusedOneIsTriedAgain) {
  g_set.emailflags = EM_EBNORED | EM_EBNOYELLOW;
  g_set.stemails = {"ops@station.test"};
  g_set.flags |= FL_NOEMAIL; // sendemail refuses: the alarm stays unsent
  setsig(150, 1200);
  EXPECT_EQ(ebnoeval(nullptr, 0), IND_RED);
  EXPECT_EQ(g_status.sent, 0u);
  g_set.flags &= ~FL_NOEMAIL;
  EXPECT_EQ(ebnoeval(nullptr, 0), IND_RED);
  EXPECT_EQ(ebnoeval(nullptr, 0), IND_RED);
  EXPECT_EQ(g_status.sent, unsigned(SENT_EBNORED | SENT_EBNOYELLOW));
  setsig(650, 1200); // yellow after red sends nothing more
  EXPECT_EQ(ebnoeval(nullptr, 0), IND_YELLOW);
  settle();
  std::string m = mail(1);
  EXPECT_NE(m.find("Subject: EbNo is RED\r\n"), std::string::npos);
  EXPECT_NE(
      m.find("The EbNo reading for receiver 2001234 is 1.50\r\n3 bad blocks, 1 lost locks\r\n"),
      std::string::npos);
  EXPECT_EQ(mail(2), "<missing>");
}

// 200 due Wednesday programs with no records are all missing. With the flag off they are only
// counted. With it on, the mail starts at P000 and ends its list with "...AND MORE!!", and the
// check time 12:00:20 is shown as 12:00.
TEST_F(MonitorMail, MissingFilesMail) {
  g_set.ckemails = {"mgr@station.test", "eng@station.test"};
  for (int i = 0; i < 200; i++) {
    char name[40];
    snprintf(name, sizeof name, "P%03d_EFGH_##-##-##_01-01.MP2", i);
    addbase(i, name, 1 << 3);
  }
  EXPECT_EQ(ckfiles(nullptr, false), 200); // the flag is off: no mail
  settle();
  EXPECT_EQ(mail(1), "<missing>");
  g_set.flags |= FL_CKFILESEMAIL;
  EXPECT_EQ(ckfiles(nullptr, false), 200);
  settle();
  std::string m = mail(1);
  EXPECT_NE(m.find("Subject: Telvox missing files\r\n"), std::string::npos);
  EXPECT_NE(m.find("The following files were missing when checked at 12:00 on 1/14\r\n\r\n"
                   "P000_EFGH_01-14-26_01-01.MP2\r\n"),
            std::string::npos);
  EXPECT_NE(m.find("...AND MORE!!\r\n\r\nComputer: "), std::string::npos);
  EXPECT_NE(m.find("Telvox SN: 2001234\r\n"), std::string::npos);
}
