// xdssim: a stand-in XDS receiver on 127.0.0.1. Its web port lists the
// files of a folder ("GET /search.cgi", an HTML table or an XML document)
// and serves them ("GET" and "HEAD /content/audio/NAME", HTTP/1.0, the
// connection closed after each reply); its command console greets, shows
// the "Hudson>" prompt, checks the login line and answers the status
// commands, each reply with "\r\r\n" line ends as the receiver's shell has.
//
//   XdssimConfig cfg; cfg.root = dir; cfg.login = "...";
//   Xdssim *sim = xdssim_start(cfg);   // nullptr on failure
//   xdssim_cmdport(sim), xdssim_webport(sim)
//   xdssim_stop(sim);
//
// Files are listed with their write time (UTC) as the creation time, unless
// xdssim_setcreated gives one; names beginning '.' are never listed.
#pragma once
#include <string>
#include <vector>

struct XdssimConfig {
  std::string root; // the files; must exist
  int cmdport = 0;  // 0: an ephemeral port
  int webport = 0;
  std::string login;                        // the line the console expects (without "\r\n")
  bool xml = false;                         // the listing as XML (else an HTML table)
  bool sizes = true;                        // the XML listing gives sizes (the HTML one never does)
  bool textdates = false;                   // creation times as "May 27 12:00:00 2024"
  std::string time = "2024-05-27 12:00:00"; // what "time" answers
};

struct XdssimFaults {
  bool noprompt = false; // the console greets but never shows its prompt
  std::string listbody;  // served as the listing's body instead of the folder's
  long cutlisting = -1;  // the listing stops after this many body bytes
  bool nolength = false; // files come without Content-Length
  long lielength = 0;    // Content-Length says this many bytes more than are sent
  bool webstall = false; // web requests are read but never answered (until the stop)
};

struct Xdssim;

Xdssim *xdssim_start(const XdssimConfig &cfg);
int xdssim_cmdport(const Xdssim *sim);
int xdssim_webport(const Xdssim *sim);
void xdssim_stop(Xdssim *sim);
void xdssim_faults(Xdssim *sim, const XdssimFaults &f);
void xdssim_setcreated(Xdssim *sim, const std::string &name, const std::string &created);
// Console lines received after the login, and web request lines, in order.
std::vector<std::string> xdssim_commands(Xdssim *sim);
std::vector<std::string> xdssim_requests(Xdssim *sim);
