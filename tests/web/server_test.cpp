// The web interface's server as a browser meets it: the real server on a
// free port of 127.0.0.1, requests from a client thread while this thread
// runs the event loop (every request is served on it).
#include "common/tmpdir.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "web/auth.h"
#include "web/web.h"
#include "web/webstate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {
// A handler that asks a question, for the question tests.
int asktest(const Json &, Json &out, std::string &) {
  // dlg_yesno waits until a page answers or a preset headless answer applies. The handler then
  // reports that answer as "yes" or "no".
  out = {{"answer", dlg_yesno("Test question", "Go on?") == DLG_YES ? "yes" : "no"}};
  return 0;
}

class Web : public TempDir {
protected:
  int port = 0;
  std::string saved = pgmdata; // the data folder: this test's own (the access token goes there)

  // Runs once for the whole suite, so the handlers are registered before any server starts. This
  // includes asktest, reachable as POST /api/asktest.
  static void SetUpTestSuite() {
    web_install();
    web_post("asktest", asktest);
  }
  void SetUp() override {
    TempDir::SetUp();
    // Each test's data folder is its own temp dir, so the access token file is made fresh there.
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    conf_defaults();
    // Port 0 lets the system pick a free port; start() reads the chosen one back from web_url().
    confset("web_listen", "127.0.0.1:0");
    ASSERT_EQ(evl_init(), 0);
  }
  void TearDown() override {
    // web_closing comes first so that requests still arriving get 503. Then the loop is told to
    // quit and the server is stopped. The data folder is restored last.
    web_closing();
    evl_quit(0);
    web_stop();
    dlg_clear_answers();
    snprintf(pgmdata, sizeof pgmdata, "%s", saved.c_str());
    TempDir::TearDown();
  }
  void start() {
    ASSERT_EQ(web_start(), 0) << console_text();
    std::string url = web_url();
    port = atoi(url.c_str() + url.rfind(':') + 1);
    ASSERT_GT(port, 0) << url;
  }
  // Runs the client's steps on a thread while this thread serves the loop.
  static void client(const std::function<void()> &steps) {
    // The steps run on their own thread while this thread runs the event loop that serves every
    // request. Setting done before evl_wake lets the woken loop see its condition true and return;
    // the thread is then joined.
    std::atomic<bool> done{false};
    std::thread t([&] {
      steps();
      done = true;
      evl_wake();
    });
    evl_run_until([&] { return done.load(); });
    t.join();
  }
  httplib::Client cli() const {
    httplib::Client c("127.0.0.1", port);
    // A 20-second read time-out keeps a stalled request from hanging the test.
    c.set_read_timeout(20);
    return c;
  }
  // The path of the address printed at start: "/?token=...".
  static std::string tokenpath() {
    std::string url = web_accessurl();
    // Keeps only the path and query, so any client can ask for it.
    return url.substr(url.find("/?token="));
  }
  // A session as the page gets one: the cookie from the access token's
  // address, the token from the state.
  static void session(httplib::Client &c, httplib::Headers &h) {
    // Visiting the token address sets the session cookie. Only its name=value part before the
    // first ';' is sent back, without the attributes.
    auto r = c.Get(tokenpath().c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string cookie = r->get_header_value("Set-Cookie");
    ASSERT_FALSE(cookie.empty());
    h = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    r = c.Get("/api/state", h);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // Parsing with exceptions off yields a discarded value on bad JSON, so the is_object assertion
    // fails instead of a throw.
    Json j = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object());
    // The state carries the per-session token that POST requests must send in X-Tvx-Token.
    h.emplace("X-Tvx-Token", j["token"].get<std::string>());
  }
  static std::string error(const httplib::Result &r) {
    if (!r) return "<no answer>";
    Json j = Json::parse(r->body, nullptr, false);
    // Prefers the JSON "error" text. A body that is not such an object comes back whole, and no
    // response at all comes back as "<no answer>".
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : r->body;
  }
};

TEST(WebPassword, HashesCheckAndRefuseMalformedTexts) {
  std::string h = web_hashpassword("s3cret word", 1000);
  // The prefix "pbkdf2-sha256$1000$" is 19 characters long: the scheme, the iteration count, then
  // the salt.
  EXPECT_EQ(h.compare(0, 19, "pbkdf2-sha256$1000$"), 0) << h;
  // web_checkpassword answers 1 for a match, 0 for a wrong password and -1 for a text it cannot
  // read.
  EXPECT_EQ(web_checkpassword(h, "s3cret word"), 1);
  EXPECT_EQ(web_checkpassword(h, "s3cret Word"), 0);
  EXPECT_EQ(web_checkpassword(h, ""), 0);
  // Salted: the same password never gives the same text twice.
  EXPECT_NE(web_hashpassword("s3cret word", 1000), h);
  // The salt is the 32 characters after the prefix, and the sum starts at 52, past the '$' at 51.
  std::string salt = h.substr(19, 32), sum = h.substr(52);
  // Each bad text breaks one part. The cases are: empty, the password itself, another scheme, an
  // iteration count of 0, a count that is not a number, a count too large, a sum one character too
  // long, a sum two too short, a short non-hex salt, and no sum at all.
  for (const std::string &bad : std::vector<std::string>{
           "", "s3cret word", "scrypt$1000$" + salt + "$" + sum,
           "pbkdf2-sha256$0$" + salt + "$" + sum, "pbkdf2-sha256$x$" + salt + "$" + sum,
           "pbkdf2-sha256$99999999$" + salt + "$" + sum,
           "pbkdf2-sha256$1000$" + salt + "$" + sum + "0",
           "pbkdf2-sha256$1000$" + salt + "$" + sum.substr(2), "pbkdf2-sha256$1000$zz$" + sum,
           "pbkdf2-sha256$1000$" + salt})
    EXPECT_EQ(web_checkpassword(bad, "s3cret word"), -1) << bad;
}

TEST_F(Web, RefusesBadRequestsWithClearMessages) {
  start();
  client([&] {
    httplib::Client c = cli();
    httplib::Headers h;
    session(c, h);
    // Each case is one POST with its own headers. Most use the session's headers h, so the refusal
    // comes from the body or path alone. The first two test the session check itself: no cookie,
    // and a real cookie with a wrong token.
    struct Case {
      const char *what;
      httplib::Headers headers;
      std::string path, body;
      int status;
      const char *message;
    } cases[] = {
        {"no session", {}, "/api/command", R"({"line":"help"})", 403, "no session"},
        {"wrong token",
         {{"Cookie", h.find("Cookie")->second}, {"X-Tvx-Token", "0000"}},
         "/api/command",
         R"({"line":"help"})",
         403,
         "no valid session token"},
        {"too large", h, "/api/command", std::string(WEB_BODYMAX + 100, ' '), 413, "too large"},
        {"cut short", h, "/api/command", R"({"line": "Refr)", 400, "not valid JSON"},
        {"not an object", h, "/api/command", R"(["help"])", 400, "must be a JSON object"},
        {"no line", h, "/api/command", R"({"text":"help"})", 400, "give the command"},
        {"control characters", h, "/api/command", R"({"line":"help\u0007"})", 400,
         "control characters"},
        {"unknown command", h, "/api/command", R"({"line":"Frobnicate now"})", 400,
         "unknown command 'Frobnicate now'"},
        {"bad arguments", h, "/api/command", R"({"line":"Pause queue maybe"})", 400,
         "usage: Pause queue on|off"},
        {"inline not a boolean", h, "/api/command", R"({"line":"help","inline":"yes"})", 400,
         "inline must be true or false"},
        {"unknown request", h, "/api/nosuch", "{}", 404, "unknown request: POST /api/nosuch"},
        {"answer to nothing", h, "/api/answer", R"({"id":12345,"answer":"yes"})", 409,
         "already been answered"},
    };
    for (const Case &k : cases) {
      auto r = c.Post(k.path, k.headers, k.body, "application/json");
      ASSERT_TRUE(r) << k.what;
      EXPECT_EQ(r->status, k.status) << k.what;
      EXPECT_NE(error(r).find(k.message), std::string::npos) << k.what << ": " << error(r);
    }
    // After all the refusals the same session still runs a command, and help lists the usage text.
    auto r = c.Post("/api/command", h, R"({"line":"help"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("Pause queue on|off"), std::string::npos) << r->body;
    // From a dialog, the message a refusal would show on every page is its
    // answer instead.
    r = c.Post("/api/command", h, R"({"line":"Destination dir /nonexistent/dest","inline":true})",
               "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    Json j = Json::parse(r->body, nullptr, false);
    // The refusal text arrives as the "refused" field of a 200 answer.
    EXPECT_EQ(j.value("refused", ""), "ERROR changing directory: /nonexistent/dest") << r->body;
  });
}

TEST_F(Web, ServesOnlyItsOwnFilesToItsOwnHostNames) {
  start();
  client([&] {
    httplib::Client c = cli();
    httplib::Headers h;
    session(c, h);
    // Every request below carries the session cookie and token.
    c.set_default_headers(h);
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<script type=\"module\" src=\"/main.js\">"), std::string::npos);
    r = c.Get("/api.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    for (const char *p : {"/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/ui/index.html",
                          "/index.html/../../../etc/passwd", "//etc/passwd", "/api.js%00.html"}) {
      // Each escape attempt, encoded or not, gets 404, and no body holds a line of the system's
      // password file.
      r = c.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 404) << p;
      EXPECT_EQ(r->body.find("root:"), std::string::npos) << p;
    }
    // A page of another site whose name points here reads nothing.
    r = c.Get("/api/state", {{"Host", "tvx.example.com:" + std::to_string(port)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // The refusal must not carry the session token.
    EXPECT_EQ(r->body.find("token"), std::string::npos);
  });
}

TEST_F(Web, WithAPasswordEverythingWaitsForTheLogin) {
  std::string hash = web_hashpassword("right one", 1000);
  confset("web_password_hash", hash.c_str());
  confset("web_require_password", "yes");
  start();
  client([&] {
    httplib::Client c = cli();
    // With a password required, the page itself redirects to the login page. Scripts, state and
    // events answer 401, and the login page alone is served.
    for (const char *p : {"/", "/index.html"}) {
      auto r = c.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 302) << p;
      EXPECT_EQ(r->get_header_value("Location"), "/login.html") << p;
    }
    for (const char *p : {"/main.js", "/api.js", "/api/state", "/api/events"}) {
      auto r = c.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 401) << p;
    }
    auto r = c.Post("/api/command", R"({"line":"Exit"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    r = c.Get("/login.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);

    r = c.Post("/api/login", R"({"password":"wrong one"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(error(r), "wrong password");
    // A failed login sets no cookie.
    EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());

    r = c.Post("/api/login", R"({"password":"right one"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    std::string cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // The token comes in the login answer itself.
    std::string token = Json::parse(r->body)["token"];
    httplib::Headers h = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    r = c.Get("/api/state", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = c.Post("/api/command", h, R"({"line":"help"})", "application/json");
    ASSERT_TRUE(r);
    // The cookie alone reads the state but cannot POST a command.
    EXPECT_EQ(r->status, 403) << "a POST without the token";
    h.emplace("X-Tvx-Token", token);
    r = c.Post("/api/command", h, R"({"line":"help"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  });
  // The failed login is logged with the client's address.
  EXPECT_NE(activity_lines().front().find("wrong password from 127.0.0.1"), std::string::npos);
}

TEST_F(Web, RefusesToServeWhereItWouldBeOpenWithoutAPassword) {
  // Refusals cover listening on all addresses without a hash, requiring a password without a hash,
  // a hash line that does not parse, a host name instead of an address, and a port beyond 65535;
  // "off" only switches the interface off.
  struct Case {
    const char *listen, *hash, *require;
    int rc;
    const char *says;
  } cases[] = {
      {"0.0.0.0:0", "", "no", -1, "listening on 0.0.0.0:0 needs web_password_hash"},
      {"127.0.0.1:0", "", "yes", -1, "web_require_password on 127.0.0.1:0 needs web_password_hash"},
      {"127.0.0.1:0", "pbkdf2-sha256$1000$00$00", "no", -1, "not a line made by"},
      {"localhost:8470", "", "no", -1, "is not ADDRESS:PORT"},
      {"127.0.0.1:70000", "", "no", -1, "is not ADDRESS:PORT"},
      {"off", "", "no", 1, ""},
  };
  // Each case starts from default settings, so one case's values do not carry into the next.
  for (const Case &k : cases) {
    conf_defaults();
    confset("web_listen", k.listen);
    confset("web_password_hash", k.hash);
    confset("web_require_password", k.require);
    // Cleared so that the first activity line is this case's refusal.
    activity_clear();
    // -1 is a refusal with a logged reason and 1 is the interface switched off; either way no URL
    // is set.
    EXPECT_EQ(web_start(), k.rc) << k.listen;
    EXPECT_EQ(web_url(), "") << k.listen;
    if (k.rc < 0) {
      ASSERT_FALSE(activity_lines().empty()) << k.listen;
      std::string line = activity_lines().front();
      EXPECT_NE(line.find("web interface not started: "), std::string::npos) << line;
      EXPECT_NE(line.find(k.says), std::string::npos) << line;
    }
  }
}

TEST_F(Web, ServesHttpsWithTheStationsCertificate) {
  char dir[] = "/tmp/tvxwebtlsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                     "-keyout " +
                     key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(system(make.c_str()), 0);
  confset("web_cert", cert.c_str());
  confset("web_key", key.c_str());
  start();
  EXPECT_EQ(web_url().compare(0, 8, "https://"), 0) << web_url();
  client([&] {
    httplib::SSLClient c("127.0.0.1", port);
    // The certificate is self-signed, so the client does not verify it.
    c.enable_server_certificate_verification(false);
    auto r = c.Get(tokenpath().c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Over HTTPS the session cookie is marked Secure.
    EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
    // Plain HTTP gets nothing from it.
    auto plain = cli().Get(tokenpath().c_str());
    // A plain HTTP request to the TLS port gets either no answer or one that is not 200.
    EXPECT_TRUE(!plain || plain->status != 200);
  });
  // A key that is not the certificate's: nothing is served, and it says so.
  web_closing();
  web_stop();
  // The certificate file is given as the key. The pair does not match, so the start fails.
  confset("web_key", cert.c_str());
  EXPECT_EQ(web_start(), -1);
  EXPECT_NE(activity_lines().front().find("cannot be used"), std::string::npos);
  // The local dir hides the fixture's member, so this removes only the certificate folder.
  system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(Web, RefusesRequestsOnceTheShutdownBegan) {
  start();
  // The shutdown begins before any request, so both the page and the API answer 503 with the JSON
  // error.
  web_closing();
  client([&] {
    httplib::Client c = cli();
    for (const char *p : {"/", "/api/state"}) {
      auto r = c.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 503) << p;
      EXPECT_EQ(error(r), "tvx-xfer is shutting down") << p;
    }
  });
}

// A page's event stream, read on a thread of its own until stopped.
struct Stream {
  // Filled by the reader thread and read by the test thread, so every access holds lock.
  std::string text;
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::thread th;
  void open(int port, const httplib::Headers &h) {
    // h is copied into the lambda because the thread outlives the caller's reference. The receiver
    // returns false once stop is set, which ends the request the next time data arrives.
    th = std::thread([this, port, h] {
      httplib::Client c("127.0.0.1", port);
      c.Get("/api/events", h, [this](const char *d, size_t n) {
        std::lock_guard<std::mutex> lk(lock);
        text.append(d, n);
        return !stop.load();
      });
    });
  }
  bool has(const std::string &s) { return count(s) > 0; }
  // Overlapping matches count, since each search resumes one byte after the last hit: "aa" is
  // found twice in "aaa".
  int count(const std::string &s) {
    std::lock_guard<std::mutex> lk(lock);
    int n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
      n++;
    return n;
  }
  std::string all() {
    std::lock_guard<std::mutex> lk(lock);
    return text;
  }
  void close() {
    stop = true;
    // Joins only a thread that was started, so close() may run twice, once from a test and once
    // from the destructor.
    if (th.joinable()) th.join();
  }
  // Joining here means a failed assertion that leaves the scope early does not destroy a joinable
  // thread, which would call std::terminate.
  ~Stream() { close(); }
};

bool waitfor(const std::function<bool()> &cond) {
  // Polls up to 400 times at 25 ms, about 10 seconds. It answers with one last check, so a
  // condition met during the final sleep still counts.
  for (int i = 0; i < 400 && !cond(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return cond();
}

// A raw connection to the server from a loopback address of its own
// (127.0.0.x), with a read time-out as a deadline; -1 when refused.
int connectfrom(int port, const char *from = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is first the local end. Binding with port 0 lets the system pick the source port,
  // and on Linux any 127.0.0.x can be bound.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  // Reads give up after 20 seconds instead of waiting forever.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (bind(fd, (sockaddr *)&a, sizeof a) == 0) {
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
  }
  close(fd);
  return -1;
}

// One request on its own connection; the answer's HTTP status (0: none).
int rawstatus(int port, const char *from, const std::string &req) {
  int fd = connectfrom(port, from);
  if (fd < 0) return 0;
  std::string got;
  char buf[4096];
  // n starts at 1 only when the whole request was written, so a short write skips the reads and
  // returns 0.
  ssize_t n = write(fd, req.data(), req.size()) == (ssize_t)req.size() ? 1 : 0;
  // Reads stop once the first CRLF arrives, which is enough for the status line.
  while (n > 0 && got.find("\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
    got.append(buf, (size_t)n);
  close(fd);
  // The status follows the 9-character "HTTP/1.1 ". For "HTTP/1.1 429 Too Many Requests", atoi
  // gives 429.
  return got.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(got.c_str() + 9) : 0;
}

std::string loginreq(int port, const std::string &password) {
  // The password goes into the JSON unescaped, so it must hold no quote or backslash. Connection:
  // close ends the connection after the answer.
  std::string body = R"({"password":")" + password + "\"}";
  return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(Web, AQuestionGoesToThePagesAndTheFirstAnswerWins) {
  start();
  Stream s;
  client([&] {
    httplib::Client c = cli();
    httplib::Headers h;
    session(c, h);
    // Without the session's cookie there is no stream.
    auto r0 = c.Get("/api/events");
    ASSERT_TRUE(r0);
    EXPECT_EQ(r0->status, 403);
    s.open(port, h);
    // The stream counts as a page, and its first event is the state.
    ASSERT_TRUE(waitfor([&] { return web_pages() == 1 && s.has("event: state"); }));
    conout("a console line\r\n");
    EXPECT_TRUE(waitfor([&] { return s.has(R"({"text":"a console line\r\n"})"); }));
    Json asked;
    // The question's POST waits for its answer, so it runs on a thread of its own while this one
    // answers.
    std::thread q([&] {
      httplib::Client c2 = cli();
      auto r = c2.Post("/api/asktest", h, "{}", "application/json");
      if (r) asked = Json::parse(r->body, nullptr, false);
    });
    EXPECT_TRUE(waitfor([&] { return s.has(R"("kind":"yesno","text":"Go on?")"); }));
    std::string all = s.all();
    // The id is read from the first {"id": in the stream up to the next comma. From
    // {"id":7,"kind":... it takes "7".
    std::string id = all.substr(all.find(R"({"id":)") + 6);
    id = id.substr(0, id.find(','));
    auto r =
        c.Post("/api/answer", h, R"({"id":)" + id + R"(,"answer":"maybe"})", "application/json");
    ASSERT_TRUE(r);
    // Only yes or no are answers. A wrong word leaves the question open, so yes still wins, and
    // the later no finds it answered (409).
    EXPECT_EQ(r->status, 400);
    r = c.Post("/api/answer", h, R"({"id":)" + id + R"(,"answer":"yes"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    r = c.Post("/api/answer", h, R"({"id":)" + id + R"(,"answer":"no"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    q.join();
    EXPECT_EQ(asked["answer"], "yes");
    // The pages are told that the question is settled.
    EXPECT_TRUE(waitfor([&] { return s.has(R"({"answered":true,"id":)" + id + "}"); }));
    // The last page goes away while a question waits: the headless answer.
    dlg_answer("Test question", "yes");
    asked = nullptr;
    // The preset answer is what the question falls back to once no page is left.
    std::thread q2([&] {
      httplib::Client c2 = cli();
      auto r2 = c2.Post("/api/asktest", h, "{}", "application/json");
      if (r2) asked = Json::parse(r2->body, nullptr, false);
    });
    // The second question reaches the stream before the stream is closed.
    EXPECT_TRUE(waitfor([&] { return s.count(R"("kind":"yesno")") == 2; }));
    // Closing the last page while the question waits makes the handler take the preset yes.
    s.close();
    q2.join();
    EXPECT_EQ(asked["answer"], "yes");
  });
}
TEST_F(Web, APageThatStopsReadingLosesItsStreamNotTheProgramsMemory) {
  start();
  client([&] {
    httplib::Client c = cli();
    httplib::Headers h;
    session(c, h);
    int fd = connectfrom(port);
    ASSERT_GE(fd, 0);
    // A raw GET with only the cookie, since the stream needs no token. Nothing is read from it
    // until all the events are sent.
    std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nCookie: " + h.find("Cookie")->second + "\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), (ssize_t)req.size());
    ASSERT_TRUE(waitfor([] { return web_pages() == 1; }));
    // 16 MB of events while the page reads nothing: far more than the
    // socket buffers hold.
    const std::string line(1000, 'x');
    // About 30 bytes per event are allowed for the event framing: 16000 × 1030 = 16,480,000 bytes
    // in all.
    const size_t pushed = 16000 * (line.size() + 30);
    for (int i = 0; i < 16000; i++)
      web_event("bulk", Json{{"text", line}});
    size_t got = 0;
    char buf[65536];
    ssize_t n = 0;
    // Reads until that much has arrived or the connection ends. A read that times out leaves n at
    // -1 and fails the next check.
    while (got < pushed && (n = read(fd, buf, sizeof buf)) > 0)
      got += (size_t)n;
    close(fd);
    EXPECT_EQ(n, 0) << "the stream did not end";
    // Less than half arriving shows that the server dropped the stream instead of queuing all of
    // it.
    EXPECT_LT(got, pushed / 2);
    EXPECT_TRUE(waitfor([] { return web_pages() == 0; }));
  });
}

TEST_F(Web, OnlyTheAddressWithTheAccessTokenGivesASession) {
  start();
  // The token is the text after "?token=", 7 characters past where that begins.
  std::string url = web_accessurl(), token = url.substr(url.find("?token=") + 7);
  EXPECT_EQ(url, web_url() + "?token=" + token);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(console_text().find("web interface on " + url), std::string::npos);
  // The token shows on the console, but the activity log's first line must not hold it.
  EXPECT_EQ(activity_lines().front().find(token), std::string::npos) << "the log is not private";
  struct stat st;
  ASSERT_EQ(stat(path("webtoken").c_str(), &st), 0);
  // The token file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  client([&] {
    httplib::Client c = cli();
    // Each path is refused with a pointer to the web url and no cookie, whether it has no token, a
    // wrong one or an empty one.
    for (const char *p : {"/", "/index.html", "/main.js", "/api/state", "/api/events",
                          "/?token=0123", "/main.js?token="}) {
      auto r = c.Get(p);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 403) << p;
      EXPECT_NE(r->body.find("web url"), std::string::npos) << p << ": " << r->body;
      EXPECT_TRUE(r->get_header_value("Set-Cookie").empty()) << p;
    }
    auto r = c.Get(tokenpath().c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("/main.js"), std::string::npos);
    httplib::Headers h;
    session(c, h);
    // Reads without a session never make one, nor push one out.
    for (int i = 0; i < WEB_SESSIONS + 6; i++)
      EXPECT_EQ(c.Get("/api/state")->status, 403);
    // The real session survives all those reads.
    EXPECT_EQ(c.Get("/api/state", h)->status, 200);
    // A logout ends it.
    r = c.Post("/api/logout", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The logout clears the cookie with Max-Age=0, and the server forgets the session.
    EXPECT_NE(r->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(c.Get("/api/state", h)->status, 403);
    // A day unused ends one too.
    session(c, h);
    // The fake clock moves one second past the idle limit, then is reset so that later steps see
    // real time.
    clk::advance_ms((int64_t)WEB_IDLE_MS + 1000);
    EXPECT_EQ(c.Get("/api/state", h)->status, 403);
    clk::reset();
  });
  // The next start keeps the token: a bookmarked address still opens.
  web_closing();
  web_stop();
  start();
  // The token read after the restart equals the first one.
  EXPECT_EQ(web_accessurl().substr(web_accessurl().find("?token=") + 7), token);
}

TEST_F(Web, WrongPasswordsSlowDownOnlyTheirOwnAddress) {
  confset("web_password_hash", web_hashpassword("right one", 1000).c_str());
  confset("web_require_password", "yes");
  start();
  client([&] {
    // A guesser at 127.0.0.2 tries many at once: one is checked, the rest
    // are told to wait; the station's own login from 127.0.0.1 goes in.
    std::vector<std::thread> guessers;
    // Each guesser's status is tallied: 401 as wrong, 429 as told to wait, and anything else,
    // including no answer, as other.
    std::atomic<int> wrong{0}, wait{0}, other{0};
    for (int i = 0; i < 12; i++)
      guessers.emplace_back([&] {
        int st = rawstatus(port, "127.0.0.2", loginreq(port, "guess"));
        (st == 401 ? wrong : st == 429 ? wait : other)++;
      });
    // Sent while the guessers run, from a different address, so their slowdown must not touch it.
    EXPECT_EQ(rawstatus(port, "127.0.0.1", loginreq(port, "right one")), 200);
    for (std::thread &t : guessers)
      t.join();
    EXPECT_GE(wait.load(), 1);
    EXPECT_GE(wrong.load(), 1);
    // Every guess got a real answer, none a time-out or another status.
    EXPECT_EQ(other.load(), 0);
    // Right after its first wrong answer an address may try again (a typing
    // slip); after the second it waits, even with the right password.
    EXPECT_EQ(rawstatus(port, "127.0.0.3", loginreq(port, "guess")), 401);
    // A second attempt right after one failure is still checked, and the right password goes in.
    EXPECT_EQ(rawstatus(port, "127.0.0.3", loginreq(port, "right one")), 200);
    // At the third attempt after two failures the address is told to wait, even with the right
    // password. The expected status picks the password sent.
    for (int st : {401, 401, 429})
      EXPECT_EQ(rawstatus(port, "127.0.0.4", loginreq(port, st == 429 ? "right one" : "guess")),
                st);
  });
}

TEST_F(Web, EventStreamsAndSlowConnectionsLeaveWorkersForRequests) {
  start();
  client([&] {
    httplib::Client c = cli();
    // Ten sessions, so that the streams are spread over several of them.
    std::vector<httplib::Headers> sessions(10);
    for (httplib::Headers &h : sessions)
      session(c, h);
    // 50 event streams, 5 from each session, none of them read.
    std::vector<int> fds;
    for (int i = 0; i < 50; i++) {
      int fd = connectfrom(port);
      ASSERT_GE(fd, 0);
      std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nCookie: " + sessions[i % 10].find("Cookie")->second + "\r\n\r\n";
      ASSERT_EQ(write(fd, req.data(), req.size()), (ssize_t)req.size());
      fds.push_back(fd);
    }
    // 100 connections that send a header line now and then, never ending
    // their request.
    std::vector<int> slow;
    for (int i = 0; i < 100; i++) {
      int fd = connectfrom(port);
      ASSERT_GE(fd, 0);
      // The request line and Host with no blank line after them, so the request never ends.
      std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
      ASSERT_EQ(write(fd, start.data(), start.size()), (ssize_t)start.size());
      slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
      while (!stop)
        for (int k = 0; k < 10 && !stop; k++) {
          if (k == 0)
            for (int fd : slow)
              (void)!write(fd, "X-Slow: 1\r\n", 11);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The oldest streams were ended: at most the caps stay open.
    EXPECT_TRUE(waitfor([] { return web_pages() == WEB_STREAMS; })) << web_pages();
    // A fresh client on the first session must still get the page and a command answered with all
    // those connections open.
    httplib::Client other = cli();
    other.set_default_headers(sessions[0]);
    auto r = other.Get("/");
    EXPECT_TRUE(r && r->status == 200) << "the page did not load";
    r = other.Post("/api/command", R"({"line":"help"})", "application/json");
    EXPECT_TRUE(r && r->status == 200) << "the command did not answer";
    // The drip thread is stopped and joined before the descriptors close, so it never writes to a
    // closed one.
    stop = true;
    drip.join();
    for (int fd : fds)
      close(fd);
    for (int fd : slow)
      close(fd);
  });
}

TEST_F(Web, APortInUseIsRefusedNeverShared) {
  // Another program listens on the port, sharing allowed on its side.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // These options let any later socket that also sets them share the port, so the server's refusal
  // shows it did not join this one.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 in the address the system picks a free port, which getsockname reads back.
  ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, (sockaddr *)&a, &len);
  std::string listen = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  confset("web_listen", listen.c_str());
  console_clear();
  EXPECT_EQ(web_start(), -1);
  EXPECT_EQ(web_url(), "");
  // 98 is EADDRINUSE on Linux; the same line must reach both the activity log and the console.
  std::string line = "ERR 98 web interface cannot listen on " + listen;
  EXPECT_NE(activity_lines().front().find(line), std::string::npos) << activity_lines().front();
  EXPECT_NE(console_text().find(line), std::string::npos);
  // Closed only after the checks, so the port stays held throughout.
  close(fd);
}
} // namespace
