// The news feed reader fed arbitrary replies by a server on 127.0.0.1: the
// GET reply's header, its plain or chunked body and the feed's items; with
// the first byte odd, items are held already and a HEAD that finds the feed
// changed comes first.
#include "core/conf.h"
#include "fuzzfiles.h"
#include "rss/rss.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
std::mutex g_lock;
std::string g_reply; // what the GET gets
int g_listen = -1;

// One connection: a HEAD keeps it open, a GET ends it.
void serveone(int c) {
  std::string in;
  char b[4096];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) return;
      in.append(b, (size_t)n);
    }
    bool head = in.compare(0, 5, "HEAD ") == 0;
    in.erase(0, end + 4);
    std::string r;
    {
      std::lock_guard<std::mutex> lk(g_lock);
      r = head ? "HTTP/1.1 200 OK\r\nLast-Modified: new\r\n\r\n" : g_reply;
    }
    send(c, r.data(), r.size(), MSG_NOSIGNAL);
    if (!head) return;
  }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (bind(g_listen, (sockaddr *)&a, sizeof a) != 0 || listen(g_listen, 4) != 0 ||
      getsockname(g_listen, (sockaddr *)&a, &alen) != 0)
    abort();
  confset("rss_host", "127.0.0.1");
  confset("rss_port", std::to_string(ntohs(a.sin_port)).c_str());
  std::thread([] {
    for (;;) {
      int c = accept(g_listen, nullptr, nullptr);
      if (c < 0) continue;
      serveone(c);
      close(c);
    }
  }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) return 0;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_reply.assign((const char *)data + 1, len - 1);
  }
  g_rss.items.clear();
  g_rss.lastmod = "old";
  if (data[0] & 1) {
    RssItem held;
    held.date = "2024/05/27 14:05:00";
    g_rss.items.push_back(held);
  }
  rssread();
  fuzzreset();
  return 0;
}
