// The server thread: sessions and their checks, the built-in files, the
// event streams, and the hand-over of every API request to the main thread.
//
// Who may do what:
//   - on 127.0.0.1 (no password): nothing but the address printed at start
//     ("/?token=" and the access token, which only the program's own user
//     can read) until it has made a session (a cookie); the Host header must
//     name this machine, so a page of another site that has its name point
//     here reads nothing;
//   - elsewhere, or with web_require_password: only the login page until
//     POST /api/login with the password has made a session;
//   - GET /metrics (for monitoring systems) is a page like the others: it
//     needs a session, or, without a password, the access token as
//     "/metrics?token=", which answers without making a session;
//   - every POST carries the session's token (from GET /api/state) in
//     X-Tvx-Token; POST /api/logout ends the session.
// Wrong passwords and tokens slow down their own address only. Sessions end
// after a day unused; when there are too many, the one unused longest goes.
#include "web/webstate.h"

#include "app/app.h"
#include "app/firststart.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "web/auth.h"
#include "web/routes.h"
#include "web/uifiles.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

WebUi g_ui;

namespace {
// Cookies belong to a host whatever its port: each copy's has its port in
// its name, so two copies on one machine keep their sessions apart.
std::string cookiename() {
  return "tvxsid" + std::to_string(g_ui.port);
}

void refuse(httplib::Response &res, int status, const std::string &msg) {
  res.status = status;
  res.set_content(web_dump(Json{{"error", msg}}), "application/json");
}

bool sametext(const std::string &a, const std::string &b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookieof(const httplib::Request &req) {
  std::string c = req.get_header_value("Cookie");
  std::string key = cookiename() + "=";
  for (size_t at = 0; at < c.size();) {
    size_t end = c.find(';', at);
    if (end == std::string::npos) end = c.size();
    size_t from = c.find_first_not_of(' ', at);
    if (from != std::string::npos && c.compare(from, key.size(), key) == 0)
      return c.substr(from + key.size(), end - from - key.size());
    at = end + 1;
  }
  return "";
}

// The session of the request's cookie: true with its token.
bool session(const std::string &sid, std::string &token) {
  if (sid.empty()) return false;
  std::lock_guard<std::mutex> lk(g_ui.lock);
  auto it = g_ui.sessions.find(sid);
  if (it == g_ui.sessions.end()) return false;
  uint64_t now = clk::tick_ms();
  if (now - it->second.used > WEB_IDLE_MS) {
    g_ui.sessions.erase(it);
    return false;
  }
  it->second.used = now;
  token = it->second.token;
  return true;
}

// A new session on the response: its cookie set, its token returned.
std::string newsession(httplib::Response &res) {
  std::string sid = web_randomhex(32), token = web_randomhex(32);
  if (sid.empty() || token.empty()) return "";
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    if (g_ui.sessions.size() >= WEB_SESSIONS) {
      auto oldest = g_ui.sessions.begin();
      for (auto it = g_ui.sessions.begin(); it != g_ui.sessions.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      g_ui.sessions.erase(oldest);
    }
    g_ui.sessions[sid] = {token, clk::tick_ms()};
  }
  res.set_header("Set-Cookie", cookiename() + "=" + sid + "; Path=/; HttpOnly; " +
                                   "SameSite=Strict" + (g_ui.tls ? "; Secure" : ""));
  return token;
}

// Ends the oldest open stream, of session sid when given (g_ui.lock held).
void endoldest(const std::string *sid) {
  for (auto &st : g_ui.streams)
    if (!st->ended && (!sid || st->sid == *sid)) {
      st->ended = true;
      g_ui.cv.notify_all();
      return;
    }
}

int openstreams(const std::string *sid) {
  int n = 0;
  for (auto &st : g_ui.streams)
    n += !st->ended && (!sid || st->sid == *sid);
  return n;
}

// A try (password or access token) from addr may be checked: 0, or the
// seconds it must wait. One try of an address is checked at a time.
int trystart(const std::string &addr) {
  std::lock_guard<std::mutex> lk(g_ui.lock);
  uint64_t now = clk::tick_ms();
  if (g_ui.tries.size() >= WEB_TRIES && !g_ui.tries.count(addr))
    for (auto it = g_ui.tries.begin(); it != g_ui.tries.end();)
      it = !it->second.busy && it->second.until < now ? g_ui.tries.erase(it) : std::next(it);
  if (g_ui.tries.size() >= WEB_TRIES && !g_ui.tries.count(addr)) return 1;
  WebTries &t = g_ui.tries[addr];
  if (t.busy) return 1;
  if (t.until > now) return (int)((t.until - now + 999) / 1000);
  t.busy = true;
  return 0;
}

// The try was checked. A wrong one is answered after a second; from the
// second in a row on, the address waits 2, 4, 8 ... seconds (at most a
// minute) before it is heard again. Only this request's worker waits.
void tryend(const std::string &addr, bool right, const char *what) {
  if (!right) {
    char buf[200];
    snprintf(buf, sizeof buf, "web interface: wrong %s from %s", what, addr.c_str());
    actlog(buf);
    clk::sleep_ms(1000);
  }
  std::lock_guard<std::mutex> lk(g_ui.lock);
  WebTries &t = g_ui.tries[addr];
  t.busy = false;
  if (right) {
    g_ui.tries.erase(addr);
    return;
  }
  t.fails++;
  uint64_t wait = t.fails < 2 ? 0 : 1000ull << std::min(t.fails - 1, 6);
  t.until = clk::tick_ms() + std::min<uint64_t>(wait, 60000);
}

void toomany(httplib::Response &res, int secs) {
  res.set_header("Retry-After", std::to_string(secs));
  refuse(res, 429,
         "too many wrong tries from this address: try again in " + std::to_string(secs) + " s");
}

// Without a password only this machine's own names reach the interface.
bool hostok(const httplib::Request &req) {
  std::string h = req.get_header_value("Host"), port = ":" + std::to_string(g_ui.port);
  return h == g_ui.host + port || h == "localhost" + port;
}

const char *contenttype(const std::string &path) {
  static const struct {
    const char *ext, *type;
  } types[] = {{".html", "text/html; charset=utf-8"},
               {".js", "text/javascript; charset=utf-8"},
               {".mjs", "text/javascript; charset=utf-8"},
               {".css", "text/css; charset=utf-8"},
               {".json", "application/json"},
               {".svg", "image/svg+xml"},
               {".png", "image/png"},
               {".ico", "image/x-icon"},
               {".txt", "text/plain; charset=utf-8"}};
  for (const auto &t : types) {
    size_t n = strlen(t.ext);
    if (path.size() > n && path.compare(path.size() - n, n, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

// Only the built-in files exist: a path is looked up in their table, so no
// path, however spelt, reaches anything else.
void servefile(const std::string &path, httplib::Response &res) {
  std::string p = path == "/" ? "/index.html" : path;
  // Until the first start is done its page is the main page.
  if (p == "/index.html" && g_wizopen) p = "/firststart.html";
  for (size_t i = 0; i < nuifiles; i++)
    if (p == uifiles[i].path) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content((const char *)uifiles[i].data, uifiles[i].size, contenttype(p));
      return;
    }
  refuse(res, 404, "no such page: " + path);
}

// What may be fetched without a session: the login page and what the
// pages without a session need.
bool publicfile(const std::string &path) {
  return path == "/login.html" || path == "/login.js" || path == "/style.css" ||
         path == "/favicon.svg";
}

void login(const httplib::Request &req, httplib::Response &res) {
  if (g_ui.hash.empty()) return refuse(res, 400, "this interface needs no password");
  Json in = Json::parse(req.body, nullptr, false);
  if (in.is_discarded() || !in.is_object() || !in.contains("password") ||
      !in["password"].is_string())
    return refuse(res, 400, "give the password as {\"password\": \"...\"}");
  if (int wait = trystart(req.remote_addr)) return toomany(res, wait);
  bool right = web_checkpassword(g_ui.hash, in["password"].get<std::string>()) == 1;
  tryend(req.remote_addr, right, "password");
  if (!right) return refuse(res, 401, "wrong password");
  std::string token = newsession(res);
  if (token.empty()) return refuse(res, 500, "no session could be made");
  res.set_content(web_dump(Json{{"token", token}}), "application/json");
}

// POST /api/logout: the session and its streams end, the cookie is dropped.
void logout(const std::string &sid, httplib::Response &res) {
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    g_ui.sessions.erase(sid);
    while (openstreams(&sid))
      endoldest(&sid);
  }
  res.set_header("Set-Cookie", cookiename() + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                   (g_ui.tls ? "; Secure" : ""));
  res.set_content("{}", "application/json");
}

void metrics(httplib::Response &res) {
  std::string text;
  if (web_metrics(text) != 0) return refuse(res, 503, "tvx-xfer is shutting down");
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "text/plain; version=0.0.4; charset=utf-8");
}

// A request without a session. With a password: the login. Without: the
// main page opened with the access token gets a session (and strips the
// token from its address); nothing else is served.
void stranger(const httplib::Request &req, httplib::Response &res) {
  bool post = req.method == "POST";
  if (!post && publicfile(req.path)) return servefile(req.path, res);
  bool home = !post && (req.path == "/" || req.path == "/index.html");
  bool scrape = !post && req.path == "/metrics";
  if (g_ui.needlogin) {
    if (home) return res.set_redirect("/login.html");
    return refuse(res, 401, "log in first");
  }
  if ((home || scrape) && req.has_param("token")) {
    if (int wait = trystart(req.remote_addr)) return toomany(res, wait);
    bool right = sametext(req.get_param_value("token"), g_ui.access);
    tryend(req.remote_addr, right, "access token");
    if (right && scrape) return metrics(res);
    if (right && !newsession(res).empty()) return servefile("/", res);
  }
  const char *why = "no session: open the address with the access token that tvx-xfer printed "
                    "(tvx-xfer --command \"web url\" prints it again)";
  if (req.path.compare(0, 5, "/api/") == 0) return refuse(res, 403, why);
  res.status = 403;
  res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// GET /api/events: the page's one stream. It holds a worker while open; the
// keep-alive comments find a closed one.
void events(const std::string &sid, httplib::Response &res) {
  auto s = std::make_shared<WebStream>();
  s->sid = sid;
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    // The oldest make room: the session's own first, then anyone's.
    if (openstreams(&sid) >= WEB_SESSION_STREAMS) endoldest(&sid);
    if (openstreams(nullptr) >= WEB_STREAMS) endoldest(nullptr);
    g_ui.streams.push_back(s);
    g_ui.nstreams++;
  }
  live_open(s);
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [s](size_t, httplib::DataSink &sink) {
        std::string text;
        bool last;
        {
          std::unique_lock<std::mutex> lk(g_ui.lock);
          g_ui.cv.wait_for(lk, std::chrono::milliseconds(WEB_KEEPALIVE_MS), [&] {
            return !s->out.empty() || g_ui.closing || s->overrun || s->ended;
          });
          if (s->overrun || s->ended) return false;
          // Closing: what is queued (the closing notice) goes out last.
          last = g_ui.closing;
          if (s->out.empty() && !last) text = ": keep-alive\n\n";
          for (const std::string &t : s->out)
            text += t;
          s->out.clear();
          s->outbytes = 0;
        }
        if (!sink.write(text.data(), text.size())) return false;
        // A proper end: a stream cut short may lose what came with its end.
        if (last) sink.done();
        return true;
      },
      [s](bool) {
        {
          std::lock_guard<std::mutex> lk(g_ui.lock);
          for (size_t i = 0; i < g_ui.streams.size(); i++)
            if (g_ui.streams[i] == s) {
              g_ui.streams.erase(g_ui.streams.begin() + (long)i);
              g_ui.nstreams--;
              break;
            }
          g_ui.cv.notify_all();
        }
        // A question waiting for this page looks again.
        evl_wake();
      });
}

// A GET answered with a file: on this worker thread, so a handler that
// waits on the receiver holds up no one else.
void servewebfile(const httplib::Request &req, webfilefn fn, httplib::Response &res) {
  Json in = Json::object();
  for (const auto &p : req.params)
    in[p.first] = p.second;
  WebFile f;
  std::string err;
  if (int rc = fn(in, f, err)) return refuse(res, rc, err.empty() ? "refused" : err);
  // The name is one the handler checked; quotes and controls are dropped
  // all the same, so the header stays one header.
  std::string safe;
  for (char c : f.name)
    if ((unsigned char)c >= ' ' && c != '"' && c != '\\') safe += c;
  bool save = req.get_param_value("download") == "1";
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition",
                 std::string(save ? "attachment" : "inline") + "; filename=\"" + safe + "\"");
  res.set_content(f.bytes, f.type);
}

void serve(const httplib::Request &req, httplib::Response &res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer"); // the access token stays here
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                 "frame-ancestors 'none'");
  if (g_ui.closing) return refuse(res, 503, "tvx-xfer is shutting down");
  if (!g_ui.needlogin && !hostok(req))
    return refuse(res, 403, "this interface answers to 127.0.0.1 and localhost only");
  bool post = req.method == "POST";
  const std::string &path = req.path;
  bool api = path.compare(0, 5, "/api/") == 0;
  std::string name = api ? path.substr(5) : "";
  if (post && path == "/api/login") return login(req, res);
  std::string sid = cookieof(req), token;
  if (!session(sid, token)) return stranger(req, res);
  if (!api) {
    if (post) return refuse(res, 404, "no such request: POST " + path);
    if (path == "/metrics") return metrics(res);
    return servefile(path, res);
  }
  if (post && !sametext(req.get_header_value("X-Tvx-Token"), token))
    return refuse(res, 403, "no valid session token: reload the page");
  if (post && name == "logout") return logout(sid, res);
  if (g_wizopen && name == "state") {
    res.set_header("Cache-Control", "no-store");
    return res.set_content(web_dump(Json{{"wizard", true}, {"token", token}}), "application/json");
  }
  // The main window's requests need the settings the first start makes.
  if (g_wizopen && name.compare(0, 10, "firststart") != 0)
    return refuse(res, 409, "the first-start setup is not done yet: reload the page");
  if (!post && name == "events") return events(sid, res);

  auto file = post ? g_ui.files.end() : g_ui.files.find(name);
  if (file != g_ui.files.end()) return servewebfile(req, file->second, res);
  const std::map<std::string, webfn> &table = post ? g_ui.posts : g_ui.gets;
  auto it = table.find(name);
  if (it == table.end())
    return refuse(res, 404, std::string("unknown request: ") + (post ? "POST " : "GET ") + path);
  Json in = Json::object();
  if (post) {
    in = Json::parse(req.body, nullptr, false);
    if (in.is_discarded())
      return refuse(res, 400, "the request body is not valid JSON (cut short or malformed)");
    if (!in.is_object()) return refuse(res, 400, "the request body must be a JSON object");
  } else {
    for (const auto &p : req.params)
      in[p.first] = p.second;
  }
  Json out = Json::object();
  std::string err;
  int rc = 0;
  webfn fn = it->second;
  if (evl_call([&] { return rc = fn(in, out, err), 0; }) == EVL_CLOSED)
    return refuse(res, 503, "tvx-xfer is shutting down");
  if (rc != 0) return refuse(res, rc, err.empty() ? "refused" : err);
  if (name == "state") out["token"] = token;
  res.set_header("Cache-Control", "no-store");
  res.set_content(web_dump(out), "application/json");
}

// Messages for what the server refuses before any handler runs.
void errorpage(const httplib::Request &, httplib::Response &res) {
  if (!res.body.empty()) return;
  if (res.status == 413) {
    char msg[80];
    snprintf(msg, sizeof msg, "the request body is too large (at most %zu bytes)",
             (size_t)WEB_BODYMAX);
    return refuse(res, 413, msg);
  }
  refuse(res, res.status, "request refused (HTTP " + std::to_string(res.status) + ")");
}

// The server's workers: a thread for each connection as it comes, up to
// WEB_WORKERS, so slow or idle connections (each held until its read
// time-out) and open event streams never leave a request waiting in line.
class Workers : public httplib::TaskQueue {
public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lk(lock_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < WEB_WORKERS)
      threads_.emplace_back([this] { work(); });
    else
      cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lk(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread &t : threads_)
      t.join();
  }

private:
  void work() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
      idle_++;
      cv_.wait(lk, [this] { return !jobs_.empty() || stop_; });
      idle_--;
      if (jobs_.empty()) return;
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

// The access token: the one kept in the data folder, when it is whole and
// only this user's, else a new one saved there (0600). "" when none could
// be made.
std::string accesstoken() {
  std::string path = pgmdata[0] ? datapath("webtoken") : "";
  if (!path.empty()) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    char buf[65];
    ssize_t n = -1;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        !(st.st_mode & 077))
      n = read(fd, buf, sizeof buf);
    if (fd >= 0) close(fd);
    if (n == 64 && strspn(std::string(buf, 64).c_str(), "0123456789abcdef") == 64)
      return std::string(buf, 64);
  }
  std::string token = web_randomhex(32);
  if (token.empty() || path.empty()) return token;
  if (int rc = writeprivate(path.c_str(), token.data(), token.size()))
    conoutf("ERR %d creating %s\r\n", -rc, path.c_str());
  return token;
}

// "web interface not started: ..." to the console and the activity log.
int notstarted(const char *why) {
  logline("web interface not started: %s", why);
  return -1;
}

// "HOST:PORT" with an IPv4 address; false when malformed.
bool parselisten(const std::string &v, std::string &host, int &port) {
  size_t colon = v.rfind(':');
  if (colon == std::string::npos) return false;
  host = v.substr(0, colon);
  std::string p = v.substr(colon + 1);
  in_addr a;
  char *end = nullptr;
  long n = strtol(p.c_str(), &end, 10);
  if (p.empty() || *end || n < 0 || n > 65535 || inet_pton(AF_INET, host.c_str(), &a) != 1)
    return false;
  port = (int)n;
  return true;
}
} // namespace

void web_get(const char *name, webfn fn) {
  g_ui.gets[name] = fn;
}

void web_post(const char *name, webfn fn) {
  g_ui.posts[name] = fn;
}

void web_getfile(const char *name, webfilefn fn) {
  g_ui.files[name] = fn;
}

std::string web_dump(const Json &j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string web_sse(const char *event, const Json &data) {
  return std::string("event: ") + event + "\ndata: " + web_dump(data) + "\n\n";
}

void web_queue(WebStream &s, const std::string &text) {
  if (s.overrun) return;
  s.outbytes += text.size();
  if (s.outbytes > WEB_STREAMMAX) {
    s.overrun = true;
    s.out.clear();
    s.outbytes = 0;
  } else {
    s.out.push_back(text);
  }
  g_ui.cv.notify_all();
}

void web_event(const char *event, const Json &data) {
  if (g_ui.nstreams == 0) return;
  std::string text = web_sse(event, data);
  bool console = strcmp(event, "console") == 0, activity = strcmp(event, "activity") == 0;
  std::lock_guard<std::mutex> lk(g_ui.lock);
  for (auto &s : g_ui.streams)
    if ((!console || s->console) && (!activity || s->activity)) web_queue(*s, text);
}

int web_pages() {
  return g_ui.nstreams;
}

std::string web_url() {
  return g_ui.url;
}

std::string web_accessurl() {
  return g_ui.url.empty() || g_ui.access.empty() ? g_ui.url : g_ui.url + "?token=" + g_ui.access;
}

void web_install() {
  // Every server worker that allocates would otherwise get a malloc arena
  // of its own (up to eight per core), each keeping what its requests freed:
  // resident memory then climbs with every worker pages have used. Two
  // arenas serve the few threads that allocate at once. A limit set in
  // the environment (MALLOC_ARENA_MAX, GLIBC_TUNABLES) is the station's.
  if (!getenv("MALLOC_ARENA_MAX") && !getenv("GLIBC_TUNABLES")) mallopt(M_ARENA_MAX, WEB_ARENAS);
  live_install();
  questions_install();
  web_routes_init();
  app_webstart = web_start;
  app_webclosing = web_closing;
  app_webstop = web_stop;
  app_weburl = web_accessurl;
}

int web_start() {
  // Started already for the first-start page: it goes on serving.
  if (g_ui.svr) return 0;
  std::string listen = confstr("web_listen");
  if (listen.empty() || listen == "off") {
    conout("web interface off (web_listen)\r\n");
    return 1;
  }
  char why[600];
  std::string host;
  int port = 0;
  if (!parselisten(listen, host, port)) {
    snprintf(why, sizeof why, "web_listen '%s' is not ADDRESS:PORT (an IPv4 address)",
             listen.c_str());
    return notstarted(why);
  }
  std::string hash = confstr("web_password_hash");
  if (!hash.empty() && web_checkpassword(hash, "") < 0)
    return notstarted("web_password_hash is not a line made by tvx-xfer --set-web-password");
  bool needlogin = host != "127.0.0.1" || confbool("web_require_password");
  if (needlogin && hash.empty()) {
    snprintf(why, sizeof why,
             "%s %s needs web_password_hash in tvx-xfer.conf (make it with tvx-xfer "
             "--set-web-password)",
             host != "127.0.0.1" ? "listening on" : "web_require_password on", listen.c_str());
    return notstarted(why);
  }
  const std::string &cert = confstr("web_cert"), &key = confstr("web_key");
  if (cert.empty() != key.empty()) return notstarted("HTTPS needs both web_cert and web_key");
  std::unique_ptr<httplib::Server> svr;
  if (!cert.empty()) {
    svr.reset(new httplib::SSLServer(cert.c_str(), key.c_str()));
    if (!svr->is_valid()) {
      snprintf(why, sizeof why, "web_cert %s and web_key %s cannot be used", cert.c_str(),
               key.c_str());
      return notstarted(why);
    }
  } else {
    svr.reset(new httplib::Server);
  }
  svr->new_task_queue = [] { return new Workers; };
  svr->set_payload_max_length(WEB_BODYMAX);
  svr->set_keep_alive_timeout(2);
  svr->set_tcp_nodelay(true); // small answers go out at once, not after a delayed ACK
  svr->set_read_timeout(WEB_READ_S);
  // SO_REUSEADDR only: a restarted copy binds while its old connections
  // linger, but a port another program (or copy) listens on is refused,
  // never shared.
  svr->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr->set_error_handler(errorpage);
  svr->Get(".*", serve);
  svr->Post(".*", serve);
  errno = 0;
  if (port == 0) {
    port = svr->bind_to_any_port(host);
    if (port <= 0) port = -1;
  } else if (!svr->bind_to_port(host, port)) {
    port = -1;
  }
  if (port < 0) {
    int err = errno ? errno : EADDRINUSE;
    logline("ERR %d web interface cannot listen on %s", err, listen.c_str());
    return -1;
  }
  std::string access = needlogin ? "" : accesstoken();
  if (!needlogin && access.empty()) {
    svr.reset();
    return notstarted("no access token could be made (no randomness)");
  }
  g_ui.host = host;
  g_ui.port = port;
  g_ui.hash = hash;
  g_ui.access = access;
  g_ui.needlogin = needlogin;
  g_ui.tls = !cert.empty();
  g_ui.closing = false;
  g_ui.url =
      std::string(g_ui.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
  g_ui.svr = std::move(svr);
  live_start();
  g_ui.th = std::thread([] { g_ui.svr->listen_after_bind(); });
  // A stop that came before the thread listens would find nothing to stop.
  for (int i = 0; i < 5000 && !g_ui.svr->is_running(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The token goes to the console only: the activity log file and the
  // journal may be read by others.
  actlogf("web interface on %s%s", g_ui.url.c_str(), needlogin ? " (password)" : "");
  conoutf("web interface on %s%s\r\n", web_accessurl().c_str(), needlogin ? " (password)" : "");
  return 0;
}

void web_closing() {
  if (!g_ui.closing) web_event("state", {{"closing", true}});
  std::lock_guard<std::mutex> lk(g_ui.lock);
  g_ui.closing = true;
  g_ui.cv.notify_all();
}

void web_stop() {
  web_closing();
  if (g_ui.svr) g_ui.svr->stop();
  if (g_ui.th.joinable()) g_ui.th.join();
  if (g_ui.notifier.joinable()) g_ui.notifier.join();
  g_ui.svr.reset();
  g_ui.url.clear();
  std::lock_guard<std::mutex> lk(g_ui.lock);
  g_ui.sessions.clear();
}
