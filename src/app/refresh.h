// The receiver refresh: list every file the receiver holds, drop the
// captures it no longer has, hand each listed file to the part that owns
// its kind, record new and changed captures and read the status counters.
// One refresh runs at a time, on its own thread (started by the scheduler).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "schedule/playlist.h"

enum { MAXLISTLINES = 4096, SHORTLISTING = 256, LASTLINECLOSE = 4033 };

struct RefreshState {
  // The refresh connection, so the watchdog can shut it under a hung
  // refresh. Set and cleared under soclock.
  std::mutex soclock;
  int soc = -1;
  std::atomic<bool> first{true}; // until the first refresh-done is handled

  // What the last refresh read; under tablelock.
  unsigned svrtime = 0; // last server connect, seconds since 1970
  int svrlogins = 0, svrerrors = 0;
  int rfmode = -1;
  int sat[4] = {0, 0, 0, 0};
  int rfsum[6] = {0, 0, 0, 0, 0, 0};
  int net[4] = {0, 0, 0, 0};
  int files = 0;                      // captures listed
  std::vector<std::string> miscfiles; // the "View misc files on rcvr" entries, name order
  std::string pendingupdate;          // a newer program file on the receiver
  bool mandatory = false;
  uint32_t quetimestime = 0; // QUETIMES.BIN time stamp last read
  int lastresult = 0;        // 0 done, else REFRESH_NOCONNECT or REFRESH_NOLIST
  int failedrun = 0;         // refreshes failed in a row
  std::string lastwhen;      // local time of the last refresh's end
  int64_t lastok = 0;        // seconds since 1970 of the last refresh done, 0 none

  // Settings the refresh changes, applied by the main thread with the
  // refresh-done event (the main thread owns the settings).
  uint64_t newhelptime = 0; // newest help file time seen, 0 none newer
  bool setnewruntimes = false;
  // The last refresh found program code changes (refresh-done opens the
  // name-change window).
  std::atomic<bool> namechgfound{false};
};
extern RefreshState g_refresh;

// The refresh body (the refresh thread runs it, then posts the refresh-done
// event). Returns 0, REFRESH_NOCONNECT when the receiver could not be
// reached, or REFRESH_NOLIST when it did not list its files.
enum { REFRESH_NOCONNECT = -1, REFRESH_NOLIST = -2 };
int refresh();
// What a failed refresh result means, as the status line and the Lan popup say it.
const char *refreshfailure(int result);

// What the listing's lines asked to be fetched from the receiver, fetched
// with the table lock free.
struct Fetched {
  bool base = false, quetimes = false, play9 = false, livecarts = false; // asked for
  bool namechg = false; // NAMECHANGE.TXT held program code changes, now pending
  BaseFetch baselist;
  RcvrFile quetimesfile, play9file, livecartsfile;
  std::vector<std::pair<int32_t, uint32_t>> olys; // overlays to copy: liner id, time
};

// One line of the listing (binary: an EXTDIRB listing, whose times are
// seconds; first: the first refresh of the run), under the table lock: handed
// to the part that owns the file's kind, using the receiver files fetched for
// it before. Returns 1 for a capture, 0 otherwise.
int listedfile(const std::string &line, bool binary, bool first, Fetched *got);
// Record a capture line (from a listing with its time and file time, or
// from a watch event with time < 0: the time then comes from the line).
// Returns 0 (also when the line is not for a record), -1 when the files
// database is full. Takes tablelock.
int updatecapture(const char *line, int64_t time, const uint64_t *ftime);

// Is version a (a receiver program file's) newer than b? Components split
// at '.', each compared as a string: the longer is greater, else the
// greater byte; when one version ends the longer is newer.
bool newerversion(const char *a, const char *b);

// A capture name: 28 characters PPPP_SSSS_MM-DD-YY_pp-nn.ext, or "CUST_"
// with 'S' at position 10.
bool iscapturename(const char *name);
