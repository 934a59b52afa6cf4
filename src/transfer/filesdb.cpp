// Files database: record encoding, load (with the "filesdb3" conversion),
// start-up repair and save.
#include "transfer/filesdb.h"

#include "core/tables.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

static_assert(FILEREC_SIZE ==
                  64 + 32 + 127 + 1 + 31 + 1 + 4 + 4 + 4 + 4 + 8 + 4 + 2 + 2 + 8 + 4 + 4 + 2 + 2,
              "files database record layout");
static_assert(FILEREC3_SIZE + 12 == FILEREC_SIZE, "filesdb3 records lack the last 12 bytes");

FileRec filesdb[MAXFILES];
std::atomic<int> nfiles{0};
FileRec ftpfiles[MAXFTPFILES];
std::atomic<int> nftpfiles{0};

static FileRec temps[MAXTEMPS];
static bool tempused[MAXTEMPS];
static std::mutex templock;
static std::mutex savelock; // saves come from the main and the queue threads
static std::mutex addlock;  // records are added by the refresh and the FTP threads

static const char *const statnames[NSTATUS] = {
    "empty",  "misc", "error", "ignore",     "timed",   "unk",      "old",      "requeue",
    "queued", "new",  "ok",    "converting", "part ok", "combined", "replaced", "retime"};

const char *statname(uint32_t st) {
  return st < NSTATUS ? statnames[st] : "?";
}

void encoderec(const FileRec &r, uint8_t *p) {
  put_text(p + 0, 64, r.name);
  put_text(p + 64, 32, r.renkey);
  put_text(p + 96, 127, r.lclname);
  p[223] = r.kind;
  put_text(p + 224, 31, r.datetext);
  p[255] = r.combparts;
  put_le32(p + 256, getstat(&r));
  put_le32(p + 260, (uint32_t)r.size);
  p[264] = r.custom;
  p[265] = r.temp;
  p[266] = r.slot;
  p[267] = r.spare;
  put_le32(p + 268, (uint32_t)r.sortq);
  put_le64(p + 272, r.ftime);
  put_le32(p + 280, (uint32_t)r.runtime);
  put_le16(p + 284, (uint16_t)r.chainid);
  put_le16(p + 286, (uint16_t)r.olyid);
  put_le64(p + 288, (uint64_t)r.rmttime);
  put_le32(p + 296, (uint32_t)r.olystart);
  put_le32(p + 300, (uint32_t)r.rflag);
  put_le16(p + 304, (uint16_t)r.siteidx);
  put_le16(p + 306, r.zero);
}

void decoderec(const uint8_t *p, FileRec *r) {
  get_text(r->name, 64, p + 0, 64);
  get_text(r->renkey, 32, p + 64, 32);
  get_text(r->lclname, 127, p + 96, 127);
  r->kind = p[223];
  get_text(r->datetext, 31, p + 224, 31);
  r->combparts = p[255];
  setstat(r, get_le32(p + 256));
  r->size = (int32_t)get_le32(p + 260);
  r->custom = p[264];
  r->temp = p[265];
  r->slot = p[266];
  r->spare = p[267];
  r->sortq = (int32_t)get_le32(p + 268);
  r->ftime = get_le64(p + 272);
  r->runtime = (int32_t)get_le32(p + 280);
  r->chainid = (int16_t)get_le16(p + 284);
  r->olyid = (int16_t)get_le16(p + 286);
  r->rmttime = (int64_t)get_le64(p + 288);
  r->olystart = (int32_t)get_le32(p + 296);
  r->rflag = (int32_t)get_le32(p + 300);
  r->siteidx = (int16_t)get_le16(p + 304);
  r->zero = get_le16(p + 306);
}

FileRec *filerec(int ref) {
  if (ref >= 0 && ref < MAXFILES) return &filesdb[ref];
  if (ref >= MAXFILES && ref < MAXFILES + MAXTEMPS) return &temps[ref - MAXFILES];
  if (ref >= FTPREF && ref < FTPREF + MAXFTPFILES) return &ftpfiles[ref - FTPREF];
  return nullptr;
}

int newfilerec(const char *name, uint32_t st) {
  std::lock_guard<std::mutex> g(addlock);
  int n = nfiles, i = 0;
  while (i < n && getstat(&filesdb[i]) != ST_EMPTY)
    i++;
  if (i == MAXFILES) return -1;
  FileRec &r = filesdb[i];
  memset(&r, 0, sizeof r);
  copytext(r.name, sizeof r.name, name);
  setstat(&r, st);
  if (i == n) nfiles = n + 1; // published after the record is filled in
  return i;
}

bool istemprec(int ref) {
  return ref >= MAXFILES && ref < MAXFILES + MAXTEMPS;
}

int newtemprec(const FileRec &src) {
  std::lock_guard<std::mutex> g(templock);
  for (int i = 0; i < MAXTEMPS; i++) {
    if (tempused[i]) continue;
    tempused[i] = true;
    temps[i] = src;
    temps[i].temp = 1;
    return MAXFILES + i;
  }
  return -1;
}

void freetemprec(int ref) {
  if (!istemprec(ref)) return;
  std::lock_guard<std::mutex> g(templock);
  memset(&temps[ref - MAXFILES], 0, sizeof(FileRec));
  tempused[ref - MAXFILES] = false;
}

int todaykey() {
  struct tm tm;
  clk::localnow(&tm);
  return packdate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The number in the digits at name[off], at most width of them (the field's
// width: longer runs of digits in a name from outside never overflow); 0 when
// off lies past the end of the name.
static int numat(const char *name, size_t len, size_t off, size_t width) {
  int v = 0;
  for (size_t i = off; i < len && i < off + width && isdigit((unsigned char)name[i]); i++)
    v = v * 10 + (name[i] - '0');
  return v;
}

int namesortkey(const char *name) {
  size_t len = strnlen(name, 64);
  if (len > 15 && name[4] == '_' && name[9] == '_' && name[12] == '-' && name[15] == '-') {
    // capture name: MM-DD-YY at offset 10
    return numat(name, len, 16, 2) * 512 + numat(name, len, 10, 2) * 32 + numat(name, len, 13, 2) +
           1024000;
  }
  const char *dash = (const char *)memchr(name, '-', len);
  if (!dash) return 0;
  size_t d = (size_t)(dash - name); // -YYYY-MM-DD
  return numat(name, len, d + 1, 4) * 512 + numat(name, len, d + 6, 2) * 32 +
         numat(name, len, d + 9, 2);
}

// Reads up to MAXFILES records of reclen bytes into the table; a trailing
// partial record is ignored. Returns the count or -errno.
static int readrecs(const char *path, size_t reclen) {
  std::vector<uint8_t> buf;
  long got = readwhole(path, buf, (size_t)MAXFILES * reclen);
  if (got < 0) return (int)got;
  int n = (int)((size_t)got / reclen);
  uint8_t rec[FILEREC_SIZE];
  for (int i = 0; i < n; i++) {
    memset(rec, 0, sizeof rec);
    memcpy(rec, buf.data() + (size_t)i * reclen, reclen);
    decoderec(rec, &filesdb[i]);
  }
  return n;
}

// Set when "filesdb4" exists but could not be read: saving over it would
// throw away the only copy of what was transferred, so saves are refused.
static std::atomic<int> unreadable{0};
// The errno of the last save when it failed: said once, not at every try of
// a delivery that waits for the save.
static std::atomic<int> saveerr{0};

int filesdbsaveerr() {
  return saveerr;
}

int loadfilesdb() {
  const std::string path = datapath("filesdb4");
  memset(filesdb, 0, sizeof filesdb);
  nfiles = 0;
  unreadable = 0;
  saveerr = 0;
  int n = readrecs(path.c_str(), FILEREC_SIZE);
  if (n == -ENOENT) {
    n = readrecs(datapath("filesdb3").c_str(), FILEREC3_SIZE);
    if (n >= 0) {
      nfiles = n;
      conoutf("CONVERTING FILESDB from %s to %s - old size %d new size %d\r\n", "filesdb3",
              "filesdb4", FILEREC3_SIZE, FILEREC_SIZE);
      savefilesdb();
    } else {
      n = 0; // neither file: a fresh installation
    }
  } else if (n < 0) {
    unreadable = -n;
    char buf[700];
    snprintf(buf, sizeof buf, "ERR %d reading %s", -n, path.c_str());
    actlog(buf);
    conout(buf);
    return -1;
  }
  nfiles = n;
  conoutf("%d entries in %s\r\n", n, path.c_str());
  return n;
}

int convertrmttimes() {
  if (g_set.flags & FL_UXTIME) return -1;
  int n = 0;
  for (int i = 0; i < nfiles; i++) {
    FileRec &r = filesdb[i];
    if (getstat(&r) == ST_EMPTY) continue;
    r.rmttime = filetime_to_unix(r.ftime);
    r.rflag = 0;
    n++;
  }
  conoutf("%d rmttimes converted to unix timestamp\r\n", n);
  // The flag is only set once the converted times are on disk: otherwise the
  // next start would take the old values for converted ones.
  if (savefilesdb() != 0) return n;
  g_set.flags |= FL_UXTIME;
  savesettings(SAVE_INFO);
  return n;
}

// An XDS name with a part number ("_" and a digit).
static bool xdspartname(const char *name) {
  for (const char *p = strchr(name, '_'); p; p = strchr(p + 1, '_'))
    if (p[1] >= '0' && p[1] <= '9') return true;
  return false;
}

void repairfilesdb() {
  int counts[NSTATUS + 1] = {0}; // the last counts values out of range
  int falsecomb = 0;
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec &r = filesdb[i];
    r.temp = 0;
    uint32_t st = getstat(&r);
    counts[st < NSTATUS ? st : (uint32_t)NSTATUS]++;
    if (r.rflag) {
      r.rflag = 0;
      falsecomb++;
    }
    if (st == ST_TIMED || st == ST_CONVERTING) {
      conoutf("stat %s to new %s\r\n", statname(st), r.name);
      setstat(&r, ST_NEW);
    } else if (st == ST_QUEUED && r.size == 0) {
      setstat(&r, ST_EMPTY);
    }
    if (r.kind == 'X' && xdspartname(r.name)) {
      conoutf("deleting %s from files\r\n", r.name);
      memset(&r, 0, sizeof r);
    }
    if (r.chainid < 9900 || r.chainid > 9999) r.chainid = 0;
  }
  char buf[600];
  int len = snprintf(buf, sizeof buf, "%d db entries", n);
  for (int s = 0; s <= NSTATUS; s++) {
    if (counts[s] && len < (int)sizeof buf - 40)
      len += snprintf(buf + len, sizeof buf - len, " %d %s", counts[s],
                      s < NSTATUS ? statnames[s] : "unknown");
  }
  actlog(buf);
  conout(buf);
  conoutf("%d false combines fixed\r\n", falsecomb);
}

int deloldxds() {
  struct tm tm;
  clk::localnow(&tm);
  int y = tm.tm_year + 1900, m = tm.tm_mon + 1;
  if (--m == 0) {
    m = 12;
    y--;
  }
  char cutoff[32];
  snprintf(cutoff, sizeof cutoff, "%04d-%02d-%02d", y, m, tm.tm_mday);
  conout(" -- looking for old xds files\r\n");
  int dropped = 0;
  for (int i = 0; i < nfiles; i++) {
    FileRec &r = filesdb[i];
    if (r.kind != 'X' || getstat(&r) == ST_EMPTY) continue;
    const char *dash = strchr(r.name, '-');
    if (!dash || strncmp(dash + 1, cutoff, 10) >= 0) continue;
    conoutf("del %s\r\n", r.name);
    memset(&r, 0, sizeof r);
    dropped++;
  }
  return dropped;
}

int savefilesdb() {
  // The records are copied under the table lock (the refresh and the watch
  // change them), written under the save lock; a copy older than one
  // already on disk is not written over it.
  static uint64_t taken, written; // copies taken (under tablelock), last written (savelock)
  std::vector<uint8_t> buf;
  uint64_t gen;
  {
    std::lock_guard<std::recursive_mutex> t(tablelock);
    int n = nfiles;
    while (n > 0 && getstat(&filesdb[n - 1]) == ST_EMPTY)
      n--;
    buf.resize((size_t)n * FILEREC_SIZE);
    for (int i = 0; i < n; i++)
      encoderec(filesdb[i], buf.data() + (size_t)i * FILEREC_SIZE);
    gen = ++taken;
  }
  std::lock_guard<std::mutex> g(savelock);
  if (gen < written) return 0;
  written = gen;
  std::string path = datapath("filesdb4");
  int rc = unreadable ? -unreadable : writewhole(path.c_str(), buf.data(), buf.size());
  if (saveerr.exchange(-rc) != -rc && rc != 0) {
    char msg[80];
    snprintf(msg, sizeof msg, "ERR  %d saving files database", -rc);
    actlog(msg);
    conout(msg);
  }
  return rc;
}
