// "Refresh Renames": the files whose local names (or statuses) no longer
// follow the current renames, and their handling once chosen.
#pragma once
#include <string>
#include <vector>

struct RefreshLine {
  int ref;          // files database index
  std::string name; // the record's receiver name when listed
  std::string line; // as listed
};
// Every record in use whose local name worked out afresh differs from the
// stored one ("%s  %-6s %-25s  %s"), or whose empty or "x" local name
// disagrees with its status ("%s  %-6s new status %s"). The record in
// process is left out.
std::vector<RefreshLine> refreshrenames();
// "Process selected renames", from the last line up: a timed record's timer
// is cancelled, the status becomes new (queued records keep theirs), then
// misc for an empty local name, ignore for "x". A line whose record has
// since changed hands (another name, now empty or in process) is skipped.
// Returns the number of records handled; the next refresh decides them.
int processrefresh(const std::vector<RefreshLine> &sel);
