// Shared by the schedule tests: the stand-in receiver's list files, a fresh
// data folder, and clean tables.
#pragma once
#include "audio/mp2fixture.h"
#include "common/tmpdir.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "rcvrsim.h"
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
  freecaptures(); // also lets the list be built again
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

// The same for a test against the stand-in receiver (SimTest): its address
// and serial number stay.
inline void schedreset_sim(const TmpDir &tmp) {
  std::string ip = g_set.rcvrip, sn = g_set.sn;
  schedreset(tmp);
  snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "%s", ip.c_str());
  snprintf(g_set.sn, sizeof g_set.sn, "%s", sn.c_str());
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

// The stand-in receiver's store as the integration tests and the demo use
// it: the list files, the overlays (cut ids "TELVOX-0900n-NAME") and a day's
// captures. mtime: receiver time of every file.
struct StoreFile {
  const char *name;
  int altstart; // a custom program's overlay starts this many ms in
  int olyid;    // and is this one
  int chain;    // a chain program
};
inline const std::vector<StoreFile> &storecaptures() {
  static const std::vector<StoreFile> caps = {
      {"MRNG_SHW5_03-15-24_01-01.MP2", 50, 9001, 0}, {"NITE_TLK3_03-15-24_01-02.MP2", 0, 0, 0},
      {"NITE_TLK3_03-15-24_02-02.MP2", 0, 0, 0},     {"CHNS_NEWS_03-15-24_01-01.MP2", 0, 0, 9201},
      {"WKLY_PGM3_03-13-24_01-01.MP2", 0, 0, 0},     {"MISC_PGM5_03-15-24_01-01.MP4", 0, 0, 0},
  };
  return caps;
}
inline void fillstore(Rcvrsim *sim, int64_t mtime) {
  for (const char *f :
       {"PLAYLIST9.TXT", "BASELIST.TXT", "LIVECARTINFO.TXT", "QUETIMES.BIN", "NAMECHANGE.TXT"}) {
    auto v = getfile(fixture(f));
    rcvrsim_addfile(sim, f, v.data(), v.size(), mtime);
  }
  const char *olys[][2] = {{"MRNG_SHW5_O1_LINER.MP2", "TELVOX-09001-LINER_1"},
                           {"MRNG_SHW5_O1_WEST.MP2", "TELVOX-09002-WEST_1"},
                           {"MRNG_SHW5_O1_EAST.MP2", "TELVOX-09003-EAST_1"},
                           {"NITE_TLK3_O1_TAG.MP2", "TELVOX-09004-TAG.1"}};
  for (auto &o : olys) {
    auto v = olyfile(o[1]);
    rcvrsim_addfile(sim, o[0], v.data(), v.size(), mtime);
  }
  auto audio = riffwrap(mp2tone(0.2), {{"cart", cartbody("program", "net", "CUT")}});
  for (auto &c : storecaptures()) {
    rcvrsim_addfile(sim, c.name, audio.data(), audio.size(), mtime);
    RcvrsimMeta m;
    m.altstart = c.altstart;
    m.olyid = c.olyid;
    m.chain = c.chain;
    rcvrsim_setmeta(sim, c.name, m);
  }
  for (const char *seg : {"CHNS_NEWS_03-15-24_02.MP2", "SPOT_WTHR_O1_A.MP2"})
    rcvrsim_addfile(sim, seg, audio.data(), audio.size(), mtime);
}
