// rss.dat as the RSS window loads it, and the feed text conversion: the
// conversion never grows the text, and what was loaded is saved and loaded
// back equal.
#include "fuzzfiles.h"
#include "rss/rss.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
std::string whole(const RssItem &i) {
  return i.date + '|' + i.type + '|' + i.title + '|' + i.link + '|' + i.category + '|' +
         i.description;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  std::string text((const char *)data, len);
  std::vector<char> out(len + 1);
  int n = rsstext(out.data(), out.size(), text.c_str());
  if (n < 0 || (size_t)n > strlen(text.c_str()) || out[(size_t)n] != 0) abort();

  g_rss.items.clear();
  rssload(fuzzfile("rss.dat", data, len).c_str());
  std::vector<RssItem> loaded = g_rss.items;
  std::string again = fuzzdir() + "/again.dat";
  if (!loaded.empty()) {
    if (rsssave(again.c_str()) != 0) abort();
    g_rss.items.clear();
    rssload(again.c_str());
    if (g_rss.items.size() != loaded.size()) abort();
    for (size_t i = 0; i < loaded.size(); i++)
      if (whole(g_rss.items[i]) != whole(loaded[i])) abort();
  }
  fuzzreset();
  return 0;
}
