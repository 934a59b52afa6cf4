/*
 * Tracks which parts of chained programs are on the receiver, with all state guarded by one
 * recursive lock. ckchain walks a capture's chain program. It puts back original spots that have
 * arrived, substitutes missing spots by their sub id, and records any spots or dated segments
 * still missing in a watch. The watch events fill in spot presence and segment times and, through
 * satisfy, queue the captures whose watches empty. A replaced spot or segment instead marks
 * finished records for requeue and arms the requeue timer. delchained drops a capture's watches
 * and its dated segments.
 */
#include "schedule/chains.h"

#include "core/bytes.h"
#include "core/log.h"
#include "platform/eventloop.h"
#include "schedule/playlist.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <mutex>

std::vector<ChainWatch> chainwatches;
std::vector<ChainSeg> chainsegs;
// add2queue checks chains on the main, refresh and watch threads, and the
// watch events arrive on the watch thread; a completed watch queues its
// capture, which checks its chain again on the same thread.
static std::recursive_mutex g_chainlock;

// Both presence values zero means the spot has not been received.
static bool present(const ChainSrc &s) {
  return s.pres[0] != 0 || s.pres[1] != 0;
}
// A spot is any name of at least 11 characters with 'O' at index 10.
static bool isspot(const char *name) {
  return strnlen(name, 11) == 11 && name[10] == 'O';
}

static int findseg(const char *name) {
  for (size_t i = 0; i < chainsegs.size(); i++)
    if (strcmp(chainsegs[i].name, name) == 0) return int(i);
  return -1;
}

// Is the missing name now on the receiver: a spot source with its presence
// values set, or a segment the segment table holds.
static bool arrived(const char *name) {
  int s = findchainsrcname(name);
  if (s >= 0 && isspot(name)) return present(chainsrcs[size_t(s)]);
  return findseg(name) >= 0;
}

// A name already in the watch is not added twice.
static void addmissing(ChainWatch &w, const char *name) {
  for (int i = 0; i < w.nmissing; i++)
    if (strcmp(w.missing[i], name) == 0) return;
  // Names past the watch's room are not tracked: the check made when the
  // watch empties finds them again.
  if (w.nmissing < MAXWATCHNAMES) copytext(w.missing[w.nmissing++], sizeof w.missing[0], name);
}

static void dropname(ChainWatch &w, const char *name) {
  for (int i = 0; i < w.nmissing; i++) {
    if (strcmp(w.missing[i], name) != 0) continue;
    // Shifts the names after slot i down by one. The byte count is zero when the last name is
    // dropped.
    memmove(w.missing[i], w.missing[i + 1], size_t(w.nmissing - i - 1) * sizeof w.missing[0]);
    w.nmissing--;
    return;
  }
}

// Remove the name from every watch; queue the captures of the watches it
// completes (errqueued: only those whose status is error).
static void satisfy(const char *name, bool erronly) {
  // The index advances only when the watch is kept, because erase moves the next watch into slot
  // i.
  for (size_t i = 0; i < chainwatches.size();) {
    ChainWatch &w = chainwatches[i];
    dropname(w, name);
    if (w.nmissing > 0) {
      i++;
      continue;
    }
    // The ref is copied before the erase, since w then refers to a different element.
    int ref = w.ref;
    chainwatches.erase(chainwatches.begin() + long(i));
    FileRec *r = filerec(ref);
    // With erronly, a spot arrival queues only captures that are in error. A new segment queues
    // every capture it completes.
    if (r && (!erronly || getstat(r) == ST_ERROR)) add2queue(ref);
  }
}

int ckchain(int ref) {
  std::lock_guard<std::recursive_mutex> lk(g_chainlock);
  FileRec *r = filerec(ref);
  if (!r) return -1;
  int pi = findchainpgm(r->chainid);
  if (pi < 0) {
    logline("ERR chain %d %s undefined in playlist9", r->chainid, r->name);
    return -1;
  }
  ChainPgm &g = chainpgms[size_t(pi)];
  conoutf("ch %d %d srcs %d subbed\r\n", g.id, g.count, g.substituted);
  // Worked example: a slot substituted earlier (replaced[i] = 7, substituted = 1) gets seg[i] = 7
  // back once source 7 is present, and substituted drops to 0.
  for (int i = 0; i < g.count; i++) {
    if (g.replaced[i] >= 0 && present(chainsrcs[size_t(g.replaced[i])])) {
      g.seg[i] = g.replaced[i];
      g.replaced[i] = -1;
      g.substituted--;
    }
  }
  // An existing watch for this capture is rechecked rather than rebuilt. Names are scanned from
  // the end so that dropname's shifts never move an unvisited name.
  for (size_t i = 0; i < chainwatches.size(); i++) {
    ChainWatch &w = chainwatches[i];
    if (strcmp(w.capture, r->name) != 0) continue;
    for (int k = w.nmissing - 1; k >= 0; k--)
      if (arrived(w.missing[k])) dropname(w, w.missing[k]);
    int n = w.nmissing;
    if (n == 0) chainwatches.erase(chainwatches.begin() + long(i));
    return n;
  }
  ChainWatch w = {};
  copytext(w.capture, sizeof w.capture, r->name);
  w.ref = ref;
  w.pgm = pi;
  // Slot 0 is the capture itself, so checking starts at segment 1.
  for (int i = 1; i < g.count; i++) {
    ChainSrc &s = chainsrcs[size_t(g.seg[i])];
    if (isspot(s.name)) {
      if (present(s)) continue;
      logline("chain missing %s (%d) sub %d", s.name, s.id, s.sub);
      if (s.sub) {
        conoutf("srch chain srcs for %d\r\n", s.sub);
        int si = findchainsrc(s.sub);
        if (si >= 0 && present(chainsrcs[size_t(si)])) {
          conoutf("spot for sub %d found\r\n", s.sub);
          logline("chain sub %s for %s", chainsrcs[size_t(si)].name, s.name);
          // The original index is kept in replaced[i] so that a later ckchain can restore it when
          // the original spot arrives.
          g.replaced[i] = g.seg[i];
          g.seg[i] = si;
          g.substituted++;
          continue;
        }
        logline("chain missing spot %s", s.name);
      }
      addmissing(w, s.name);
      continue;
    }
    // Non-spot sources are segment name patterns. chaindate fills in this capture's date before
    // the segment table is searched.
    char name[32];
    copytext(name, sizeof name, s.name);
    chaindate(name, r->name);
    if (findseg(name) < 0) {
      logline("chain missing %s", name);
      addmissing(w, name);
    }
  }
  // A watch is stored only when something is missing.
  if (w.nmissing == 0) return 0;
  logline("new watch %s missing %d", r->name, w.nmissing);
  chainwatches.push_back(w);
  return w.nmissing;
}

int chainparts(int chainid, std::vector<std::string> *segs, int32_t *totalms) {
  std::lock_guard<std::recursive_mutex> lk(g_chainlock);
  int pi = findchainpgm(chainid);
  if (pi < 0) return -1;
  const ChainPgm &g = chainpgms[size_t(pi)];
  segs->clear();
  for (int i = 1; i < g.count; i++)
    segs->push_back(chainsrcs[size_t(g.seg[i])].name);
  *totalms = g.total;
  return 0;
}

bool onnewspot(const char *name, int32_t a, int32_t b) {
  std::lock_guard<std::recursive_mutex> lk(g_chainlock);
  int si = findchainsrcname(name);
  if (si < 0) return false;
  ChainSrc &s = chainsrcs[size_t(si)];
  // On a first arrival the presence values are set and the watches waiting on the spot are
  // released. Identical values change nothing. Different values count as a replaced spot.
  if (!present(s)) {
    s.pres[0] = a;
    s.pres[1] = b;
    int n = 0;
    for (auto &c : chainsrcs)
      if (present(c)) n++;
    logline("rcvd %s spot %d %d present", name, s.id, n);
    satisfy(name, true);
    return true;
  }
  if (s.pres[0] == a && s.pres[1] == b) return true;
  s.pres[0] = a;
  s.pres[1] = b;
  logline("repl %s new chain spot", name);
  bool redo = false;
  // For each chain program that uses this source, every record of that chain with status OK is
  // marked for requeue. The inner break stops after the first slot that matches.
  for (auto &g : chainpgms) {
    conoutf("check chainid %d for chsrc %p\r\n", g.id, (void *)&s);
    for (int i = 0; i < g.count; i++) {
      if (g.seg[i] != si) continue;
      conoutf("chain %d srcs[%d] == %p %s\r\n", g.id, i, (void *)&s, s.name);
      int n = nfiles;
      for (int k = 0; k < n; k++) {
        FileRec *r = &filesdb[k];
        if (r->chainid != g.id || getstat(r) != ST_OK) continue;
        setstat(r, ST_REQUEUE);
        logline("redo %s new spot", r->name);
        redo = true;
      }
      break;
    }
  }
  // Armed once, 30 seconds later, only when at least one record was marked.
  if (redo) evl_settimer(REQUEUE_TIMER, 30000);
  return true;
}

bool ischainseg(const char *name) {
  return strnlen(name, 25) == 25 && name[4] == '_' && name[9] == '_' && name[18] == '_' &&
         strncmp(name + 21, ".MP2", 4) == 0;
}

void onnewchainseg(const char *name, uint32_t time) {
  std::lock_guard<std::recursive_mutex> lk(g_chainlock);
  if (!ischainseg(name)) return;
  int si = findseg(name);
  if (si >= 0) {
    if (chainsegs[size_t(si)].time == time) return;
    chainsegs[size_t(si)].time = time;
    conoutf("repl %s chain seg", name);
    conout("--srch for chain master file\r\n");
    char master[64];
    // The master is the chain's first segment. "CHNS_NEWS_12-13-26_02.MP2" keeps its first 19
    // characters and becomes "CHNS_NEWS_12-13-26_01-01.MP2".
    snprintf(master, sizeof master, "%.19s01-01.MP2", name);
    int n = nfiles;
    for (int k = 0; k < n; k++) {
      FileRec *r = &filesdb[k];
      if (getstat(r) != ST_OK || strcmp(r->name, master) != 0) continue;
      setstat(r, ST_REQUEUE);
      conoutf("redo %s new chain seg", r->name);
      // Only the first matching record is marked, with a 120-second requeue timer.
      evl_settimer(REQUEUE_TIMER, 120000);
      break;
    }
  } else {
    conoutf("rcvd %s chain seg", name);
    ChainSeg s = {};
    copytext(s.name, sizeof s.name, name);
    s.time = time;
    // The table holds at most MAXCHAINSEGS (64) entries. Beyond that a new segment only takes the
    // place of an entry that no record in use bears as its name.
    if (chainsegs.size() < MAXCHAINSEGS) {
      chainsegs.push_back(s);
    } else {
      // Replace an entry that no longer names a record in use.
      bool kept = false;
      for (auto &c : chainsegs) {
        bool inuse = false;
        int n = nfiles;
        for (int k = 0; k < n && !inuse; k++)
          inuse = getstat(&filesdb[k]) != ST_EMPTY && strcmp(filesdb[k].name, c.name) == 0;
        if (!inuse) {
          c = s;
          kept = true;
          break;
        }
      }
      if (!kept) conout("chainsegs[] FULL");
    }
  }
  // Both new and replaced segments release the watches that name them, whatever the capture's
  // status.
  satisfy(name, false);
}

void delchained(int ref) {
  std::lock_guard<std::recursive_mutex> lk(g_chainlock);
  FileRec *r = filerec(ref);
  if (!r) return;
  actlogf("deleting watches for %s %d", r->name, r->chainid);
  // Erasing leaves the index unchanged, so consecutive watches of the same record are all removed.
  for (size_t i = 0; i < chainwatches.size();) {
    if (chainwatches[i].ref != ref) {
      i++;
      continue;
    }
    conoutf("%s\r\n", chainwatches[i].capture);
    chainwatches.erase(chainwatches.begin() + long(i));
  }
  actlogf("deleting segs for %s %d", r->name, r->chainid);
  int pi = findchainpgm(r->chainid);
  // Only capture names of at least 18 characters carry the date at positions 10 to 17.
  if (pi >= 0 && strnlen(r->name, 18) == 18) {
    const ChainPgm &g = chainpgms[size_t(pi)];
    for (int k = 1; k < g.count; k++) {
      char seg[32];
      copytext(seg, sizeof seg, chainsrcs[size_t(g.seg[k])].name);
      // Only patterns with "##-##-##" at position 10 are dated. "CHNS_NEWS_##-##-##_02.MP2" with
      // the capture date "12-13-26" becomes "CHNS_NEWS_12-13-26_02.MP2".
      if (strnlen(seg, 18) < 18 || strncmp(seg + 10, "##-##-##", 8) != 0) continue;
      memcpy(seg + 10, r->name + 10, 8); // this capture's date
      int si = findseg(seg);
      if (si >= 0) chainsegs.erase(chainsegs.begin() + si);
    }
  }
  actlogf("done deleting chained %s %d", r->name, r->chainid);
}
