// The receiver's listing lines and watch events as the refresh and the watch
// stream hand them out: names, sizes, times, overlay and chain fields, over a
// station with renames, timed transfers, liners and chains set up, and no
// receiver to reach (every fetch they start fails at once).
#include "app/mainwin.h"
#include "app/refresh.h"
#include "app/watch.h"
#include "core/settings.h"
#include "core/tables.h"
#include "fuzzfiles.h"
#include "platform/eventloop.h"
#include "receiver/watchproto.h"
#include "schedule/altxfer.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <cstring>

namespace {
const char kPlaylist9[] = "sources=3\r\n"
                          "[MULTIUSE]\r\nABCD_1234,WXYZ_1234\r\n"
                          "[SOURCES]\r\n"
                          "9001,\"ABCD_1234_O01.MP2\"\r\n"
                          "9002,\"ABCD_1234_O02.MP2\",9001\r\n"
                          "[SOURCES]\r\n"
                          "9101,\"SPOT_0001_S01_01.MP2\",R30,S9102\r\n"
                          "9102,\"SPOT_0002_S01_01.MP2\",R15\r\n"
                          "[PROGRAMS]\r\n"
                          "9201,\"Chain one\",S9101,S9102\r\n";
} // namespace

// The station, once.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No "olys" folder: an overlay path from a line can never be opened.
  snprintf(pgmdata, sizeof pgmdata, "%s", fuzzdir().c_str());
  settings_defaults();
  snprintf(g_set.sn, sizeof g_set.sn, "1234");
  snprintf(g_set.lcldir, sizeof g_set.lcldir, "%s/dest", fuzzdir().c_str());
  snprintf(g_set.tempdir, sizeof g_set.tempdir, "%s/tmp/", fuzzdir().c_str());
  setrename("TEST_1234", "test%m%d%y");
  setrename("TEST_5678%p", "multi_%p_%1_%w%j%n%z%3");
  setrename("XCLD_1234", "x");
  settimes("TEST_1234", "10:30 1");
  settimes("TEST_5678%p", "23:00*");
  settimes("ABCD_1234", "01:00");
  if (evl_init() != 0) abort();
  schedule_init();
  settoday();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 2) return 0;
  // The first byte: the listing kind, the firmware's capabilities, misc
  // transfers and which reader; the second the size of the watch stream's
  // receives.
  uint8_t how = data[0];
  bool binary = how & 1, first = how & 2, watch = how & 4;
  g_caps.extdir = (how >> 3) & 1;
  g_caps.custdir = (how >> 4) & 1;
  g_set.flags = (how & 32) ? FL_ENABLEMISC : 0;
  if (how & 64) g_set.flags |= FL_NEWRUNTIMES;
  size_t piece = data[1] % 64 + 1;
  const char *text = (const char *)data + 2;
  size_t n = len - 2;

  memset(filesdb, 0, sizeof filesdb);
  nfiles = 0;
  queue_init();
  cleartimed();
  parseplaylist9(kPlaylist9, sizeof kPlaylist9 - 1);
  olyinfo.clear();
  linkolys();
  chainwatches.clear();
  chainsegs.clear();
  g_refresh.miscfiles.clear();

  if (watch) {
    EventScanner scan;
    for (size_t at = 0; at < n; at += piece)
      scan.feed(text + at, std::min(piece, n - at), watchevent);
    watchjointasks(); // a new overlay's copy runs on a thread of its own
  } else {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    Fetched got; // nothing fetched: the lines that ask for a file leave the tables
    size_t at = 0;
    while (at < n) {
      size_t e = at;
      while (e < n && text[e] != '\r' && text[e] != '\n')
        e++;
      if (e > at) listedfile(std::string(text + at, e - at), binary, first, &got);
      at = e + 1;
    }
  }
  for (int i = 0; i < nfiles; i++)
    if (!memchr(filesdb[i].name, 0, sizeof filesdb[i].name) ||
        !memchr(filesdb[i].lclname, 0, sizeof filesdb[i].lclname))
      abort();
  cleartimed();
  fuzzreset();
  return 0;
}
