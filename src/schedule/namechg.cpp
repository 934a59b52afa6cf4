/*
 * Reads the receiver's NAMECHANGE.TXT into pending program code changes and carries each change
 * through the renames, timed transfers, files database, timed list and playlist. cknamechanges
 * parses the file and skips changes whose done bit is set. For each remaining change, checkchange
 * flags its actions and writes a report, and the list, the fetched playlist and the report are
 * kept in g_nc. applynamechanges later copies that state, performs the flagged steps, sets each
 * change's done bit and returns the settings files to save. Apply acts only on what the last check
 * stored, and receiver reads and writes happen outside tablelock.
 */
#include "schedule/namechg.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "schedule/names.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

NameChgState g_nc;

namespace {
// The bits are settings the main thread saves while a worker marks changes
// done: each change is one atomic step.
uint32_t getbits() {
  return __atomic_load_n(&g_set.namechgbits, __ATOMIC_RELAXED);
}
void setbits(uint32_t v) {
  __atomic_store_n(&g_set.namechgbits, v, __ATOMIC_RELAXED);
}
void markdone(int num) {
  __atomic_fetch_or(&g_set.namechgbits, 1u << num, __ATOMIC_RELAXED);
}

// A pattern of "x" in either case makes a rename that is never re-keyed itself. Such a rename can
// only receive another rename's pattern by a swap.
bool isx(const char *pat) {
  return strcmp(pat, "x") == 0 || strcmp(pat, "X") == 0;
}

// What one change would touch, into the report; its flags set. Returns its
// action count. Under tablelock.
int checkchange(NameChange &c, std::string &rpt) {
  rpt += strprintf("\r\nnamechange %d:\r\nold: %s '%s'\r\nnew: %s '%s'\r\n", c.num, c.oldid,
                   c.oldname, c.newid, c.newname);
  // A change missing either code matches nothing.
  bool valid = c.oldid[0] && c.newid[0];
  int nren = 0, ntimes = 0, npl = 0;
  int r = valid ? findrename(c.oldid) : -1;
  // There are three rename cases. If the new code has no rename, the old one is re-keyed. If the
  // new code's rename is "x", the patterns are swapped. If the new code has a real pattern,
  // nothing is planned.
  if (r >= 0 && !isx(g_renames[size_t(r)].pat)) {
    const char *pat = g_renames[size_t(r)].pat;
    int n = findrename(c.newid);
    if (n < 0) {
      rpt += strprintf("change %s to %s in renames (%s)\r\n", c.oldid, c.newid, pat);
      c.flags |= NC_RENAME;
      c.renkey = c.oldid;
      nren++;
    } else if (isx(g_renames[size_t(n)].pat)) {
      rpt += strprintf("swap %s (%s) and %s (%s) in renames\r\n", c.oldid, pat, c.newid, "x");
      c.flags |= NC_RENAME;
      c.renkey = c.oldid;
      c.swap = true;
      nren++;
    }
  }
  rpt += strprintf("%d rename changes\r\n", nren);
  // If the new code already has its own times record, the old record is deleted. Otherwise the old
  // record is re-keyed. Either way its key is kept so that apply can find it again.
  int t = valid ? findtimes(c.oldid) : -1;
  if (t >= 0) {
    int n = findtimes(c.newid);
    if (n >= 0) {
      rpt +=
          strprintf("delete %s (%s) leaving %s (%s) in timed transfers\r\n", g_times[size_t(t)].key,
                    g_times[size_t(t)].time, g_times[size_t(n)].key, g_times[size_t(n)].time);
      c.flags |= NC_TIMESDEL;
    } else {
      rpt += strprintf("change %s to %s in timed transfers (%s)\r\n", c.oldid, c.newid,
                       g_times[size_t(t)].time);
      c.flags |= NC_TIMESKEY;
    }
    c.timeskey = g_times[size_t(t)].key;
    ntimes++;
  }
  rpt += strprintf("%d timed xfer changes\r\n", ntimes);
  // The playlist test is a plain substring search of the whole fetched text.
  if (valid && g_nc.plloaded && g_nc.pltext.find(c.oldid) != std::string::npos) {
    rpt += strprintf("playlist contains %s - will be changed\r\n", c.oldid);
    c.flags |= NC_PLAYLIST;
    npl++;
  }
  int nfile = 0, n = nfiles;
  // Timed files whose first 9 characters match are only reported. They are not counted in the
  // result, so one rename plus one playlist hit returns 2.
  for (int i = 0; valid && i < n; i++) {
    const FileRec &f = filesdb[i];
    if (getstat(&f) != ST_TIMED || strncmp(f.name, c.oldid, 9) != 0) continue;
    rpt += strprintf("%s %s '%s'\r\n", f.name, statname(ST_TIMED), f.lclname);
    nfile++;
  }
  if (nfile) rpt += strprintf("will change %d old files to new in filesdb\r\n", nfile);
  rpt += strprintf("%d playlist changes\r\n", npl);
  return nren + ntimes + npl;
}

// A window line; "namechg" lines go to the activity log too.
void say(void (*show)(const char *), const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(void (*show)(const char *), const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Two bytes are left free so the strcat of CRLF onto "namechg" lines always fits. The log copy
  // is taken before that line end is added.
  vsnprintf(buf, sizeof buf - 2, fmt, ap);
  va_end(ap);
  if (strncmp(buf, "namechg", 7) == 0) {
    char logbuf[1024];
    copytext(logbuf, sizeof logbuf - 2, buf);
    actlog(logbuf);
    strcat(buf, "\r\n");
  }
  conout(buf);
  if (show) show(buf);
}

// The rename step: the rename re-keyed or its pattern swapped, then the
// files database records and the timed list lines of the old code. Under
// tablelock. Returns whether a rename changed.
bool renamestep(const NameChange &c, void (*show)(const char *)) {
  // Everything is looked up again because the tables may have changed since the check. When the
  // expected state is gone, false is returned and neither files nor the timed list are touched.
  int r = findrename(c.renkey.c_str());
  if (r < 0 || isx(g_renames[size_t(r)].pat)) return false; // changed since the check
  RenameRec &old = g_renames[size_t(r)];
  int n = findrename(c.newid);
  if (c.swap) {
    if (n < 0 || !isx(g_renames[size_t(n)].pat)) return false;
    RenameRec &nw = g_renames[size_t(n)];
    say(show, "namechg swapped %s (%s) and %s (%s) in renames", old.key, old.pat, nw.key, nw.pat);
    // Only the two patterns are exchanged, through a temporary copy. Both keys stay as they were.
    char pat[sizeof old.pat];
    memcpy(pat, old.pat, sizeof pat);
    memcpy(old.pat, nw.pat, sizeof pat);
    memcpy(nw.pat, pat, sizeof pat);
  } else {
    if (n >= 0) return false; // the new code has a rename of its own now
    say(show, "namechg %s to %s in renames (%s)", old.key, c.newid, old.pat);
    copytext(old.key, sizeof old.key, c.newid);
  }
  int changed = 0, count = nfiles;
  // Names are matched on the old code's full length. At most the first 9 bytes of the new code are
  // written over the start of each name.
  size_t ol = strlen(c.oldid), nl = std::min(strlen(c.newid), size_t(9));
  for (int i = 0; i < count; i++) {
    FileRec &f = filesdb[i];
    uint32_t st = getstat(&f);
    if (st == ST_EMPTY || strncmp(f.name, c.oldid, ol) != 0 || strlen(f.name) < 9) continue;
    if (st == ST_CONVERTING) { // the queue is reading its name right now
      conoutf("%s in process, left as it is\r\n", f.name);
      continue;
    }
    memcpy(f.name, c.newid, nl);
    // A record's renkey is rewritten only when it is at least 9 characters long.
    if (strlen(f.renkey) >= 9) memcpy(f.renkey, c.newid, nl);
    say(show, "namechg %s to %s (%s) in filesdb", c.oldid, f.name, statname(st));
    changed++;
  }
  say(show, "namechg changed %d in filesdb", changed);
  for (int at : recodetimed(c.oldid, c.newid))
    say(show, "namechg %s to %s in timed list at %d", c.oldid, c.newid, at);
  return true;
}
} // namespace

void namechglog(const std::string &text) {
  struct tm tm;
  clk::localnow(&tm);
  char hdr[120];
  snprintf(hdr, sizeof hdr, "%04d-%02d-%02d %02d:%02d ===========================\r\nbits %08x\r\n",
           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, getbits());
  std::string path = datapath("namechglog.txt");
  // Append mode makes each check add its own dated section after the earlier ones.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string all = hdr + text;
  if (fd < 0 || writefull(fd, all.data(), all.size()) < 0)
    conoutf("ERR %d writing %s\r\n", errno, path.c_str());
  if (fd >= 0) close(fd);
}

int cknamechanges(bool verbose) {
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    int n = int(g_nc.changes.size());
    if (n || verbose) conoutf("cknamechanges freed %d changes\r\n", n);
    g_nc.changes.clear();
    g_nc.plloaded = false;
    g_nc.pltext.clear();
  }
  int64_t size = 0;
  uint32_t ts = 0;
  char *text = rcvrgetmem("NAMECHANGE.TXT", -1, &size, &ts);
  if (!text) return 0;
  std::string nc(text, size_t(size));
  free(text);
  std::vector<std::string> lines = textlines(nc.data(), nc.size());
  char when[40];
  conoutf("namechange.txt %d bytes %d lines %s\r\n", int(size), int(lines.size()),
          fmttime(ts, when, sizeof when));

  // bits0 is kept to tell whether this check changed the bits.
  uint32_t bits0 = getbits(), bits = bits0;
  std::vector<NameChange> list;
  bool cur = false; // the id and name lines belong to the last entry
  for (const std::string &l : lines) {
    if (l.empty() || l[0] == '#') continue;
    auto arg = [&](const char *w) { return l.compare(0, strlen(w), w) == 0; };
    if (arg("clear ")) {
      // The value is hex. "clear 5" clears bits 0 and 2.
      uint32_t v = uint32_t(strtoul(l.c_str() + 6, nullptr, 16));
      bits &= ~v;
      conoutf("clr bits %08x now %08x\r\n", v, bits);
    } else if (arg("chg ")) {
      long n = strtol(l.c_str() + 4, nullptr, 10);
      cur = false;
      // A number past the word's 32 bits would share another change's bit.
      if (n < 0 || n > NC_MAXNUM) {
        conoutf("change %ld is not 0-%d: ignored\r\n", n, int(NC_MAXNUM));
        continue;
      }
      if (verbose) conoutf("%s\r\n bits %08x chg %08x\r\n", l.c_str(), bits, 1u << n);
      // An already-done change leaves cur false, so the id and name lines under it are ignored.
      if (bits & (1u << n)) {
        conoutf("change %d done\r\n", int(n));
        continue;
      }
      list.emplace_back();
      list.back().num = int(n);
      cur = true;
      if (verbose) conoutf("change %d\r\n", int(n));
    } else if (cur && arg("oldid ")) {
      copytext(list.back().oldid, sizeof list.back().oldid, l.c_str() + 6);
    } else if (cur && arg("newid ")) {
      copytext(list.back().newid, sizeof list.back().newid, l.c_str() + 6);
    } else if (cur && arg("oldname ")) {
      copytext(list.back().oldname, sizeof list.back().oldname, l.c_str() + 8);
    } else if (cur && arg("newname ")) {
      copytext(list.back().newname, sizeof list.back().newname, l.c_str() + 8);
    }
  }

  // The playlist is fetched before tablelock is taken, and only when some change is pending.
  RcvrFile pl;
  if (!list.empty()) {
    conout("cknamechg reading playlist\r\n");
    pl = fetchrcvrfile("PLAYLIST.TXT");
  }
  std::string rpt;
  int actions = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    g_nc.plloaded = pl.ok;
    g_nc.pltext = pl.text;
    for (NameChange &c : list) {
      // Each entry on its own counts: one with nothing to do is done,
      // whatever the entries before it needed.
      int n = checkchange(c, rpt);
      if (!n) bits |= 1u << c.num;
      actions += n;
    }
    rpt += "\r\n";
    g_nc.changes = list;
    g_nc.report = rpt;
    setbits(bits);
    // This flag tells the main thread that the settings must be saved.
    if (bits != bits0) g_nc.bitschanged = true;
  }
  namechglog(rpt);
  conout(rpt.c_str());
  conoutf("rpt=%d bytes\r\n", int(rpt.size()));
  return actions;
}

int applynamechanges(void (*show)(const char *line)) {
  std::vector<NameChange> list;
  std::string pl, prev;
  bool plloaded;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // Copies are worked on, so the lock is not held while the receiver is written.
    list = g_nc.changes;
    pl = prev = g_nc.pltext;
    plloaded = g_nc.plloaded;
  }
  bool renchanged = false, plchanged = false, prevsaved = false;
  std::vector<std::string> timesdel;
  for (const NameChange &c : list) {
    // Entries without flags already had their bits set by the check.
    if (!c.flags) continue;
    say(show, "change %d: %s to %s\r\n", c.num, c.oldid, c.newid);
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      if ((c.flags & NC_RENAME) && renamestep(c, show)) renchanged = true;
      if (c.flags & NC_TIMESDEL) timesdel.push_back(c.timeskey);
      if (c.flags & NC_TIMESKEY) {
        int t = findtimes(c.timeskey.c_str());
        if (t >= 0 && findtimes(c.newid) < 0) {
          TimesRec &tr = g_times[size_t(t)];
          say(show, "namechg %s to %s in timed (%s)", tr.key, c.newid, tr.time);
          copytext(tr.key, sizeof tr.key, c.newid);
          renchanged = true;
        }
      }
    }
    // A change without a playlist action is done once its table steps have run.
    if (!(c.flags & NC_PLAYLIST)) {
      markdone(c.num);
      continue;
    }
    // Without a loaded playlist the change stays unmarked, so the next check lists it again.
    if (!plloaded) {
      say(show, "what happened to pl?\r\n");
      continue;
    }
    if (!prevsaved) {
      // The receiver keeps the text as it was, before any change of it.
      say(show, "saving playlist_prev.txt\r\n");
      rcvrputmem(prev.data(), "PLAYLIST_PREV.TXT", int64_t(prev.size()));
      prevsaved = true;
    }
    int count = 0;
    // The search resumes after the inserted code, so the new code is never matched again even when
    // it contains the old one. The "ol &&" condition stops an empty old code from matching at
    // every position.
    std::string code(c.newid, std::min(strlen(c.newid), size_t(9)));
    size_t ol = strlen(c.oldid);
    for (size_t at = pl.find(c.oldid); ol && at != std::string::npos;
         at = pl.find(c.oldid, at + code.size())) {
      pl.replace(at, ol, code);
      count++;
    }
    say(show, "namechg %d %s to %s in playlist\r\n", count, c.oldid, c.newid);
    if (count) plchanged = true;
    markdone(c.num);
  }
  say(show, "%d renames to delete\r\n", 0);
  // SAVE_INFO is always in the mask.
  int mask = SAVE_INFO;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    sortrenames();
    if (renchanged) markbasefiles();
    say(show, "%d times to delete\r\n", int(timesdel.size()));
    std::vector<int> at;
    // Duplicate keys are reduced to one index each. The indexes are erased from the highest down
    // so that earlier erasures do not shift later ones: 5 is erased, then 2.
    for (const std::string &k : timesdel) {
      int t = findtimes(k.c_str());
      if (t >= 0 && std::find(at.begin(), at.end(), t) == at.end()) at.push_back(t);
    }
    std::sort(at.rbegin(), at.rend());
    for (int t : at) {
      say(show, "namechg deleted %s from times (%s)", g_times[size_t(t)].key,
          g_times[size_t(t)].time);
      g_times.erase(g_times.begin() + t);
      renchanged = true;
    }
    if (renchanged) mask |= SAVE_RENAMES;
    // The stored text is updated to match the copy written to the receiver next.
    if (plchanged) g_nc.pltext = pl;
  }
  if (plchanged) {
    say(show, "saving new playlist\r\n");
    rcvrputmem(pl.data(), "PLAYLIST.TXT", int64_t(pl.size()));
  }
  say(show, "bits 0x%08x\r\n", getbits());
  return mask;
}
