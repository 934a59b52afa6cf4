// The site update engine.
#include "ftp/update.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "ftp/fetch.h"
#include "ftp/ftpdir.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"
#include "ftp/tls.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "receiver/tcpclient.h"
#include "schedule/names.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

// Shared state of the update engine: the request queue whose front entry is the one running, the
// running flag, the worker thread, the next timed check as minute of day (negative when unset),
// and the mutex mu that guards the queue, flag and thread.
FtpUpdate g_upd;

namespace {
// Indexed by ckfreq - FREQ_SUNDAYS for the weekly schedules; refreshhits prints only the first
// three letters.
const char *const daynames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// With FL_NOFTP set, no new request is queued and no waiting one is started, though retransfer in
// updatematching still runs before this check.
bool inhibited() {
  return g_set.flags & FL_NOFTP;
}

// The status-table row of a program, or null (under g_sites.lock).
HitRow *rowof(int row, int pgmid) {
  if (row < 0 || row >= g_sites.nhits || g_sites.hits[row].pgmid != pgmid) return nullptr;
  return &g_sites.hits[row];
}

// An out-of-range slot, such as NHITDAYS from windowslot for a date outside the window, is
// ignored.
void setcell(int row, int pgmid, int slot, int v) {
  HitRow *h = rowof(row, pgmid);
  if (h && slot >= 0 && slot < NHITDAYS) h->cells[slot] = (uint8_t)v;
}

// A missing row or bad slot reads as CELL_NONE.
int getcell(int row, int pgmid, int slot) {
  HitRow *h = rowof(row, pgmid);
  return h && slot >= 0 && slot < NHITDAYS ? (int)h->cells[slot] : (int)CELL_NONE;
}

// Every empty cell of the program's row marked failed.
void markfailed(int row, int pgmid) {
  // Cells already found, queued, done or late keep their marks.
  if (HitRow *h = rowof(row, pgmid))
    for (uint8_t &c : h->cells)
      if (c == CELL_NONE) c = CELL_ERROR;
}

// Records in these states are never requeued, deleted or dropped by the code below.
bool inprocess(const FileRec &r) {
  uint32_t st = getstat(&r);
  return st == ST_QUEUED || st == ST_CONVERTING;
}

// The session of one site update.
struct Session {
  int soc = -1;
  tls *t = nullptr;
  ssh_session ssh = nullptr;
  sftp_session sftp = nullptr;
};

void endsession(Session &s) {
  if (s.soc >= 0) ftpquit(s.soc);
  if (s.t) tlsquit(s.t);
  if (s.sftp) sftp_free(s.sftp);
  if (s.ssh) {
    ssh_disconnect(s.ssh);
    ssh_free(s.ssh);
  }
  // Resetting to defaults makes a second call close nothing twice.
  s = Session();
}

// SIZE of a remote file: the size, or -1.
int64_t sizeof_remote(Session &s, const char *remote) {
  // SFTP has no SIZE command; the size comes from the file's attributes instead.
  if (s.sftp) {
    SshWatch w(s.sftp);
    sftp_attributes a = sftp_lstat(s.sftp, remote);
    if (!a) return -1;
    int64_t n = (int64_t)a->size;
    sftp_attributes_free(a);
    return n;
  }
  char cmd[400], reply[600];
  snprintf(cmd, sizeof cmd, "SIZE %s\r\n", remote);
  if (s.t) {
    if (tlssend(s.t, cmd) != 0 || tlsreply(s.t, reply, sizeof reply) <= 0) return -1;
    // Only a 213 reply counts; for "213 10485760" the number after the code and space gives
    // 10485760.
    if (strncmp(reply, "213", 3) != 0) return -1;
  } else if (ftpreply(s.soc, cmd, 213, reply, sizeof reply) != 1 || strncmp(reply, "213", 3) != 0) {
    return -1;
  }
  // Text that is no number yields 0, which callers treat like a missing size since they test size
  // > 0.
  return strtoll(reply + 4, nullptr, 10);
}

// For SFTP the directory handle comes back through sd, and the caller must close it after reading;
// FTP and FTPS list with MLSD when mlsd is set. Null after logging the failure.
ftpdir *opendir(Session &s, const char *dir, bool mlsd, sftp_dir *sd) {
  if (s.sftp) {
    {
      SshWatch w(s.sftp);
      *sd = sftp_opendir(s.sftp, dir);
    }
    if (!*sd) {
      ftpboth("ERR opening sftp dir: %s (%d)\r\n", dir, sftp_get_error(s.sftp));
      return nullptr;
    }
    return sftpdirreader(s.sftp, *sd, nullptr);
  }
  ftpdir *d = s.t ? tlsopendir(s.t, dir, mlsd, nullptr) : ftpopendir(s.soc, dir, mlsd, nullptr);
  if (!d) ftpboth("ERR opendir %s\r\n", dir);
  return d;
}

// The listing's date text.
void datetext(const ftpentry &e, char *out, size_t size) {
  // Neither a packed date nor an mtime leaves the text empty.
  out[0] = 0;
  if (e.date) {
    // Packed as year above bit 20, month in bits 16-19, day 11-15, hour 6-10, minute 0-5: year
    // 2024, month 3, day 5, 14:07 prints "3/5/2024 14:07".
    uint32_t p = e.date;
    snprintf(out, size, "%d/%d/%d %d:%02d", (p >> 16) & 15, (p >> 11) & 31, p >> 20, (p >> 6) & 31,
             p & 63);
    conout("--regular datestr\r\n");
  } else if (e.mtime) {
    // The SFTP modification time is printed in UTC.
    time_t t = (time_t)e.mtime;
    struct tm tm;
    gmtime_r(&t, &tm);
    snprintf(out, size, "%d/%d/%d %d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min);
    conout("--sftp datestr\r\n");
  }
}

// Queue a record of the FTP files database and mark its cell.
void queueftp(int idx, const FtpPgm &p) {
  // FTPREF + idx is the queue reference of record idx of ftpfiles.
  add2queue(FTPREF + idx);
  setcell(p.row, p.id, ftpfiles[idx].slot, CELL_QUEUED);
}

// One listing entry of a program's folder (under g_sites.lock).
void entry(const ftpentry &e, const SiteRec &site, const FtpPgm &p, const FtpWindow &w,
           std::vector<bool> &seen) {
  // Each listing entry is checked, matched to a record by program, site and name or given a new
  // one, then queued or marked found.
  if (!nameok(e.name, NAME_FILE)) {
    ftpboth("ERR %d %s: not a site file name\r\n", EINVAL, e.name);
    return;
  }
  // matchdate gives 0 when the name holds no date for the pattern; windowslot gives NHITDAYS for a
  // date outside the status window. Either way the entry is skipped.
  int air = matchdate(e.name, p.pattern);
  int slot = windowslot(w, air);
  if (!air || slot == NHITDAYS) return;
  int n = nftpfiles, idx = -1, empty = -1;
  // The scan stops at the first match; empty keeps the first free record seen before it, for
  // reuse.
  for (int i = 0; i < n && idx < 0; i++) {
    const FileRec &r = ftpfiles[i];
    if (getstat(&r) == ST_EMPTY) {
      if (empty < 0) empty = i;
    } else if (r.olyid == p.id && r.chainid == site.id && strcmp(r.name, e.name) == 0) {
      idx = i;
    }
  }
  if (idx >= 0) {
    FileRec &r = ftpfiles[idx];
    // Marked seen before the early return below, so a queued, finished or converting file is not
    // deleted as gone.
    seen[(size_t)idx] = true;
    uint32_t st = getstat(&r);
    if (st == ST_QUEUED || st == ST_OK || st == ST_CONVERTING) return;
    r.kind = 'f';
  } else {
    // A name too long for the record is skipped; stored truncated it would never compare equal to
    // the listed name again.
    if (strlen(e.name) >= sizeof ftpfiles[0].name) return; // the record could not name it
    // The first free record is reused, else one is appended, up to MAXFTPFILES.
    idx = empty >= 0 ? empty : n;
    if (idx >= MAXFTPFILES) {
      ftpboth("ERR %d ftpfiles full, %s not added\r\n", ENOSPC, e.name);
      return;
    }
    FileRec &r = ftpfiles[idx];
    memset((void *)&r, 0, sizeof r);
    copytext(r.name, sizeof r.name, e.name);
    r.kind = 'f';
    r.olyid = p.id;
    r.chainid = site.id;
    r.runtime = p.id;
    datetext(e, r.datetext, sizeof r.datetext);
    r.size = (int32_t)(e.size > 0 ? e.size : 0);
    conoutf("%s dir size %d\r\n", r.name, r.size);
    // sortq holds the air date in the same packed form as the window's days, compared against
    // w.today and w.days.
    r.sortq = air;
    copytext(r.lclname, sizeof r.lclname, p.lclname);
    localname(&r, nullptr, 0);
    r.slot = (uint8_t)slot;
    r.siteidx = p.row;
    setstat(&r, ST_NEW);
    // The count grows only when appending at the end, not when reusing a free record.
    if (idx == n) nftpfiles = n + 1;
    // seen was sized to the count before the listing, so appended records need room in it.
    if ((size_t)idx >= seen.size()) seen.resize((size_t)idx + 1);
    seen[(size_t)idx] = true;
    ftpboth("add %s site %d pgm %d at %d (%s)\r\n", r.name, site.id, p.id, idx,
            empty == idx ? "empty" : "");
  }
  FileRec &r = ftpfiles[idx];
  uint32_t st = getstat(&r);
  // The weekday's bit in airdays: Wednesday (dow 3) gives 0x8.
  int today = 1 << w.dow;
  // A late cell queues the file at once; a record found under ftpclickcell's update request is
  // fetched this way.
  if (getcell(p.row, p.id, r.slot) == CELL_LATE) {
    ftpboth("transfering late file %s\r\n", r.name);
    queueftp(idx, p);
  } else if (st == ST_ERROR || (st == ST_NEW && r.sortq == w.today && (p.airdays & today) &&
                                (p.cktime >= 720 || w.minute >= p.cktime))) {
    conoutf("airdays %04x todaybit %04x\r\n", p.airdays, today);
    queueftp(idx, p);
  } else {
    setcell(p.row, p.id, r.slot, CELL_FOUND);
  }
}

// The waiting file of a program's day d (0 = today) queued, or the day
// marked late.
void handleday(const FtpPgm &p, int d) {
  // Today sits in slot 2, so d = -2 and -1 are the two slots before it and d runs up to NHITDAYS -
  // 3. No file seen for the day marks it late; a found one has its first matching record not in
  // process queued.
  int slot = d + 2;
  if (slot < 0 || slot >= NHITDAYS) return;
  int c = getcell(p.row, p.id, slot);
  if (c == CELL_NONE) {
    setcell(p.row, p.id, slot, CELL_LATE);
  } else if (c == CELL_FOUND) {
    for (int i = 0, n = nftpfiles; i < n; i++) {
      const FileRec &r = ftpfiles[i];
      if (getstat(&r) != ST_EMPTY && !inprocess(r) && r.olyid == p.id && r.slot == slot &&
          r.siteidx == p.row) {
        queueftp(i, p);
        break;
      }
    }
  }
}

// The due days of a program queued (step 5 of an update, under the lock).
void transfers(const FtpPgm &p, const FtpWindow &w) {
  int m = w.minute;
  if (!p.airdays) return;
  if (HitRow *h = rowof(p.row, p.id)) conoutf("%s...\r\n", h->text);
  // Before today's check time the whole window shifts one day back. o is 1 for a check at noon or
  // later, less one when late: cktime 780 at minute 800 gives o = 1, at minute 700 gives o = 0.
  int late = m < p.cktime ? 1 : 0;
  int o = (p.cktime >= 720 ? 1 : 0) - late;
  uint32_t days = p.airdays | (uint32_t)p.airdays << 7;
  // Whether the weekday d days from today airs: on Monday (dow 1), d = -1 tests bit 0, Sunday.
  auto air = [&](int d) { return (days >> ((w.dow + d + 7) % 7)) & 1; };
  // Only day o, and only when it is not in the past.
  if (p.ckfreq == FREQ_MONDAYS) {
    if (o >= 0 && air(o)) handleday(p, o);
  } else if (p.ckfreq >= FREQ_SUNDAYS) {
    bool any = false;
    for (int d = 0; d < 6; d++)
      any = any || air(d);
    if (!any) {
      conout("no airdays in range\r\n");
      return;
    }
    int next = p.ckfreq - FREQ_SUNDAYS - w.dow + late;
    if (next <= 0) next += 7;
    for (int d = 0; d < 7; d++)
      if (air(d)) {
        if (d < next) handleday(p, d);
        break;
      }
  } else {
    // Same-day checks only day -late; the daily schedules take the first one, two or three air
    // days from o within a week.
    if (p.ckfreq == FREQ_SAMEDAY) {
      o = -late;
      if (!air(o)) return;
    }
    int count = p.ckfreq == FREQ_DAILY1 ? 2 : p.ckfreq == FREQ_DAILY2 ? 3 : 1;
    for (int d = o; count > 0 && d < o + 7; d++)
      if (air(d)) {
        handleday(p, d);
        count--;
      }
  }
}

// Worker thread body; the result reaches ftp_msg on the event loop through EV_FTPUPDATED.
void runthread(UpdReq req) {
  int rc = updatesite(req);
  evl_post(EV_FTPUPDATED, rc, 0);
}

void startnext() {
  // Callers hold g_upd.mu. The front request stays queued while it runs, and ftp_msg pops it when
  // it ends; the previous, finished thread is joined before th is reused.
  if (g_upd.reqs.empty() || g_upd.running) return;
  if (g_upd.th.joinable()) g_upd.th.join();
  g_upd.running = true;
  g_upd.th = std::thread(runthread, g_upd.reqs.front());
}

void retransfer(const FtpWindow &w) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  for (int i = 0, n = nftpfiles; i < n; i++) {
    FileRec &r = ftpfiles[i];
    // Only failed records whose air date still falls in the window are queued again.
    if (getstat(&r) != ST_ERROR || windowslot(w, r.sortq) == NHITDAYS) continue;
    conoutf("%s --retransfering\r\n", r.name);
    add2queue(FTPREF + i);
    setcell(r.siteidx, r.olyid, r.slot, CELL_QUEUED);
  }
}

int hourdelay() {
  struct tm tm;
  int ms;
  clk::localnow(&tm, &ms);
  // 3601000 is one hour and one second, so the timer fires just past the hour: at 14:59:30.250
  // this gives 3601000 - 30000 - 3540000 - 250 = 30750 ms, landing at 15:00:01. Exactly on the
  // hour gives 100 ms.
  int delay = 3601000 - tm.tm_sec * 1000 - tm.tm_min * 60000 - ms;
  if (tm.tm_min == 0 && tm.tm_sec == 0) delay = 100;
  conoutf("%d:%02d.%03d next hour in %d ms\r\n", tm.tm_min, tm.tm_sec, ms, delay);
  return delay;
}

// The callbacks the transfer queue uses, installed by ftp_init.
void ftplogwrite(const char *text) {
  ftplog(text);
}

int fetchhook(int ref, const char *path) {
  return ftpgetfile(filerec(ref), path);
}

void savehook() {
  ftplog("doqueue saving ftpdb\r\n");
  saveftpfiles();
  ftpgetfile(nullptr, nullptr);
}

void runhook() {
  ftpgetfile(nullptr, nullptr);
}

int filessave() {
  return saveftpfiles();
}
} // namespace

// ---- the update ----

int updatesite(const UpdReq &req) {
  // The site is copied so the network work runs without g_sites.lock; anything written back is
  // looked up live again with findsite or findpgm.
  SiteRec site;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    SiteRec *s = findsite(req.siteid);
    if (!s) {
      conout("SITE NOT FOUND\r\n");
      return -1;
    }
    site = *s;
  }
  FtpWindow w;
  ftpwindow(w);
  conoutf("%s--updatesite\r\n", site.login.host);
  struct tm tm;
  clk::localnow(&tm);
  conoutf("%d/%d %d:%02d -- opening site %s/%s\r\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, site.name, site.login.user);
  const FtpPgm *one = nullptr;
  for (const FtpPgm &p : site.pgms)
    if (p.id == req.pgmid) one = &p;
  if (one)
    ftplogf("updatesiteth %s pgm %d %s\r\n", site.name, one->id, one->lclname);
  else
    ftplogf("updatesiteth %s/%s\r\n", site.name, site.login.user);

  Session s;
  char pwd[64];
  // The password lives in this stack buffer only until the login ends, then it is zeroed.
  pwdrecover(site.login.pwd, pwd, sizeof pwd);
  bool ok = true;
  if (site.mode == FTPMODE_SFTP) {
    conout("opening sftp session\r\n");
    s.ssh = open_session(0, site.login.user, site.login.host, pwd,
                         site.login.port ? site.login.port : 22);
    ok = s.ssh && (s.sftp = sftpstart(s.ssh)) != nullptr;
    if (ok) conout("sftp initialized\r\n");
  } else if (site.mode == FTPMODE_FTPS) {
    int port = site.login.port ? site.login.port : 21;
    conoutf("tlslogin %s %s %s :%d\r\n", site.login.host, site.login.user, kPwdMask, port);
    char reply[512];
    s.t = tlslogin(site.login.host, "", site.login.user, pwd, reply, sizeof reply, port);
    ok = s.t != nullptr;
    if (ok) {
      // Whether MLST is listed decides MLSD listings; the flag is copied to the live site below.
      site.login.mlsd = tlsfeat(s.t) == 1;
      conoutf("tls=%p updatesiteth\r\n", (void *)s.t);
    } else {
      conout("ERROR logging in ftps-tls\r\n");
    }
  } else {
    s.soc = ftplogin(&site.login, nullptr);
    ok = s.soc >= 0;
    if (!ok) {
      conout("ERROR logging in\r\n");
      ftplog("ERR logging in\r\n");
    }
  }
  memset(pwd, 0, sizeof pwd);
  // A failed login marks the empty cells of every program of the site failed, even when only one
  // program was asked for.
  if (!ok) {
    endsession(s);
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const FtpPgm &p : site.pgms)
      markfailed(p.row, p.id);
    return -1;
  }
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    if (SiteRec *live = findsite(site.id)) live->login.mlsd = site.login.mlsd;
  }

  int direrrs = 0;
  // The hour at the start of the update selects the hourly bits here and in the download step.
  int hour = tm.tm_hour;
  for (const FtpPgm &p : site.pgms) {
    if (req.pgmid && p.id != req.pgmid) continue;
    if (p.ckfreq == FREQ_HOURLY) {
      uint32_t bit = 1u << hour;
      bool fetched;
      {
        std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
        FtpPgm *live = findpgm(p.id);
        fetched = !live || (live->hdone & bit);
      }
      // Hourly programs are skipped before cktime minutes past the hour, or when this hour is
      // already fetched or the program is gone; otherwise only their size is taken here.
      if (tm.tm_min < p.cktime || fetched) continue;
      char remote[sizeof p.rmtpath + sizeof p.pattern + 2];
      snprintf(remote, sizeof remote, "%s/%s", p.rmtpath, p.pattern);
      int64_t size = sizeof_remote(s, remote);
      std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
      FtpPgm *live = findpgm(p.id);
      if (!live) continue;
      // Only an SFTP lookup failure marks the hour failed now; a plain FTP or FTPS failure leaves
      // hsize 0, which the download step turns into a failure.
      if (size < 0 && s.sftp) {
        ftpboth("%s -- ERROR NOT FOUND\r\n", remote);
        live->hfailed |= bit;
        continue;
      }
      live->hsize = (int32_t)(size > 0 ? size : 0);
      if (size > 0)
        ftpboth("hourly file %s size %u\r\n", p.pattern, (unsigned)size);
      else
        ftpboth("ERROR no size: %s/%s\r\n", p.rmtpath, p.pattern);
      continue;
    }
    ftplogf("patt %s\r\n", p.pattern);
    {
      std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
      HitRow *h = rowof(p.row, p.id);
      // When the oldest cell shows an error, every error cell of the row is cleared so the listing
      // can mark it afresh.
      if (h && h->cells[0] == CELL_ERROR)
        for (uint8_t &c : h->cells)
          if (c == CELL_ERROR) c = CELL_NONE;
    }
    // The files of every folder of the program are taken in only once all
    // of its listings are complete: a listing cut short changes no record.
    std::vector<ftpentry> files;
    // Window days are packed as year above bit 9, month in bits 5-8, day in 0-4. When fillmonth
    // reports 1 the folder is per month, and each month from the window's first day to its last is
    // listed: a window from Jan 30 to Feb 5 lists January, then February.
    int y = w.days[0] >> 9, m = (w.days[0] >> 5) & 15;
    int lasty = w.days[NHITDAYS - 1] >> 9, lastm = (w.days[NHITDAYS - 1] >> 5) & 15;
    bool failed = false;
    for (;;) {
      char dir[sizeof p.rmtpath + 64];
      copytext(dir, sizeof dir, p.rmtpath);
      bool dated = fillmonth(dir, sizeof dir, y, m) == 1;
      sftp_dir sd = nullptr;
      ftpdir *d = opendir(s, dir, site.login.mlsd, &sd);
      // A folder that could not be opened leaves r at -1 and counts as a failed listing.
      int r = -1;
      if (d) {
        while ((r = tlsdirread(d)) > 0)
          if (d->e.isfile) files.push_back(d->e);
        if (r < 0) ftpboth("ERR listing of %s cut short\r\n", dir);
      }
      if (sd) {
        SshWatch sw(s.sftp);
        sftp_closedir(sd);
      }
      // One failed folder drops the program's whole listing, including files collected so far.
      if (r < 0) {
        direrrs++;
        failed = true;
        std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
        markfailed(p.row, p.id);
        break;
      }
      if (!dated || (y == lasty && m == lastm)) break;
      if (++m > 12) m = 1, y++;
    }
    if (failed) continue;
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    std::vector<bool> seen((size_t)nftpfiles.load());
    for (const ftpentry &e : files)
      entry(e, site, p, w, seen);
    // Records of this program and site that were listed are marked 'F'. Records not listed are
    // deleted and their cells cleared, but only while no listing of this site has failed; direrrs
    // counts across programs, so one failure stops deletions for every later program.
    for (int i = 0, n = nftpfiles; i < n; i++) {
      FileRec &r = ftpfiles[i];
      if (getstat(&r) == ST_EMPTY || r.olyid != p.id || r.chainid != site.id || inprocess(r))
        continue;
      if ((size_t)i < seen.size() && seen[(size_t)i]) {
        r.kind = 'F';
      } else if (direrrs == 0) {
        ftpboth("ftpdel %s from %d no longer on site\r\n", r.name, i);
        setcell(r.siteidx, r.olyid, r.slot, CELL_NONE);
        memset((void *)&r, 0, sizeof r);
      }
    }
  }
  endsession(s);
  if (direrrs) ftpboth("%d DIR ERRS at %s\r\n", direrrs, site.name);
  // The download step uses a fresh window and the live programs, since the listing may have taken
  // a while.
  if (req.downloads) {
    ftplog("check for transfers\r\n");
    FtpWindow now;
    ftpwindow(now);
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const FtpPgm &copy : site.pgms) {
      FtpPgm *p = findpgm(copy.id);
      if (!p || (req.pgmid && p->id != req.pgmid)) continue;
      if (p->ckfreq != FREQ_HOURLY) {
        transfers(*p, now);
        continue;
      }
      uint32_t bit = 1u << hour;
      // hsize comes from the SIZE step above; a zero size marks the hour failed instead of queuing
      // it.
      if (tm.tm_min < p->cktime || (p->hdone & bit) || (p->hqueued & bit)) continue;
      if (p->hsize > 0) {
        hourlyxfer(p->id, hour);
      } else {
        ftpboth("ERROR no size: %s\r\n", p->rmtpath);
        p->hfailed |= bit;
        p->hqueued &= ~bit;
        p->hdone &= ~bit;
      }
    }
  }
  ftpboth("closing %s/%s\r\n", site.name, site.login.user);
  return 0;
}

void refreshhits() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FtpWindow w;
  ftpwindow(w);
  for (int i = 0, n = nftpfiles; i < n; i++) {
    FileRec &r = ftpfiles[i];
    uint32_t st = getstat(&r);
    // Records whose air date is before the window's first day are dropped, unless in process.
    if (st == ST_EMPTY || inprocess(r) || r.sortq >= w.days[0]) continue;
    ftpboth("ftpdel %s %s from %d old refreshhits\r\n", r.name, statname(st), i);
    memset((void *)&r, 0, sizeof r);
  }
  int rows = 0;
  for (SiteRec &s : g_sites.sites)
    for (FtpPgm &p : s.pgms) {
      if (p.ckfreq == FREQ_HOURLY) continue;
      // Past MAXHITS every further program shares the last row, each overwriting it.
      if (rows == MAXHITS) {
        ftplogf("HITS OVERFLOW at %d\r\n", MAXHITS);
        rows = MAXHITS - 1;
      }
      HitRow &h = g_sites.hits[rows];
      p.row = (int16_t)rows++;
      // Shown are the local name after its last backslash, the pattern's extension or "?", and the
      // schedule: cktime 630 prints 10:30.
      const char *lcl = strrchr(p.lclname, '\\');
      lcl = lcl ? lcl + 1 : p.lclname;
      const char *ext = strrchr(p.pattern, '.');
      ext = ext ? ext + 1 : "?";
      int hh = p.cktime / 60, mm = p.cktime % 60;
      char sched[40];
      if (p.ckfreq >= FREQ_SUNDAYS && p.ckfreq <= FREQ_SATURDAYS)
        snprintf(sched, sizeof sched, "%.3s %02d:%02d", daynames[p.ckfreq - FREQ_SUNDAYS], hh, mm);
      else
        snprintf(sched, sizeof sched, "%s %02d:%02d", freqname(p.ckfreq), hh, mm);
      snprintf(h.text, sizeof h.text, "%s  %s  %s  %s", s.name, lcl, ext, sched);
      // Zero cells show as '.', none, until the records below fill them.
      memset(h.cells, 0, sizeof h.cells);
      h.siteid = s.id;
      h.pgmid = p.id;
    }
  g_sites.nhits = rows;
  for (int i = 0, n = nftpfiles; i < n; i++) {
    FileRec &r = ftpfiles[i];
    uint32_t st = getstat(&r);
    if (st == ST_EMPTY) continue;
    FtpPgm *p = findpgm(r.olyid);
    if (!p || p->ckfreq == FREQ_HOURLY) continue;
    // A record outside the window gets slot NHITDAYS, which setcell ignores.
    r.slot = (uint8_t)windowslot(w, r.sortq);
    r.siteidx = p->row;
    // New records and any other status show as found.
    int c = st == ST_OK                              ? CELL_OK
            : st == ST_TIMED                         ? CELL_TIMED
            : st == ST_ERROR                         ? CELL_ERROR
            : st == ST_QUEUED || st == ST_CONVERTING ? CELL_QUEUED
                                                     : CELL_FOUND;
    setcell(p->row, p->id, r.slot, c);
  }
  ftpboth("refreshhits %d rows\r\n", rows);
}

int hourlyxfer(int pgmid, int hour) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  SiteRec *s = nullptr;
  FtpPgm *p = findpgm(pgmid, &s);
  if (!p) return -1;
  ftpboth("xfer hourly file %s/%s\r\n", p->rmtpath, p->pattern);
  FileRec r{};
  copytext(r.name, sizeof r.name, p->pattern);
  const char *ext = strrchr(p->pattern, '.');
  // specext wins; else an .mp3 source stays .mp3, a .wav source or a non-MP2 output gives .wav,
  // and only otherwise .mp2.
  const char *lext = g_set.specext[0]                      ? g_set.specext
                     : ext && strcasecmp(ext, ".mp3") == 0 ? ".mp3"
                     : g_set.outtype != OUT_MP2 || (ext && strcasecmp(ext, ".wav") == 0) ? ".wav"
                                                                                         : ".mp2";
  // The extension is kept whole; the name gives way.
  snprintf(r.lclname, sizeof r.lclname, "%.*s%s", (int)(sizeof r.lclname - 1 - strlen(lext)),
           p->lclname, lext);
  r.kind = 'F';
  r.size = p->hsize;
  // sortq carries the hour, which ftpdone and ftpfailed turn back into the hour's bit.
  r.sortq = hour;
  r.chainid = s->id;
  r.olyid = p->id;
  r.runtime = p->id;
  setstat(&r, ST_QUEUED);
  int ref = newtemprec(r);
  if (ref < 0) return -1;
  conoutf("file->name '%s' size %d\r\n", r.name, r.size);
  // The hour is marked queued only after the temporary record was made.
  p->hqueued |= 1u << hour;
  return add2queue(ref);
}

int ftpclickdate(int slot) {
  if (slot < 0 || slot >= NHITDAYS) return -1;
  FtpWindow w;
  ftpwindow(w);
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  int n = 0;
  for (int i = 0, end = nftpfiles; i < end; i++) {
    const FileRec &r = ftpfiles[i];
    // Every new record airing on the clicked day is queued; the count is returned.
    const FtpPgm *p = getstat(&r) == ST_NEW && r.sortq == w.days[slot] ? findpgm(r.olyid) : nullptr;
    if (!p) continue;
    conoutf("%s -- queue\r\n", r.name);
    queueftp(i, *p);
    n++;
  }
  return n;
}

int ftpclickcell(int row, int slot) {
  HitRow h;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    if (row < 0 || row >= g_sites.nhits || slot < 0 || slot >= NHITDAYS) return -1;
    h = g_sites.hits[row];
    // A cell that is not late has its first record not in process queued, or -1 when there is
    // none.
    if (h.cells[slot] != CELL_LATE) {
      const FtpPgm *p = findpgm(h.pgmid);
      for (int i = 0, end = nftpfiles; p && i < end; i++) {
        const FileRec &r = ftpfiles[i];
        if (getstat(&r) != ST_EMPTY && !inprocess(r) && r.olyid == h.pgmid && r.siteidx == row &&
            r.slot == slot) {
          conoutf("transfer %s\r\n", r.name);
          queueftp(i, *p);
          return 0;
        }
      }
      return -1;
    }
    conout("attempting to download late file\r\n");
    if (!findsite(h.siteid)) {
      conout("SITE NOT FOUND\r\n");
      return -1;
    }
    if (!findpgm(h.pgmid)) {
      conout("PGM NOT FOUND\r\n");
      return -1;
    }
  }
  // Outside the sites lock: the request queue's lock comes first.
  conout("updating site/pgm\r\n");
  // Only the listing runs, with no download step; entry then queues the file because its cell
  // reads late.
  requestupdate({h.siteid, h.pgmid, false});
  return 0;
}

void ftphour(int hour) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // The bits of the hour now starting, left from the previous day, are cleared for every hourly
  // program.
  uint32_t keep = ~(1u << hour);
  for (SiteRec &s : g_sites.sites)
    for (FtpPgm &p : s.pgms)
      if (p.ckfreq == FREQ_HOURLY) {
        p.hqueued &= keep;
        p.hdone &= keep;
        p.hfailed &= keep;
      }
}

void ftpdone(int ref) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FileRec *r = filerec(ref);
  uint32_t st = r ? getstat(r) : ST_EMPTY;
  if (st == ST_EMPTY) return;
  // Temporary records are the hourly files: the hour's bit goes to done or failed, and all queued
  // bits are cleared.
  if (r->temp) {
    FtpPgm *p = findpgm(r->olyid);
    if (!p) return;
    uint32_t bit = 1u << (r->sortq & 31);
    (st == ST_OK ? p->hdone : p->hfailed) |= bit;
    p->hqueued = 0;
    return;
  }
  setcell(r->siteidx, r->olyid, r->slot, st == ST_OK ? CELL_OK : CELL_ERROR);
}

void ftpfailed(int ref) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FileRec *r = filerec(ref);
  if (!r) return;
  if (r->temp) {
    if (FtpPgm *p = findpgm(r->olyid)) {
      uint32_t bit = 1u << (r->sortq & 31);
      p->hdone &= ~bit;
      p->hqueued &= ~bit;
      p->hfailed |= bit;
    }
    // The temporary record is freed through its status, not by zeroing.
    setstat(r, ST_EMPTY);
    return;
  }
  setcell(r->siteidx, r->olyid, r->slot, CELL_ERROR);
  // The regular record is zeroed, so the next listing adds the file again as new.
  memset((void *)r, 0, sizeof *r);
}

// ---- timers and requests ----

void ftpsettimer(int secs) {
  struct tm tm;
  clk::localnow(&tm);
  int now = tm.tm_hour * 60 + tm.tm_min;
  conoutf("set timer... now %d:%02d:%02d %d min\r\n", tm.tm_hour, tm.tm_min, tm.tm_sec, now);
  // A positive secs sets a fixed delay; nextcheck then rounds the seconds down to whole minutes.
  if (secs > 0) {
    evl_settimer(FTP_TIMER, (unsigned)secs * 1000);
    g_upd.nextcheck = (now + secs / 60) % 1440;
    conoutf("adding %d sec for %d:%02d:%02d\r\n", secs, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return;
  }
  // Otherwise the timer goes to the nearest check of any program, in minutes from now, each
  // counted as strictly in the future.
  int best = -1;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const SiteRec &s : g_sites.sites)
      for (const FtpPgm &p : s.pgms) {
        int d;
        if (p.ckfreq == FREQ_HOURLY) {
          d = p.cktime - tm.tm_min;
          if (d <= 0) d += 60;
        } else if (p.ckfreq >= FREQ_SUNDAYS && p.ckfreq <= FREQ_SATURDAYS) {
          // A Friday (5) check at 600 seen on Wednesday (3) at 11:00 (660) gives (5 - 3 + 7) % 7 =
          // 2 days, so 2880 + 600 - 660 = 2820 minutes.
          d = (p.ckfreq - FREQ_SUNDAYS - tm.tm_wday + 7) % 7 * 1440 + p.cktime - now;
          if (d <= 0) d += 10080;
        } else {
          d = p.cktime - now;
          if (d <= 0) d += 1440;
        }
        if (best < 0 || d < best) best = d;
      }
  }
  // With no programs at all the timer stops and nextcheck keeps its old value.
  if (best < 0) {
    evl_killtimer(FTP_TIMER);
    return;
  }
  g_upd.nextcheck = (now + best) % 1440;
  // The current seconds are taken off and 5 added, so the timer fires 5 seconds into the check
  // minute: 10 minutes at second 20 gives 585 seconds.
  int secsleft = best * 60 - tm.tm_sec + 5;
  evl_settimer(FTP_TIMER, (unsigned)secsleft * 1000);
  ftpboth("setting ftp timer for %d:%02d h:m (%d:%02d m:s from now)\r\n", g_upd.nextcheck / 60,
          g_upd.nextcheck % 60, secsleft / 60, secsleft % 60);
}

void updatematching(int m) {
  conoutf("updatematching %d:%02d\r\n", m / 60, m % 60);
  FtpWindow w;
  ftpwindow(w);
  retransfer(w);
  if (inhibited()) return;
  std::vector<UpdReq> due;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const SiteRec &s : g_sites.sites)
      for (const FtpPgm &p : s.pgms)
        if (p.ckfreq == FREQ_HOURLY ? p.cktime == m % 60 : p.cktime == m) {
          conoutf("update site %s\r\n", s.name);
          due.push_back({s.id, 0, true});
          break;
        }
  }
  for (const UpdReq &r : due)
    requestupdate(r);
}

void ftpupdateall(bool downloads) {
  conout("FTPUPDATEALL\r\n");
  FtpWindow w;
  ftpwindow(w);
  retransfer(w);
  std::vector<UpdReq> all;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const SiteRec &s : g_sites.sites)
      if (!s.pgms.empty()) all.push_back({s.id, 0, downloads});
  }
  for (const UpdReq &r : all)
    requestupdate(r);
}

// The lock order is g_upd.mu before g_sites.lock, so callers must not hold the sites lock here.
void requestupdate(const UpdReq &req) {
  if (inhibited()) return;
  std::lock_guard<std::mutex> lk(g_upd.mu);
  if (!g_upd.running) {
    g_upd.reqs.push_front(req);
    startnext();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> sl(g_sites.lock);
    SiteRec *s = findsite(req.siteid);
    conoutf("%s -- add to updatesite queue\r\n", s ? s->name : "?");
  }
  // The front entry is the running one; a new request goes right behind it, so the newest waiting
  // request runs next.
  g_upd.reqs.insert(g_upd.reqs.begin() + 1, req);
}

bool ftp_msg(unsigned msg, long) {
  if (msg != EV_FTPUPDATED) return false;
  std::lock_guard<std::mutex> lk(g_upd.mu);
  // The worker has posted its result, so the join returns at once.
  if (g_upd.th.joinable()) g_upd.th.join();
  g_upd.running = false;
  if (!g_upd.reqs.empty()) {
    UpdReq done = g_upd.reqs.front();
    g_upd.reqs.pop_front();
    std::lock_guard<std::recursive_mutex> sl(g_sites.lock);
    SiteRec *s = findsite(done.siteid);
    conoutf("updatesiteth %s/%s returned\r\n", s ? s->name : "?", s ? s->login.user : "");
  }
  if (!inhibited()) startnext();
  return true;
}

bool ftp_timer(int id) {
  struct tm tm;
  if (id == FTP_TIMER) {
    clk::localnow(&tm);
    conoutf("ftp timer %d:%02d:%02d\r\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
    ftplog("ftp timer\r\n");
    // Seconds from 31 on count as the next minute; the timer fires 5 seconds into the minute, so
    // this normally gives the intended one.
    updatematching((tm.tm_hour * 60 + tm.tm_min + (tm.tm_sec >= 31 ? 1 : 0)) % 1440);
    ftpsettimer(0);
    return true;
  }
  if (id == FTPHOUR_TIMER) {
    clk::localnow(&tm);
    conoutf("ftp hourly timer %d:%02d:%02d\r\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
    ftphour(tm.tm_hour);
    // The hourly timer rearms itself for just past the next hour.
    evl_settimer(FTPHOUR_TIMER, (unsigned)hourdelay());
    return true;
  }
  if (id == FTPFIRST_TIMER) {
    // A one-shot timer: its first firing starts a full update with downloads.
    evl_killtimer(FTPFIRST_TIMER);
    conout("beginning FTP update of all sites\r\n");
    ftpupdateall(true);
    return true;
  }
  return false;
}

void ftp_init() {
  sftpabort(false);
  ftploghook = ftplogwrite;
  ftpget_hook = fetchhook;
  ftpfailed_hook = ftpfailed;
  ftpfilessave_hook = filessave;
  ftpdone_hook = ftpdone;
  ftpsave_hook = savehook;
  ftprun_hook = runhook;
  evl_settimer(FTPHOUR_TIMER, (unsigned)hourdelay());
}

void ftp_abort() {
  sftpabort(true);
}

void ftp_stop() {
  // The timers are stopped before the join, which waits for a running update to end; waiting
  // requests are dropped.
  ftp_abort();
  for (int id : {FTP_TIMER, FTPHOUR_TIMER, FTPFIRST_TIMER})
    evl_killtimer(id);
  std::lock_guard<std::mutex> lk(g_upd.mu);
  if (g_upd.th.joinable()) g_upd.th.join();
  g_upd.running = false;
  g_upd.reqs.clear();
}

// ---- text views ----

std::string ftpstatustext() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FtpWindow w;
  ftpwindow(w);
  std::string t;
  char buf[200];
  if (g_upd.nextcheck >= 0) {
    snprintf(buf, sizeof buf, "Next timed update %02d:%02d\n", g_upd.nextcheck / 60,
             g_upd.nextcheck % 60);
    t += buf;
  }
  t += "cells: . none  E error  L late  T transferred  F found  Q queued  W timed\n";
  std::string head = "dates:";
  for (int d : w.days) {
    snprintf(buf, sizeof buf, " %d/%d", (d >> 5) & 15, d & 31);
    head += buf;
  }
  t += head + "\n";
  // Indexed by cell value; value 5 and anything from 8 up show as '?'.
  static const char cellch[8] = {'.', 'E', 'L', 'T', 'F', '?', 'Q', 'W'};
  for (int i = 0; i < g_sites.nhits; i++) {
    const HitRow &h = g_sites.hits[i];
    std::string cells;
    for (uint8_t c : h.cells)
      cells += c < 8 ? cellch[c] : '?';
    snprintf(buf, sizeof buf, "%s %s\n", cells.c_str(), h.text);
    t += buf;
  }
  return t;
}

std::string ftphourlytext() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // The two header lines label hours 0 to 23, tens digits above units.
  std::string t = "hours:  0         1         2\n        012345678901234567890123\n";
  char buf[300];
  for (const SiteRec &s : g_sites.sites)
    for (const FtpPgm &p : s.pgms) {
      if (p.ckfreq != FREQ_HOURLY) continue;
      std::string cells;
      for (int h = 0; h < 24; h++) {
        uint32_t b = 1u << h;
        // Done wins over failed, failed over queued.
        cells += (p.hdone & b) ? 'T' : (p.hfailed & b) ? 'E' : (p.hqueued & b) ? 'Q' : '.';
      }
      snprintf(buf, sizeof buf, "%s :%02d %s\n", cells.c_str(), p.cktime, p.lclname);
      t += buf;
    }
  return t;
}
