// The e-mail sender against an SMTP relay stand-in (aiosmtpd with STARTTLS
// and AUTH PLAIN) on loopback: the messages it stores, byte for byte, and
// what happens to the queue when runs fail.
#include "common/env.h"
#include "common/servers.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
std::vector<long> g_done; // results of the runs, as the main thread saw them

long msgproc(unsigned msg, long wparam, long) {
  if (msg == EV_EMAILDONE) {
    emaildone(wparam);
    g_done.push_back(wparam);
  }
  return 0;
}

// 2026-01-14 15:04:05 UTC, a Wednesday: 10:04:05 in US Eastern winter time.
const int64_t kNow = 1768403045;
const char kDate[] = "Date: Wed, 14 Jan 2026 10:04:05 -0500\r\n";
} // namespace

class Email : public TempDir {
protected:
  TestServer srv{"smtpd.sh"};
  Env tz{"TZ", "EST5EDT"};
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(srv.start(), "");
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    {
      std::lock_guard<std::mutex> lk(g_email.lock);
      g_email.queue.clear();
      g_email.stopping = false;
    }
    g_email.failed = false;
    relayconf(srv);
    clk::set_now(kNow);
    ASSERT_EQ(evl_init(), 0);
    evl_set_msgproc(msgproc);
    g_done.clear();
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    settle();
    std::string pw = srv.get("password");
    EXPECT_EQ(console_text().find(pw), std::string::npos);
    EXPECT_EQ(console_text().find("cmVsYXlA"), std::string::npos); // the AUTH PLAIN text
    evl_quit(0);
    conf_defaults();
    clk::reset();
    TempDir::TearDown();
  }
  // Runs the main loop until the sending thread has ended and its end has
  // been handled.
  void settle() {
    evl_run_until([] {
      std::lock_guard<std::mutex> lk(g_email.lock);
      return !g_email.running && g_email.unhandled == 0;
    });
  }
  std::string mail(int n, const char *ext = "eml") {
    return slurp(srv.get("maildir") + "/" + std::to_string(n) + "." + ext);
  }
  std::string head(const std::string &to, const std::string &subject) {
    return to +
           "From: UI 1.36.6 at 2001234 <relay@station.test>\r\nReply-To: support@net.test\r\n" +
           "Subject: " + subject + "\r\n" + kDate + "\r\n";
  }
  static bool logged(const std::string &text) {
    for (const std::string &l : activity_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  size_t queued() {
    std::lock_guard<std::mutex> lk(g_email.lock);
    return g_email.queue.size();
  }
};

TEST_F(Email, MessagesAsTheRelayStoresThem) {
  const char *body = ".first line\r\nmiddle\r\n..two dots\r\n.\r\nlast";
  ASSERT_EQ(
      sendemail("mgr@station.test", "Station Manager", "2001234 missing files", MAIL_TEXT, body),
      0);
  settle();
  EXPECT_EQ(mail(1), head("To: Station Manager <mgr@station.test>\r\n", "2001234 missing files") +
                         body + "\r\n");
  EXPECT_EQ(mail(1, "env"), "relay@station.test\nmgr@station.test\n");

  const char list[] = "a@x.test\0b@x.test\0c@x.test\0";
  ASSERT_EQ(sendemail(list, nullptr, "three", MAIL_TEXT, "hi\r\n"), 0);
  put(path("f1.txt"), "line1\r\n.dot line\r\n");
  put(path("f3.txt"), "third");
  std::string files = path("f1.txt") + '\0' + path("f2.txt") + '\0' + path("f3.txt") + '\0';
  ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "logs", MAIL_FILES, files.c_str()), 0);
  settle();
  EXPECT_EQ(mail(2), head("To: <a@x.test>,<b@x.test>,<c@x.test>\r\n", "three") + "hi\r\n\r\n");
  EXPECT_EQ(mail(2, "env"), "relay@station.test\na@x.test\nb@x.test\nc@x.test\n");
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string from = std::string(" from ") + host + "\r\n\r\n";
  EXPECT_EQ(mail(3), head("To: <mgr@station.test>\r\n", "logs") + "\r\nLOG " + path("f1.txt") +
                         from + "line1\r\n.dot line\r\n" + "\r\nLOG " + path("f2.txt") + from +
                         "ERROR 2 opening " + path("f2.txt") + " for emailing\r\n" + "\r\nLOG " +
                         path("f3.txt") + from + "third\r\n");
  EXPECT_NE(console_text().find(" -- multi file email\r\n"), std::string::npos);
  EXPECT_NE(console_text().find("AUTH PLAIN ********\r\n235 "), std::string::npos);
  EXPECT_NE(console_text().find("email thread returned 0\r\n"), std::string::npos);
  EXPECT_FALSE(g_email.failed);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(Email, AFailedRunKeepsItsMessagesForTheNextRunAndTheNextStart) {
  confset("smtp_password", "wrong");
  ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "first", MAIL_TEXT, "1"), 0);
  settle();
  ASSERT_EQ(g_done, std::vector<long>{-1});
  EXPECT_TRUE(g_email.failed);
  EXPECT_NE(console_text().find("email thread returned -1\r\n"), std::string::npos);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines()[0].find("email failed"), std::string::npos);
  EXPECT_EQ(queued(), 1u);

  // A new start finds it in the data folder.
  {
    std::lock_guard<std::mutex> lk(g_email.lock);
    g_email.queue.clear();
  }
  confset("smtp_password", srv.get("password").c_str());
  emailresume();
  settle();
  EXPECT_EQ(mail(1), head("To: <mgr@station.test>\r\n", "first") + "1\r\n");
  EXPECT_FALSE(g_email.failed);

  // A relay that hangs up on a message: the run fails, the message waits
  // (and goes after the third failed try), later messages wait behind it.
  ASSERT_EQ(sendemail("hangup-at-data@x.test", "Nobody", "poison", MAIL_TEXT, "p"), 0);
  settle();
  EXPECT_NE(console_text().find("sendemail error, data beginning...\r\n"), std::string::npos);
  ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "second", MAIL_TEXT, "2"), 0);
  settle();
  ASSERT_EQ(sendemail("hangup-after-dot@x.test\0", nullptr, "third", MAIL_TEXT, "3"), 0);
  settle();
  EXPECT_EQ(g_done, (std::vector<long>{-1, 0, -1, -1, -1}));
  EXPECT_TRUE(logged("email 'poison' to hangup-at-data@x.test dropped after 3 tries"));
  EXPECT_EQ(queued(), 2u);
  ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "fourth", MAIL_TEXT, "4"), 0);
  settle();
  EXPECT_EQ(mail(2), head("To: <mgr@station.test>\r\n", "second") + "2\r\n");
  EXPECT_NE(console_text().find("possible sendemail error, after data...\r\n"), std::string::npos);
  EXPECT_EQ(queued(), 2u); // "third" waits for its next try, "fourth" behind it
}

// A relay that turns a message away for now (greylisting: 451 to DATA or
// to the message) keeps it for the next run; one that refuses it (554)
// drops it with its words. Either way the run says "Email failed".
TEST_F(Email, TurnedAwayForNowWaitsRefusedIsDropped) {
  struct Case {
    const char *rcpt;
    bool kept;
    const char *says;
  } cases[] = {
      {"greylist-at-data@x.test", true, " deferred: 451 4.7.1 greylisted"},
      {"greylist-after-dot@x.test", true, " deferred: 451 4.7.1 greylisted"},
      {"refuse-after-dot@x.test", false, " refused: 554 5.7.1 message refused"},
  };
  int stored = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rcpt);
    g_done.clear();
    activity_clear();
    std::string rcpt = std::string(c.rcpt) + '\0';
    ASSERT_EQ(sendemail(rcpt.c_str(), nullptr, c.rcpt, MAIL_TEXT, "body"), 0);
    settle();
    EXPECT_EQ(g_done, std::vector<long>{-1});
    EXPECT_TRUE(g_email.failed);
    EXPECT_TRUE(logged(std::string("email '") + c.rcpt + "' to " + c.rcpt + c.says));
    ASSERT_EQ(queued(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    // The next run delivers it, ahead of the message that started the run.
    ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "next", MAIL_TEXT, "n"), 0);
    settle();
    EXPECT_EQ(g_done, (std::vector<long>{-1, 0}));
    EXPECT_FALSE(g_email.failed);
    EXPECT_EQ(mail(++stored), head("To: <" + std::string(c.rcpt) + ">\r\n", c.rcpt) + "body\r\n");
    EXPECT_EQ(mail(++stored), head("To: <mgr@station.test>\r\n", "next") + "n\r\n");
  }
  EXPECT_EQ(queued(), 0u);
}

// A run that has ended may still be saying goodbye (QUIT) for a long while:
// a new message neither waits for it nor is held back by it.
TEST_F(Email, ANewMessageDoesNotWaitForTheLastRunsGoodbye) {
  ASSERT_EQ(sendemail("slow-quit@x.test\0", nullptr, "first", MAIL_TEXT, "1"), 0);
  std::string held = srv.dir + "/quit-held", second = srv.get("maildir") + "/2.eml";
  for (int i = 0; i < 2000 && !file_exists(held.c_str()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(file_exists(held.c_str()));
  auto queued2 = std::async(std::launch::async, [] {
    return sendemail("mgr@station.test\0", nullptr, "second", MAIL_TEXT, "2");
  });
  bool returned = queued2.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  for (int i = 0; i < 2000 && !file_exists(second.c_str()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool sent = file_exists(second.c_str());
  put(srv.dir + "/release-quit", "");
  EXPECT_TRUE(returned);
  EXPECT_TRUE(sent); // while the first run still waited for its goodbye
  EXPECT_EQ(queued2.get(), 0);
  settle();
  EXPECT_EQ(mail(2), head("To: <mgr@station.test>\r\n", "second") + "2\r\n");
  EXPECT_EQ(g_done, (std::vector<long>{0, 0}));
}

TEST_F(Email, RefusedBeforeQueueingAndTheBoundedQueue) {
  g_set.flags |= FL_NOEMAIL;
  EXPECT_EQ(sendemail("mgr@station.test\0", nullptr, "x", MAIL_TEXT, "x"), -1);
  EXPECT_EQ(console_text(), "EMAIL NOT SENT: No-email flag set\r\n");
  g_set.flags &= ~FL_NOEMAIL;

  // 25 addresses of 11 bytes: 276 bytes with the final empty entry.
  std::string list;
  for (int i = 0; i < 25; i++)
    list += "r" + std::to_string(i % 10) + "@xx.test" + '\0';
  list += '\0';
  EXPECT_EQ(sendemail(list.c_str(), nullptr, "too many", MAIL_TEXT, "x"), -1);
  EXPECT_NE(
      activity_lines()[0].find("EMAIL NOT SENT: 'too many': the recipients are longer than 256 "
                               "bytes"),
      std::string::npos);
  // 23 of them fit.
  std::string fits = list.substr(0, 23 * 11) + '\0';
  confset("smtp_host", "");
  confset("smtp_ip", "");
  EXPECT_EQ(sendemail(fits.c_str(), nullptr, "fits", MAIL_TEXT, "x"), 0);
  settle();
  EXPECT_NE(console_text().find("e-mail not sent: set smtp_host in tvx-xfer.conf"),
            std::string::npos);

  for (int i = 0; i < MAILQUEUE_MAX; i++) {
    std::string subject = "s" + std::to_string(i);
    ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, subject.c_str(), MAIL_TEXT, "x"), 0);
    settle();
  }
  EXPECT_EQ(queued(), (size_t)MAILQUEUE_MAX);
  EXPECT_NE(console_text().find("email queue full: dropped 'fits' to r0@xx.test"),
            std::string::npos);
  // The file holds what the memory holds.
  std::vector<uint8_t> data;
  ASSERT_GT(readwhole(path("emailq.bin").c_str(), data), 0);
  std::deque<Mail> q;
  ASSERT_EQ(decode_mailq(data.data(), data.size(), q), 0);
  ASSERT_EQ(q.size(), (size_t)MAILQUEUE_MAX);
  EXPECT_EQ(q.front().subject, "s0");
  EXPECT_EQ(q.front().tries, 0);
}

TEST_F(Email, ARunningThreadReportedAndStopped) {
  // A relay that accepts and says nothing.
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
  listen(ls, 1);
  socklen_t len = sizeof a;
  getsockname(ls, (sockaddr *)&a, &len);
  confset("smtp_port", std::to_string(ntohs(a.sin_port)).c_str());
  g_email.tid = 0;
  ASSERT_EQ(sendemail("mgr@station.test\0", nullptr, "held", MAIL_TEXT, "x"), 0);
  int c = accept(ls, nullptr, nullptr);
  ASSERT_GE(c, 0);
  ASSERT_NE(g_email.tid, 0); // set before it connects
  emailthinfo();
  EXPECT_NE(console_text().find("emailth started 1/14 10:04:05  "), std::string::npos)
      << console_text();
  EXPECT_NE(console_text().find(" us kernel  "), std::string::npos);
  close(c); // the relay goes away; the thread ends, the message stays
  emailstop();
  close(ls);
  EXPECT_EQ(queued(), 1u);
  console_clear();
  emailthinfo(); // nothing runs now
  EXPECT_EQ(console_text(), "");
}

TEST(EmailParts, ZoneText) {
  struct {
    int bias;
    const char *text;
  } cases[] = {{300, "-0500"}, {-60, "+0100"}, {-330, "+0530"}, {0, "-0000"}, {210, "-0330"}};
  for (auto &c : cases) {
    char out[16];
    zonetext(c.bias, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.bias;
  }
}

TEST(EmailParts, QueueFileRoundTripAndDamage) {
  std::deque<Mail> q(2);
  q[0].rcpt = std::string("a@x\0b@x\0\0", 9);
  q[0].subject = "s";
  q[0].mode = MAIL_FILES;
  q[0].body = std::string("/p1\0/p2\0\0", 9);
  q[0].tries = 2;
  q[1].rcpt = std::string("m@x\0", 4);
  q[1].name = "Name";
  q[1].body = "text";
  std::vector<uint8_t> data = encode_mailq(q);
  std::deque<Mail> back;
  ASSERT_EQ(decode_mailq(data.data(), data.size(), back), 0);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].rcpt, q[0].rcpt);
  EXPECT_EQ(back[0].body, q[0].body);
  EXPECT_EQ(back[0].mode, MAIL_FILES);
  EXPECT_EQ(back[0].tries, 2);
  EXPECT_EQ(back[1].name, "Name");
  for (size_t cut = 0; cut < data.size(); cut++)
    EXPECT_EQ(decode_mailq(data.data(), cut, back), -1) << cut;
  data[12] = 0xff; // a recipients field longer than 256 bytes
  data[13] = 0x01;
  EXPECT_EQ(decode_mailq(data.data(), data.size(), back), -1);
}
