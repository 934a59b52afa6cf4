// The receiver's recording schedule, PLAYLIST.TXT: which sources it records
// on which days, at what time and from which port. Read into the editor's
// listing lines, and regenerated whole from them.
//
// The file: CR LF text in sections, each ended by a blank line.
//   [SOURCES]    n,"name",F0,B0,A<n>,D<n>,R<n>[,P<port>+0|-0][,X<port>+0,O<port>-0]
//   [PROGRAMS]   n,S<src>,S<src>...            (sources in playing order)
//   [SCHEDULES]  n,hh:mm:ss[ Every Day[-Day]],P<pgm>[,L<text>],T<port>[<second>]
//   [LISTING]    DATE: ... and the listing lines (ignored when read)
//   [other]      kept as text, written back after the four above
// A listing line: "%s %-8s %-32s %2s %-8s %s" of the days ("smtwtfs", '-' for
// a day off; '*' first: one more source of the line above's program), the
// time, the source name, its D number, the port ("Port1-ST") and the
// recording window ("1-start", "1-end", "1-closed" or "*"), then, for a
// schedule with a liner, a blank and its L field.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

enum { RPL_MAX = 80000, RPL_REPLYMAX = 511, RPL_TRIES = 20 };

struct RcvrPlaylist {
  std::vector<std::string> listing; // the editor's lines
  int aval = 0;                     // the largest A number of the sources
  std::string kept;                 // the sections this program does not read
  std::string skipped;              // the console lines of the lines the reader skipped
};
// The editor's playlist; main thread.
extern RcvrPlaylist g_rpl;

// Fill g_rpl from the file's text. Unusable lines are shown on the console
// and skipped. Returns the number of schedules that gave lines, or -1 (the
// listing left as it was) for a text over RPL_MAX bytes.
int parseplaylist(const char *text, size_t len);

// The file regenerated from g_rpl; when = seconds since 1970 of the local
// wall clock (the DATE line). -1 (out untouched) when it would be over
// RPL_MAX bytes.
int buildplaylist(int64_t when, std::string *out);

// Write the file: target "rcvr" uploads it to the receiver, anything else
// is a local file name. 0 or -1.
int writeplaylist(const char *target);

// One listing line of its parts, as the editor shows them (days, time,
// name, D number, port, window, liner field or "").
std::string listingline(const std::string &days, const std::string &time, const std::string &name,
                        const std::string &d, const std::string &port, const std::string &window,
                        const std::string &rest);
// And back: false when the line lacks one of the six parts.
struct ListingParts {
  std::string days, time, name, d, port, window, rest;
};
bool splitlisting(const std::string &line, ListingParts *p);
