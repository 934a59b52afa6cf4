// The RSS reader: the network's news feed, fetched over plain HTTP/1.1 by a
// worker thread (HEAD first, to see whether it changed), kept newest first
// in "rss.dat" in the data folder between runs, and shown by the RSS window
// with a refresh timer whose period the window's menu sets.
//
// The window's operations (rssopen .. rssclose) and the dispatch hooks run on
// the main thread; the read runs on its own thread and tells the main thread
// when it ends. The feed's host, fallback address, port and path come from
// tvx-xfer.conf (rss_host, rss_ip, rss_port, rss_path).
#pragma once
#include "transfer/filesdb.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RssItem {
  std::string date; // "2024/05/27 14:05:00": sorts as it reads
  char type = ' ';  // the "Typ" column
  std::string title, link, category, description;
};

enum {
  RSS_TIMER = MAXFILES + 45, // the window's refresh timer
  EV_RSSDONE = 0x400 + 45,   // the read thread's end: wparam its result
  RSSDATE_MAX = 31,          // date text
  RSSBOX_MAX = 26000,        // the text box keeps its second half beyond this
  RSSHEAD_MAX = 508,         // the HEAD reply
  RSSPIECE = 32768,          // the body is read in pieces of this
  RSSBODY_MAX = 8 << 20,     // a larger feed is refused
  RSSDAT_MAX = 64 << 20,     // and a larger rss.dat
  RSS_DEFAULT_MIN = 15,      // the interval ticked when the window opens
};

struct RssState {
  std::mutex lock;            // the fields up to soc
  std::vector<RssItem> items; // newest first
  std::string lastmod;        // Last-Modified of the last complete read
  std::string box;            // the window's text box
  std::string status;         // its status line
  int soc = -1;               // the read's connection, shut to stop it

  // The main thread's.
  std::atomic<bool> open{false}; // the window is open (the read logs to its text box)
  int minutes = 0;               // the refresh interval ticked, 0 "Off"
  std::thread th;
  std::atomic<bool> reading{false}; // a read runs; it clears this as it ends
};
extern RssState g_rss;

// Entity and character conversion of a feed text into out (outsize bytes,
// NUL-terminated; the output is never longer than the input). Returns the
// output length.
int rsstext(char *out, size_t outsize, const char *in);

// One read of the feed (the thread's body, callable directly): new items go
// in front of the stored ones. Returns the number of items read, or -1 when
// the feed was not reached or its reply was refused (nothing stored then).
int rssread();

// "rss.dat" at path: read into g_rss (items appended), written from it.
// 0 (a count for rssload) or -1.
int rssload(const char *path);
int rsssave(const char *path);
std::string rssdatpath(); // "<data folder>/rss.dat"

// The window. rssopen: load rss.dat when empty, start a read, tick 15 min.
// rssinterval: minutes 0 (Off), 5, 10, 15, 20, 30, 45 or 60; -1 for another
// value. rssrefresh: "Refresh now" (with rebuild: "Rebuild data"); -1 while
// a read runs. rssclose: stop the timer and the read, save rss.dat.
void rssopen();
int rssinterval(int minutes);
int rssrefresh(bool rebuild);
void rssclose();
// The list as the window shows it, after its column header, one line each.
std::string rsslist();
// The selected item (0 = newest): title, date text, a blank line, the
// description; "" when there is none. link: where "Open item's web page" goes.
std::string rssitemtext(int i, std::string *link = nullptr);
// The text box, under its lock.
std::string rssbox();

// Main-loop dispatch: true when the timer or event was ours.
bool rss_timer(int id);
bool rss_msg(unsigned msg, long wparam);
