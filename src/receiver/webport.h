// The receiver's web port (status pages and the command form) and its UDP
// command port, and plain page fetches from outside web hosts, which share
// the web port's reply handling. Every web operation is skipped while the
// "Rcvr web port" setting is 0 or below.
#pragma once
#include <mutex>

// The receiver's network-delivery statistics from "/stats.txt".
struct SviStats {
  bool connected = false;
  int reconnects = 0;
  int dntime = 0, uptime = 0; // seconds
  int mode = -1;              // 2 "SVI", 3 "SVI min", 4 "SVI fallbk"; -1 not seen
  bool seen = false;          // a page with the section has been read
};

struct WebPortState {
  std::mutex lock; // svi: written by the refresh thread, read by the main thread
  SviStats svi;
  int timeoutms = 20000; // receive time-out of a web connection (a stalled port)
};
extern WebPortState g_web;

enum { UDPCMD_PORT = 10001, STATSPAGE_TRIES = 3, WEBREPLY_SHOWMAX = 1024 };

// "/stats.txt" into buf (size bytes, NUL-terminated). 0 or -1.
int getstatspage(char *buf, int size);
// Read the statistics page and update g_web.svi. Returns the mode it implies
// (or the one kept), or -1 when the page could not be read.
int getsvistats();
// The statistics of a page's "SVI STATISTICS" section over st; 1 when the
// page has the section, 0 (st untouched) when not.
int parsesvistats(const char *page, SviStats *st);

// "/LOG15.HTML" converted to the text table: a new buffer (free() it) or
// null when the page could not be read.
char *getlog15();
// The table converter: the text table of an HTML page, or "LOG15 TOO SHORT".
// A new NUL-terminated buffer (free() it); null only when memory runs out.
char *log15table(const char *page, size_t len);

// Post "CommandString=..." form text to "/COMMAND.HTM"; the reply goes to
// reply (size bytes). 0 or -1.
int postcmd(const char *form, char *reply, int size);
// Send "SYSTEMCOMMAND:sn:cmd" to the UDP command port (tvx-xfer.conf
// udp_target and udp_port). 0 or -1.
int udpcmd(const char *cmd);
// A player or tone-map command ("AUDSTOP", "TMAP1 T2"): posted as a form
// in HTML mode (the flags-word bit html4playany, or the player window's own
// copy of it), else sent by UDP.
int playercmd(const char *cmd, bool html);

// "GET http://host/path HTTP/1.0" to an outside web host (port from
// tvx-xfer.conf web_port, default 80); the content into buf, NUL-terminated.
// 0 or -1.
int fetchweb(const char *host, const char *ip, const char *path, char *buf, int size);
