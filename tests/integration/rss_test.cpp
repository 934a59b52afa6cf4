// The news feed read by the running program: the RSS window opened from the
// command line, its items kept in rss.dat across a restart, and an
// unchanged feed asked only with HEAD by the next run.
#include "procs.h"
#include "rss/feedpeer.h"

TEST_F(Station, RssFeedKeptAcrossRuns) {
  FeedPeer feed;
  std::string body = "<rss><channel><item><title>&#8220;Storm&#8221; &amp; rain</title>"
                     "<pubDate>Mon, 27 May 2024 14:05:00 +0000</pubDate>"
                     "<link>http://news.test/1</link><category>weather</category>"
                     "<description>Wet.</description></item></channel></rss>";
  feed.replies("HTTP/1.1 200 OK\r\nLast-Modified: lm\r\n\r\n",
               "HTTP/1.1 200 OK\r\nLast-Modified: lm\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  feed.run();
  std::string conf = "rss_host = 127.0.0.1\nrss_port = " + std::to_string(feed.port) + "\n";
  startsim(0); // the receiver is not what this is about: no refresh awaited
  startxfer(false, conf);
  const char *line = "05/27 14:05  W  \"Storm\" & rain";
  EXPECT_TRUE(until([&] { return command("Rss feed").find(line) != std::string::npos; }))
      << command("Rss log");
  EXPECT_EQ(stop(xfer), 0);
  EXPECT_TRUE(has(data + "/rss.dat", std::string("T:\"Storm\" & rain\0", 17)));

  startxfer(false, conf);
  // The list from rss.dat, then the read finds the feed unchanged.
  EXPECT_TRUE(until([&] { return command("Rss feed").find(line) != std::string::npos; }));
  EXPECT_TRUE(until([&] {
    return command("Rss feed").find("RSS is up to date - last checked") != std::string::npos;
  })) << command("Rss log");
  EXPECT_EQ(feed.requests().size(), 2u);
  EXPECT_EQ(feed.requests().back(), "HEAD /feed/ HTTP/1.1");
}
