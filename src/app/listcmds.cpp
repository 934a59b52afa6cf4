/*
 * Serves the playlist editor's commands and the name-change window's commands. The playlist
 * commands share g_rpl: playlistcmd fills it from the receiver's PLAYLIST.TXT, playlistrowcmd
 * edits its listing in memory, and playlistsavecmd writes it out, so each one works on whatever
 * the last read or edit left. Every command answers with text in out. A receiver or file failure
 * still returns CMD_OK with a message, while rejected arguments return CMD_UNKNOWN.
 */
#include "app/listcmds.h"

#include "app/commands.h"
#include "app/namechgwin.h"
#include "core/log.h"
#include "schedule/playlist.h"
#include "schedule/rcvrplaylist.h"

#include <cstdlib>

namespace {
// Rows are numbered from 1, as the row command takes them, then a summary line with aval and the
// row count, e.g. "A2, 3 rows".
std::string rows() {
  std::string out;
  for (size_t i = 0; i < g_rpl.listing.size(); i++)
    out += std::to_string(i + 1) + " " + g_rpl.listing[i] + "\n";
  return out + "A" + std::to_string(g_rpl.aval) + ", " + std::to_string(g_rpl.listing.size()) +
         " rows\n";
}
} // namespace

int playlistcmd(const std::string &, std::string &out, bool) {
  RcvrFile f = fetchrcvrfile("PLAYLIST.TXT");
  if (!f.ok) {
    out = "PLAYLIST.TXT cannot be read from the receiver\n";
    return CMD_OK;
  }
  if (parseplaylist(f.text.data(), f.text.size()) < 0) {
    out = "PLAYLIST.TXT is more than 80000 bytes: not read\n";
    return CMD_OK;
  }
  // Whatever g_rpl.skipped holds is printed above the rows.
  out = g_rpl.skipped + rows();
  return CMD_OK;
}

int playlistrowcmd(const std::string &args, std::string &out, bool) {
  char *end = nullptr;
  long n = strtol(args.c_str(), &end, 10);
  long count = long(g_rpl.listing.size());
  // N may be one past the last row, to append: with 3 rows, "4 LINE" appends and "5" is refused.
  // The number must end the arguments or be followed by a space.
  if (args.empty() || end == args.c_str() || (*end && *end != ' ') || n < 1 || n > count + 1) {
    out = "usage: Playlist row N [LINE] (N from 1 to one past the last row)\n";
    return CMD_UNKNOWN;
  }
  // The line is everything after that one space.
  std::string line = *end ? std::string(end + 1) : "";
  ListingParts p;
  if (line.empty()) {
    // A delete needs an existing row, so "4" alone with 3 rows is refused.
    if (n > count) {
      out = "no row " + std::to_string(n) + "\n";
      return CMD_UNKNOWN;
    }
    g_rpl.listing.erase(g_rpl.listing.begin() + (n - 1));
  } else if (!splitlisting(line, &p)) {
    out = "a row has days, time, source, D, port and window (and a liner field)\n";
    return CMD_UNKNOWN;
  } else {
    // The row is rebuilt from its parts in listingline's form, not stored as typed.
    line = listingline(p.days, p.time, p.name, p.d, p.port, p.window, p.rest);
    if (n > count)
      g_rpl.listing.push_back(line);
    else
      g_rpl.listing[size_t(n - 1)] = line;
  }
  out = rows();
  return CMD_OK;
}

int playlistsavecmd(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    out = "usage: Playlist save rcvr|PATH\n";
    return CMD_UNKNOWN;
  }
  // Only the word rcvr uploads; any other argument is taken as a file path.
  out = writeplaylist(args.c_str()) < 0 ? "playlist not saved (see the console)\n"
        : args == "rcvr"                ? "playlist uploaded\n"
                                        : "playlist saved to " + args + "\n";
  return CMD_OK;
}

int namechgcheckcmd(const std::string &, std::string &out, bool) {
  // A negative result means a change run is under way.
  int n = namechgcheck(true);
  if (n < 0) {
    out = "the name changes are being made\n";
  } else if (n == 0) {
    conout("no pgm name changes found\r\n");
    out = "no pgm name changes found\n";
  } else {
    std::string title;
    namechgwin(&title, &out);
    out += std::to_string(n) + " changes pending\n";
  }
  return CMD_OK;
}

int namechgcmd(const std::string &args, std::string &out, bool) {
  if (!args.empty() && namechganswer(args) < 0) {
    out = "the name-change window does not offer \"" + args + "\" now\n";
    return CMD_UNKNOWN;
  }
  std::string title, text;
  static const char *const states[] = {"closed", "asking", "working", "done"};
  int st = namechgwin(&title, &text);
  // The value namechgwin returns picks the state's name, and the window's text follows it.
  out = std::string(states[st]) + "\n" + text;
  return CMD_OK;
}
