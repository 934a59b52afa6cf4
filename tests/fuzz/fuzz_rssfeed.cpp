// The news feed reader fed arbitrary replies by a server on 127.0.0.1: the
// GET reply's header, its plain or chunked body and the feed's items; with
// the first byte odd, items are held already and a HEAD that finds the feed
// changed comes first.
#include "core/conf.h"
#include "fuzzfiles.h"
#include "rss/feedpeer.h"
#include "rss/rss.h"

#include <string>

namespace {
FeedPeer *g_peer; // for the whole run
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_peer = new FeedPeer;
  g_peer->run();
  confset("rss_host", "127.0.0.1");
  confset("rss_port", std::to_string(g_peer->port).c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) return 0;
  g_peer->replies("HTTP/1.1 200 OK\r\nLast-Modified: new\r\n\r\n",
                  std::string((const char *)data + 1, len - 1));
  g_rss.items.clear();
  g_rss.lastmod = "old";
  if (data[0] & 1) {
    RssItem held;
    held.date = "2024/05/27 14:05:00";
    g_rss.items.push_back(held);
  }
  rssread();
  g_peer->forget();
  fuzzreset();
  return 0;
}
