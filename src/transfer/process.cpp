// Transfer processing of one record, in this order:
//   destination check, custom program's overlay and mix, local name,
//   download target
//   download, three tries (live captures wrapped with their cart)
//   MP2 mix: the overlay into the program's frames
//   multi-part: wait for the sister parts, or append them to part 1
//   chain: download and append the further segments
//   cart edits by the cart options (the cart kept for a Scot chunk)
//   MP2 output: the fmt chunk added, or the file as it is
//   WAV output: decode, WAV mix, mono, silence, resample to 44100, keep
//               cart, stereo, Scot chunk, normalise
//   delivery: hidden name, flushed, marked whole, record ok, local name
// Every step that fails leaves status error; the working files it had made
// stay in the temporary folder (cleanxfers() clears them at the next start)
// and nothing of it stays in the destination.
#include "transfer/process.h"

#include "audio/mix.h"
#include "audio/mp2frame.h"
#include "audio/mp2wav.h"
#include "audio/riff.h"
#include "audio/samples.h"
#include "audio/scot.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "transfer/download.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

bool (*livecart_hook)(const char *key, char *text, size_t size);
int (*chainsegs_hook)(int chainid, std::vector<std::string> *segs, int32_t *totalms);
bool (*getoverlay_hook)(int olyid, char *wav, size_t size);
int (*ftpget_hook)(int ref, const char *path);
void (*ftpfailed_hook)(int ref);
int (*ftpfilessave_hook)();
int (*xdsget_hook)(int ref, const char *path);

namespace {

enum { PATHLEN = 4096, COPY_PIECE = 16384 };
const char PARTEXT[] = ".tvxpart";  // being written
const char DONEEXT[] = ".tvxdone";  // whole, waiting for its record to be saved as ok
const char SCOTEXT[] = "-scot.wav"; // a converted WAV waiting for its scot chunk
const int SAVE_RETRY_SECS = 10;     // between tries to save a delivery's record

enum { MIX_NONE, MIX_MP2, MIX_WAV };

// One record's processing.
struct Xfer {
  int ref;
  FileRec *r;
  char lcl[sizeof(FileRec::lclname)]; // local name
  char out[PATHLEN];                  // destination folder + local name
  char part[PATHLEN];                 // hidden name the result is written under
  char work[PATHLEN];                 // the file the steps work on
  int outtype;                        // the settings', or wav48k for a custom program
  int mix;                            // MIX_NONE, MIX_MP2 (frames) or MIX_WAV (after decoding)
  char oly[PATHLEN];                  // the overlay's WAV copy
  bool direct;                        // downloaded straight to part (MP2 as received)
  bool live;                          // a live capture wrapped with its cart
  char livekey[10], livetext[80];
  int chans;       // of the decoded audio
  int32_t runtime; // of the whole program: parts added up, or the chain's total
  bool hascart;    // cart holds the program's cart body (for the Scot chunk)
  uint8_t cart[CART_BODY];
  bool fmt;     // MP2 output with the MPEG fmt chunk: the option, or a ".wav" local name
  bool ftp;     // a site file (source kind 'F' or 'f')
  bool ftpdone; // an ".mp3" or ".wav" site file: delivered as fetched
};

bool isftpitem(const FileRec *r) {
  return r->kind == 'F' || r->kind == 'f';
}

bool hasext(const char *name, const char *ext) {
  const char *dot = strrchr(name, '.');
  return dot && strcasecmp(dot, ext) == 0;
}

int fail(Xfer &x) {
  unlink(x.part);
  setstat(x.r, ST_ERROR);
  return -1;
}

// A file of the temporary folder (which should end in '/').
std::string intemp(const char *name) {
  std::string p = g_set.tempdir;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + name;
}

// A site file's working copy in the temporary folder: the number of the
// program it is fetched for, in three digits, then the site file name.
bool ftpworkname(const char *name) {
  if (strnlen(name, 4) < 4 || !isdigit((unsigned char)name[0]) ||
      !isdigit((unsigned char)name[1]) || !isdigit((unsigned char)name[2]))
    return false;
  int pgm = atoi(std::string(name, 3).c_str()), n = nftpfiles;
  for (int i = 0; i < n; i++) {
    const FileRec &r = ftpfiles[i];
    if (getstat(&r) != ST_EMPTY && r.olyid == pgm && strcmp(r.name, name + 3) == 0) return true;
  }
  return false;
}

bool tmppath(char *out, const char *name) {
  if (!nameok(name, NAME_FILE)) {
    logline("ERR  %d %s: not a receiver file name", EINVAL, name);
    return false;
  }
  if (!g_set.tempdir[0]) { // working files would land in the root folder
    logline("ERR  %d no temporary folder for %s", ENOENT, name);
    return false;
  }
  std::string p = intemp(name);
  copytext(out, PATHLEN, p.c_str());
  return p.size() < PATHLEN;
}

// The hidden name beside path: its folder, '.', its name, ext.
bool hidden(char *out, const char *path, const char *ext) {
  const char *base = basename_of(path);
  int n = snprintf(out, PATHLEN, "%.*s.%s%s", (int)(base - path), path, base, ext);
  return n > 0 && n < PATHLEN;
}

bool endswith(const char *s, const char *tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

int flushfile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = g_file_syscalls.fsync(fd);
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

// The finished result src becomes the hidden part file beside the output: a
// second link to it when both are on one file system, else a copy in pieces
// that keeps its write time. src stays.
int putpart(Xfer &x, const char *src) {
  unlink(x.part); // a leftover of an earlier try
  if (g_file_syscalls.link(src, x.part) == 0) return 0;
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    logline("ERR  %d moving %s", errno, src);
    return -1;
  }
  int out = open(x.part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    logline("ERR  %d moving temp to %s", errno, x.out);
    close(in);
    return -1;
  }
  std::vector<char> buf(COPY_PIECE);
  int rc = 0;
  for (long n; rc == 0 && (n = readfull(in, buf.data(), buf.size())) != 0;) {
    if (n < 0) {
      logline("ERR  %d moving %s", errno, src);
      rc = -1;
    } else if (writefull(out, buf.data(), (size_t)n) < 0) {
      logline("ERR  %d writing %s", errno, x.out);
      rc = -1;
    }
  }
  struct stat st;
  if (rc == 0 && fstat(in, &st) == 0) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(out, ts);
  }
  close(in);
  if (close(out) != 0 && rc == 0) {
    logline("ERR  %d writing %s", errno, x.out);
    rc = -1;
  }
  if (rc != 0) unlink(x.part);
  return rc;
}

// The database that holds the record (a temporary record is in none);
// 0 when saved.
int savedb(const Xfer &x) {
  if (x.ref < MAXFILES) return savefilesdb();
  if (x.ref >= FTPREF && ftpfilessave_hook) return ftpfilessave_hook();
  return 0;
}

// The record saved as ok, tried again while the queue runs (the failure
// makes the copy unhealthy meanwhile). False when the queue stopped first.
bool saveok(const Xfer &x) {
  while (savedb(x) != 0) {
    for (int s = 0; s < SAVE_RETRY_SECS; s++) {
      if (!queuerunning) return false;
      clk::sleep_ms(1000);
    }
  }
  return true;
}

// The hidden part file is the whole result: flush it, mark it whole, record
// the delivery, then give it its local name. The name waits for the record
// saved as ok, so that no crash can have a delivered file sent again. When
// the program stops first, the result goes and the record is queued again:
// whatever the last save holds, the next start delivers it once (a crash
// between the save and the name is settled by cleanxfers).
int commit(Xfer &x) {
  char done[PATHLEN];
  if (!hidden(done, x.out, DONEEXT)) return -1;
  if (flushfile(x.part) != 0) {
    logline("ERR  %d writing %s", errno, x.out);
    return -1;
  }
  if (g_file_syscalls.rename(x.part, done) != 0) {
    logline("ERR  %d moving temp to %s", errno, x.out);
    return -1;
  }
  setstat(x.r, ST_OK);
  if (!saveok(x)) {
    unlink(done);
    setstat(x.r, ST_QUEUED);
    return 0;
  }
  if (g_file_syscalls.rename(done, x.out) != 0) {
    logline("ERR  %d moving temp to %s", errno, x.out);
    unlink(done);
    setstat(x.r, ST_ERROR);
    savedb(x);
    return -1;
  }
  logline("xfer %s %s", x.r->name, x.lcl);
  return 0;
}

// ---- custom programs ----

// A custom program whose overlay can be had is mixed: into its MP2 frames
// when parts are to be combined or the output is MP2, else into the decoded
// samples. The early custom programs (overlay ids below 9111, 9126 and
// 9132) go as wav48k, mixed as PCM, even with MP2 output, unless allcustmp2.
void custom(Xfer &x) {
  FileRec *r = x.r;
  if (!r->custom || !r->olyid || !getoverlay_hook ||
      !getoverlay_hook(r->olyid, x.oly, sizeof x.oly))
    return;
  conout("CUSTOM FILE with overlay\r\n");
  logline("oly  %s", basename_of(x.oly));
  bool early = r->olyid < 9111 || r->olyid == 9126 || r->olyid == 9132;
  if (r->combparts) {
    x.mix = MIX_MP2;
  } else if (x.outtype != OUT_MP2) {
    x.mix = MIX_WAV;
  } else if (early && !(g_set.flags & FL_ALLCUSTMP2)) {
    x.outtype = OUT_WAV48K;
    x.mix = MIX_WAV;
  } else {
    x.mix = MIX_MP2;
  }
}

// ---- download ----

// A site file: straight to the output when it is delivered as fetched (or
// as plain MP2), else to "%s%03d%s" in the temporary folder.
int ftpfetch(Xfer &x) {
  FileRec *r = x.r;
  x.ftpdone = hasext(r->name, ".mp3") || hasext(r->name, ".wav");
  x.direct = x.ftpdone || (x.outtype == OUT_MP2 && !r->combparts && !x.fmt);
  if (x.direct) {
    copytext(x.work, sizeof x.work, x.part);
  } else {
    char name[PATHLEN];
    snprintf(name, sizeof name, "%03d%s", r->olyid, r->name);
    if (!tmppath(x.work, name)) return -1;
  }
  int res = -1;
  for (int left = 2; left >= 0; left--) {
    res = ftpget_hook ? ftpget_hook(x.ref, x.work) : -1;
    if (res == 0) break;
    conoutf("download returned %d, %d retries left\r\n", res, left);
    if (res == -2) break;
  }
  if (res >= 0) return 0;
  conoutf("%s -- download FAILED!!!\r\n", r->name);
  logline("FAIL %s downloading", r->name);
  unlink(x.work);
  logline("DELETING %s from files", r->name);
  if (ftpfailed_hook) ftpfailed_hook(x.ref);
  return -1;
}

int fetch(Xfer &x) {
  FileRec *r = x.r;
  if (x.ftp) return ftpfetch(x);
  // Anything but a plain MP2 delivery is worked on in the temporary folder.
  x.direct = x.outtype == OUT_MP2 && x.mix == MIX_NONE && !r->combparts && !r->chainid && !x.fmt;
  if (x.direct)
    copytext(x.work, sizeof x.work, x.part);
  else if (!tmppath(x.work, r->name))
    return -1;
  if (r->kind != 'X' && (g_set.flags & FL_CAPTURECART) && strncmp(r->name, "ALTS", 4) == 0 &&
      livecart_hook) {
    snprintf(x.livekey, sizeof x.livekey, "%.9s", r->name);
    x.live = livecart_hook(x.livekey, x.livetext, sizeof x.livetext);
  }
  const uint64_t *ft = r->ftime ? &r->ftime : nullptr;
  int res = -1;
  for (int left = 2; left >= 0; left--) {
    if (r->kind == 'X')
      res = xdsget_hook ? xdsget_hook(x.ref, x.work) : -1;
    else
      res = download(r->name, x.work, ft, x.live ? x.livekey : nullptr,
                     x.live ? x.livetext : nullptr);
    if (res == 0) break;
    conoutf("download returned %d, %d retries left\r\n", res, left);
  }
  if (res >= 0) return 0; // errors found by the verification: go on with the file
  conoutf("%s -- download FAILED!!!\r\n", r->name);
  logline("FAIL %s downloading", r->name);
  unlink(x.work); // the download leaves none; an older one must not be taken
  return -1;
}

// ---- multi-part programs ----

// The part number of p when it is a sister part of r's program, else -1. A
// capture's sisters share its name up to the part number (positions 19-20);
// an XDS file's share its stem and date around the "_NN" before the first
// '-' ("ABC_02-2024-05-27-1200.mp2"), whatever follows the date.
int sisterpart(const FileRec &p, const FileRec &r) {
  if ((p.kind == 'X') != (r.kind == 'X')) return -1;
  if (r.kind != 'X') {
    if (strnlen(p.name, 21) < 21 || strncmp(p.name, r.name, 19) != 0) return -1;
    return atoi(p.name + 19);
  }
  const char *dp = strchr(p.name, '-'), *dr = strchr(r.name, '-');
  if (!dp || !dr || dp - p.name != dr - r.name || dp - p.name < 3 || strnlen(dp, 11) < 11 ||
      strncmp(dp, dr, 11) != 0 || strncmp(p.name, r.name, (size_t)(dp - p.name - 2)) != 0 ||
      dp[-3] != '_' || !isdigit((unsigned char)dp[-2]) || !isdigit((unsigned char)dp[-1]))
    return -1;
  return (dp[-2] - '0') * 10 + (dp[-1] - '0');
}

// Files this part as part ok and, once every part of the program is, appends
// parts 2..N to part 1, which becomes the working file. Returns 1 while parts
// are missing, 0 when joined, -1 on failure.
int combine(Xfer &x) {
  int n = x.r->combparts;
  setstat(x.r, ST_PARTOK);
  std::vector<int> parts((size_t)n + 1, -1);
  int found = 0, total = nfiles;
  int32_t runtime = 0;
  for (int i = 0; i < total; i++) {
    const FileRec &p = filesdb[i];
    if (getstat(&p) != ST_PARTOK) continue;
    int k = sisterpart(p, *x.r);
    if (k < 1 || k > n || parts[(size_t)k] >= 0) continue;
    parts[(size_t)k] = i;
    found++;
    runtime += p.runtime;
  }
  if (found < n) return 1;
  x.runtime = runtime;
  const FileRec &first = filesdb[parts[1]];
  conoutf("combining %s\r\n", first.name);
  logline("comb %s %s", first.name, x.lcl);
  if (!tmppath(x.work, first.name)) return -1;
  for (int k = 2; k <= n; k++) {
    FileRec &p = filesdb[parts[(size_t)k]];
    conoutf("add %s\r\n", p.name);
    char path[PATHLEN];
    if (!tmppath(path, p.name) || combinewav(path, x.work) != 0) {
      conout("ERROR combining\r\n");
      return -1;
    }
    removefile(path);
    setstat(&p, ST_COMBINED);
  }
  // The first part is in the program now, whichever came last: left at part ok
  // it would never be fetched again when the program is sent anew.
  if (parts[1] != x.ref) setstat(&filesdb[parts[1]], ST_COMBINED);
  return 0;
}

// ---- chains ----

int joinchain(Xfer &x) {
  FileRec *r = x.r;
  std::vector<std::string> segs;
  if (!ckchain_hook || ckchain_hook(x.ref) != 0 || !chainsegs_hook ||
      chainsegs_hook(r->chainid, &segs, &x.runtime) != 0) {
    conoutf("chain %d %s incomplete\r\n", r->chainid, r->name);
    return -1;
  }
  conoutf("chaining %s\r\n", r->name);
  for (const std::string &s : segs) {
    char seg[64], path[PATHLEN] = "";
    copytext(seg, sizeof seg, s.c_str());
    chaindate(seg, r->name);
    logline("add  %s", seg);
    if (!tmppath(path, seg) || download(seg, path, nullptr, x.live ? x.livekey : nullptr,
                                        x.live ? x.livetext : nullptr) < 0) {
      conoutf("ERROR downloading %s to %s\r\n", seg, path);
      return -1;
    }
    int rc = combinewav(path, x.work);
    removefile(path);
    if (rc != 0) {
      conoutf("ERROR chaining %s\r\n", seg);
      return -1;
    }
  }
  return 0;
}

// ---- cart edits ----

// A site file's cart takes only the start-date option.
bool cartoptions(const Xfer &x) {
  if (x.ftp) return g_set.flags & (FL_5DAYCARTEND | FL_EARLYSTART);
  return g_set.flags & (FL_NOCUTID | FL_FILEISCUTID | FL_ALWAYSCUTID | FL_CATCUTID |
                        FL_5DAYCARTEND | FL_EARLYSTART);
}

// A text field of the cart: NUL-padded, not terminated when full.
void setfield(uint8_t *f, size_t width, const char *text) {
  memset(f, 0, width);
  memcpy(f, text, strnlen(text, width));
}

// The expiry at least five days after the air date.
bool fiveday(uint8_t *c, const char *name) {
  int ay, am, ad;
  if (!airdate(name, &ay, &am, &ad)) return false;
  char end[CART_DATEW + 1];
  memcpy(end, c + CART_ENDDATE, CART_DATEW);
  end[CART_DATEW] = 0;
  int ey = 0, em = 0, ed = 0;
  bool known = sscanf(end, "%4d-%2d-%2d", &ey, &em, &ed) == 3;
  conoutf("CHECKING END DATE: air %d/%d/%d exp %d/%d/%d\r\n", am, ad, ay, em, ed, ey);
  // No expiry date is no expiry: there is nothing to move later.
  if (!known) return false;
  int ny = ey, nm = em, nd = ed;
  if (ey == ay && em == am && ad <= 23) {
    nd = std::max(ed, ad + 5);
  } else {
    int y = ay, m = am, d = ad;
    adddays(&y, &m, &d, 5);
    if (packdate(ey, em, ed) < packdate(y, m, d)) {
      ny = y;
      nm = m;
      nd = d;
    }
  }
  if (ny == ey && nm == em && nd == ed) return false;
  snprintf(end, sizeof end, "%04d-%02d-%02d", ny, nm, nd);
  memcpy(c + CART_ENDDATE, end, CART_DATEW);
  conoutf("EXPIRE DATE NOW %d/%d/%d\r\n", nm, nd, ny);
  return true;
}

// The start date no later than today.
bool earlystart(uint8_t *c) {
  struct tm t;
  clk::localnow(&t);
  char today[40];
  snprintf(today, sizeof today, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  if (memcmp(today, c + CART_STARTDATE, CART_DATEW) >= 0) return false;
  memcpy(c + CART_STARTDATE, today, CART_DATEW);
  memset(c + CART_STARTTIME, 0, CART_TIMEW);
  conoutf("START DATE NOW %d/%d/%d\r\n", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return true;
}

// Apply the cart options to a cart body. True when anything changed.
bool editfields(uint8_t *c, const Xfer &x) {
  uint32_t fl = g_set.flags;
  const char *name = x.r->name;
  char base[sizeof x.lcl]; // local file name without folder and extension
  copytext(base, sizeof base, basename_of(x.lcl));
  if (char *dot = strrchr(base, '.')) *dot = 0;
  bool changed = true;
  char id[CART_TEXTW + 1];
  if (x.ftp) {
    return (fl & FL_EARLYSTART) && earlystart(c);
  } else if (fl & FL_NOCUTID) {
    changed = c[CART_CUTID] != 0;
    memset(c + CART_CUTID, 0, CART_TEXTW);
    conout(changed ? "cartchunk cutid cleared\r\n" : "cartchunk had no cutid\r\n");
  } else if (fl & FL_FILEISCUTID) {
    setfield(c + CART_CUTID, CART_TEXTW, base);
    conoutf("%.64s -- cutID\r\n", base);
  } else if (fl & FL_CATCUTID) {
    snprintf(id, sizeof id, "%.3s", base);
    setfield(c + CART_CATEGORY, CART_TEXTW, id);
    conoutf("%s -- category\r\n", id);
    const char *rest = base + strlen(id);
    setfield(c + CART_CUTID, CART_TEXTW, rest);
    conoutf("%.64s -- cutID\r\n", rest);
  } else if (fl & FL_ALWAYSCUTID) {
    snprintf(id, sizeof id, "%.9s", name);
    if (strnlen(name, 24) == 24 && strncmp(name + 22, "01", 2) != 0)
      snprintf(id + strlen(id), sizeof id - strlen(id), "%.3s", name + 18);
    setfield(c + CART_CUTID, CART_TEXTW, id);
    conoutf("%s -- cutID\r\n", id);
  } else {
    changed = false;
  }
  if ((fl & FL_5DAYCARTEND) && fiveday(c, name)) changed = true;
  if ((fl & FL_EARLYSTART) && earlystart(c)) changed = true;
  return changed;
}

// The cart chunk of the working file, edited in place and kept in x.cart. A
// file that cannot be opened goes on without; a failed write back is a
// failure.
int editcart(Xfer &x) {
  conout("  modifying cartchunk\r\n");
  int fd = open(x.work, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    logline("ERR  %d opening %s for cartchunk", errno, x.work);
    return 0;
  }
  struct stat st;
  uint8_t h[RIFF_HDR];
  int64_t len = fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0, body = -1;
  uint32_t size = 0;
  if (readfull(fd, h, RIFF_HDR, 0) == RIFF_HDR && isriffwave(h, RIFF_HDR)) {
    for (int64_t pos = RIFF_HDR; pos + CHUNK_HDR <= len; pos += CHUNK_HDR + (int64_t)size) {
      if (readfull(fd, h, CHUNK_HDR, pos) != CHUNK_HDR) break;
      size = get_le32(h + 4);
      if (memcmp(h, "cart", 4) == 0) {
        body = pos + CHUNK_HDR;
        break;
      }
    }
  }
  int rc = 0;
  if (body >= 0) {
    // Only the bytes the chunk holds: a short cart body never spills into
    // the chunk after it.
    uint8_t *c = x.cart;
    size_t n = (size_t)std::min<int64_t>({(int64_t)size, CART_BODY, len - body});
    if (readfull(fd, c, n, body) == (long)n) {
      x.hascart = true;
      if (cartoptions(x) && editfields(c, x) && pwritefull(fd, c, n, body) < 0) rc = -1;
    }
  }
  if (close(fd) != 0) rc = -1;
  if (rc != 0) logline("ERR  %d writing %s", errno, x.work);
  return rc;
}

// ---- output ----

int mp2out(Xfer &x) {
  if (x.fmt) {
    conout("adding fmt chunk\r\n");
    unlink(x.part);
    if (addmp2chunks(x.work, x.part, x.r->ftime) != 0) return -1;
    return commit(x);
  }
  if (!x.direct && putpart(x, x.work) != 0) return -1;
  if (commit(x) != 0) return -1;
  if (!x.direct) removefile(x.work);
  return 0;
}

// Run ssrc or ssrc_hp on in, writing out. A converter that cannot start,
// ends with a nonzero status or leaves no WAV behind fails the transfer.
int runssrc(bool hp, const char *in, const char *out) {
  const char *prog = hp ? "ssrc_hp" : "ssrc";
  conout(hp ? "converting to 44100 hi precision\r\n" : "converting to 44100\r\n");
  char cmd[3 * PATHLEN];
  snprintf(cmd, sizeof cmd, "%s --rate 44100 \"%s\" \"%s\"", prog, in, out);
  const char *argv[] = {prog, "--rate", "44100", in, out, nullptr};
  int rc = spawn_wait(hp ? ssrchppath : ssrcpath, argv);
  if (rc < 0 && rc > SPAWN_SIGNALED) {
    conoutf("ERROR CREATING PROCESS: %s\r\n", cmd);
    return -1;
  }
  int fd = open(out, O_RDONLY | O_CLOEXEC);
  uint8_t h[RIFF_HDR];
  bool wav = fd >= 0 && readfull(fd, h, RIFF_HDR, 0) == RIFF_HDR && isriffwave(h, RIFF_HDR);
  if (fd >= 0) close(fd);
  if (rc > 0)
    logline("ERROR %d returned by %s", rc, cmd);
  else if (rc < 0)
    logline("ERROR signal %d ended %s", SPAWN_SIGNALED - rc, cmd);
  else if (!wav)
    logline("ERROR no output from %s", cmd);
  if (rc == 0 && wav) return 0;
  unlink(out);
  return -1;
}

bool is44100(int type) {
  return type == OUT_WAV44100 || type == OUT_WAV44100HQ || type == OUT_WAV44100SS32;
}

// The 48000 Hz WAV moved aside as "-48k" and resampled into the working
// name; its cart chunk carried over when asked.
int resample(Xfer &x) {
  char w48[PATHLEN];
  if (!replaceext(w48, sizeof w48, x.work, "-48k.wav")) return -1;
  if (g_file_syscalls.rename(x.work, w48) != 0) {
    logline("ERROR %d MoveFile(%s,%s)", errno, x.work, w48);
    return -1;
  }
  bool hp = x.outtype == OUT_WAV44100HQ && hasssrchp;
  int rc;
  if (hp || hasssrc) {
    rc = runssrc(hp, w48, x.work);
  } else {
    conout("converting to 44100 LO precision\r\n");
    rc = to44100(w48, x.work, g_set.outchans);
  }
  if (rc != 0) return -1;
  // A source without a cart has none to carry; insertcart says so and the
  // result goes on without.
  bool keep =
      (g_set.flags & FL_KEEPCART) && (x.outtype == OUT_WAV44100 || x.outtype == OUT_WAV44100HQ);
  if (!keep || insertcart(w48, x.work) != 0) removefile(w48);
  return 0;
}

bool isscot(int type) {
  return type == OUT_WAV44100SS32 || type == OUT_WAV48KSCOT;
}

// The Scot work file: the local name in the temporary folder, as -scot.wav.
bool scotpath(const Xfer &x, char *out) {
  char name[PATHLEN];
  if (!replaceext(name, sizeof name, basename_of(x.lcl), SCOTEXT) || !tmppath(out, name))
    return false;
  conoutf("%s -- scot name\r\n", out);
  return true;
}

// The working WAV rewritten with a scot chunk in place of its cart, filled
// from the cart read before conversion and the program's run time.
int addscot(Xfer &x, const char *scot) {
  conout("adding scot chunk\r\n");
  conoutf("cartchunk '%.4s' '%.64s'\r\n", (const char *)x.cart + CART_VERSION,
          (const char *)x.cart + CART_TITLE);
  if (x.ftp) conoutf("%s -- tmpfile to scot...%s\r\n", x.work, scot);
  // Without the move the Scot writer would take whatever an earlier run
  // left under that name.
  if (g_file_syscalls.rename(x.work, scot) != 0) {
    logline("ERROR %d MoveFile(%s,%s)", errno, x.work, scot);
    return -1;
  }
  if (scotout(scot, x.work, x.hascart ? x.cart : nullptr, x.runtime) != 0) {
    logline("ERR  %s adding scotchunk", x.r->name);
    return -1;
  }
  scotlook(x.work);
  removefile(scot);
  return 0;
}

int wavout(Xfer &x) {
  char wav[PATHLEN], scot[PATHLEN];
  if (!replaceext(wav, sizeof wav, x.work, ".wav")) return -1;
  if (mp2towave(x.work, &x.chans, nullptr) != 0) {
    unlink(wav); // an incomplete one
    return -1;
  }
  removefile(x.work);
  copytext(x.work, sizeof x.work, wav);
  // A custom program is never delivered without its overlay.
  if (x.mix == MIX_WAV && mixpcm(x.oly, x.work, x.r->olystart) != 0) return -1;
  if (g_set.outchans == 1 && x.chans == 2 && changeoutput(x.work, 1) != 0) return -1;
  uint32_t fl = g_set.flags;
  if (fl & (FL_PRESILENCE | FL_POSTSILENCE)) {
    int head = !(fl & FL_PRESILENCE) ? 0 : (fl & FL_1SECPRESILENCE) ? 10 : 5;
    if (addsilence(x.work, head, (fl & FL_POSTSILENCE) ? 5 : 0) != 0) return -1;
  }
  if (isscot(x.outtype) && !scotpath(x, scot)) return -1;
  if (is44100(x.outtype) && !x.ftp && resample(x) != 0) return -1;
  // Before the Scot chunk: its header is laid out for, and describes, the
  // samples it is written with.
  if (g_set.outchans == 2 && x.chans == 1 && changeoutput(x.work, 2) != 0) return -1;
  if (isscot(x.outtype) && addscot(x, scot) != 0) return -1;
  if (fl & FL_NORMALIZE) {
    int peak = wavpeak(x.work);
    unlink(x.part);
    if (peak < 0 ||
        normalizewav(x.work, x.part, clampnormpct(g_set.normpct) * 32767 / 100, peak) != 0)
      return -1;
  } else if (putpart(x, x.work) != 0) {
    return -1;
  }
  if (commit(x) != 0) return -1;
  removefile(x.work);
  return 0;
}

int transfer(Xfer &x) {
  FileRec *r = x.r;
  struct stat st;
  int e = stat(g_set.lcldir, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (e) {
    logline("ERR  %d dest dir %s", e, g_set.lcldir);
    return -1;
  }
  // A remote name that could reach outside the folders: no try can ever
  // fetch it.
  if (x.ftp && !nameok(r->name, NAME_FILE)) {
    logline("ERR  %d %s: not a site file name", EINVAL, r->name);
    if (ftpfailed_hook) ftpfailed_hook(x.ref);
    return -1;
  }
  custom(x);
  bool fits = localname(r->name, r->lclname, x.outtype != OUT_MP2, x.lcl, sizeof x.lcl);
  char source[sizeof r->name + 32];
  snprintf(source, sizeof source, "the local name of %s", r->name);
  // A "Save as" copy goes to the path the station chose; every other local
  // name stays in the destination folder.
  bool saveas = r->temp == TEMP_SAVEAS && x.lcl[0] == '/';
  if (fits && !saveas && !checkname(x.lcl, NAME_LOCAL, source)) return -1;
  if (saveas) {
    fits = strlen(x.lcl) < sizeof x.out;
    copytext(x.out, sizeof x.out, x.lcl);
  }
  if (!fits || !(saveas || outputpath(x.lcl, x.out, sizeof x.out)) ||
      !hidden(x.part, x.out, PARTEXT)) {
    logline("ERR  %d %s: local name too long", ENAMETOOLONG, r->name);
    return -1;
  }
  conoutf("%s -> %s\r\n", r->name, x.lcl);
  // Whatever reads a ".wav" file needs its fmt chunk, also for MP2 data (a
  // custom program mixed as MP2 is named ".wav" by the rename rules).
  x.fmt = (g_set.flags & FL_FMTCHUNK) || hasext(x.lcl, ".wav");
  if (fetch(x) != 0) return -1;
  if (x.ftpdone) {
    if (commit(x) != 0) return -1;
    conout(hasext(r->name, ".mp3") ? "mp3 file, done\r\n" : "wav file, done\r\n");
    return 0;
  }
  if (x.mix == MIX_MP2 && mixmp2(x.work, x.oly, r->olystart) != 0) return -1;
  if (r->combparts) {
    int rc = combine(x);
    if (rc != 0) return rc > 0 ? 0 : -1; // a part that waits is done for now
  }
  if (r->chainid && !x.ftp && joinchain(x) != 0) return -1; // a site file's is its site
  if ((cartoptions(x) || isscot(x.outtype)) && editcart(x) != 0) return -1;
  return x.outtype == OUT_MP2 ? mp2out(x) : wavout(x);
}

} // namespace

void chaindate(char *seg, const char *capture) {
  if (strnlen(seg, 18) == 18 && strncmp(seg + 10, "##-##-##", 8) == 0 && strnlen(capture, 18) == 18)
    memcpy(seg + 10, capture + 10, 8);
}

bool localname(const char *name, const char *lclname, bool wav, char *out, size_t size) {
  if (lclname[0] && strcmp(lclname, "x") != 0) {
    copytext(out, size, lclname);
    return strlen(lclname) < size;
  }
  const char *ext = g_set.specext[0] ? g_set.specext : wav ? ".wav" : ".mp2";
  return replaceext(out, size, name, ext);
}

bool outputpath(const char *lcl, char *out, size_t size) {
  if (!nameok(lcl, NAME_LOCAL)) return false;
  int n = snprintf(out, size, "%s/%s", g_set.lcldir, lcl);
  return n > 0 && (size_t)n < size;
}

void (*deliverynotify)() = nullptr;

namespace {
std::mutex g_daylock; // the day's counts and the notes
int g_dayof = 0;      // the packed date the counts are for
DeliveryDay g_day;
std::vector<DeliveryNote> g_notes;
uint64_t g_lastnote = 0;

// The day's counts, started again at a new date; g_daylock held.
DeliveryDay &today() {
  int d = todaykey();
  if (d != g_dayof) {
    g_dayof = d;
    g_day = DeliveryDay();
  }
  return g_day;
}

std::mutex g_failsave; // one save of failures.txt at a time, in order
const char FAILFILE[] = "failures.txt";

// Rewrites failures.txt with the failures not acknowledged; a failed save is
// logged and the next change tries again.
void savefailures() {
  std::lock_guard<std::mutex> sl(g_failsave);
  std::string text;
  {
    std::lock_guard<std::mutex> lk(g_daylock);
    auto field = [&](const std::string &f) {
      for (char c : f)
        text += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    };
    for (const DeliveryNote &n : g_notes) {
      if (n.ok || n.acked) continue;
      text += std::to_string(n.id) + "\t" + std::to_string(n.when) + "\t";
      field(n.name), text += '\t', field(n.lcl), text += '\t', field(n.reason);
      text += "\r\n";
    }
  }
  int rc = writewhole(datapath(FAILFILE).c_str(), text.data(), text.size());
  if (rc < 0) logline("ERR  %d saving %s", -rc, FAILFILE);
}

// The end of one record's processing: counted, and noted when it delivered
// or failed (a part waiting for its sisters is neither). The file is read
// back before the lock is taken.
int counted(int rc, const FileRec *r, const std::string &name, const std::string &lcl,
            const char *out) {
  DeliveryNote n;
  n.when = clk::now();
  n.name = name;
  n.lcl = lcl;
  if (rc != 0)
    n.reason = errwords(lasterror_take());
  else if (getstat(r) == ST_OK)
    n.ok = true, readback(out, &n.format, &n.seconds);
  else
    return rc;
  {
    std::lock_guard<std::mutex> lk(g_daylock);
    if (n.ok)
      today().ok++;
    else
      today().failed++;
    n.id = ++g_lastnote;
    g_notes.push_back(std::move(n));
    if (g_notes.size() > DELIVERY_NOTES)
      g_notes.erase(g_notes.begin(), g_notes.begin() + (g_notes.size() - DELIVERY_NOTES));
  }
  if (rc != 0) savefailures();
  if (deliverynotify) deliverynotify();
  return rc;
}
} // namespace

DeliveryDay deliveries_today() {
  std::lock_guard<std::mutex> lk(g_daylock);
  return today();
}

std::vector<DeliveryNote> delivery_notes() {
  std::lock_guard<std::mutex> lk(g_daylock);
  return g_notes;
}

int ackfailures(uint64_t id) {
  int n = 0;
  {
    std::lock_guard<std::mutex> lk(g_daylock);
    for (DeliveryNote &d : g_notes)
      if (!d.ok && !d.acked && (id == 0 || d.id == id)) d.acked = true, n++;
  }
  if (n) savefailures();
  if (n && deliverynotify) deliverynotify();
  return n;
}

int loadfailures() {
  std::vector<uint8_t> buf;
  std::vector<DeliveryNote> notes;
  if (readwhole(datapath(FAILFILE).c_str(), buf, 1 << 20) > 0) {
    std::string text(buf.begin(), buf.end());
    for (size_t at = 0; at < text.size();) {
      size_t eol = text.find('\n', at);
      std::string line = text.substr(at, eol == std::string::npos ? eol : eol - at);
      at = eol == std::string::npos ? text.size() : eol + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Five fields: the reason is the rest of the line.
      std::vector<std::string> f;
      size_t p = 0;
      for (size_t q; f.size() < 4 && (q = line.find('\t', p)) != std::string::npos; p = q + 1)
        f.push_back(line.substr(p, q - p));
      f.push_back(line.substr(p));
      DeliveryNote n;
      char *end;
      if (f.size() != 5 || (n.id = strtoull(f[0].c_str(), &end, 10)) == 0 || *end) continue;
      n.when = strtoll(f[1].c_str(), &end, 10);
      if (*end) continue;
      n.name = f[2], n.lcl = f[3], n.reason = f[4];
      notes.push_back(std::move(n));
    }
  }
  std::lock_guard<std::mutex> lk(g_daylock);
  g_notes = std::move(notes);
  g_lastnote = 0;
  for (const DeliveryNote &n : g_notes)
    g_lastnote = std::max(g_lastnote, n.id);
  return int(g_notes.size());
}

std::string errwords(const std::string &line) {
  const char *p = line.c_str();
  if (strncmp(p, "ERROR", 5) == 0)
    p += 5;
  else if (strncmp(p, "ERR", 3) == 0)
    p += 3;
  else
    p = nullptr;
  if (!p) return "processing failed (the activity log has its lines)";
  char *end;
  long num = strtol(p, &end, 10);
  std::string text(end + strspn(end, " :"));
  if (text.empty()) text = "processing failed";
  if (end != p && num > 0) text += std::string(" (") + strerror((int)num) + ")";
  return text;
}

bool readback(const char *path, std::string *format, double *seconds) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  WavChunks w;
  int64_t at = 0, len = 0;
  int rc = walkwav(fd, &w, false);
  char text[96] = "";
  if (rc == 0 && w.fmt && pcmformat(w.fmt16).tag == 1) {
    PcmFormat f = pcmformat(w.fmt16);
    snprintf(text, sizeof text, "PCM %d Hz %d-bit %s", f.rate, f.bits,
             f.chans == 1 ? "mono" : "stereo");
    *seconds = f.bytespersec > 0 ? double(w.datalen) / f.bytespersec : -1;
  } else if (rc == 0 && w.dataat > 0) {
    at = w.dataat, len = int64_t(w.datalen); // MPEG data in RIFF
  } else if (rc == -2) {
    struct stat st;
    if (fstat(fd, &st) == 0) len = st.st_size; // a bare MPEG file
  }
  uint8_t b[4];
  Mp2Head h;
  if (!text[0] && len >= 4 && pread(fd, b, 4, at) == 4 && mp2head(b, &h) == MP2_OK) {
    snprintf(text, sizeof text, "MP2 %d Hz %d kbit/s %s", h.samplerate, h.bitrate,
             mp2modename(h.mode));
    *seconds = double(len) * 8 / (h.bitrate * 1000.0);
  }
  close(fd);
  *format = text;
  return text[0] != 0;
}

int processfile(int ref) {
  FileRec *r = filerec(ref);
  if (!r) return -1;
  lasterror_take(); // an earlier job's line is not this one's reason
  Xfer x = {};
  x.ref = ref;
  x.r = r;
  x.outtype = g_set.outtype;
  x.ftp = isftpitem(r);
  // A site file's runtime field names its program: its Scot run time comes
  // from its cart or its data instead.
  x.runtime = x.ftp ? 0 : r->runtime;
  // A failed site file's record is cleared: its names are kept for the note.
  std::string name = r->name, lcl = r->lclname;
  int rc = transfer(x);
  if (x.lcl[0]) lcl = x.lcl;
  if (rc == 0) return counted(0, r, name, lcl, x.out);
  // A site file whose fetch failed has been cleared: nothing to mark.
  if (getstat(r) == ST_EMPTY) return counted(-1, r, name, lcl, nullptr);
  return counted(fail(x), r, name, lcl, nullptr);
}

int cleanxfers() {
  int n = 0, total = nfiles;
  // The folders results are delivered to.
  std::vector<std::string> dirs = {g_set.lcldir};
  char lcl[sizeof(FileRec::lclname)], out[PATHLEN], done[PATHLEN];
  for (int i = 0; i < total; i++) {
    const FileRec &r = filesdb[i];
    if (getstat(&r) == ST_EMPTY || !localname(r.name, r.lclname, false, lcl, sizeof lcl) ||
        !outputpath(lcl, out, sizeof out))
      continue;
    std::string d(out, (size_t)(basename_of(out) - out - 1));
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  }
  std::vector<DirEntry> ents;
  for (const std::string &d : dirs) {
    if (list_dir(d.c_str(), ents) < 0) continue;
    for (const DirEntry &e : ents) {
      bool ispart = endswith(e.name.c_str(), PARTEXT), isdone = endswith(e.name.c_str(), DONEEXT);
      if (e.is_dir || e.name[0] != '.' || (!ispart && !isdone)) continue;
      std::string path = d + "/" + e.name;
      // A whole result whose record was saved as ok: its last step. A
      // custom program may have gone as WAV under MP2 output.
      bool owned = false;
      for (int i = 0; isdone && !owned && i < total; i++) {
        const FileRec &r = filesdb[i];
        for (int wav = 0; wav < 2 && !owned && getstat(&r) == ST_OK; wav++)
          owned = localname(r.name, r.lclname, wav, lcl, sizeof lcl) &&
                  outputpath(lcl, out, sizeof out) && hidden(done, out, DONEEXT) && path == done;
        if (owned && g_file_syscalls.rename(done, out) != 0) {
          logline("ERR  %d moving temp to %s", errno, out);
        } else if (owned) {
          logline("xfer %s %s", r.name, lcl);
          n++;
        }
      }
      if (!owned && unlink(path.c_str()) == 0) {
        logline("del  %s", path.c_str());
        n++;
      }
    }
  }
  // Working files: named after receiver files ("????_????_..."), kept only
  // for a part that waits for its sister parts, Scot work files and the
  // working copies of site files.
  if (list_dir(g_set.tempdir, ents) < 0) return n;
  for (const DirEntry &e : ents) {
    const char *name = e.name.c_str();
    bool rcvrname = strnlen(name, 10) == 10 && name[4] == '_' && name[9] == '_';
    if (e.is_dir || name[0] == '.' || (!rcvrname && !endswith(name, SCOTEXT) && !ftpworkname(name)))
      continue;
    bool waits = false;
    for (int i = 0; i < total && !waits; i++)
      waits = getstat(&filesdb[i]) == ST_PARTOK && e.name == filesdb[i].name;
    std::string path = intemp(name);
    if (!waits && unlink(path.c_str()) == 0) {
      conoutf("del %s\r\n", path.c_str());
      n++;
    }
  }
  return n;
}
