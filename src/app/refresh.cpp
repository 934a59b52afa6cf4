// The refresh: one connection for the listing and the status requests; the
// listing's lines are handed out by name under the table lock, so the
// watch stream and the queue never see a record half updated. What the
// lines ask to be fetched from the receiver (the lists, help files,
// overlays) is fetched with the lock free: before the lines are handed out,
// and the overlays after.
#include "app/refresh.h"

#include "app/mainwin.h"
#include "app/requests.h"
#include "app/namechgwin.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "notify/cleanup.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "receiver/webport.h"
#include "schedule/chains.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/download.h"
#include "transfer/filesdb.h"
#include "xds/xds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

RefreshState g_refresh;

static const uint32_t kNoTime = 946728000; // a binary listing's "no time"

namespace {

// Lines end at "\r\n", or a lone '\r' or '\n'; empty lines are dropped.
std::vector<std::string> splitlines(const char *text, size_t len, size_t max) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < len && lines.size() < max) {
    size_t e = i;
    while (e < len && text[e] != '\r' && text[e] != '\n')
      e++;
    if (e > i) lines.emplace_back(text + i, e - i);
    i = e + 1;
  }
  return lines;
}

bool endswith(const std::string &s, const char *p) {
  size_t n = strlen(p);
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

bool isoverlayname(const std::string &n, size_t minlen) {
  return n.size() >= minlen && n[10] == 'O' && n[4] == '_' && n[9] == '_';
}

int findrecord(const char *name) {
  int n = nfiles;
  for (int i = 0; i < n; i++)
    if (getstat(&filesdb[i]) != ST_EMPTY && strcmp(filesdb[i].name, name) == 0) return i;
  return -1;
}

void dumptables() {
  conout("PLAYIST9\r\n");
  for (const Liner &l : liners)
    conoutf("%d %d %s\r\n", l.id, l.base, l.name);
  conout("Olyinfo\r\n");
  for (const OlyInfo &o : olyinfo)
    conoutf("%d %d %d %s %s %s\r\n", o.olyid, o.baseid, o.present, o.fname, o.cutid, o.olyname);
  conout("Altuse info\r\n");
  for (const AltUse &a : altuses)
    conoutf("%d %s %s %s\r\n", a.olyid, a.stem, a.olyname, a.lclname);
  conout("Multiuse info\r\n");
  for (const MultiUse &m : multiuses)
    conoutf("%s %s\r\n", m.name, m.alias);
}

// The status requests on the refresh connection. A failed RFSTATS ends the step.
void readstatus(int soc) {
  char reply[512];
  if (g_caps.svrstats && quickcmd("REQUEST SVRSTATS\r\n\r\n", reply, sizeof reply, soc) == 0)
    sscanf(reply, "%u,%d,%d", &g_refresh.svrtime, &g_refresh.svrlogins, &g_refresh.svrerrors);
  if (quickcmd("REQUEST RFSTATS\r\n\r\n", reply, sizeof reply, soc) != 0) return;
  int mode = atoi(reply);
  g_refresh.rfmode = mode;
  int *c = mode == 1 ? g_refresh.sat : g_refresh.net;
  if (mode == 1 || (mode >= 2 && g_caps.fullsvi)) {
    sscanf(reply, "%*d,%d,%d,%d,%d", &c[0], &c[1], &c[2], &c[3]);
  } else if (mode >= 2) {
    // Only the statistics page tells the network modes apart (fallback).
    int svimode = getsvistats();
    if (svimode >= 2) mode = svimode;
  }
  if (mode == 1 && quickcmd("REQUEST RFSUM\r\n\r\n", reply, sizeof reply) == 0) {
    int *s = g_refresh.rfsum;
    sscanf(reply, "%d,%d,%d,%d,%d,%d", &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
  }
  if (mode != g_win.mode) setrcvrmode(mode);
}

// Step 8: captures the receiver no longer lists. A record being converted
// right now is left for the next refresh: wiping it would pull the name
// from under the transfer.
void removegone(const std::vector<std::string> &lines) {
  std::unordered_set<std::string> names;
  for (const std::string &l : lines) {
    size_t c = l.find(',');
    if (c != std::string::npos) names.insert(l.substr(0, c));
  }
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    uint32_t st = getstat(r);
    if (st == ST_EMPTY || (r->kind != 0 && r->kind != 'L') || names.count(r->name)) continue;
    if (st == ST_CONVERTING) continue;
    trimconsole();
    if (st >= NSTATUS)
      conoutf("del %s status %d from %d\r\n", r->name, (int)st, i);
    else
      conoutf("del %s status %s from %d\r\n", r->name, statname(st), i);
    if (st == ST_TIMED) canceltimed(i);
    if (r->kind == 0 && r->chainid) delchained(i);
    memset(r, 0, sizeof *r);
  }
}

// An overlay line: the listing keeps the station's copy current; a new or
// newer one is copied after the lines (the copy is a download). Returns
// false when no liner has the name (the line is then a capture).
bool overlayline(const std::string &name, const std::vector<std::string> &f, uint32_t t,
                 Fetched *got) {
  int li = findlinername(name.c_str());
  if (li < 0) return false;
  Liner l = liners[size_t(li)];
  int oi = findoly(l.id);
  if (oi >= 0) olyinfo[size_t(oi)].present = 1;
  if (oi >= 0 && olyinfo[size_t(oi)].timestamp >= t) return true;
  if (oi >= 0)
    conoutf("new oly date %lu vs %lu for %s\r\n", (unsigned long)t,
            (unsigned long)olyinfo[size_t(oi)].timestamp, name.c_str());
  else
    conoutf("new oly %s %s id %d base %d\r\n", name.c_str(), f[2].c_str(), l.id, l.base);
  got->olys.emplace_back(l.id, t);
  return true;
}

// The help files live in the data folder's "help" folder under lower-case names.
void fetchhelp(const std::string &name, uint64_t ft, uint64_t *newest) {
  std::string lower = name;
  for (char &ch : lower)
    ch = (char)tolower((unsigned char)ch);
  std::string path;
  if (!namepath(path, datapath("help"), lower.c_str(), NAME_FILE, "receiver listing")) return;
  if (ft <= g_set.helpfiletime && file_exists(path.c_str())) return;
  if (download(name.c_str(), path.c_str(), &ft, nullptr, nullptr) < 0) return;
  if (ft > *newest) *newest = ft;
  actlogf("xfer help %s", lower.c_str());
}

void updatefile(const std::string &name) {
  std::string v = name.substr(9); // after "TVX-XFER-"
  size_t dash = v.rfind('-');
  if (dash == std::string::npos) return;
  v.erase(dash);
  if (!newerversion(v.c_str(), kVersionText)) return;
  g_refresh.pendingupdate = name;
  g_refresh.mandatory = true;
}

void miscfile(const std::string &name) {
  std::vector<std::string> &m = g_refresh.miscfiles;
  auto at = std::lower_bound(m.begin(), m.end(), name);
  if (m.empty())
    conout(("first miscfile " + name + "\r\n").c_str());
  else if (at == m.end())
    conout(("append miscfile " + name + "\r\n").c_str());
  else
    conoutf("insert miscfile at %d %s before %s\r\n", int(at - m.begin()), name.c_str(),
            at->c_str());
  m.insert(at, name);
}

// A capture's listing values, on the first refresh, mend records written
// before the receiver gave them.
void fixrecord(const std::string &name, const std::vector<std::string> &f) {
  int i = findrecord(name.c_str());
  if (i < 0) return;
  FileRec *r = &filesdb[i];
  if (!r->olyid && f.size() > 5 && f[4] != "0") {
    r->custom = 1;
    r->olystart = atoi(f[4].c_str());
    r->olyid = (int16_t)atoi(f[5].c_str());
    conoutf("FIXCUST: %s oly %d start %d\r\n", r->name, r->olyid, r->olystart);
  }
  if (r->kind == 0 && !r->chainid && f.size() > 6 && f[6] != "0") {
    r->chainid = (int16_t)atoi(f[6].c_str());
    conoutf("FIXCHAIN: %s chain pgmid %d\r\n", r->name, r->chainid);
  }
}

// A listing line's fields and time (field 2); false for a line without
// one (too few fields, or the receiver's "no time").
bool linetime(const std::string &line, bool binary, std::vector<std::string> *f, uint32_t *t) {
  *f = splitfields(line);
  if (f->size() < 3) return false;
  if (!checkname((*f)[0].c_str(), NAME_FILE, "receiver listing")) return false;
  const std::string &when = (*f)[2];
  if (binary) {
    *t = (uint32_t)strtoul(when.c_str(), nullptr, 10);
    return *t != kNoTime;
  }
  if (startswith(when, "1/1/2000")) return false;
  *t = (uint32_t)rcvrtime(when.c_str());
  return true;
}

// Before the lines are handed out, with the table lock free: the receiver
// files they will ask for (the tables' times are looked at under the lock,
// and again when the lines are handed out), and the help files, which no
// table holds.
void prefetch(const std::vector<std::string> &lines, bool binary, bool first, Fetched *got,
              uint64_t *newhelp) {
  for (const std::string &line : lines) {
    std::vector<std::string> f;
    uint32_t t;
    if (!linetime(line, binary, &f, &t)) continue;
    const std::string &name = f[0];
    if (!altui && (name == "TVX-XFER-HELP.HTML" || startswith(name, "HELP-"))) {
      fetchhelp(name, unix_to_filetime(t), newhelp);
      continue;
    }
    if (name == "NAMECHANGE.TXT" && namechglisted(f[2])) got->namechg = true;
    bool base, que, play9, carts;
    uint32_t was9;
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      base = name == "BASELIST.TXT" && t > basetime;
      que = name == "QUETIMES.BIN" && g_refresh.quetimestime && t > g_refresh.quetimestime;
      play9 = name == "PLAYLIST9.TXT" && !first && t > play9time;
      was9 = play9time;
      carts = name == "LIVECARTINFO.TXT" && (g_set.flags & FL_CAPTURECART) && t != livecarttime;
    }
    if (base && !got->base) {
      conout("reading baselist.txt\r\n");
      got->base = true;
      got->baselist = fetchbaselist();
    } else if (que && !got->quetimes) {
      conout("updating quetimes\r\n");
      got->quetimes = true;
      got->quetimesfile = fetchrcvrfile("QUETIMES.BIN");
    } else if (play9 && !got->play9) {
      char a[32], b[32];
      conoutf("%s from listing\r\n", fmttime(t, a, sizeof a));
      conoutf("%s previous play9 ts\r\n", fmttime(was9, b, sizeof b));
      conout("reading PLAYLIST9\r\n");
      got->play9 = true;
      got->play9file = fetchrcvrfile("PLAYLIST9.TXT");
    } else if (carts && !got->livecarts) {
      got->livecarts = true;
      got->livecartsfile = fetchrcvrfile("LIVECARTINFO.TXT");
    }
  }
}

} // namespace

// Step 11 for one line, under the table lock; the receiver files it asks for
// were fetched before. Returns 1 for a capture, 0 otherwise.
int listedfile(const std::string &line, bool binary, bool first, Fetched *got) {
  std::vector<std::string> f;
  uint32_t t;
  if (!linetime(line, binary, &f, &t)) return 0;
  const std::string &name = f[0];
  uint64_t ft = unix_to_filetime(t);
  bool runtimes = g_caps.extdir && !(g_set.flags & FL_NEWRUNTIMES);

  if (startswith(name, "SPCL_")) return 0;
  if (name == "REQUEST.TXT") { // the remote requests, run by the request thread
    queuerequest("");
    return 0;
  }
  if (name == "BASELIST.TXT") {
    if (t > basetime && got->base) usebaselist(got->baselist, t);
    return 0;
  }
  if (name == "QUETIMES.BIN") {
    if (g_refresh.quetimestime && t > g_refresh.quetimestime) {
      const RcvrFile &q = got->quetimesfile;
      if (got->quetimes && q.ok) {
        applyquetimes((const uint8_t *)q.text.data(), q.text.size());
        g_refresh.quetimestime = t;
      }
    } else if (!g_refresh.quetimestime) {
      g_refresh.quetimestime = t;
    }
    return 0;
  }
  if (!altui && (name == "TVX-XFER-HELP.HTML" || startswith(name, "HELP-"))) return 0;
  if (startswith(name, "TVX-XFER-")) {
    updatefile(name);
    return 0;
  }
  if (name == "PLAYLIST9.TXT") {
    if (first) {
      play9time = t;
    } else if (t > play9time && got->play9) {
      useplaylist9(got->play9file);
      linkolys();
    }
    return 0;
  }
  if (name == "LIVECARTINFO.TXT" && (g_set.flags & FL_CAPTURECART) && t != livecarttime &&
      got->livecarts)
    uselivecarts(got->livecartsfile); // and on: it is a misc document too
  if (endswith(name, ".PDF") ||
      (endswith(name, ".TXT") && !(name.size() > 8 && isdigit((unsigned char)name[8])))) {
    miscfile(name);
    return 0;
  }
  if (isoverlayname(name, 16) && overlayline(name, f, t, got)) return 0;

  if (runtimes && f.size() > 3) {
    int i = findrecord(name.c_str());
    if (i >= 0) filesdb[i].runtime = atoi(f[3].c_str());
  }
  if (first && g_caps.custdir) fixrecord(name, f);
  updatecapture(line.c_str(), t, &ft);
  return 1;
}

bool iscapturename(const char *n) {
  size_t len = strnlen(n, 64);
  if (len == 28 && n[4] == '_' && n[9] == '_' && n[12] == '-' && n[15] == '-' && n[18] == '_' &&
      n[21] == '-' && n[24] == '.')
    return true;
  return len > 10 && strncmp(n, "CUST_", 5) == 0 && n[10] == 'S';
}

bool newerversion(const char *a, const char *b) {
  for (;;) {
    size_t la = strcspn(a, "."), lb = strcspn(b, ".");
    if (la != lb) return la > lb;
    int c = strncmp(a, b, la);
    if (c != 0) return c > 0;
    a += la;
    b += lb;
    if (!*a || !*b) return *a != 0;
    a++;
    b++;
  }
}

int updatecapture(const char *linetext, int64_t time, const uint64_t *ftime) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::vector<std::string> f = splitfields(linetext);
  if (f.size() < 2) return 0;
  const std::string &name = f[0];
  if (!checkname(name.c_str(), NAME_FILE, time >= 0 ? "receiver listing" : "watch event")) return 0;
  std::string date = f.size() > 2 ? f[2] : "";
  int chain = 0;
  uint64_t ft = ftime ? *ftime : 0;
  if (time >= 0) {
    if (f.size() > 6 && f[6] != "0") chain = atoi(f[6].c_str());
  } else {
    if (!iscapturename(name.c_str())) return 0;
    if (f.size() < 7) {
      time = rcvrtime(date.c_str());
    } else {
      time = strtoll(f[6].c_str(), nullptr, 10);
      if (f.size() > 7) chain = atoi(f[7].c_str());
    }
    ft = unix_to_filetime(time);
  }
  auto fill = [&](FileRec *r) {
    copytext(r->datetext, sizeof r->datetext, date.c_str());
    r->ftime = ft;
    r->rmttime = time;
    r->size = atoi(f[1].c_str());
    r->runtime = f.size() > 3 ? atoi(f[3].c_str()) : 0;
    r->sortq = namesortkey(r->name);
    bool placed = f.size() > 5 && f[4] != "0";
    r->custom = placed ? 1 : 0;
    r->olystart = placed ? atoi(f[4].c_str()) : 0;
    r->olyid = placed ? (int16_t)atoi(f[5].c_str()) : 0;
    r->chainid = (int16_t)chain;
  };
  int i = findrecord(name.c_str());
  if (i >= 0) {
    FileRec *r = &filesdb[i];
    // The same capture again (its time differs in no more than its seconds)
    // is left as it is; a record already new still gets its decision below.
    if (r->rmttime == 0 || r->rmttime / 60 != time / 60) {
      char a[32], b[32];
      conoutf("%10u %s vs\r\n", (unsigned)time, fmttime(time, a, sizeof a));
      conoutf("%10u %s (%d) for %s\r\n", (unsigned)r->rmttime, fmttime(r->rmttime, b, sizeof b), i,
              r->name);
      fill(r);
      uint32_t st = getstat(r);
      // Sent again: also a capture that failed, or a part still waiting for
      // its sisters, is taken afresh (the new one may be whole).
      if (st == ST_OLD || st == ST_OK || st == ST_COMBINED || st == ST_ERROR || st == ST_PARTOK)
        setstat(r, ST_NEW);
      actlogf("repl %s%s", r->name, st == ST_TIMED ? " timed" : "");
    }
  } else {
    i = newfilerec(name.c_str(), ST_NEW);
    if (i < 0) {
      logline("ERR files database full, %s not recorded", name.c_str());
      return -1;
    }
    FileRec *r = &filesdb[i];
    fill(r);
    conoutf("%s added %d %s %s\r\n", r->name, i, r->datetext, f.size() > 3 ? f[3].c_str() : "");
    actlogf("rcvd %s %s", r->name, "new");
  }
  if (getstat(&filesdb[i]) == ST_NEW) decide(i);
  return 0;
}

const char *refreshfailure(int result) {
  return result == REFRESH_NOLIST ? "receiver reached, but its file listing failed"
                                  : "receiver not reached or login refused";
}

int refresh() {
  trimconsole();
  g_win.refreshstart = clk::tick_ms();
  watchhold("refresh", 4);
  int soc = rcvrconnect(20);
  if (soc < 0) {
    int err = errno;
    conout("CONNECT to receiver FAILED\r\n");
    actlogf("ERR  %d connecting to receiver. unable to refresh", err);
    return REFRESH_NOCONNECT;
  }
  {
    std::lock_guard<std::mutex> lk(g_refresh.soclock);
    g_refresh.soc = soc;
  }
  bool first = g_refresh.first;
  int result = REFRESH_NOLIST;
  char *list = nullptr;
  int64_t len = 0;
  if (first) {
    conout("reading PLAYLIST9\r\n");
    RcvrFile p9 = fetchrcvrfile("PLAYLIST9.TXT");
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      useplaylist9(p9);
    }
    loadolyinfo(); // copies the overlays it lacks, with the lock free
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    dumptables();
  }
  bool binary = g_caps.bindir;
  const char *cmd = binary ? "EXTDIRB" : g_caps.extdir ? "EXTDIR" : "DIR";
  list = rcvrgetmem(cmd, soc, &len);
  if (!list) {
    conout("ERROR LISTING RECEIVER\r\n");
  } else if (len < SHORTLISTING) {
    logline("SHORT BUFFER %d bytes. chickening out...", (int)len);
  } else {
    readstatus(soc);
    std::vector<std::string> lines = splitlines(list, size_t(len), MAXLISTLINES);
    if (lines.size() >= LASTLINECLOSE)
      conoutf("(LASTLINE CLOSE %d of %d)", (int)lines.size(), (int)MAXLISTLINES);
    {
      // Before the fetches below: a capture the watch stream records
      // meanwhile is not in this listing, yet no longer to be removed.
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      removegone(lines);
    }
    Fetched got;
    uint64_t newhelp = 0;
    prefetch(lines, binary, first, &got, &newhelp);
    g_refresh.namechgfound = got.namechg;
    std::unique_lock<std::recursive_mutex> lk(tablelock);
    bool runtimes = g_caps.extdir && !(g_set.flags & FL_NEWRUNTIMES);
    int n = nfiles;
    if (runtimes) {
      conout("resetting runtimes\r\n");
      for (int i = 0; i < n; i++)
        if (filesdb[i].kind == 0 || filesdb[i].kind == 'X') filesdb[i].runtime = 0;
    }
    for (OlyInfo &o : olyinfo)
      o.present = 0;
    g_refresh.miscfiles.clear();
    int files = 0;
    for (const std::string &l : lines)
      files += listedfile(l, binary, first, &got);
    conoutf("%d files on rcvr\r\n", files);
    if (!g_refresh.miscfiles.empty())
      conoutf("lastmisc=%d, %d items in menu\r\n", (int)g_refresh.miscfiles.size() - 1,
              (int)g_refresh.miscfiles.size());
    g_refresh.files = files;
    // New and newer overlays are copied with the lock free; each is present.
    lk.unlock();
    for (const auto &o : got.olys) {
      getoverlay(o.first, o.second, nullptr, nullptr, 0);
      std::lock_guard<std::recursive_mutex> g(tablelock);
      int oi = findoly(o.first);
      if (oi >= 0) olyinfo[size_t(oi)].present = 1;
    }
    lk.lock();
    int gone = 0;
    for (const OlyInfo &o : olyinfo)
      gone += !o.present;
    if (gone) {
      conoutf("%d olys to delete\r\n", gone);
      for (size_t i = 0; i < olyinfo.size();) {
        if (olyinfo[i].present) {
          i++;
          continue;
        }
        actlogf("del oly %d %s %s", olyinfo[i].olyid, olyinfo[i].fname, olyinfo[i].olyname);
        olyinfo.erase(olyinfo.begin() + long(i));
        olydirty = true;
      }
      linkolys();
    }
    // The XDS receiver's listing and sizes are network work: the lock is
    // free for them and its merge takes it again.
    lk.unlock();
    if (xdson()) xdsrefresh();
    lk.lock();
    if (runtimes) {
      int xds = 0;
      n = nfiles;
      for (int i = 0; i < n; i++) {
        if (filesdb[i].kind != 'X' || getstat(&filesdb[i]) == ST_EMPTY) continue;
        filesdb[i].runtime = filesdb[i].size / 24;
        xds++;
      }
      actlogf("%d new runtimes (%d xds)", files, xds);
      g_refresh.setnewruntimes = true;
    }
    g_refresh.newhelptime = newhelp > g_set.helpfiletime ? newhelp : 0;
    lk.unlock();
    if (first) savefilesdb();
    if (first && (g_set.flags & FL_XDS)) {
      conout("CHECKING XDS\r\n");
      xdsresize();
    }
    result = 0;
  }
  free(list);
  {
    // Its own socket: a refresh the watchdog let go ends beside the next one.
    std::lock_guard<std::mutex> lk(g_refresh.soclock);
    rcvrclose(soc);
    if (g_refresh.soc == soc) g_refresh.soc = -1;
  }
  if (result == 0 && (first || g_win.tempdue.exchange(false))) cleantemp();
  if (result == 0 && g_win.cleanupdue.exchange(false)) cleanupdest();
  return result;
}
