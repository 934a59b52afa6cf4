/*
 * Keeps the overlay list in step with the receiver and keeps local WAV copies of the overlay
 * files. getoverlay is the only path that copies a file: it finds the liner by id, adds a list
 * entry when one is missing, and downloads and converts the file when the stored time or the local
 * copy differs. It then stores the new time and cut id. listolys rebuilds the list from a receiver
 * listing, while onnewoly and ondeletedoly apply single watch events. linkolys runs after each
 * insertion or removal so each liner's oly index follows the list.
 */
#include "schedule/olyinfo.h"

#include "audio/mp2wav.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "schedule/names.h"
#include "schedule/playlist.h"
#include "transfer/download.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

// ---- the receiver side ----

// A listing's time field: seconds with the bindir capability, date text otherwise.
static uint32_t listtime(const char *field) {
  if (g_caps.bindir) return uint32_t(strtoul(field, nullptr, 10));
  return uint32_t(rcvrtime(field));
}

// Copies of the overlay files are made one at a time: two threads must not
// write the same local file. Only copiers wait here, never the table lock.
static std::mutex g_olyfiles;

bool getoverlay(int32_t olyid, uint32_t ts, char *cutid, char *wavpath, size_t wavsz) {
  // Held through the download and conversion, so a second caller waits and then finds the time
  // stamp this one stored.
  std::lock_guard<std::mutex> files(g_olyfiles);
  bool noliners;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    noliners = liners.empty();
  }
  // The playlist is fetched without the table lock, then emptiness is checked again under it in
  // case another thread loaded it meanwhile; a failed fetch or an empty playlist ends the call.
  if (noliners) {
    RcvrFile p9 = fetchrcvrfile("PLAYLIST9.TXT");
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    if (liners.empty() && useplaylist9(p9) <= 0) return false;
  }
  Liner l;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int li = findliner(olyid);
    if (li < 0) {
      logline("OLYID %d NOT FOUND", olyid);
      return false;
    }
    l = liners[size_t(li)];
  }
  // The reply's third comma-separated field holds the time: "NAME,1234,5678" gives 5678. With
  // fewer commas ts stays 0, which counts as current only against a stored time of 0.
  if (!ts) {
    char req[64], reply[256];
    snprintf(req, sizeof req, "%s %s", g_caps.bindir ? "EXTDIRB" : "EXTDIR", l.name);
    if (rcvrfetch(req, reply, sizeof reply) > 0) {
      const char *f = strchr(reply, ',');
      f = f ? strchr(f + 1, ',') : nullptr;
      if (f) ts = listtime(f + 1);
    }
  }
  std::string dir = datapath("olys");
  make_dir(dir.c_str());
  std::string path;
  if (!namepath(path, dir, l.name, NAME_FILE, "PLAYLIST9.TXT")) return false;
  char wav[1024];
  if (!replaceext(wav, sizeof wav, path.c_str(), ".wav")) return false;
  // The entry, added when missing; the copy is made outside the lock and its
  // entry is looked up again to take the result.
  bool added, current;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int oi = findoly(olyid);
    added = oi < 0;
    if (added) {
      OlyInfo o = {};
      o.olyid = olyid;
      o.baseid = l.base;
      copytext(o.fname, sizeof o.fname, l.name);
      olyinfo.push_back(o);
      oi = int(olyinfo.size()) - 1;
      linkolys();
      olydirty = true;
      conout("added oly to olyinfo\r\n");
    }
    const OlyInfo &o = olyinfo[size_t(oi)];
    // Current only when the receiver's time equals the stored one and the local file exists;
    // otherwise the file is copied again.
    current = ts == o.timestamp && file_exists(path.c_str());
    if (current) {
      conout("oly file is up to date\r\n");
      conoutf("id %d %s - %s - %s\r\n", o.olyid, o.fname, o.cutid, o.olyname);
    } else {
      conoutf("oly timestamps: %u vs %u (%d) added=%d\r\n", ts, o.timestamp, int(ts - o.timestamp),
              added);
    }
  }
  char cut[80] = "";
  if (!current) {
    conout("Copying oly file from rcvr\r\n");
    if (download(l.name, path.c_str(), nullptr, nullptr, nullptr) != 0) {
      logline("ERR downloading oly %d %s", olyid, l.name);
      return false;
    }
    int chans;
    if (mp2towave(path.c_str(), &chans, cut) != 0) {
      // The time stamp stays as it was, so the next call copies the file
      // again rather than calling a half-written WAV current.
      logline("ERR converting oly %d to wav %s", olyid, path.c_str());
      return false;
    }
  }
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  // Looked up again, because the entry may have moved or gone while the lock was free.
  int oi = findoly(olyid);
  if (oi < 0) return false; // dropped meanwhile (the overlay left the receiver)
  OlyInfo &o = olyinfo[size_t(oi)];
  if (!current) {
    bool isnew = o.timestamp == 0;
    o.timestamp = ts;
    olydirty = true;
    copytext(o.cutid, sizeof o.cutid, cut);
    olynamefrom(o.cutid, o.olyname, sizeof o.olyname);
    logline("%s oly %s (%s)", isnew ? "new" : "updt", l.name, o.olyname);
  }
  // When the copy was current, cut stays empty and the cut id returned is the one stored earlier.
  if (cutid) copytext(cutid, 64, o.cutid);
  if (wavpath) copytext(wavpath, wavsz, wav);
  return file_exists(wav);
}

int listolys() {
  char buf[4096];
  int n = rcvrfetch(g_caps.bindir ? "DIRB ????_????_O1*" : "DIR ????_????_O1*", buf, sizeof buf);
  if (n < 0) return -1;
  conoutf("%d bytes in listolys buf\r\n", n);
  // The old list only carries each overlay's recorded time, cut id and olyname into the rebuilt
  // entries; overlays not in the listing are dropped.
  std::vector<OlyInfo> old = olyinfo;
  olyinfo.clear();
  linkolys();
  int listed = 0, alts = 0;
  char *save = nullptr;
  for (char *line = strtok_r(buf, "\r\n", &save); line; line = strtok_r(nullptr, "\r\n", &save)) {
    // "name,size,time" (a bare "name,time" is taken too)
    char *comma = strchr(line, ',');
    if (!comma) continue;
    *comma = 0;
    char *timef = comma + 1;
    if (char *c = strchr(timef, ',')) {
      timef = c + 1;
      if ((c = strchr(timef, ','))) *c = 0;
    }
    int li = findlinername(line);
    if (li < 0) continue;
    const Liner &l = liners[size_t(li)];
    OlyInfo o = {};
    o.olyid = l.id;
    o.baseid = l.base;
    copytext(o.fname, sizeof o.fname, line);
    uint32_t ts = listtime(timef);
    o.present = 1;
    // What the local copy is: a rebuild must not make a stale copy look current.
    for (auto &p : old) {
      if (p.olyid != o.olyid) continue;
      o.timestamp = p.timestamp;
      copytext(o.cutid, sizeof o.cutid, p.cutid);
      copytext(o.olyname, sizeof o.olyname, p.olyname);
    }
    olyinfo.push_back(o);
    linkolys();
    listed++;
    char cut[80] = "";
    std::string local;
    // No download when the stored time equals the listed one and cartcutid reads a cut id (result
    // 1) from the local file; that cut id replaces the stored one.
    bool ok = namepath(local, datapath("olys"), o.fname, NAME_FILE, "overlay listing") &&
              o.timestamp == ts && cartcutid(local.c_str(), cut) == 1;
    int oi = findoly(o.olyid);
    if (ok) {
      copytext(olyinfo[size_t(oi)].cutid, sizeof o.cutid, cut);
    } else {
      char wav[1024];
      // Otherwise getoverlay decides, copying the file when its time differs.
      ok = getoverlay(o.olyid, ts, cut, wav, sizeof wav);
    }
    if (ok) olynamefrom(olyinfo[size_t(oi)].cutid, olyinfo[size_t(oi)].olyname, sizeof o.olyname);
    // Alternates are told apart by olyname: add this one once it is known.
    if (o.baseid != 0 && addalt("", olyinfo[size_t(oi)]) > 0) alts++;
  }
  conoutf("%d olys on rcvr, %d alts\r\n", listed, alts);
  // An empty or failed listing saves nothing, leaving olyinfo3.bin as it was.
  if (listed) saveolyinfo();
  if (alts) savealtuses();
  return listed;
}

void onnewoly(const char *name, uint32_t ts) {
  logline("rcvd oly %s", name);
  Liner l;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int li = findlinername(name);
    if (li < 0) return;
    l = liners[size_t(li)];
  }
  char cut[80] = "", wav[1024];
  if (!getoverlay(l.id, ts, cut, wav, sizeof wav)) return;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  int oi = findoly(l.id);
  // getoverlay normally added the entry; it is made here only if it was dropped while the lock was
  // free.
  if (oi < 0) {
    conout("new olyinfo entry for ");
    conout(name);
    olyinfo.push_back(OlyInfo{});
    oi = int(olyinfo.size()) - 1;
    olyinfo[size_t(oi)].olyid = l.id;
    linkolys();
  }
  OlyInfo &o = olyinfo[size_t(oi)];
  o.baseid = l.base;
  o.timestamp = ts;
  copytext(o.cutid, sizeof o.cutid, cut);
  copytext(o.fname, sizeof o.fname, name);
  o.present = 1;
  olynamefrom(o.cutid, o.olyname, sizeof o.olyname);
  olydirty = true;
  // A nonzero base marks an alternate, which makes the alternate-transfers command available.
  if (l.base && !altsmenu) altsmenu = true;
  int today = todaykey(), n = nfiles;
  // Custom files built with this overlay and not empty are checked. Before today's sort key they
  // are only logged as past. With status OK or ERROR they are queued to be redone. Any other
  // status is logged as later.
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    if (!r->custom || r->olyid != l.id || getstat(r) == ST_EMPTY) continue;
    const char *what = "latr";
    uint32_t st = getstat(r);
    if (r->sortq < today) {
      what = "past";
    } else if (st == ST_OK || st == ST_ERROR) {
      what = "redo";
      add2queue(i);
    }
    logline("%s %s (%s) new overlay", what, r->name, statname(st));
  }
}

// '?' matches one character; '*' skips to the next occurrence of the text
// that follows it (to the next '*' or '?').
static bool olymatch(const char *pat, const char *name) {
  // Example: "AB*_O1?" against "ABCD_O1X": A and B match, '*' moves name to the first "_O1", those
  // three characters match and '?' takes X, so both end together. Only the first occurrence is
  // tried: "*A" against "BAXA" stops at the first A and fails on the leftover "XA".
  while (*pat) {
    if (*pat == '*') {
      pat++;
      size_t n = strcspn(pat, "*?");
      // A trailing '*' matches any rest; a '*' followed by '*' or '?' matches from the current
      // position.
      if (n == 0) return *pat == 0 || olymatch(pat, name);
      std::string lit(pat, n);
      const char *at = strstr(name, lit.c_str());
      if (!at) return false;
      name = at;
      continue;
    }
    if (!*name || (*pat != '?' && *pat != *name)) return false;
    pat++;
    name++;
  }
  return *name == 0;
}

void ondeletedoly(const char *pattern) {
  if (!chainsrcs.empty()) {
    conoutf("checking '%s'\r\n", pattern);
    int n = 0;
    // The chain-source prefix is the pattern up to its first '*', space or control character:
    // "ABCD_*" gives "ABCD_". A '?' is kept in the prefix and compared literally.
    while (pattern[n] && pattern[n] != '*' && (unsigned char)pattern[n] >= '!')
      n++;
    conoutf("check '%.*s'\r\n", n, pattern);
    for (auto &s : chainsrcs) {
      if ((!s.pres[0] && !s.pres[1]) || strncmp(s.name, pattern, size_t(n)) != 0) continue;
      s.pres[0] = s.pres[1] = 0;
      logline("chain spot %d %s deleted", s.id, s.name);
    }
  }
  for (auto &l : liners) {
    if (!olymatch(pattern, l.name)) continue;
    logline("del lcl oly %s", l.name);
    if (l.oly < 0) continue;
    std::string path;
    char wav[1024];
    if (namepath(path, datapath("olys"), l.name, NAME_FILE, "PLAYLIST9.TXT")) {
      unlink(path.c_str());
      if (replaceext(wav, sizeof wav, path.c_str(), ".wav")) unlink(wav);
    }
    // Erasing shifts later entries down, so linkolys runs before the next liner's oly index is
    // used.
    olyinfo.erase(olyinfo.begin() + l.oly);
    olydirty = true;
    linkolys();
  }
}
