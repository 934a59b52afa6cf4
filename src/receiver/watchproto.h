// What the watch connection reads: the firmware version reply, the
// capabilities each firmware has, and the event blocks of the stream.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "receiver/rcvrconn.h"

// The version text of a "VERSION ..." reply: the text after "VERSION ", cut
// at the first carriage return, starting two characters before its first
// '.' (a one-digit major version keeps a leading blank). Returns 0, or -1
// when the reply does not begin "VERSION " or has no '.'.
int fwversion(const char *reply, char *ver, size_t sz);

// The capabilities of a version, compared as text byte by byte with the
// table's rows; the first row that matches applies.
struct CapRow {
  int is200, fullsvi, svrstats, bindir, tmaps, custdir, extdir;
};
CapRow capsfor(const char *ver);
// Raises the flags to those of the version (they are never lowered: a later
// reply without a version keeps what an earlier one gave).
void raisecaps(RcvrCaps &caps, const CapRow &row);
// "is200=%d fullsvi=%d svrstats=%d bindir=%d extdir=%d custdir=%d tmaps=%d"
std::string capsline(const RcvrCaps &caps);

// Assembles events from the received text: a block ends at its fourth
// control character; the event is its text before the first control
// character. Blocks may span receives. A block that runs past the limit
// without ending is dropped (binary garbage never grows it without bound).
class EventScanner {
public:
  enum { MAXEVENT = 2048 };
  // Calls fn(event) for each block that ends within the text.
  void feed(const char *text, size_t len, const std::function<void(const std::string &)> &fn);

private:
  std::string event_;
  int ctl_ = 0;         // control characters seen in this block
  bool intext_ = true;  // no control character yet: still the event's text
  size_t blocklen_ = 0; // bytes of this block so far
};
