// Shared by the schedule tests: the stand-in receiver's list files, a fresh
// data folder, and clean tables.
#pragma once
#include "audio/mp2fixture.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "schedule/chains.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <cstring>
#include <string>

// The receiver list files every test, the integration tests and the demo share.
inline std::string fixture(const char *name) {
  std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("/tests/"));
  return root + "/tools/rcvrsim/fixtures/" + name;
}
inline std::string fixturetext(const char *name) {
  auto v = getfile(fixture(name));
  return std::string(v.begin(), v.end());
}

// An overlay as the receiver keeps it: a RIFF capture with a cart chunk
// whose CutID names the overlay.
inline std::vector<uint8_t> olyfile(const std::string &cutid) {
  return riffwrap(mp2tone(0.5), {{"cart", cartbody("liner", "net", cutid)}});
}

// Empty schedule tables and files database, the data folder in tmp.
inline void schedreset(const TmpDir &tmp) {
  snprintf(pgmdata, sizeof pgmdata, "%s", tmp.dir.c_str());
  liners.clear();
  multiuses.clear();
  chainsrcs.clear();
  chainpgms.clear();
  basefiles.clear();
  basepgms.clear();
  livecarts.clear();
  olyinfo.clear();
  altuses.clear();
  chainwatches.clear();
  chainsegs.clear();
  g_renames.clear();
  g_times.clear();
  g_set = Settings();
  memset(filesdb, 0, sizeof filesdb);
  nfiles = 0;
  queue_init();
  queuestarted = true;
  console_clear();
  activity_clear();
}

inline bool logged(const std::string &text) {
  for (auto &l : activity_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

inline int addrec(const char *name, uint32_t status = ST_NEW) {
  int i = nfiles;
  snprintf(filesdb[i].name, sizeof filesdb[i].name, "%s", name);
  filesdb[i].status = status;
  filesdb[i].size = 1000;
  filesdb[i].sortq = namesortkey(name);
  nfiles = i + 1;
  return i;
}
