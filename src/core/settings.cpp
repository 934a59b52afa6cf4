// Settings store. info.bin layout (little-endian, 3696 bytes; texts are
// NUL-terminated and zero-padded in their fields):
//
//    0  4  flags word            520 1024 destination folder
//    4  4  output type          1544 1024 old log file name
//    8  4  output channels      2568 1024 temporary folder
//   12  4  normalize percent    3592  4  EbNo red      3596 4 EbNo yellow
//   16 16  window x, y, w, h    3600  4  EbNo drop     3604 4 disk red
//   32  4  web port             3608  4  disk yellow   3612 4 e-mail flags
//   36 36  zero                 3616  4  popup delay
//   72 16  receiver IP          3620  8  help file time (FILETIME, low word first)
//   88 16  XDS receiver IP      3628  4  name-change bits
//  104 32  serial number        3632 20  name-change date
//  136 32  special extension    3652 20  reserved     3672 20 reserved
//  168 32  last backup status   3692  4  main file-check time (absent in 3692-byte files)
//  200  7  program version (not read back), then zero to 520
#include "core/settings.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

Settings g_set;
std::vector<RenameRec> g_renames;
std::vector<TimesRec> g_times;
char pgmdata[513] = ".";
bool altui = false;
bool xdsconfigured = false;
char ssrcpath[1024] = "", ssrchppath[1024] = "";
bool hasssrc = false, hasssrchp = false;
char helpfile[1024] = "";

// The index is the bit number: flagnames[10] is "normalize" for FL_NORMALIZE (0x400), in the order
// of the FL_ values.
const char *const flagnames[32] = {
    "showsn",      "enablemisc", "keepcart",     "nocutid",         "fileiscutid", "alwayscutid",
    "verifymp2",   "catcutid",   "lateok",       "showold",         "normalize",   "presilence",
    "postsilence", "fmtchunk",   "5daycartend",  "nobkups",         "testing",     "cleandest",
    "noemail",     "earlystart", "ckfilesEmail", "1sec-presilence", "showhttp",    "xds",
    "newruntimes", "allcustmp2", "tmapEdit",     "html4playany",    "uxtime",      "capturecart",
    "noftp",       "future"};

const char *const outtypenames[6] = {"mp2",        "wav48k",       "wav44100",
                                     "wav44100hq", "wav44100ss32", "wav48kscot"};

namespace {
const char kVersion[] = "1.36.6";
} // namespace
const char *const kVersionText = kVersion;
namespace {
enum {
  OFF_FLAGS = 0,
  OFF_OUTTYPE = 4,
  OFF_OUTCHANS = 8,
  OFF_NORMPCT = 12,
  OFF_WINX = 16,
  OFF_WINY = 20,
  OFF_WINW = 24,
  OFF_WINH = 28,
  OFF_WEBPORT = 32,
  OFF_RCVRIP = 72,
  OFF_XDSIP = 88,
  OFF_SN = 104,
  OFF_SPECEXT = 136,
  OFF_BKSTATUS = 168,
  OFF_VERSION = 200,
  OFF_LCLDIR = 520,
  OFF_OLDLOG = 1544,
  OFF_TEMPDIR = 2568,
  OFF_EBNORED = 3592,
  OFF_EBNOYELLOW = 3596,
  OFF_EBNODROP = 3600,
  OFF_DISKRED = 3604,
  OFF_DISKYELLOW = 3608,
  OFF_EMAILFLAGS = 3612,
  OFF_POPUPDELAY = 3616,
  OFF_HELPTIME = 3620,
  OFF_NAMECHGBITS = 3628,
  OFF_NAMECHGDATE = 3632,
  OFF_RESV1 = 3652,
  OFF_RESV2 = 3672,
  OFF_CKMAINTIME = 3692,
};
// These tie the offsets to the header's sizes: the check time must fill the last four bytes of a
// full file and start exactly where a 3692-byte file ends, and the three folders must sit back to
// back.
static_assert((int)OFF_CKMAINTIME + 4 == (int)INFOBIN_SIZE, "info.bin layout");
static_assert((int)OFF_CKMAINTIME == (int)INFOBIN_OLDSIZE,
              "older info.bin ends before the check time");
static_assert(OFF_LCLDIR + 1024 == OFF_OLDLOG && OFF_OLDLOG + 1024 == OFF_TEMPDIR &&
                  OFF_TEMPDIR + 1024 == OFF_EBNORED,
              "info.bin folders");

// The word is read unsigned and then cast, so stored bytes FF FF FF FF come back as -1.
int32_t geti(const uint8_t *b, int off) {
  return (int32_t)get_le32(b + off);
}
void puti(uint8_t *b, int off, int32_t v) {
  put_le32(b + off, (uint32_t)v);
}

// Writes one whole file in the data folder; a negative result is shown on the console without its
// sign and returned for savesettings to pass on.
int writefile(const char *name, const std::vector<uint8_t> &data) {
  std::string path = datapath(name);
  int rc = writewhole(path.c_str(), data.data(), data.size());
  if (rc < 0) conoutf("ERR %d creating %s\r\n", -rc, path.c_str());
  return rc;
}
} // namespace

std::string datapath(const char *name) {
  return std::string(pgmdata) + "/" + name;
}

const char *outtypename(int outtype) {
  // A value outside 0 to 5, such as one from a damaged info.bin, gives "?" instead of indexing
  // past the table.
  return outtype >= 0 && outtype < 6 ? outtypenames[outtype] : "?";
}

// Bits are walked from 0 up, so 0x401 gives " showsn normalize", with a leading space; 0 gives an
// empty string.
std::string flagstext(uint32_t flags) {
  std::string out;
  for (int bit = 0; bit < 32; bit++)
    if (flags & (1u << bit)) out += std::string(" ") + flagnames[bit];
  return out;
}

// 5 becomes 10, 250 becomes 100, 60 stays 60.
int clampnormpct(int pct) {
  return std::min(std::max(pct, (int)NORMPCT_MIN), (int)NORMPCT_MAX);
}

// A fresh Settings also empties the four string lists; xdsconfigured is cleared to match the now
// empty XDS address.
void settings_defaults() {
  g_set = Settings();
  g_renames.clear();
  g_times.clear();
  xdsconfigured = false;
}

void encode_info(const Settings &s, uint8_t *b) {
  // Zeroing first leaves the gap at 36, the rest of the version field and the unused text bytes as
  // zeros in the file.
  memset(b, 0, INFOBIN_SIZE);
  put_le32(b + OFF_FLAGS, s.flags);
  puti(b, OFF_OUTTYPE, s.outtype);
  puti(b, OFF_OUTCHANS, s.outchans);
  puti(b, OFF_NORMPCT, s.normpct);
  puti(b, OFF_WINX, s.winx);
  puti(b, OFF_WINY, s.winy);
  puti(b, OFF_WINW, s.winw);
  puti(b, OFF_WINH, s.winh);
  puti(b, OFF_WEBPORT, s.webport);
  put_text(b + OFF_RCVRIP, 16, s.rcvrip);
  put_text(b + OFF_XDSIP, 16, s.xdsip);
  put_text(b + OFF_SN, 32, s.sn);
  put_text(b + OFF_SPECEXT, 32, s.specext);
  put_text(b + OFF_BKSTATUS, 32, s.bkstatus);
  // Seven bytes, the terminating NUL included; decode_info never reads this field back.
  memcpy(b + OFF_VERSION, kVersion, sizeof kVersion);
  put_text(b + OFF_LCLDIR, 1024, s.lcldir);
  put_text(b + OFF_OLDLOG, 1024, s.oldlog);
  put_text(b + OFF_TEMPDIR, 1024, s.tempdir);
  puti(b, OFF_EBNORED, s.ebnored);
  puti(b, OFF_EBNOYELLOW, s.ebnoyellow);
  puti(b, OFF_EBNODROP, s.ebnodrop);
  puti(b, OFF_DISKRED, s.diskred);
  puti(b, OFF_DISKYELLOW, s.diskyellow);
  put_le32(b + OFF_EMAILFLAGS, s.emailflags);
  puti(b, OFF_POPUPDELAY, s.popupdelay);
  put_le64(b + OFF_HELPTIME, s.helpfiletime);
  put_le32(b + OFF_NAMECHGBITS, s.namechgbits);
  put_text(b + OFF_NAMECHGDATE, 20, s.namechgdate);
  put_text(b + OFF_RESV1, 20, s.resv1);
  put_text(b + OFF_RESV2, 20, s.resv2);
  puti(b, OFF_CKMAINTIME, s.ckmaintime);
}

int decode_info(const uint8_t *in, size_t len, Settings &s) {
  // Copying into a zeroed full-size buffer makes a short file from an older version read as if
  // padded with zeros, and drops anything past 3696 bytes.
  uint8_t b[INFOBIN_SIZE] = {};
  if (len) memcpy(b, in, std::min(len, (size_t)INFOBIN_SIZE));
  // The record counts as valid only when some window word is non-zero and the receiver IP, serial
  // number, destination folder and temporary folder are not empty; a file of zeros fails here
  // before s is touched.
  bool posn = geti(b, OFF_WINX) || geti(b, OFF_WINY) || geti(b, OFF_WINW) || geti(b, OFF_WINH);
  if (!posn || !b[OFF_RCVRIP] || !b[OFF_SN] || !b[OFF_LCLDIR] || !b[OFF_TEMPDIR]) {
    conout("info.bin file corrupt. too many zeros\r\n");
    return 0;
  }
  s.flags = get_le32(b + OFF_FLAGS);
  s.outtype = geti(b, OFF_OUTTYPE);
  s.outchans = geti(b, OFF_OUTCHANS);
  // A value outside the range the dialog allows would only come from a
  // damaged file; keep normalizing within its bounds.
  s.normpct = clampnormpct(geti(b, OFF_NORMPCT));
  s.winx = geti(b, OFF_WINX);
  s.winy = geti(b, OFF_WINY);
  s.winw = geti(b, OFF_WINW);
  s.winh = geti(b, OFF_WINH);
  s.webport = geti(b, OFF_WEBPORT);
  get_text(s.rcvrip, sizeof s.rcvrip, b + OFF_RCVRIP, 16);
  get_text(s.xdsip, sizeof s.xdsip, b + OFF_XDSIP, 16);
  get_text(s.sn, sizeof s.sn, b + OFF_SN, 32);
  get_text(s.specext, sizeof s.specext, b + OFF_SPECEXT, 32);
  get_text(s.bkstatus, sizeof s.bkstatus, b + OFF_BKSTATUS, 32);
  get_text(s.lcldir, sizeof s.lcldir, b + OFF_LCLDIR, 1024);
  get_text(s.oldlog, sizeof s.oldlog, b + OFF_OLDLOG, 1024);
  get_text(s.tempdir, sizeof s.tempdir, b + OFF_TEMPDIR, 1024);
  s.ebnored = geti(b, OFF_EBNORED);
  s.ebnoyellow = geti(b, OFF_EBNOYELLOW);
  s.ebnodrop = geti(b, OFF_EBNODROP);
  s.diskred = geti(b, OFF_DISKRED);
  s.diskyellow = geti(b, OFF_DISKYELLOW);
  s.emailflags = get_le32(b + OFF_EMAILFLAGS);
  s.popupdelay = geti(b, OFF_POPUPDELAY);
  s.helpfiletime = get_le64(b + OFF_HELPTIME);
  s.namechgbits = get_le32(b + OFF_NAMECHGBITS);
  get_text(s.namechgdate, sizeof s.namechgdate, b + OFF_NAMECHGDATE, 20);
  get_text(s.resv1, sizeof s.resv1, b + OFF_RESV1, 20);
  get_text(s.resv2, sizeof s.resv2, b + OFF_RESV2, 20);
  // Only a file longer than the 3692 bytes of the older layout carries the check time; an older
  // file gets 60.
  s.ckmaintime = len > INFOBIN_OLDSIZE ? geti(b, OFF_CKMAINTIME) : 60;
  return 1;
}

std::vector<uint8_t> encode_strings(const Settings &s) {
  std::vector<uint8_t> out;
  // Each string is written with its NUL, so the file is a run of NUL-terminated strings.
  auto add = [&](const std::string &text) {
    out.insert(out.end(), text.c_str(), text.c_str() + text.size() + 1);
  };
  auto list = [&](const char *key, const std::vector<std::string> &v) {
    // An empty list writes nothing, and still reads back empty because decode_strings clears all
    // four lists first; cktimes {"08:00","20:00"} gives "cktimes=2", "08:00", "20:00".
    if (v.empty()) return;
    char head[32];
    snprintf(head, sizeof head, "%s=%d", key, (int)v.size());
    add(head);
    for (const std::string &x : v)
      add(x);
  };
  list("ckignores", s.ckignores);
  list("cktimes", s.cktimes);
  list("ckemails", s.ckemails);
  list("stemails", s.stemails);
  return out;
}

void decode_strings(const uint8_t *in, size_t len, Settings &s) {
  s.ckignores.clear();
  s.cktimes.clear();
  s.ckemails.clear();
  s.stemails.clear();
  size_t pos = 0;
  // Next NUL-terminated string; a final one without its NUL ends at the
  // end of the buffer.
  auto next = [&](std::string &out) {
    if (pos >= len) return false;
    size_t n = strnlen((const char *)in + pos, len - pos);
    out.assign((const char *)in + pos, n);
    // Steps past the NUL; for a final string without one, pos ends one beyond len, which the next
    // call's check stops.
    pos += n + 1;
    return true;
  };
  std::string key;
  while (next(key)) {
    std::vector<std::string> *list = nullptr;
    size_t keep = std::string::npos;
    size_t eq = key.find('=');
    std::string name = key.substr(0, eq);
    // A string without '=' ends the reading, as does an unknown name below; everything after it is
    // ignored.
    if (eq == std::string::npos) break;
    if (name == "ckignores") {
      list = &s.ckignores;
      // keep is the length each item is cut to: 9 characters for ignore entries, 64 for addresses,
      // no limit for check times.
      keep = 9;
    } else if (name == "cktimes") {
      list = &s.cktimes;
    } else if (name == "ckemails") {
      list = &s.ckemails;
      keep = 64;
    } else if (name == "stemails") {
      list = &s.stemails;
      keep = 64;
    } else {
      break;
    }
    // A count that is not a number reads as 0 and a negative one takes no items; a count larger
    // than the items left stops at the end of the buffer. A name seen twice appends to the same
    // list.
    long count = strtol(key.c_str() + eq + 1, nullptr, 10);
    std::string item;
    for (long i = 0; i < count && next(item); i++)
      list->push_back(item.substr(0, keep));
  }
}

std::vector<uint8_t> encode_renames(const std::vector<RenameRec> &r,
                                    const std::vector<TimesRec> &t) {
  // Each table is capped at 2048 records, and the buffer starts zero-filled.
  size_t nr = std::min(r.size(), (size_t)MAXRENAMES), nt = std::min(t.size(), (size_t)MAXTIMES);
  std::vector<uint8_t> out(4 + nr * RENAMEREC_SIZE + nt * TIMESREC_SIZE, 0);
  // The length word holds the rename table's size in bytes, not a count: 3 renames give 672.
  put_le32(out.data(), (uint32_t)(nr * RENAMEREC_SIZE));
  uint8_t *p = out.data() + 4;
  for (size_t i = 0; i < nr; i++, p += RENAMEREC_SIZE) {
    put_text(p, sizeof r[i].key, r[i].key);
    put_text(p + sizeof r[i].key, sizeof r[i].pat, r[i].pat);
  }
  for (size_t i = 0; i < nt; i++, p += TIMESREC_SIZE) {
    put_text(p, sizeof t[i].key, t[i].key);
    put_text(p + sizeof t[i].key, sizeof t[i].time, t[i].time);
  }
  return out;
}

int decode_renames(const uint8_t *in, size_t len, std::vector<RenameRec> &r,
                   std::vector<TimesRec> &t) {
  r.clear();
  t.clear();
  // An empty buffer, which loadtables passes when there is no file, is no error and gives empty
  // tables; 1 to 3 bytes are one.
  if (len < 4) return len == 0 ? 0 : -1;
  int32_t L = (int32_t)get_le32(in);
  conoutf("%d bytes for renames in rename.bin\r\n", L);
  // The length word may run up to 4 bytes past the end (a file cut short
  // within its last record); more than that, or negative, is corrupt.
  if (L < 0 || (int64_t)len + 4 < (int64_t)L) {
    char msg[160];
    snprintf(msg, sizeof msg, "RENAME.BIN CORRUPT. %d renames in %d filesize\r\n", L, (int)len);
    conout(msg);
    return -1;
  }
  size_t avail = len - 4;
  // Only whole 224-byte records are taken, so a cut-short rename table loses its partial last
  // record; the times records begin right after the bytes the length word names, or at the end of
  // the file when it named more.
  size_t rbytes = std::min((size_t)L, avail);
  for (size_t off = 0; off + RENAMEREC_SIZE <= rbytes && r.size() < MAXRENAMES;
       off += RENAMEREC_SIZE) {
    RenameRec rec;
    get_text(rec.key, sizeof rec.key, in + 4 + off, sizeof rec.key);
    get_text(rec.pat, sizeof rec.pat, in + 4 + off + sizeof rec.key, sizeof rec.pat);
    r.push_back(rec);
  }
  size_t tstart = 4 + rbytes;
  // Times records are read to the end of the file but never past 2048 of them, and a trailing
  // partial record is dropped.
  size_t tbytes = std::min(len - tstart, (size_t)MAXTIMES * TIMESREC_SIZE);
  for (size_t off = 0; off + TIMESREC_SIZE <= tbytes; off += TIMESREC_SIZE) {
    TimesRec rec;
    get_text(rec.key, sizeof rec.key, in + tstart + off, sizeof rec.key);
    get_text(rec.time, sizeof rec.time, in + tstart + off + sizeof rec.key, sizeof rec.time);
    t.push_back(rec);
  }
  // A stable sort keeps the file's order among equal keys; the times table stays in file order.
  std::stable_sort(r.begin(), r.end(),
                   [](const RenameRec &a, const RenameRec &b) { return strcmp(a.key, b.key) < 0; });
  return 0;
}

int loadsettings() {
  std::vector<uint8_t> buf;
  long n = readwhole(datapath("info.bin").c_str(), buf, INFOBIN_SIZE);
  conoutf("info.bin %d bytes\r\n", (int)(n < 0 ? 0 : n));
  // No info.bin at all is a fresh installation, not a damaged file: the
  // first start sets it up without a false alarm on the console.
  if (n == -ENOENT) return 0;
  // A read error other than a missing file is handled as an empty file, so decode_info reports too
  // many zeros and g_set stays as it was.
  if (n < 0) buf.clear();
  if (!decode_info(buf.data(), buf.size(), g_set)) return 0;
  // The stored FILETIME is shown converted to UTC as month/day/year hour:minute.
  time_t ht = (time_t)filetime_to_unix(g_set.helpfiletime);
  struct tm tm;
  gmtime_r(&ht, &tm);
  conoutf("newest help file: %d/%d/%d %d:%02d\r\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
          tm.tm_hour, tm.tm_min);
  // An XDS address is kept only if it is made of digits and dots; anything else clears it, and an
  // empty one leaves XDS unconfigured.
  xdsconfigured = g_set.xdsip[0] != 0;
  for (const char *p = g_set.xdsip; *p; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) {
      g_set.xdsip[0] = 0;
      xdsconfigured = false;
      break;
    }
  // The tables and lists are read only after a valid info.bin; a first start leaves them as they
  // were.
  loadtables();
  return 1;
}

void loadtables() {
  std::vector<uint8_t> buf;
  // A missing or unreadable rename.bin becomes an empty buffer, which decode_renames takes as
  // empty tables without the corrupt dialog.
  if (readwhole(datapath("rename.bin").c_str(), buf) < 0) buf.clear();
  if (decode_renames(buf.data(), buf.size(), g_renames, g_times) < 0) {
    char msg[160];
    snprintf(msg, sizeof msg, "RENAME.BIN CORRUPT. %d renames in %d filesize\r\n",
             buf.size() >= 4 ? (int32_t)get_le32(buf.data()) : 0, (int)buf.size());
    dlg_message("rename.bin corrupt - please import renames", msg);
  }
  // A pattern that would leave the destination stays in the table (the
  // station sees it in the editor) and is refused again by each delivery.
  for (const RenameRec &r : g_renames)
    if (r.pat[0]) checkname(r.pat, NAME_LOCAL, "rename.bin");
  // A failed read of strings.bin leaves the four lists as they were; a successful one replaces
  // them.
  if (readwhole(datapath("strings.bin").c_str(), buf, STRINGSBIN_MAX) >= 0)
    decode_strings(buf.data(), buf.size(), g_set);
}

int savesettings(int mask) {
  int rc = 0;
  if (mask & SAVE_INFO) {
    std::vector<uint8_t> b(INFOBIN_SIZE);
    encode_info(g_set, b.data());
    std::string path = datapath("info.bin");
    // rc keeps the info.bin result, and later files set it only while it is still 0, so the first
    // error is returned.
    rc = writewhole(path.c_str(), b.data(), b.size());
    // A failed write is not followed by "saved": the old file is still there.
    if (rc < 0)
      conoutf("%s <<--ERROR writing file\r\n", path.c_str());
    else
      conout("info.bin saved\r\n");
  }
  if (mask & SAVE_RENAMES) {
    // writefile has already reported any error; only success prints "saved", and strings.bin
    // prints nothing on success.
    int r = writefile("rename.bin", encode_renames(g_renames, g_times));
    if (r == 0) conout("rename.bin saved\r\n");
    if (r < 0 && rc == 0) rc = r;
  }
  if (mask & SAVE_STRINGS) {
    int r = writefile("strings.bin", encode_strings(g_set));
    if (r < 0 && rc == 0) rc = r;
  }
  return rc;
}

int setclrflag(const char *name, const char *arg, uint32_t bit) {
  bool set;
  // "1" and "0" must match exactly, but any argument beginning with "on" or "off" in any case
  // counts, so "On" and "OFFLINE" are both taken.
  if (strcmp(arg, "1") == 0 || strncasecmp(arg, "on", 2) == 0) {
    set = true;
  } else if (strcmp(arg, "0") == 0 || strncasecmp(arg, "off", 3) == 0) {
    set = false;
  } else {
    conoutf("%s BAD ARG FOR set: '%s'\r\n", name, arg);
    return -1;
  }
  // The flag already has the asked state: nothing is written and 0 is returned.
  if (((g_set.flags & bit) != 0) == set) {
    conoutf("%s no change for flag\r\n", name);
    return 0;
  }
  if (set)
    g_set.flags |= bit;
  else
    g_set.flags &= ~bit;
  savesettings(SAVE_INFO);
  conoutf("%s FLAG IS NOW %s\r\n", name, set ? "SET" : "CLR");
  return 1;
}
