// The server thread: sessions and their checks, the built-in files, the
// event streams, and the hand-over of every API request to the main thread.
//
// Who may do what:
//   - on 127.0.0.1 (no password): any page; a session (cookie + token) is
//     made by GET /api/state and every other request needs it; the Host
//     header must name this machine, so a page of another site that has its
//     name point here reads nothing;
//   - elsewhere, or with web_require_password: only the login page until
//     POST /api/login with the password has made a session;
//   - every POST carries the session's token in X-Tvx-Token.
#include "web/webstate.h"

#include "app/app.h"
#include "core/conf.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "web/auth.h"
#include "web/routes.h"
#include "web/uifiles.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>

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
  it->second.used = clk::tick_ms();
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
  for (size_t i = 0; i < nuifiles; i++)
    if (p == uifiles[i].path) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content((const char *)uifiles[i].data, uifiles[i].size, contenttype(p));
      return;
    }
  refuse(res, 404, "no such page: " + path);
}

// What may be fetched before logging in.
bool loginfile(const std::string &path) {
  return path == "/login.html" || path == "/login.js" || path == "/style.css" ||
         path == "/favicon.svg";
}

void login(const httplib::Request &req, httplib::Response &res) {
  if (g_ui.hash.empty()) return refuse(res, 400, "this interface needs no password");
  Json in = Json::parse(req.body, nullptr, false);
  if (in.is_discarded() || !in.is_object() || !in.contains("password") ||
      !in["password"].is_string())
    return refuse(res, 400, "give the password as {\"password\": \"...\"}");
  std::lock_guard<std::mutex> lk(g_ui.loginlock);
  if (web_checkpassword(g_ui.hash, in["password"].get<std::string>()) != 1) {
    // Under the lock: guesses come one a second at most, from anywhere.
    clk::sleep_ms(1000);
    char buf[160];
    snprintf(buf, sizeof buf, "web interface: wrong password from %s", req.remote_addr.c_str());
    actlog(buf);
    return refuse(res, 401, "wrong password");
  }
  std::string token = newsession(res);
  if (token.empty()) return refuse(res, 500, "no session could be made");
  res.set_content(web_dump(Json{{"token", token}}), "application/json");
}

// GET /api/events: the page's one stream. It holds a worker while open; the
// keep-alive comments find a closed one.
void events(httplib::Response &res) {
  auto s = std::make_shared<WebStream>();
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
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
          g_ui.cv.wait_for(lk, std::chrono::milliseconds(WEB_KEEPALIVE_MS),
                           [&] { return !s->out.empty() || g_ui.closing || s->overrun; });
          if (s->overrun) return false;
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

void serve(const httplib::Request &req, httplib::Response &res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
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
  std::string token;
  bool insession = session(cookieof(req), token);

  if (post && name == "login") return login(req, res);
  if (g_ui.needlogin && !insession) {
    if (!post && loginfile(path)) return servefile(path, res);
    if (!post && (path == "/" || path == "/index.html")) return res.set_redirect("/login.html");
    return refuse(res, 401, "log in first");
  }
  if (!api) {
    if (post) return refuse(res, 404, "no such request: POST " + path);
    return servefile(path, res);
  }
  if (post && (!insession || !sametext(req.get_header_value("X-Tvx-Token"), token)))
    return refuse(res, 403, "no valid session token: reload the page");
  // Reads need the session too (a page of another site sends no cookie);
  // the page's first request, for the state, makes it.
  if (!post && !insession && name != "state")
    return refuse(res, 403, "no session: reload the page");
  if (!post && name == "events") return events(res);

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
  if (!post && name == "state" && !insession) token = newsession(res);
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

void web_install() {
  live_install();
  questions_install();
  web_routes_init();
  app_webstart = web_start;
  app_webclosing = web_closing;
  app_webstop = web_stop;
}

int web_start() {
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
  // Each open page holds a worker for its stream: the pool is sized here (a
  // compile-time count has no effect with the shared library).
  svr->new_task_queue = [] { return new httplib::ThreadPool(WEB_THREADS); };
  svr->set_payload_max_length(WEB_BODYMAX);
  svr->set_keep_alive_timeout(2);
  svr->set_tcp_nodelay(true); // small answers go out at once, not after a delayed ACK
  svr->set_read_timeout(10);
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
  g_ui.host = host;
  g_ui.port = port;
  g_ui.hash = hash;
  g_ui.needlogin = needlogin;
  g_ui.tls = !cert.empty();
  g_ui.closing = false;
  g_ui.url =
      std::string(g_ui.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
  g_ui.svr = std::move(svr);
  live_start();
  g_ui.th = std::thread([] { g_ui.svr->listen_after_bind(); });
  logline("web interface on %s%s", g_ui.url.c_str(), needlogin ? " (password)" : "");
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
