// Site manager downloads against vsftpd and sshd on loopback: whole files
// with their progress, requests run strictly one after the other, and a
// missing file failing without leaving anything behind.
#include "common/servers.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "ftp/download.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// What a request saw: its progress calls and its end, tagged with its id.
struct Seen {
  std::mutex lock;
  std::vector<std::pair<int, int64_t>> told; // (request, done)
  std::vector<int64_t> sizes;
  std::vector<std::pair<int, int>> ends; // (request, rc)
  bool overlap = false;
  int active = 0; // the request between its first progress call and its end
  // Request 1 holds its first progress call until released.
  std::condition_variable cv;
  bool holding = false, released = true;
};
Seen seen;

struct Tag {
  int id;
};

int64_t tell(void *ctx, int64_t done, int64_t size) {
  std::unique_lock<std::mutex> lk(seen.lock);
  int id = ((Tag *)ctx)->id;
  if (id == 1 && !seen.released) {
    seen.holding = true;
    seen.cv.notify_all();
    seen.cv.wait(lk, [] { return seen.released; });
  }
  if (seen.active && seen.active != id) seen.overlap = true;
  seen.active = id;
  seen.told.push_back({id, done});
  seen.sizes.push_back(size);
  return done + 10000; // a small threshold: many calls
}

void ended(DownReq *r, int rc) {
  std::lock_guard<std::mutex> lk(seen.lock);
  seen.ends.push_back({((Tag *)r->ctx)->id, rc});
  seen.active = 0;
}

std::vector<std::string> names(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  if (d) closedir(d);
  return out;
}

class Download : public TempDir {
protected:
  static FtpAndSsh *servers;
  static TestServer *ftpd, *sshd;
  static void SetUpTestSuite() {
    servers = new FtpAndSsh;
    ftpd = &servers->ftpd;
    sshd = &servers->sshd;
  }
  static void TearDownTestSuite() { delete servers; }
  void SetUp() override {
    ASSERT_EQ(servers->failed, "");
    TempDir::SetUp();
    sftpabort(false); // a site test's shutdown before
    ASSERT_EQ(confset("ssh_known_hosts", path("known_hosts").c_str()), 0);
    out = path("out");
    mkdir(out.c_str(), 0755);
    clearseen();
  }
  void clearseen() {
    std::lock_guard<std::mutex> lk(seen.lock);
    seen.told.clear();
    seen.sizes.clear();
    seen.ends.clear();
    seen.overlap = false;
    seen.active = 0;
    seen.holding = false;
    seen.released = true;
  }
  std::string local(const char *name) const { return out + "/" + name; }
  void TearDown() override {
    downwait();
    conf_defaults();
    for (TestServer *s : {ftpd, sshd})
      system(("rm -rf '" + s->get("home") + "'/*").c_str());
    TempDir::TearDown();
  }
  // A file on the server of the mode: its full remote path.
  std::string remotefile(int mode, const char *name, const std::string &body) {
    TestServer *srv = mode == FTPMODE_SFTP ? sshd : ftpd;
    std::string p = srv->get("home") + "/" + name;
    put(p, body);
    system(("chmod -R a+rwx '" + srv->get("home") + "'").c_str());
    return p;
  }
  // A logged-in request for remote into local.
  DownReq *request(int mode, const std::string &remote, const std::string &local, Tag *tag) {
    TestServer *srv = mode == FTPMODE_SFTP ? sshd : ftpd;
    SiteRec s{};
    copytext(s.login.host, sizeof s.login.host, "127.0.0.1");
    copytext(s.login.user, sizeof s.login.user, srv->get("user").c_str());
    pwdstore(srv->get("password").c_str(), s.login.pwd, sizeof s.login.pwd);
    s.login.port = (uint16_t)srv->port();
    s.mode = (uint8_t)mode;
    s.id = 1;
    DownReq *r = new DownReq{};
    EXPECT_EQ(ftpconnlogin(r->conn, s), 0);
    copytext(r->remote, sizeof r->remote, remote.c_str());
    copytext(r->local, sizeof r->local, local.c_str());
    r->progress = {tell, tag};
    r->ended = ended;
    r->ctx = tag;
    return r;
  }
  std::string out; // where the files are downloaded to
};
FtpAndSsh *Download::servers = nullptr;
TestServer *Download::ftpd = nullptr;
TestServer *Download::sshd = nullptr;
} // namespace

TEST_F(Download, WholeFileWithItsProgress) {
  std::string body;
  for (int i = 0; i < 100000; i++)
    body += (char)('a' + i % 23);
  for (int mode : {FTPMODE_FTP, FTPMODE_FTPS, FTPMODE_SFTP}) {
    SCOPED_TRACE(ftpmodename(mode));
    clearseen();
    Tag tag{1};
    std::string got = local("got.bin");
    queuedownload(request(mode, remotefile(mode, "big.bin", body), got, &tag));
    downwait();
    ASSERT_EQ(seen.ends, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(slurp(got), body);
    EXPECT_EQ(names(out), std::vector<std::string>{"got.bin"}); // no temporary left
    ASSERT_GE(seen.told.size(), 3u);
    EXPECT_EQ(seen.told.front().second, 0);
    EXPECT_EQ(seen.told.back().second, (int64_t)body.size());
    for (size_t i = 1; i < seen.told.size(); i++)
      EXPECT_GE(seen.told[i].second, seen.told[i - 1].second);
    for (int64_t s : seen.sizes)
      EXPECT_EQ(s, (int64_t)body.size()); // the size SIZE gave, from the first call on
    unlink(got.c_str());
  }
}

TEST_F(Download, RequestsRunOneAfterTheOther) {
  std::string a(300000, 'a'), b(200000, 'b');
  Tag ta{1}, tb{2};
  seen.released = false;
  DownReq *ra = request(FTPMODE_FTP, remotefile(FTPMODE_FTP, "a", a), local("a"), &ta);
  DownReq *rb = request(FTPMODE_FTP, remotefile(FTPMODE_FTP, "b", b), local("b"), &tb);
  queuedownload(ra);
  {
    // The second request is queued while the first is in the middle of its
    // copy: it waits.
    std::unique_lock<std::mutex> lk(seen.lock);
    seen.cv.wait(lk, [] { return seen.holding; });
    queuedownload(rb);
    {
      std::lock_guard<std::mutex> dl(g_down.lock);
      EXPECT_EQ(g_down.running, ra);
      EXPECT_EQ(g_down.waiting, rb);
    }
    seen.released = true;
    seen.cv.notify_all();
  }
  downwait();
  EXPECT_EQ(seen.ends, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  EXPECT_FALSE(seen.overlap);
  EXPECT_EQ(slurp(local("a")), a);
  EXPECT_EQ(slurp(local("b")), b);
  std::lock_guard<std::mutex> lk(g_down.lock);
  EXPECT_EQ(g_down.running, nullptr);
  EXPECT_EQ(g_down.waiting, nullptr);
}

TEST_F(Download, MissingFileFailsLeavingNothing) {
  for (int mode : {FTPMODE_FTP, FTPMODE_FTPS, FTPMODE_SFTP}) {
    SCOPED_TRACE(ftpmodename(mode));
    clearseen();
    Tag tag{1};
    TestServer *srv = mode == FTPMODE_SFTP ? sshd : ftpd;
    queuedownload(request(mode, srv->get("home") + "/none.bin", local("none.bin"), &tag));
    downwait();
    EXPECT_EQ(seen.ends, (std::vector<std::pair<int, int>>{{1, -1}}));
    EXPECT_TRUE(seen.told.empty());
    EXPECT_EQ(names(out), std::vector<std::string>{});
  }
}
