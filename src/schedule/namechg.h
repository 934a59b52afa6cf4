// Program code changes announced by the network in the receiver's
// NAMECHANGE.TXT, carried once through everything keyed by the code: the
// renames, the transfer times, the files database, the timed list and the
// receiver's PLAYLIST.TXT.
//
// NAMECHANGE.TXT, one statement a line ('#' starts a comment):
//   clear <hex>     clear these bits of the name-change bits
//   chg <n>         begin change n (0-31); bit 1 << n set = change n done
//   oldid <code>    newid <code>    oldname <text>    newname <text>
// The bits live in the settings (g_set.namechgbits).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum { NC_MAXNUM = 31 };
// A change's actions.
enum { NC_RENAME = 2, NC_TIMESDEL = 4, NC_TIMESKEY = 8, NC_PLAYLIST = 16 };

struct NameChange {
  int num = 0;
  int flags = 0;
  char oldid[12] = "", newid[12] = "";
  char oldname[64] = "", newname[64] = "";
  std::string renkey;   // the rename with the old code (NC_RENAME)
  bool swap = false;    // the new code's "x" rename takes the old one's pattern
  std::string timeskey; // the times record with the old code
};

struct NameChgState {
  std::vector<NameChange> changes; // pending changes of the last check
  bool plloaded = false;           // the receiver's PLAYLIST.TXT, fetched by the check
  std::string pltext;
  std::string report;       // what each change would touch
  bool bitschanged = false; // the check changed the bits: the settings are to be saved
};
// Under tablelock.
extern NameChgState g_nc;

// Read NAMECHANGE.TXT, apply its "clear" lines, list the pending changes and
// what each would touch (appended to namechglog.txt). An entry with no
// action is marked done. Any thread, without the table lock: the receiver is
// asked with it free. Returns the number of actions pending.
int cknamechanges(bool verbose);

// Carry the pending changes out (the apply worker's body). Each line for
// the window goes to show ("namechg" lines to the activity log as well).
// Any thread, without the table lock. Returns the mask of settings files
// (SAVE_*) the main thread is to save.
int applynamechanges(void (*show)(const char *line));

// Append text to namechglog.txt under a dated header with the bits.
void namechglog(const std::string &text);
