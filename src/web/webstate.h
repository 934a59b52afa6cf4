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
  uint64_t used;     // tick of the last request, to drop the oldest
};

enum : size_t { WEB_STREAMMAX = 1 << 20 }; // the most text waiting for one page
enum { WEB_SESSIONS = 64, WEB_KEEPALIVE_MS = 3000, WEB_NOTIFY_MS = 500, WEB_NOTIFY_GAP_MS = 250 };

struct WebUi {
  // Fixed while serving.
  std::string host, url, hash;
  int port = 0;
  bool tls = false, needlogin = false;
  std::unique_ptr<httplib::Server> svr;
  std::thread th, notifier;
  std::map<std::string, webfn> gets, posts; // registered before serving

  std::mutex lock;            // everything below
  std::condition_variable cv; // stream output, answers, list changes, closing
  std::vector<std::shared_ptr<WebStream>> streams;
  std::map<int, WebQuestion> questions;
  int lastq = 0;
  std::map<std::string, WebSession> sessions;
  bool dirty = false; // a list changed: the notifier sends what differs
  bool full = false;  // a page opened: the notifier sends everything
  std::atomic<int> nstreams{0};
  std::atomic<bool> closing{false};

  std::mutex loginlock; // one password check at a time; a failure waits under it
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

// questions.cpp.
void questions_install();
// Open questions as events (g_ui.lock held).
void questions_replay(WebStream &s);
