// The SFTP client against OpenSSH's sshd on loopback.
#include "common/servers.h"
#include "common/tmpdir.h"
#include "core/conf.h"
#include "core/log.h"
#include "ftp/ftpdir.h"
#include "ftp/sftp.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
struct Calls {
  std::vector<std::pair<int64_t, int64_t>> seen;
  static int64_t tell(void *ctx, int64_t done, int64_t size) {
    ((Calls *)ctx)->seen.push_back({done, size});
    return done + 100000;
  }
};

std::string bytes(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = (char)(i * 13 + i / 509);
  return s;
}

// The fingerprint sshd's key file gives: "SHA256:...".
std::string fingerprint(const std::string &pubfile) {
  std::string out;
  FILE *p = popen(("ssh-keygen -lf '" + pubfile + "'").c_str(), "r");
  if (!p) return out;
  readrest(p, out);
  pclose(p);
  size_t a = out.find("SHA256:");
  return a == std::string::npos ? "" : out.substr(a, out.find(' ', a) - a);
}
} // namespace

class Sshd : public TempDir {
protected:
  TestServer srv{"sshd.sh"};
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(srv.start(), "");
    ASSERT_EQ(confset("ssh_known_hosts", path("known_hosts").c_str()), 0);
    console_clear();
    activity_clear();
  }
  void TearDown() override {
    EXPECT_EQ(console_text().find(srv.get("password")), std::string::npos);
    conf_defaults();
    TempDir::TearDown();
  }
  ssh_session open(const char *pwd = nullptr) {
    return open_session(0, srv.get("user").c_str(), "127.0.0.1",
                        pwd ? pwd : srv.get("password").c_str(), srv.port());
  }
  static void end(ssh_session s, sftp_session f) {
    if (f) sftp_free(f);
    ssh_disconnect(s);
    ssh_free(s);
  }
};

TEST_F(Sshd, CopiesAndListingOnAHostLearnedOnFirstUse) {
  ssh_session s = open();
  ASSERT_NE(s, nullptr) << console_text();
  EXPECT_NE(console_text().find(" adding key to known hosts\r\n"), std::string::npos);
  EXPECT_NE(console_text().find("we're in\r\n"), std::string::npos);
  sftp_session f = sftpstart(s);
  ASSERT_NE(f, nullptr);
  std::string home = srv.get("home");

  put(path("local"), bytes(250000));
  ASSERT_EQ(sftpput(s, f, path("local").c_str(), (home + "/put file.bin").c_str()), 0);
  EXPECT_TRUE(slurp(home + "/put file.bin") == bytes(250000));
  ASSERT_EQ(sftpwrite(s, f, (home + "/cpu.txt").c_str(), "12/01/2026 line\r\n", 17), 0);
  EXPECT_EQ(slurp(home + "/cpu.txt"), "12/01/2026 line\r\n");
  ASSERT_EQ(sftpwrite(s, f, (home + "/empty").c_str(), "", 0), 0);

  Calls calls;
  Progress pg{Calls::tell, &calls};
  ASSERT_EQ(sftpget(s, f, (home + "/put file.bin").c_str(), path("back").c_str(), &pg), 0);
  EXPECT_TRUE(slurp(path("back")) == bytes(250000));
  ASSERT_GE(calls.seen.size(), 3u);
  EXPECT_EQ(calls.seen.front(), std::make_pair((int64_t)0, (int64_t)250000));
  EXPECT_EQ(calls.seen.back(), std::make_pair((int64_t)250000, (int64_t)250000));
  EXPECT_NE(console_text().find(" next="), std::string::npos);
  ASSERT_EQ(sftpget(s, f, (home + "/empty").c_str(), path("empty").c_str(), nullptr), 0);
  EXPECT_EQ(slurp(path("empty")), "");

  // Failures leave nothing behind and say what failed.
  EXPECT_EQ(sftpget(s, f, (home + "/missing").c_str(), path("back").c_str(), nullptr), -1);
  EXPECT_TRUE(slurp(path("back")) == bytes(250000));
  EXPECT_NE(console_text().find("Error opening rmt file: " + home + "/missing (2)"),
            std::string::npos);
  EXPECT_EQ(sftpput(s, f, path("nothing").c_str(), (home + "/x").c_str()), -1);
  EXPECT_EQ(sftpwrite(s, f, "/no/such/folder/x", "a", 1), -1);
  EXPECT_NE(console_text().find("Error creating file: SFTP ERR 2\r\n"), std::string::npos);

  sftp_dir dir = sftp_opendir(f, home.c_str());
  ASSERT_NE(dir, nullptr);
  ftpdir *d = sftpdirreader(f, dir, nullptr);
  std::vector<std::string> names;
  while (tlsdirread(d))
    if (d->e.isfile) names.push_back(d->e.name + std::string(" ") + std::to_string(d->e.size));
  sftp_closedir(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cpu.txt 17", "empty 0", "put file.bin 250000"}));
  end(s, f);

  // Known now: no learning the second time.
  console_clear();
  s = open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(console_text().find("adding key"), std::string::npos);
  end(s, nullptr);
}

TEST_F(Sshd, WrongPassword) {
  EXPECT_EQ(open("not-it"), nullptr);
  EXPECT_NE(console_text().find("authenticating with pwd...\r\nError: "), std::string::npos)
      << console_text();
}

TEST_F(Sshd, ChangedHostKeyRefusedUntilAccepted) {
  ssh_session s = open();
  ASSERT_NE(s, nullptr);
  end(s, nullptr);
  std::string oldkey = fingerprint(srv.get("hostkey"));
  ASSERT_EQ(srv.command("newkey"), 0);
  std::string newkey = fingerprint(srv.get("hostkey"));
  ASSERT_NE(oldkey, newkey);

  console_clear();
  EXPECT_EQ(open(), nullptr);
  EXPECT_NE(console_text().find("Server host key has changed.\r\n"), std::string::npos);
  EXPECT_EQ(console_text().find("authenticating"), std::string::npos);
  std::vector<std::string> act = activity_lines();
  ASSERT_FALSE(act.empty());
  EXPECT_NE(act[0].find("ERR host key of 127.0.0.1 port " + std::to_string(srv.port()) +
                        " has changed: known " + oldkey + ", offered " + newkey),
            std::string::npos)
      << act[0];
  EXPECT_EQ(open(), nullptr); // still refused: nothing was learned

  std::string hostport = "127.0.0.1:" + std::to_string(srv.port());
  ASSERT_EQ(accepthostkey(hostport.c_str()), 0) << console_text();
  EXPECT_NE(activity_lines()[0].find("accepted: " + newkey), std::string::npos);
  s = open();
  ASSERT_NE(s, nullptr) << console_text();
  end(s, nullptr);
  EXPECT_EQ(accepthostkey(hostport.c_str()), 0); // already known
  EXPECT_EQ(accepthostkey("127.0.0.1:0"), -1);
}
