// The SFTP client against OpenSSH's sshd on loopback.
#include "common/servers.h"
#include "common/stallproxy.h"
#include "common/tmpdir.h"
#include "core/conf.h"
#include "core/log.h"
#include "ftp/ftpdir.h"
#include "ftp/sftp.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Records each (done, size) pair the transfer reports, in order. It hands back done + 100000 to
// the caller. The first test checks only three things: the first and last pairs, and that a
// 250000-byte file gives at least three calls.
struct Calls {
  std::vector<std::pair<int64_t, int64_t>> seen;
  static int64_t tell(void *ctx, int64_t done, int64_t size) {
    ((Calls *)ctx)->seen.push_back({done, size});
    return done + 100000;
  }
};

// Builds test content whose bytes depend on their position. The i*13 term alone repeats every 256
// bytes; the i/509 term shifts that cycle every 509 bytes, so a piece written at a wrong offset is
// unlikely to match. The same n always gives the same string, so a copy can be compared with a
// fresh call.
std::string bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = (char)(i * 13 + i / 509);
  return s;
}

// The fingerprint sshd's key file gives: "SHA256:...".
std::string fingerprint(const std::string &pubfile) {
  std::string out;
  // Runs ssh-keygen -lf on the key file and keeps the token from "SHA256:" up to the next space,
  // or to the end of the output. A failed popen, or output without that token, gives "". Two such
  // empty results would make the key-change test's ASSERT_NE fail.
  FILE *p = popen(("ssh-keygen -lf '" + pubfile + "'").c_str(), "r");
  if (!p) return out;
  readrest(p, out);
  pclose(p);
  size_t a = out.find("SHA256:");
  return a == std::string::npos ? "" : out.substr(a, out.find(' ', a) - a);
}
} // namespace

// Starts a fresh sshd in each test, because tests change its host key and its read behaviour. Each
// test also gets its own temp folder, and the known_hosts file inside it.
class Sshd : public TempDir {
protected:
  TestServer srv{"sshd.sh"};
  void SetUp() override {
    TempDir::SetUp();
    // The stall test ends with sftpabort(true), which leaves the abort flag set. Clearing it here
    // keeps every later transfer from failing at once.
    sftpabort(false); // a site test's shutdown before
    ASSERT_EQ(srv.start(), "");
    // Points known hosts into the temp folder, so the first open in each test learns the key
    // afresh.
    ASSERT_EQ(confset("ssh_known_hosts", path("known_hosts").c_str()), 0);
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    // The password must never reach the console, whatever the test did.
    EXPECT_EQ(console_text().find(srv.get("password")), std::string::npos);
    // The stall test changes the data time-out, so it is put back for the tests that follow.
    g_ftp.datarecv_ms = 15000;
    conf_defaults();
    TempDir::TearDown();
  }
  // A null pwd means the server's real password, and a port of 0 means sshd's own port. The stall
  // test passes its proxy's port instead.
  ssh_session open(const char *pwd = nullptr, int port = 0) {
    return open_session(0, srv.get("user").c_str(), "127.0.0.1",
                        pwd ? pwd : srv.get("password").c_str(), port ? port : srv.port());
  }
  // f may be null when a test only checks the login. The ssh session is disconnected and freed in
  // every case.
  static void end(ssh_session s, sftp_session f) {
    if (f) sftp_free(f);
    ssh_disconnect(s);
    ssh_free(s);
  }
};

TEST_F(Sshd, CopiesAndListingOnAHostLearnedOnFirstUse) {
  ssh_session s = open();
  ASSERT_NE(s, nullptr) << console_text();
  // With an empty known_hosts, the first connection learns the key and goes on to log in.
  EXPECT_NE(console_text().find(" adding key to known hosts\r\n"), std::string::npos);
  EXPECT_NE(console_text().find("we're in\r\n"), std::string::npos);
  sftp_session f = sftpstart(s);
  ASSERT_NE(f, nullptr);
  std::string home = srv.get("home");

  // Uses 250000 bytes, so the copy runs over many progress steps, and a space in the remote name.
  put(path("local"), bytes(250000));
  ASSERT_EQ(sftpput(s, f, path("local").c_str(), (home + "/put file.bin").c_str()), 0);
  EXPECT_TRUE(slurp(home + "/put file.bin") == bytes(250000));
  // The 17 bytes include the \r\n, which must arrive unchanged.
  ASSERT_EQ(sftpwrite(s, f, (home + "/cpu.txt").c_str(), "12/01/2026 line\r\n", 17), 0);
  EXPECT_EQ(slurp(home + "/cpu.txt"), "12/01/2026 line\r\n");
  // A zero-length write must still create the file, which the listing below shows with size 0.
  ASSERT_EQ(sftpwrite(s, f, (home + "/empty").c_str(), "", 0), 0);

  Calls calls;
  Progress pg{Calls::tell, &calls};
  ASSERT_EQ(sftpget(s, f, (home + "/put file.bin").c_str(), path("back").c_str(), &pg), 0);
  EXPECT_TRUE(slurp(path("back")) == bytes(250000));
  ASSERT_GE(calls.seen.size(), 3u);
  // For 250000 bytes, the first report is 0 of 250000 and the last is 250000 of 250000.
  EXPECT_EQ(calls.seen.front(), std::make_pair((int64_t)0, (int64_t)250000));
  EXPECT_EQ(calls.seen.back(), std::make_pair((int64_t)250000, (int64_t)250000));
  EXPECT_NE(console_text().find(" next="), std::string::npos);
  ASSERT_EQ(sftpget(s, f, (home + "/empty").c_str(), path("empty").c_str(), nullptr), 0);
  EXPECT_EQ(slurp(path("empty")), "");

  // Failures leave nothing behind and say what failed.
  EXPECT_EQ(sftpget(s, f, (home + "/missing").c_str(), path("back").c_str(), nullptr),
            SFTPGET_NOOPEN);
  // The failed open must leave the earlier download in "back" untouched rather than truncating it.
  // The (2) in the message is the SFTP no-such-file status.
  EXPECT_TRUE(slurp(path("back")) == bytes(250000));
  EXPECT_NE(console_text().find("Error opening rmt file: " + home + "/missing (2)"),
            std::string::npos);
  // A local source that does not exist makes sftpput return -1.
  EXPECT_EQ(sftpput(s, f, path("nothing").c_str(), (home + "/x").c_str()), -1);
  EXPECT_EQ(sftpwrite(s, f, "/no/such/folder/x", "a", 1), -1);
  EXPECT_NE(console_text().find("Error creating file: SFTP ERR 2\r\n"), std::string::npos);

  sftp_dir dir = sftp_opendir(f, home.c_str());
  ASSERT_NE(dir, nullptr);
  ftpdir *d = sftpdirreader(f, dir, nullptr);
  std::vector<std::string> names;
  int r;
  // tlsdirread returns more than 0 for each entry and 0 at the end. Only file entries are
  // collected, with their sizes.
  while ((r = tlsdirread(d)) > 0)
    if (d->e.isfile) names.push_back(d->e.name + std::string(" ") + std::to_string(d->e.size));
  EXPECT_EQ(r, 0); // the end of the directory
  sftp_closedir(dir);
  // The server's listing order is not fixed, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cpu.txt 17", "empty 0", "put file.bin 250000"}));
  end(s, f);

  // Known now: no learning the second time.
  console_clear();
  // Reuses the same known_hosts file, so this connection must match the key stored above.
  s = open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(console_text().find("adding key"), std::string::npos);
  end(s, nullptr);
}

TEST_F(Sshd, WrongPassword) {
  // A wrong password yields no session, and the console shows the error straight after the
  // authentication step.
  EXPECT_EQ(open("not-it"), nullptr);
  EXPECT_NE(console_text().find("authenticating with pwd...\r\nError: "), std::string::npos)
      << console_text();
}

// A new key, or a key of another type than the one known: refused until
// accepted by hand.
TEST_F(Sshd, ChangedHostKeyRefusedUntilAccepted) {
  // Each pass first connects with the key known at that point. In the first pass that key was
  // learned on first use; in the second, it is the key accepted at the end of the first pass. Then
  // the server changes its key.
  for (const char *change : {"newkey", "otherkey"}) {
    SCOPED_TRACE(change);
    ssh_session s = open();
    ASSERT_NE(s, nullptr);
    end(s, nullptr);
    std::string oldkey = fingerprint(srv.get("hostkey"));
    ASSERT_EQ(srv.command(change), 0);
    std::string newkey = fingerprint(srv.get("hostkey"));
    ASSERT_NE(oldkey, newkey);

    console_clear();
    activity_clear();
    // The connection is refused before any password is offered, so the console must show no
    // "authenticating".
    EXPECT_EQ(open(), nullptr);
    EXPECT_NE(console_text().find("Server host key has changed.\r\n"), std::string::npos)
        << console_text();
    EXPECT_EQ(console_text().find("authenticating"), std::string::npos);
    std::vector<std::string> act = activity_lines();
    ASSERT_FALSE(act.empty());
    std::string hostport = "127.0.0.1:" + std::to_string(srv.port());
    EXPECT_NE(act[0].find("ERR host key of 127.0.0.1 port " + std::to_string(srv.port()) +
                          " has changed: known " + oldkey + ", offered " + newkey +
                          "; refused. If the change is expected: tvx-xfer --command \"accept "
                          "hostkey " +
                          hostport + "\""),
              std::string::npos)
        << act[0];
    EXPECT_EQ(open(), nullptr); // still refused: nothing was learned

    // Accepting takes host:port, stores the key now offered and logs its fingerprint as the newest
    // activity line. Accepting the same key a second time also returns 0.
    ASSERT_EQ(accepthostkey(hostport.c_str()), 0) << console_text();
    EXPECT_NE(activity_lines()[0].find("accepted: " + newkey), std::string::npos);
    s = open();
    ASSERT_NE(s, nullptr) << console_text();
    end(s, nullptr);
    EXPECT_EQ(accepthostkey(hostport.c_str()), 0); // already known
  }
  // A host:port with port 0 is refused with -1.
  EXPECT_EQ(accepthostkey("127.0.0.1:0"), -1);
}

// A server that sends less than asked for every read (it caps its reads
// below the client's pieces): the file still comes whole.
TEST_F(Sshd, ShortReadsStillGiveTheWholeFile) {
  // Tries an empty file, two mid sizes and an odd size of just over a million bytes.
  ASSERT_EQ(srv.command("capreads"), 0);
  std::string home = srv.get("home");
  ssh_session s = open();
  ASSERT_NE(s, nullptr) << console_text();
  sftp_session f = sftpstart(s);
  ASSERT_NE(f, nullptr);
  for (size_t size : {(size_t)0, (size_t)15000, (size_t)20000, (size_t)1000007}) {
    SCOPED_TRACE(size);
    put(home + "/capped.bin", bytes(size));
    ASSERT_EQ(sftpget(s, f, (home + "/capped.bin").c_str(), path("got").c_str(), nullptr), 0)
        << console_text();
    EXPECT_TRUE(slurp(path("got")) == bytes(size));
  }
  end(s, f);
}

// A server that stops sending (or taking) in the middle of a read, a write
// or a listing: the call fails at the data time-out instead of holding its
// thread; at shutdown it fails at once.
TEST_F(Sshd, AStalledServerFailsTheCallInsteadOfHoldingIt) {
  std::string home = srv.get("home");
  // Makes 3000000-byte files in both directions, well past the proxy's stall amounts, so neither
  // copy can finish first. Also makes 400 long-named entries, so the listing needs several reads.
  put(home + "/big.bin", bytes(3000000));
  put(path("big.bin"), bytes(3000000));
  mkdir((home + "/many").c_str(), 0755);
  for (int i = 0; i < 400; i++)
    put(home + "/many/entry-with-a-long-name-" + std::to_string(i), "");
  using Op = std::function<int(ssh_session, sftp_session)>;
  Op get = [&](ssh_session s, sftp_session f) {
    return sftpget(s, f, (home + "/big.bin").c_str(), path("got").c_str(), nullptr);
  };
  struct Case {
    const char *what;
    bool up; // the server stops taking, not sending
    Op op;
  } cases[] = {{"read", false, get},
               {"write", true,
                [&](ssh_session s, sftp_session f) {
                  return sftpput(s, f, path("big.bin").c_str(), (home + "/up.bin").c_str());
                }},
               {"listing", false, [&](ssh_session, sftp_session f) {
                  sftp_dir dir = sftp_opendir(f, (home + "/many").c_str());
                  if (!dir) return 1;
                  ftpdir *d = sftpdirreader(f, dir, nullptr);
                  int r;
                  while ((r = tlsdirread(d)) > 0) {
                  }
                  sftp_closedir(dir);
                  return r;
                }}};
  // A 500 ms time-out keeps each stalled case short; the time-out's value is also checked in the
  // error text.
  g_ftp.datarecv_ms = 500;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    console_clear();
    StallProxy px(srv.port());
    ssh_session s = open(nullptr, px.port);
    ASSERT_NE(s, nullptr) << console_text();
    sftp_session f = sftpstart(s);
    ASSERT_NE(f, nullptr);
    if (c.up)
      px.stallup(200000);
    else
      px.stalldown(20000);
    // Runs the call on its own thread, so a hang shows as a 60-second wait instead of a stuck
    // test.
    auto done = std::async(std::launch::async, [&] { return c.op(s, f); });
    bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Closing the proxy before get() lets a call that is still blocked return, so get() cannot
    // hang even when ended is false.
    px.close(); // a call still waiting sees the connection end
    EXPECT_TRUE(ended);
    EXPECT_EQ(done.get(), -1);
    // Expects 110, which is ETIMEDOUT on Linux.
    EXPECT_NE(console_text().find("ERR 110 no answer from the SFTP server in 500 ms\r\n"),
              std::string::npos);
    end(s, f);
  }
  // Checks that none of the failed reads left a local file behind.
  EXPECT_FALSE(file_exists(path("got").c_str()));

  // Shutdown does not wait for the time-out.
  g_ftp.datarecv_ms = 600000;
  // With a 600000 ms (ten-minute) time-out, only the abort can end the call within the wait below.
  StallProxy px(srv.port());
  ssh_session s = open(nullptr, px.port);
  ASSERT_NE(s, nullptr);
  sftp_session f = sftpstart(s);
  ASSERT_NE(f, nullptr);
  px.stalldown(20000);
  auto done = std::async(std::launch::async, [&] { return get(s, f); });
  // Polls in 10 ms steps, at most 6000 times, until the proxy reports it is holding the data. This
  // makes sure the abort comes while the read is blocked.
  for (int i = 0; i < 6000 && !px.stalled(); i++) // up to a minute
    done.wait_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(px.stalled());
  // The abort flag stays set after this test; the fixture's SetUp clears it again.
  sftpabort(true);
  bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  px.close();
  EXPECT_TRUE(ended);
  EXPECT_EQ(done.get(), -1);
  end(s, f);
}
