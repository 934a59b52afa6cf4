/*
 * Reads what the watch connection receives. fwversion pulls the version text from a reply, capsfor
 * maps it to a capability row, and raisecaps merges that row into the shared RcvrCaps flags.
 * EventScanner keeps its block state across feed calls, so the stream's receives must reach one
 * scanner in order.
 */
#include "receiver/watchproto.h"

#include "core/bytes.h"

#include <cstdio>
#include <cstring>

int fwversion(const char *reply, char *ver, size_t sz) {
  static const char kPrefix[] = "VERSION ";
  if (strncmp(reply, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  std::string text(reply, strcspn(reply, "\r"));
  size_t dot = text.find('.', sizeof kPrefix - 1);
  if (dot == std::string::npos) return -1;
  // Example: "VERSION 4.29\r\n" gives the text "VERSION 4.29" with its '.' at index 9, so ver
  // starts at index 7 and holds " 4.29".
  copytext(ver, sz, text.c_str() + dot - 2);
  return 0;
}

CapRow capsfor(const char *v) {
  //                          is200 fullsvi svrstats bindir tmaps custdir extdir
  static const CapRow all = {1, 1, 1, 1, 16, 1, 1}, r400 = {1, 0, 1, 1, 16, 1, 1},
                      r265r9 = {0, 1, 1, 1, 16, 1, 1}, r265b = {0, 0, 1, 1, 16, 1, 1},
                      r263 = {0, 0, 0, 1, 16, 1, 1}, r261 = {0, 0, 0, 0, 16, 1, 1},
                      r237 = {0, 0, 0, 0, 0, 1, 1}, r227 = {0, 0, 0, 0, 0, 0, 1},
                      none = {0, 0, 0, 0, 0, 0, 0};
  if (!v || !*v) return none;
  // Rows are tried from the highest version down, and the first threshold reached applies; " 4.05"
  // fails " 4.29" and gets r400.
  if (strcmp(v, " 4.29") >= 0) return all;
  if (strcmp(v, " 4.00") >= 0) return r400;
  if (strcmp(v, " 2.65R9") >= 0) return r265r9;
  if (strcmp(v, " 2.65B") >= 0) return r265b;
  if (strcmp(v, " 2.63") >= 0) return r263;
  // From here on only the first five bytes are compared, so a suffix after the number does not
  // lower the row.
  if (strncmp(v, " 2.61", 5) >= 0) return r261;
  if (strncmp(v, " 2.37", 5) >= 0) return r237;
  if (strncmp(v, " 2.27", 5) >= 0) return r227;
  return none;
}

void raisecaps(RcvrCaps &c, const CapRow &r) {
  auto raise = [](std::atomic<uint8_t> &f, int v) {
    // A flag is only ever replaced by a larger value.
    if (v > f) f = (uint8_t)v;
  };
  raise(c.is200, r.is200);
  raise(c.fullsvi, r.fullsvi);
  raise(c.svrstats, r.svrstats);
  raise(c.bindir, r.bindir);
  raise(c.extdir, r.extdir);
  raise(c.custdir, r.custdir);
  raise(c.tmaps, r.tmaps);
}

std::string capsline(const RcvrCaps &c) {
  char buf[120];
  snprintf(buf, sizeof buf,
           "is200=%d fullsvi=%d svrstats=%d bindir=%d extdir=%d custdir=%d tmaps=%d",
           c.is200.load(), c.fullsvi.load(), c.svrstats.load(), c.bindir.load(), c.extdir.load(),
           c.custdir.load(), c.tmaps.load());
  return buf;
}

void EventScanner::feed(const char *text, size_t len,
                        const std::function<void(const std::string &)> &fn) {
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    // Every byte counts, control characters and text past the cap included, so an overlong block
    // is caught even after event_ stops growing.
    blocklen_++;
    if (c < 0x20) {
      intext_ = false;
      if (++ctl_ == 4) {
        std::string ev;
        ev.swap(event_);
        ctl_ = 0;
        intext_ = true;
        // Example: "ABC" followed by four control bytes is a 7-byte block, so fn gets "ABC".
        bool whole = blocklen_ <= MAXEVENT;
        blocklen_ = 0;
        if (whole) fn(ev);
      }
    } else if (intext_ && event_.size() < MAXEVENT) {
      event_ += (char)c;
    }
  }
}
