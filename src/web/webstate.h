// The web interface's state, shared by its parts (server, live lists,
// questions). Not for handlers: they use web.h.
#pragma once
#include "web/web.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct QueueView;
namespace httplib {
class Server;
}

// One page's event stream: text waiting to be written to it.
struct WebStream {
  std::deque<std::string> out;
  size_t outbytes = 0; // in out
  // The page stopped reading and WEB_STREAMMAX piled up: the stream ends
  // (the browser opens a new one, which starts with a fresh snapshot).
  bool overrun = false;
  // Following the console and activity lists (after their snapshot was
  // queued): until then their changes are in the snapshot still to come.
  bool console = false, activity = false;
  std::string sid; // the session it belongs to
  // Ended to make room for a newer stream (the cap per session and in all)
  // or by a logout.
  bool ended = false;
};

// A question open on the pages.
struct WebQuestion {
  const char *kind; // "message", "yesno", "input", "folder"
  std::string title, text, value;
  bool answered = false;
  std::string answer; // "yes", "no", "ok", "cancel", or the text entered
};

struct WebSession {
  std::string token; // the X-Tvx-Token every POST of the session carries
  uint64_t used;     // tick of the last request: idle a day, it ends
};

// Wrong passwords (or access tokens) from one address.
struct WebTries {
  int fails = 0;
  uint64_t until = 0; // tick before which the address is not heard again
  bool busy = false;  // one of its tries is being checked
};

enum : size_t { WEB_STREAMMAX = 1 << 20 }; // the most text waiting for one page
enum {
  WEB_SESSIONS = 64,
  WEB_KEEPALIVE_MS = 3000,
  WEB_NOTIFY_MS = 500,
  WEB_NOTIFY_GAP_MS = 250,
  // Event streams open at once, for one session and in all: a newer one
  // ends the oldest. Each holds a worker while open.
  WEB_SESSION_STREAMS = 4,
  WEB_STREAMS = 16,
  WEB_TRIES = 256, // addresses whose wrong tries are remembered
};
const uint64_t WEB_IDLE_MS = 24 * 3600 * 1000ull; // a session unused this long ends

struct WebUi {
  // Fixed while serving.
  std::string host, url, hash;
  std::string access; // the access token of the address printed (no password)
  int port = 0;
  bool tls = false, needlogin = false;
  std::unique_ptr<httplib::Server> svr;
  std::thread th, notifier;
  std::map<std::string, webfn> gets, posts; // registered before serving
  std::map<std::string, webfilefn> files;   // GET, answered with a file

  std::mutex lock;            // everything below
  std::condition_variable cv; // stream output, answers, list changes, closing
  std::vector<std::shared_ptr<WebStream>> streams;
  std::map<int, WebQuestion> questions;
  int lastq = 0;
  std::map<std::string, WebSession> sessions;
  std::map<std::string, WebTries> tries; // by remote address
  bool dirty = false;                    // a list changed: the notifier sends what differs
  bool full = false;                     // a page opened: the notifier sends everything
  std::atomic<int> nstreams{0};
  std::atomic<bool> closing{false};
};
extern WebUi g_ui;

// The event-stream text of one event.
std::string web_sse(const char *event, const Json &data);
// Queue text on one stream (g_ui.lock held).
void web_queue(WebStream &s, const std::string &text);

// live.cpp: follow the lists; the notifier thread.
void live_install();
void live_start();
// A page's stream opened: queue the console and activity snapshots and
// the open questions on it and have everything else sent.
void live_open(const std::shared_ptr<WebStream> &s);
// The main window's fields that the notifier compares (main thread), with
// the queue as it stands.
Json live_state(const QueueView &q);

// board.cpp: a day's deliveries board (packed date) as the pages take it;
// main thread.
Json boardjson(int day);

// metrics.cpp: the text of GET /metrics appended to out; 0, or -1 when the
// program is shutting down.
int web_metrics(std::string &out);

// questions.cpp.
void questions_install();
// Open questions as events (g_ui.lock held).
void questions_replay(WebStream &s);
