// The FTP and FTPS clients against vsftpd on loopback (plain, explicit and
// implicit TLS), and against a scripted server for what vsftpd never says.
#include "common/servers.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "ftp/ftpdir.h"
#include "ftp/ftppeer.h"
#include "ftp/tls.h"
#include "platform/files.h"
#include "receiver/tcpclient.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Collects every line handed to ftploghook, so TearDown can check that none of them holds the
// password.
std::vector<std::string> g_ftplog;
void ftplogged(const char *text) {
  g_ftplog.push_back(text);
}

// One listing entry, compared on name, kind and size; operator< orders by name alone, so readall's
// output and the expected lists sort the same way.
struct Seen {
  std::string name;
  bool isfile;
  int64_t size;
  bool operator<(const Seen &o) const { return name < o.name; }
  bool operator==(const Seen &o) const {
    return name == o.name && isfile == o.isfile && size == o.size;
  }
};

// The entries of a listing; *end gets how it ended (0 complete, -1 cut
// short).
std::vector<Seen> readall(ftpdir *d, int *end = nullptr) {
  std::vector<Seen> out;
  int r = -1;
  // Stops at the first result that is not positive; a null directory leaves r at -1, so a failed
  // open reads the same as a listing cut short.
  while (d && (r = tlsdirread(d)) > 0)
    out.push_back({d->e.name, d->e.isfile, d->e.size});
  std::sort(out.begin(), out.end());
  if (end) *end = r;
  return out;
}

// Progress reports as a copy makes them; the next threshold is 64 KB on.
struct Calls {
  std::vector<std::pair<int64_t, int64_t>> seen;
  // Records each (done, size) pair and asks for the next call 64 KB further on, so a 300000-byte
  // copy reports at 0 and then several more times.
  static int64_t tell(void *ctx, int64_t done, int64_t size) {
    ((Calls *)ctx)->seen.push_back({done, size});
    return done + 65536;
  }
};

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = (char)(i * 7 + i / 251);
  return s;
}

// A name with a blank, a name with escaped non-ASCII bytes and two blanks, and a file left empty.
const char *const kNames[] = {"show 0305.mp3", "caf\xc3\xa9  two blanks.mp3", "tiny.txt"};
} // namespace

class Vsftpd : public TempDir {
protected:
  static TestServer *srv;
  static std::string failed;
  static void SetUpTestSuite() {
    srv = new TestServer("vsftpd.sh");
    // The server starts once for the whole suite; its failure text is kept so that each test's
    // SetUp stops on it.
    failed = srv->start();
  }
  static void TearDownTestSuite() {
    delete srv;
    srv = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(failed, "");
    TempDir::SetUp();
    console_clear();
    g_ftplog.clear();
    ftploghook = ftplogged;
    home = srv->get("home");
    // Each test starts from the same four entries: the three files and a directory whose name
    // holds a blank.
    put(home + "/" + kNames[0], pattern(300000));
    put(home + "/" + kNames[1], "abc");
    put(home + "/" + kNames[2], "");
    mkdir((home + "/sub dir").c_str(), 0777);
    chmod((home + "/sub dir").c_str(), 0777); // the test account writes there
  }
  void TearDown() override {
    // No password reaches the console or the FTP log.
    std::string pw = srv->get("password");
    EXPECT_EQ(console_text().find(pw), std::string::npos);
    for (const std::string &l : g_ftplog)
      EXPECT_EQ(l.find(pw), std::string::npos);
    ftploghook = nullptr;
    conf_defaults();
    // Puts back the g_ftp fields that single tests change, so a changed port or time-out cannot
    // leak into the next test.
    g_ftp.implicit_port = 990;
    g_ftp.account_port = 21;
    g_ftp.datarecv_ms = 15000;
    // Empties the server's home so that files uploaded by this test do not show up in the next
    // test's listings.
    system(("rm -rf '" + home + "'/*").c_str());
    TempDir::TearDown();
  }
  FtpSite site(const char *pwd = nullptr) {
    FtpSite s{};
    copytext(s.host, sizeof s.host, "127.0.0.1");
    copytext(s.user, sizeof s.user, srv->get("user").c_str());
    // The password goes in through pwdstore, in the stored form a site record keeps it in.
    pwdstore(pwd ? pwd : srv->get("password").c_str(), s.pwd, sizeof s.pwd);
    s.port = (uint16_t)srv->port();
    return s;
  }
  tls *login(int port, const char *pwd = nullptr) {
    char reply[512];
    return tlslogin("127.0.0.1", "", srv->get("user").c_str(),
                    pwd ? pwd : srv->get("password").c_str(), reply, sizeof reply, port);
  }
  std::vector<Seen> expected() {
    // In the LIST form a directory reports size -1; the MLSD parser gives 0 instead.
    return {{kNames[1], true, 3},
            {kNames[0], true, 300000},
            {"sub dir", false, -1},
            {kNames[2], true, 0}};
  }
  std::string home;
};
TestServer *Vsftpd::srv = nullptr;
std::string Vsftpd::failed;

TEST_F(Vsftpd, PlainLoginListingAndCopiesBothWays) {
  FtpSite s = site();
  // MLSD is asked for, but ftplogin clears the flag when the server's FEAT offers no MLST.
  s.mlsd = true;
  int soc = ftplogin(&s, nullptr);
  ASSERT_GE(soc, 0) << console_text();
  EXPECT_FALSE(s.mlsd); // vsftpd offers no MLST
  // The PASS line reaches the console masked, followed by the server's 230.
  EXPECT_NE(console_text().find("PASS ********\r\n230 "), std::string::npos) << console_text();

  std::vector<Seen> want = expected();
  std::sort(want.begin(), want.end());
  int end = -1;
  EXPECT_EQ(readall(ftpopendir(soc, nullptr, false, nullptr), &end), want);
  EXPECT_EQ(end, 0);

  Calls calls;
  Progress pg{Calls::tell, &calls};
  ASSERT_EQ(ftpretr(soc, kNames[0], path("got").c_str(), &pg, nullptr), 0);
  EXPECT_TRUE(slurp(path("got")) == pattern(300000));
  ASSERT_GE(calls.seen.size(), 3u);
  EXPECT_EQ(calls.seen.front().first, 0);
  // The last report has done equal to the size, both 300000.
  EXPECT_EQ(calls.seen.back(), std::make_pair((int64_t)300000, (int64_t)300000));

  put(path("up"), pattern(70000));
  ASSERT_EQ(ftpstor(soc, path("up").c_str(), "sub dir/up loaded.bin", nullptr, nullptr), 0)
      << console_text();
  EXPECT_TRUE(slurp(home + "/sub dir/up loaded.bin") == pattern(70000));

  // A missing file: refused, and the old local file stays as it was.
  EXPECT_EQ(ftpretr(soc, "missing.mp3", path("got").c_str(), nullptr, nullptr), -2);
  EXPECT_TRUE(slurp(path("got")) == pattern(300000));

  std::vector<char> buf(FTPLIST_SIZE);
  // Lists into a buffer of FTPLIST_SIZE bytes; the pattern matches the .mp3 file and leaves out
  // tiny.txt.
  ASSERT_EQ(ftplist(soc, "*.mp3", buf.data()), 0);
  EXPECT_NE(strstr(buf.data(), kNames[0]), nullptr);
  EXPECT_EQ(strstr(buf.data(), kNames[2]), nullptr);
  ftpquit(soc);
}

TEST_F(Vsftpd, WrongPasswordFailsCleanly) {
  FtpSite s = site("not-the-password");
  EXPECT_EQ(ftplogin(&s, nullptr), -1);
  ASSERT_FALSE(g_ftplog.empty());
  // The log's last line is the server's 530 refusal of the login.
  EXPECT_EQ(g_ftplog.back().compare(0, 4, "530 "), 0) << g_ftplog.back();
  EXPECT_EQ(console_text().find("not-the-password"), std::string::npos);
  char reply[512];
  // The TLS login with the wrong password gives nullptr and prints TLS ERROR, again without
  // echoing the password.
  EXPECT_EQ(
      tlslogin("127.0.0.1", "", "tvxtest", "not-the-password", reply, sizeof reply, srv->port()),
      nullptr);
  EXPECT_NE(console_text().find("TLS ERROR\r\n"), std::string::npos);
  EXPECT_EQ(console_text().find("not-the-password"), std::string::npos);
}

TEST_F(Vsftpd, NetworkAccountSession) {
  // The first host name is under the reserved .invalid domain and cannot resolve; the session
  // still reaches the test server through the second address and the redirected account port.
  g_ftp.account_port = srv->port();
  int soc = ftpopen(0, "no-such-host.invalid", "127.0.0.1", srv->get("user").c_str(),
                    srv->get("password").c_str());
  ASSERT_GE(soc, 0) << console_text();
  char buf[100];
  // With code 200 expected, ftpreply returns 1 for the NOOP's reply.
  EXPECT_EQ(ftpreply(soc, "NOOP 2001234 1.36.6\r\n", 200, buf, sizeof buf), 1);
  // Passing the open socket with null arguments ends the session: 0 is returned and the server's
  // 221 reaches the console.
  EXPECT_EQ(ftpopen(soc, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(console_text().find("221 "), std::string::npos);
  EXPECT_EQ(ftpopen(0, "", "127.0.0.1", "tvxtest", "wrong"), -1);
}

TEST_F(Vsftpd, ExplicitTlsListingAndCopiesWithSessionReuse) {
  tls *t = login(srv->port());
  ASSERT_NE(t, nullptr) << console_text();
  EXPECT_EQ(tlsfeat(t), 0);
  // The fingerprint logged is the server certificate's.
  FILE *f = fopen(srv->get("cafile").c_str(), "r");
  // Reads the server's certificate from its CA file, to compare the first two bytes of its SHA-256
  // digest with the start of the logged fingerprint.
  X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  char hex[8];
  // Upper-case hex with colons after each byte, the form the logged line uses.
  snprintf(hex, sizeof hex, "%02X:%02X:", md[0], md[1]);
  std::string line = "TLS certificate of 127.0.0.1 sha256 " + std::string(hex);
  EXPECT_NE(console_text().find(line), std::string::npos) << console_text();
  ASSERT_FALSE(g_ftplog.empty());
  EXPECT_EQ(g_ftplog.back().compare(0, line.size(), line), 0);

  std::vector<Seen> want = expected();
  std::sort(want.begin(), want.end());
  int end = -1;
  EXPECT_EQ(readall(tlsopendir(t, nullptr, false, nullptr), &end), want);
  EXPECT_EQ(end, 0);
  // vsftpd refuses data connections that do not resume the control session.
  EXPECT_NE(console_text().find("session was reused\r\n"), std::string::npos);

  EXPECT_EQ(tlsretr(t, kNames[0], path("got").c_str()), 0) << console_text();
  EXPECT_TRUE(slurp(path("got")) == pattern(300000));
  // An empty remote file comes back as an empty local file.
  EXPECT_EQ(tlsretr(t, kNames[2], path("empty").c_str()), 0);
  EXPECT_EQ(slurp(path("empty")), "");
  put(path("up"), pattern(100000));
  EXPECT_EQ(tlsstor(t, path("up").c_str(), "up.bin"), 0);
  EXPECT_TRUE(slurp(home + "/up.bin") == pattern(100000));
  EXPECT_EQ(tlsretr(t, "missing.mp3", path("none").c_str()), -2);
  // A refused tlsretr leaves no local file behind.
  EXPECT_FALSE(file_exists(path("none").c_str()));
  // The same session goes on after the refusal.
  put(home + "/sub dir/in sub.mp3", "12345");
  // A subdirectory whose name holds a blank is listed by name.
  EXPECT_EQ(readall(tlsopendir(t, "sub dir", false, nullptr)),
            (std::vector<Seen>{{"in sub.mp3", true, 5}}));
  tlsquit(t);
}

TEST_F(Vsftpd, ImplicitTls) {
  // The implicit-TLS port is pointed at the test server's own, and the console then shows the wait
  // for the greeting.
  g_ftp.implicit_port = srv->port("implicit_port");
  tls *t = login(srv->port("implicit_port"));
  ASSERT_NE(t, nullptr) << console_text();
  EXPECT_NE(console_text().find("waiting for 220 b\r\n220 "), std::string::npos);
  EXPECT_EQ(tlsretr(t, kNames[1], path("got").c_str()), 0);
  EXPECT_EQ(slurp(path("got")), "abc");
  tlsquit(t);
}

TEST_F(Vsftpd, VerificationWhenAskedFor) {
  // Off: said once per server in the activity log, with the fingerprint.
  {
    // Cleared under its lock so that the first login in this test counts as the first for this
    // server.
    std::lock_guard<std::mutex> lk(g_ftp.unverifiedlock);
    g_ftp.unverified.clear();
  }
  activity_clear();
  for (int i = 0; i < 2; i++) {
    tls *t = login(srv->port());
    ASSERT_NE(t, nullptr) << console_text();
    tlsquit(t);
  }
  std::string off = "TLS certificate of 127.0.0.1:" + std::to_string(srv->port()) +
                    " not verified (tls_verify is off): sha256 ";
  auto said = [&] {
    std::vector<std::string> act = activity_lines();
    return std::count_if(act.begin(), act.end(),
                         [&](const std::string &l) { return l.find(off) != std::string::npos; });
  };
  // Two logins, yet the unverified line appears once.
  EXPECT_EQ(said(), 1);

  ASSERT_EQ(confset("tls_verify", "yes"), 0);
  // With verification on and no CA file set, the certificate made at test time is refused.
  EXPECT_EQ(login(srv->port()), nullptr); // made at test time: no system CA knows it
  EXPECT_NE(console_text().find("certificate refused: "), std::string::npos) << console_text();
  ASSERT_EQ(confset("tls_cafile", srv->get("cafile").c_str()), 0);
  tls *t = login(srv->port());
  ASSERT_NE(t, nullptr) << console_text();
  EXPECT_EQ(tlsretr(t, kNames[1], path("got").c_str()), 0); // the data connection too
  tlsquit(t);
  // A verified login adds no further not-verified line.
  EXPECT_EQ(said(), 1);
}

TEST_F(Vsftpd, ScriptedMlsdListing) {
  FtpPeer peer;
  // FEAT offers MLST and OPTS is accepted, so ftplogin leaves mlsd set.
  peer.replies["FEAT"] = "211-Features:\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End\r\n";
  peer.replies["OPTS"] = "200 MLST OPTS type;size;modify;\r\n";
  peer.listing = "type=file;size=2048;modify=20240305140759; show.mp3\r\n"
                 "type=dir;modify=20240305140759; sub\r\n"
                 "type=file;size=12; unfinished";
  peer.run();
  FtpSite s = site();
  s.port = (uint16_t)peer.port;
  int soc = ftplogin(&s, nullptr);
  ASSERT_GE(soc, 0);
  EXPECT_TRUE(s.mlsd);
  EXPECT_EQ(readall(ftpopendir(soc, nullptr, true, nullptr)),
            (std::vector<Seen>{{"show.mp3", true, 2048}, {"sub", false, 0}}));
  ftpquit(soc);
  std::vector<std::string> got = peer.received();
  // The exact order of commands, with the requested MLST facts in the order size, modify, type.
  std::vector<std::string> want = {"USER tvxtest\r\n",
                                   "PASS " + srv->get("password") + "\r\n",
                                   "TYPE I\r\n",
                                   "FEAT\r\n",
                                   "OPTS MLST size;modify;type;\r\n",
                                   "PASV\r\n",
                                   "MLSD\r\n",
                                   "QUIT\r\n"};
  EXPECT_EQ(got, want);
}

TEST_F(Vsftpd, ScriptedFailures) {
  // A short data time-out, so the stalled listing ends quickly.
  g_ftp.datarecv_ms = 300;
  { // A data connection that stalls ends the listing at the time-out, cut
    // short: what came is no whole listing.
    FtpPeer peer;
    // The second line has no line end when the data connection goes silent, so only the first
    // entry is reported.
    peer.listing = "-rw-r--r-- 1 o g 5 Mar 5 14:07 whole\r\n-rw-r--r-- 1 o g 5 Mar 5 14:07 half";
    peer.stall = true;
    peer.run();
    FtpSite s = site();
    s.port = (uint16_t)peer.port;
    int soc = ftplogin(&s, nullptr);
    ASSERT_GE(soc, 0);
    int end = 0;
    EXPECT_EQ(readall(ftpopendir(soc, nullptr, false, nullptr), &end),
              (std::vector<Seen>{{"whole", true, 5}}));
    // The listing ends with -1, cut short, and the server's 426 reaches the console.
    EXPECT_EQ(end, -1);
    EXPECT_NE(console_text().find("426 transfer aborted"), std::string::npos);
    ftpquit(soc);
  }
  struct {
    const char *pasv;
    const char *says;
  } bad[] = {{"227 Entering Passive Mode (127,0,0,999,1,1)\r\n", "---BAD PASV REPLY\r\n"},
             {"227 Entering Passive Mode (garbage)\r\n", "227 Entering Passive Mode (garbage)"},
             {"530 not logged in\r\n", "530 not logged in"}};
  for (auto &c : bad) {
    SCOPED_TRACE(c.pasv);
    FtpPeer peer;
    peer.replies["PASV"] = c.pasv;
    peer.run();
    FtpSite s = site();
    s.port = (uint16_t)peer.port;
    int soc = ftplogin(&s, nullptr);
    ASSERT_GE(soc, 0);
    console_clear();
    EXPECT_EQ(ftppasv(soc), -1);
    EXPECT_NE(console_text().find(c.says), std::string::npos) << console_text();
    ftpquit(soc);
  }
  { // The server goes away in the middle of a reply.
    FtpPeer peer;
    // The leading '!' makes the peer send a first line of a multi-line reply and then close, so
    // the reply never ends.
    peer.replies["X"] = "!200-first line\r\n";
    peer.run();
    FtpSite s = site();
    s.port = (uint16_t)peer.port;
    int soc = ftplogin(&s, nullptr);
    ASSERT_GE(soc, 0);
    char reply[100];
    EXPECT_EQ(ftpreply(soc, "X\r\n", 200, reply, sizeof reply), -1); // closes
    // After the connection is gone, ftppasv gives -2; sockclose is used because no QUIT can be
    // sent.
    EXPECT_EQ(ftppasv(soc), -2);
    sockclose(soc);
  }
}

TEST_F(Vsftpd, ScriptedTlsRefusals) {
  struct {
    const char *auth;
    const char *says;
  } cases[] = {
      {"500 AUTH not understood\r\n", "TLS FAILED\r\nTRY REGULAR FTP"},
      {"234 go ahead\r\n", "ERROR 'SSL_connect'\r\n"}, // then it speaks no TLS
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.auth);
    FtpPeer peer;
    peer.replies["AUTH"] = c.auth;
    peer.run();
    console_clear();
    EXPECT_EQ(login(peer.port), nullptr);
    EXPECT_NE(console_text().find(c.says), std::string::npos) << console_text();
  }
}
