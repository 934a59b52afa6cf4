/*
 * Tests the feed reader against a FeedPeer on loopback, starting with rsstext's entity and UTF-8
 * conversion. rssread sends a plain GET when no Last-Modified is stored; otherwise it sends a HEAD
 * first and fetches the page only when the server's Last-Modified differs. Builder helpers make
 * feed bodies and whole HTTP replies, plain or chunked, which the peer sends verbatim so tests can
 * break the framing. Each test starts with g_rss emptied and the peer running, and readold gives
 * most tests a known first state of three items. Later tests cover saving and loading rss.dat and
 * the window timer driven through the event loop with a frozen clock.
 */
#include "rss/feedpeer.h"
#include "rss/rss.h"

#include "common/tmpdir.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/eventloop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TextCase {
  const char *in, *want;
};

TEST(RssText, EveryConversion) {
  // Numeric entities for quotes, dashes and the ellipsis become ASCII, and three spellings of the
  // ampersand become '&'. UTF-8 no-break space and degree sign become spaces, and the UTF-8 en
  // dash and curly quotes map like their entities. The UTF-8 em dash, é and a four-byte character
  // are dropped.
  const TextCase cases[] = {
      {"&#8220;Word&#8221; &amp; more", "\"Word\" & more"},
      {"&#8216;it&#8217;s", "'it's"},
      {"a&#8211;b&#8212;c", "a--b--c"},
      {"wait&#8230;", "wait..."},
      {"a&#160;b", "a b"},
      {"&#038;&#38;&amp;", "&&&"},
      {"&lt;b&gt; &#999; & &amp", "&lt;b&gt; &#999; & &amp"}, // unknown: as they are
      {"\xC2\xA0x\xC2\xB0", " x "},
      {"\xE2\x80\x93|\xE2\x80\x99|\xE2\x80\x9C|\xE2\x80\x9D", "--|'|\"|\""},
      {"em\xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x98\x80!", "em caf !"},
      // Invalid UTF-8: no byte past the end, no ASCII byte lost.
      {"\xC2", " "},
      {"\xC2"
       "A",
       " A"},
      {"x\xE2\x80", "x"},
      {"x\xE2", "x"},
  };
  for (const TextCase &c : cases) {
    char out[64];
    // The return is the number of bytes written, checked against the expected text's length.
    int n = rsstext(out, sizeof out, c.in);
    EXPECT_STREQ(out, c.want) << c.in;
    EXPECT_EQ(n, (int)strlen(c.want)) << c.in;
  }
  char small[4];
  // Four bytes hold three characters and the NUL. The ellipsis expands to exactly "...", the
  // following "abc" is cut off, and the return is 3.
  EXPECT_EQ(rsstext(small, sizeof small, "&#8230;abc"), 3);
  EXPECT_STREQ(small, "...");
}

struct Item {
  const char *title, *pub, *category;
};

// Each item's link is built from its title, and its description is "About <title>" followed by an
// ellipsis entity. rsstext turns that into "About Three..." and similar.
std::string feed(const std::vector<Item> &items) {
  std::string s = "<?xml version=\"1.0\"?><rss><channel><title>The network</title>\n";
  for (const Item &i : items)
    s += std::string("<item>\n<title>") + i.title + "</title>\n<link>http://news.test/" + i.title +
         "</link>\n<pubDate>" + i.pub + "</pubDate>\n<dc:creator><![CDATA[desk]]></dc:creator>\n" +
         "<category><![CDATA[" + i.category + "]]></category>\n<description><![CDATA[About " +
         i.title + "&#8230;]]></description>\n</item>\n";
  return s + "</channel></rss>\n";
}

// Content-Length equals the body size, so the peer's reply frames the whole feed.
std::string plain(const std::string &body, const char *lastmod) {
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nLast-Modified: ") +
         lastmod + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The header name is lowercase and there is no body. This checks a case-insensitive lookup, and
// the peer keeps the connection open after it.
std::string headonly(const char *lastmod) {
  return std::string("HTTP/1.1 200 OK\r\nlast-modified: ") + lastmod + "\r\n\r\n";
}

// The body in chunks of n bytes, then the final chunk unless cut.
std::string chunked(const std::string &body, const char *lastmod, size_t n) {
  std::string s = std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + lastmod +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += n) {
    char size[16];
    // The last chunk may be shorter: a 250-byte body with n 100 gives sizes 64, 64 and 32 in hex.
    snprintf(size, sizeof size, "%zx\r\n", std::min(n, body.size() - at));
    s += size + body.substr(at, n) + "\r\n";
  }
  return s + "0\r\n\r\n";
}

const std::vector<Item> kOld = {
    {"Three", "Mon, 27 May 2024 14:05:00 +0000", "news"},
    {"Two", "Sun, 26 May 2024 09:00:00 +0000", "weather"},
    {"One", "Sat, 4 May 2024 23:59:59 +0000", ""},
};
// Five and Four are new, Three and Two are already known, and One does not appear here.
const std::vector<Item> kNew = {
    {"Five", "Tue, 28 May 2024 08:30:00 +0000", "sports"},
    {"Four", "Mon, 27 May 2024 18:00:00 +0000", "news"},
    {"Three", "Mon, 27 May 2024 14:05:00 +0000", "news"},
    {"Two", "Sun, 26 May 2024 09:00:00 +0000", "weather"},
};

class Rss : public TempDir {
protected:
  // As a member, the peer is listening, and its port known, before SetUp reads peer.port. It is
  // destroyed after TearDown, which shuts its socket and joins its thread.
  FeedPeer peer;
  void SetUp() override {
    TempDir::SetUp();
    // rss.dat goes to pgmdata, so pointing it at the temporary folder keeps saved files inside the
    // test.
    snprintf(pgmdata, sizeof pgmdata, "%s", dir.c_str());
    settings_defaults();
    conf_defaults();
    confset("rss_host", "127.0.0.1");
    confset("rss_port", std::to_string(peer.port).c_str());
    // g_rss is global, and an empty lastmod makes the next read a GET with no HEAD first.
    g_rss.items.clear();
    g_rss.lastmod.clear();
    g_rss.box.clear();
    g_rss.status.clear();
    console_clear();
    activity_clear();
    peer.run();
  }
  void TearDown() override {
    conf_defaults();
    TempDir::TearDown();
  }
  std::vector<std::string> titles() {
    std::vector<std::string> v;
    for (const RssItem &i : g_rss.items)
      v.push_back(i.title);
    return v;
  }
  // A first read of kOld, then the console cleared.
  void readold() {
    // No HEAD is sent while lastmod is empty, so the HEAD reply is left empty. rssread returns the
    // 3 items it added.
    peer.replies("", plain(feed(kOld), "Mon, 27 May 2024 14:10:00 GMT"));
    ASSERT_EQ(rssread(), 3);
    console_clear();
  }
};

TEST_F(Rss, FreshReadTakesEveryItemWithoutHead) {
  readold();
  EXPECT_EQ(peer.requests(), std::vector<std::string>{"GET /feed/ HTTP/1.1"});
  EXPECT_EQ(titles(), (std::vector<std::string>{"Three", "Two", "One"}));
  EXPECT_EQ(g_rss.lastmod, "Mon, 27 May 2024 14:10:00 GMT");
  const RssItem &i = g_rss.items[0];
  EXPECT_EQ(i.date, "2024/05/27 14:05:00");
  EXPECT_EQ(g_rss.items[2].date, "2024/05/04 23:59:59");
  // The type is the category's first letter in upper case: news gives N, weather gives W.
  EXPECT_EQ(i.type, 'N');
  EXPECT_EQ(g_rss.items[2].type, 'D'); // no category: the author's initial
  EXPECT_EQ(i.link, "http://news.test/Three");
  EXPECT_EQ(i.category, "news");
  EXPECT_EQ(i.description, "About Three...");
  // The list shows month/day and hour:minute from each item's stored date.
  EXPECT_EQ(rsslist(), "Date   Time Typ Title\r\n05/27 14:05  N  Three\r\n"
                       "05/26 09:00  W  Two\r\n05/04 23:59  D  One\r\n");
  // The item text is the title, the full date, a blank line, then the converted description.
  EXPECT_EQ(rssitemtext(0), "Three\r\n2024/05/27 14:05:00\r\n\r\nAbout Three...");
}

TEST_F(Rss, UnchangedFeedSendsNoGet) {
  readold();
  peer.replies(headonly("Mon, 27 May 2024 14:10:00 GMT"), "");
  // The server's Last-Modified equals the stored one, so rssread adds nothing, sends no GET and
  // keeps the three items.
  EXPECT_EQ(rssread(), 0);
  std::vector<std::string> req = peer.requests();
  EXPECT_EQ(req.back(), "HEAD /feed/ HTTP/1.1");
  EXPECT_EQ(req.size(), 2u); // the first read's GET and this HEAD
  EXPECT_NE(console_text().find("Mon, 27 May 2024 14:10:00 GMT --local lastmod\r\n"
                                "Mon, 27 May 2024 14:10:00 GMT --lastmod from site\r\n"),
            std::string::npos);
  EXPECT_EQ(g_rss.status.compare(0, 20, "RSS is up to date - "), 0) << g_rss.status;
  EXPECT_EQ(g_rss.items.size(), 3u);
}

TEST_F(Rss, NewItemsGoInFrontInFeedOrder) {
  readold();
  peer.replies(headonly("Tue, 28 May 2024 09:00:00 GMT"),
               chunked(feed(kNew), "Tue, 28 May 2024 09:00:00 GMT", 100));
  EXPECT_EQ(rssread(), 3); // two new ones and the first known one
  std::vector<std::string> req = peer.requests();
  EXPECT_EQ(req, (std::vector<std::string>{"GET /feed/ HTTP/1.1", "HEAD /feed/ HTTP/1.1",
                                           "GET /feed/ HTTP/1.1"}));
  // New items are put in front in the feed's order. Known items already stored, and One, are
  // neither added again nor removed.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Five", "Four", "Three", "Two", "One"}));
  std::string con = console_text();
  EXPECT_EQ(count(con, " --new item\r\n"), 2u) << con;
  EXPECT_NE(con.find("Five --new item\r\nFour --new item\r\n"), std::string::npos);
  EXPECT_EQ(g_rss.lastmod, "Tue, 28 May 2024 09:00:00 GMT");
}

// A server that ends the connection after the HEAD is asked for the page on
// a new one.
TEST_F(Rss, GetOnANewConnectionAfterHeadClosedIt) {
  readold();
  // The HEAD reply closes the connection, so rssread must connect again before its GET.
  peer.replies("HTTP/1.1 200 OK\r\nLast-Modified: new\r\nConnection: close\r\n\r\n",
               plain(feed(kNew), "new"));
  EXPECT_EQ(rssread(), 3) << console_text();
  EXPECT_EQ(peer.requests().back(), "GET /feed/ HTTP/1.1");
  EXPECT_EQ(g_rss.items.size(), 5u);
  EXPECT_EQ(g_rss.lastmod, "new");
}

// A body that does not arrive whole stores nothing, and the framing fault is
// said with the text at that point.
TEST_F(Rss, BrokenChunkedBodyStoresNothing) {
  std::string whole = chunked(feed(kNew), "Tue, 28 May 2024 09:00:00 GMT", 100);
  // The search starts after the headers, so it finds the CRLF that ends the first chunk's data and
  // is followed by the second count, 64. Each case breaks the reply at that point.
  size_t second = whole.find("\r\n64\r\n", whole.find("\r\n\r\n") + 4); // 2nd count
  ASSERT_NE(second, std::string::npos);
  struct Case {
    std::string reply, said;
  } cases[] = {
      {whole.substr(0, second - 10), "EXPECTED CR BEFORE COUNT\r\n\r\n"}, // cut in a chunk
      {whole.substr(0, second) + "XX64\r\n", "EXPECTED CR BEFORE COUNT\r\nXX64\r\n"},
      {whole.substr(0, second) + "\rX64\r\n", "EXPECTED NL BEFORE COUNT\r\n\rX64\r\n"},
      {whole.substr(0, second) + "\r\nzz\r\n", "NO NL AFTER COUNT\r\nzz\r\n"},
      {whole.substr(0, second) + "\r\n64", "NO NL AFTER COUNT\r\n64\r\n"}, // cut in the count
  };
  for (const Case &c : cases) {
    g_rss.items.clear();
    g_rss.lastmod.clear();
    // items and lastmod are cleared so each case starts from the same first read of kOld.
    readold();
    peer.replies(headonly("Tue, 28 May 2024 09:00:00 GMT"), c.reply);
    EXPECT_EQ(rssread(), -1);
    EXPECT_NE(console_text().find(c.said), std::string::npos) << console_text();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Three", "Two", "One"}));
    EXPECT_EQ(g_rss.lastmod, "Mon, 27 May 2024 14:10:00 GMT");
  }
}

TEST_F(Rss, RefusedRepliesStoreNothing) {
  struct Case {
    std::string head, get, said;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", "HTTP/1.1 404 Not Found"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "", "Last-Modified: NOT FOUND\r\n"},
      {headonly("new"), "HTTP/1.1 500 Oops\r\n\r\n", "HTTP/1.1 500 Oops"},
      {headonly("new"), plain(feed(kNew), "new").substr(0, 300), "RSS page cut short: "},
      {headonly("new"), "HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n<rss>",
       "RSS page larger than 8388608 bytes: not read"},
  };
  // One first read serves all cases. Each refused reply must leave the three items and the stored
  // lastmod unchanged.
  readold();
  for (const Case &c : cases) {
    console_clear();
    peer.replies(c.head, c.get);
    EXPECT_EQ(rssread(), -1);
    EXPECT_NE(console_text().find(c.said), std::string::npos) << console_text();
    EXPECT_EQ(g_rss.items.size(), 3u);
    EXPECT_EQ(g_rss.lastmod, "Mon, 27 May 2024 14:10:00 GMT");
  }
}

// An empty rss_host ends the read before any connection is made.
TEST_F(Rss, NoHostNoConnection) {
  confset("rss_host", "");
  EXPECT_EQ(rssread(), -1);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_NE(console_text().find("RSS feed not configured: set rss_host in tvx-xfer.conf"),
            std::string::npos);
}

TEST_F(Rss, DatRoundTrip) {
  readold();
  std::string p = path("rss.dat");
  // rsssave writes NUL-terminated "letter:value" fields: the M lastmod first, then per item D, Y
  // and T. The comparison covers only the first 62 bytes.
  ASSERT_EQ(rsssave(p.c_str()), 0);
  std::string bytes = slurp(p);
  EXPECT_EQ(bytes.compare(0, 62,
                          std::string("M:Mon, 27 May 2024 14:10:00 GMT\0D:2024/05/27 "
                                      "14:05:00\0Y:N\0T:Three\0",
                                      62)),
            0);
  std::vector<RssItem> before = g_rss.items;
  g_rss.items.clear();
  g_rss.lastmod.clear();
  EXPECT_EQ(rssload(p.c_str()), 3);
  ASSERT_EQ(g_rss.items.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) {
    const RssItem &a = before[i], &b = g_rss.items[i];
    // Joining all fields compares each item in one check.
    EXPECT_EQ(a.date + a.type + a.title + a.link + a.category + a.description,
              b.date + b.type + b.title + b.link + b.category + b.description);
  }
  EXPECT_EQ(g_rss.lastmod, "Mon, 27 May 2024 14:10:00 GMT");
  EXPECT_NE(console_text().find("read previous rss.dat file\r\n"), std::string::npos);
}

TEST_F(Rss, DamagedDat) {
  // An item whose date has dashes, followed by each case's broken tail. Every load keeps only this
  // item and logs the fault as its first activity line.
  std::string item = std::string("D:2024-05-27 14:05:00\0Y:N\0T:Kept\0L:l\0C:c\0S:s\0", 45);
  struct Case {
    std::string tail, said;
  } cases[] = {
      {std::string("D:x\0Xyz\0", 8), "OFF TRACK(no:): Xyz"},
      {std::string("Q:what\0", 7), "OFF TRACK: Q:what"},
      {"D:2024/05/26 09:00:00", "rss.dat cut short"},
  };
  for (const Case &c : cases) {
    g_rss.items.clear();
    activity_clear();
    put(path("rss.dat"), std::string("M:lm\0", 5) + item + c.tail);
    EXPECT_EQ(rssload(path("rss.dat").c_str()), 1);
    ASSERT_EQ(g_rss.items.size(), 1u);
    EXPECT_EQ(g_rss.items[0].date, "2024/05/27 14:05:00"); // the old form, mended
    std::vector<std::string> act = activity_lines();
    ASSERT_FALSE(act.empty());
    EXPECT_NE(act[0].find(c.said), std::string::npos) << act[0];
  }
  // A missing file makes rssload return -1 and print errno 2 with the path.
  EXPECT_EQ(rssload(path("none.dat").c_str()), -1);
  EXPECT_NE(console_text().find("ERR 2 opening " + path("none.dat") + "\r\n"), std::string::npos);
}

// The window: opening reads and arms the 15-minute timer, the timer reads
// again, the interval menu re-arms or stops it, closing saves rss.dat.
TEST_F(Rss, WindowTimer) {
  // With the tick frozen, a timer fires only when the test advances the clock.
  clk::set_tick_frozen(true);
  ASSERT_EQ(evl_init(), 0);
  evl_set_timerproc([](int id) { rss_timer(id); });
  evl_set_msgproc([](unsigned msg, long w, long) -> long { return rss_msg(msg, w); });
  peer.replies(headonly("lm1"), plain(feed(kOld), "lm1"));
  // Runs the event loop up to 1000 times, 10 ms each, until the reading thread has finished and
  // been joined.
  auto settled = [] {
    for (int i = 0; i < 1000 && (g_rss.reading || g_rss.th.joinable()); i++)
      evl_run_once(10);
    return !g_rss.reading && !g_rss.th.joinable();
  };
  // Opening tries rss.dat, which does not exist yet, then reads the feed and arms RSS_TIMER.
  rssopen();
  ASSERT_TRUE(settled());
  EXPECT_EQ(g_rss.items.size(), 3u);
  EXPECT_TRUE(evl_timer_armed(RSS_TIMER));
  std::string box = rssbox();
  EXPECT_NE(box.find("ERR 2 opening "), std::string::npos) << box; // no rss.dat yet
  EXPECT_NE(box.find("3 items\r\n"), std::string::npos) << box;

  // One millisecond short of 900000 nothing is sent. The last millisecond fires the timer, and
  // since lastmod is now known, the read starts with a HEAD.
  clk::advance_ms(900000 - 1);
  evl_run_once(0);
  EXPECT_EQ(peer.requests().size(), 1u);
  clk::advance_ms(1);
  evl_run_once(0);
  ASSERT_TRUE(settled());
  EXPECT_EQ(peer.requests().back(), "HEAD /feed/ HTTP/1.1");
  EXPECT_NE(rssbox().find("timer...\r\n"), std::string::npos);

  // rssinterval refuses 7 with -1 and accepts 5, after which 300000 ms brings the third request.
  EXPECT_EQ(rssinterval(7), -1);
  EXPECT_EQ(rssinterval(5), 0);
  EXPECT_NE(rssbox().find("Wait is now 5 minutes\r\n"), std::string::npos);
  clk::advance_ms(300000);
  evl_run_once(0);
  ASSERT_TRUE(settled());
  EXPECT_EQ(peer.requests().size(), 3u);
  // An interval of 0 disarms the timer.
  EXPECT_EQ(rssinterval(0), 0);
  EXPECT_FALSE(evl_timer_armed(RSS_TIMER));
  EXPECT_NE(rssbox().find("Automatic refresh is now off\r\n"), std::string::npos);

  // rssrefresh(true) reads afresh with a GET and no HEAD, and the item count stays 3.
  EXPECT_EQ(rssrefresh(true), 0); // Rebuild data: a fresh read, no HEAD
  ASSERT_TRUE(settled());
  EXPECT_EQ(peer.requests().back(), "GET /feed/ HTTP/1.1");
  EXPECT_EQ(g_rss.items.size(), 3u);

  // Closing clears g_rss.open and saves rss.dat, which begins with the M field holding lm1.
  rssclose();
  EXPECT_FALSE(g_rss.open);
  EXPECT_EQ(slurp(path("rss.dat")).compare(0, 6, std::string("M:lm1\0", 6)), 0);
  evl_quit(0);
  // The loop and clock are reset so later tests do not inherit the frozen tick.
  clk::reset();
}

} // namespace
