// rcvrsim: a stand-in satellite receiver. It serves the receiver's command
// protocol on a TCP port of 127.0.0.1 from a folder of files (the store):
// login challenge, status requests, listings, downloads, uploads, deletes and
// the watch event stream, with switches that inject faults.
//
// Tests start it in-process:
//   RcvrsimConfig cfg;
//   cfg.root = dir; cfg.sn = "1234567";
//   Rcvrsim *sim = rcvrsim_start(cfg);      // nullptr on failure
//   rcvrport = rcvrsim_port(sim);           // the ephemeral port it got
//   rcvrsim_addfile(sim, "NAME.MP2", data, len);
//   ...
//   rcvrsim_stop(sim);
//
// Files are streamed from and to the store, never held whole in memory. The
// store's hidden file ".rcvrsim.meta" holds per-file listing values, one line
// per file: "NAME,runtime,altstart,olyid,chain". Names beginning '.' are
// never listed or served.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RcvrsimConfig {
  std::string root; // the store; must exist
  int port = 0;     // 0: an ephemeral port
  std::string sn = "1234567";
  std::string fw = "4.31"; // firmware version as "REQUEST VER" reports it
  int64_t challenge = -1;  // fixed login challenge; -1: a random one per login
  int pingsec = 60;        // a TIME event to every watcher this often; 0: never
  // The web port ("/stats.txt", "/LOG15.HTML", "POST /COMMAND.HTM") and the
  // UDP command port, both on 127.0.0.1: 0 an ephemeral port, -1 none.
  int webport = 0;
  int udpport = 0;
  // When set, every command received (as rcvrsim_commands gives them, line
  // ends cut off) is also appended to this file, one a line.
  std::string cmdlog;
};

enum { SIMLOGIN_OK = 0, SIMLOGIN_REFUSE, SIMLOGIN_NOKEY, SIMLOGIN_SHORTKEY };

struct RcvrsimFaults {
  bool refuse = false;      // the port refuses connections
  int login = SIMLOGIN_OK;  // REFUSE: every answer is wrong; NOKEY: hang up before the
                            // challenge; SHORTKEY: send half a challenge and hang up
  int64_t cutdownload = -1; // hang up after this many content bytes of a download
  int cutcount = -1;        // cut only this many downloads, then serve them whole; -1: all
  int64_t ratekbps = 0;     // send download content at most this many kB a second; 0: no limit
  std::string stallfile;    // a download of this file sends its header and then nothing
                            // until rcvrsim_release (or the stop)
  int64_t cutlisting = -1;  // hang up after this many content bytes of a listing
  bool stall = false;       // commands are read but never answered
  bool nolength = false;    // downloads and listings without CONTENT-LENGTH (then hang up)
  bool zerostamp = false;   // downloads carry "TIMESTAMP: 0" (the DATE stays right)
  // A receiver that lies: these lines ("\r\n" ended) follow the store's own in
  // every listing of all files, names that no file of the store has.
  std::string extralisting;
  // Scripted peer: sent instead of the login (greeting) or instead of the
  // reply to each command (rawreply), after which the connection is closed.
  std::string greeting;
  std::string rawreply;
  // The web port: requests are read but never answered; every page is
  // "404 Not Found"; pages come without their Content-length.
  bool webstall = false;
  bool web404 = false;
  bool webnolength = false;
};

struct RcvrsimMeta {
  int64_t runtime = -1; // -1: size / 24
  int64_t altstart = 0;
  int64_t olyid = 0;
  int64_t chain = 0;
};

struct Rcvrsim;

Rcvrsim *rcvrsim_start(const RcvrsimConfig &cfg);
int rcvrsim_port(const Rcvrsim *sim);
int rcvrsim_webport(const Rcvrsim *sim); // -1 when none
int rcvrsim_udpport(const Rcvrsim *sim); // -1 when none
void rcvrsim_stop(Rcvrsim *sim);         // closes every connection and frees sim

// Store changes; each one reaches the watchers as an FWATCH event (so does a
// file copied into or removed from the folder by anyone else). mtime: the
// file's time in seconds of the receiver's wall clock (0: now). 0 or -errno.
int rcvrsim_addfile(Rcvrsim *sim, const char *name, const void *data, size_t len,
                    int64_t mtime = 0);
int rcvrsim_delfile(Rcvrsim *sim, const char *name);
int rcvrsim_setmeta(Rcvrsim *sim, const char *name, const RcvrsimMeta &meta);

void rcvrsim_setfaults(Rcvrsim *sim, const RcvrsimFaults &faults);
// How many downloads stallfile holds right now: a release only lets go those
// already held, so a test waits for its download to be held first.
int rcvrsim_held(Rcvrsim *sim);
// Lets the downloads held by stallfile go on to their end.
void rcvrsim_release(Rcvrsim *sim);

// Status values, by key: "ver" (version text; empty: cfg.fw), "time" (date
// text; empty: the clock), "mode", "svrstats", "rfstats" (empty: the mode and
// its counters), "rfsum", "unique" (empty: the first asker gets "YES" until
// "REQUEST UNIQUE CLR"), "uniqueclr", "tmaps", "maps"; the web pages
// "stats" ("/stats.txt") and "log15" ("/LOG15.HTML"). "ebno" (x 100) sets
// the first value of "rfsum" and widens its 6-hour minimum and maximum to
// it, as the receiver's own signal summary does. A new "mode" also reaches
// the watchers as a MODE event. Returns 0, or -1 for an unknown key.
int rcvrsim_setvalue(Rcvrsim *sim, const char *key, const char *value);

// Send an event block ("MODE 2", "FWATCH-OTHER x") to every watcher.
void rcvrsim_event(Rcvrsim *sim, const char *text);
// Send bytes to every watcher as they stand (half an event, garbage).
void rcvrsim_sendraw(Rcvrsim *sim, const std::string &bytes);
int rcvrsim_watchers(Rcvrsim *sim); // connections that sent "WATCH ALL"

// Commands received so far (each without its closing empty line), oldest
// first: web form posts as "POST <form text>", UDP datagrams as "UDP <text>";
// the count of logins refused.
std::vector<std::string> rcvrsim_commands(Rcvrsim *sim);
int rcvrsim_refused(Rcvrsim *sim);

// The answer the receiver expects to a login challenge.
uint32_t rcvrsim_answer(uint32_t challenge, const char *sn);
