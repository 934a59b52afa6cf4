/*
 * Stores overlay information records and alternate-use records as fixed-size little-endian binary
 * files and loads them into olyinfo and altuses. Loading reads olyinfo3.bin, first converting an
 * older olyinfo2.bin or olyinfo.bin into it when needed. It drops records whose id has no liner,
 * fills missing fields from the liner, and links liners to their records. Overlays without a cut
 * id are then fetched from the receiver with tablelock released, and the file is rewritten when
 * anything changed or olydirty is set. Alternate uses come from altuses.bin, or are converted from
 * altlclnames.bin through addalt.
 */
#include "schedule/olyinfo.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/timeutil.h"
#include "platform/files.h"
#include "schedule/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

std::vector<OlyInfo> olyinfo;
std::vector<AltUse> altuses;
bool olydirty = false;
bool altsmenu = false;

// ---- records ----

void encodeoly(const OlyInfo &o, uint8_t *out) {
  // Record layout: id at byte 0, base id at 4, present flag at 27, cut id at 28-59, overlay name
  // at 60-75, file name at 76-111, timestamp at 112. Zeroing first leaves every other byte 0.
  memset(out, 0, OLYREC_SIZE);
  put_le32(out, uint32_t(o.olyid));
  put_le32(out + 4, uint32_t(o.baseid));
  out[27] = o.present;
  put_text(out + 28, 32, o.cutid);
  put_text(out + 60, 16, o.olyname);
  put_text(out + 76, 36, o.fname);
  put_le32(out + 112, o.timestamp);
}

void decodeoly(const uint8_t *in, OlyInfo *o) {
  // This mirrors encodeoly's offsets; the struct is zeroed first so members the record does not
  // cover stay 0.
  memset(o, 0, sizeof *o);
  o->olyid = int32_t(get_le32(in));
  o->baseid = int32_t(get_le32(in + 4));
  o->present = in[27];
  get_text(o->cutid, sizeof o->cutid, in + 28, 32);
  get_text(o->olyname, sizeof o->olyname, in + 60, 16);
  get_text(o->fname, sizeof o->fname, in + 76, 36);
  o->timestamp = get_le32(in + 112);
}

void encodealt(const AltUse &a, uint8_t *out) {
  // Layout: id at byte 0, stem at 4-13, overlay name at 16-31, local name at 32-159; bytes 14-15
  // stay zero.
  memset(out, 0, ALTREC_SIZE);
  put_le32(out, uint32_t(a.olyid));
  put_text(out + 4, 10, a.stem);
  put_text(out + 16, 16, a.olyname);
  put_text(out + 32, 128, a.lclname);
}

void decodealt(const uint8_t *in, AltUse *a) {
  memset(a, 0, sizeof *a);
  a->olyid = int32_t(get_le32(in));
  get_text(a->stem, sizeof a->stem, in + 4, 10);
  get_text(a->olyname, sizeof a->olyname, in + 16, 16);
  get_text(a->lclname, sizeof a->lclname, in + 32, 128);
}

int findoly(int32_t olyid) {
  for (size_t i = 0; i < olyinfo.size(); i++)
    if (olyinfo[i].olyid == olyid) return int(i);
  return -1;
}

void olynamefrom(const char *cutid, char *olyname, size_t sz) {
  std::string s;
  // A cut id of at least 13 characters yields the text after its 13th character, up to the first
  // '_' or '.'. So "ABCDEFGHIJKLMSPORTS_1" gives "SPORTS", and a shorter cut id yields an empty
  // name.
  if (strnlen(cutid, 13) == 13)
    for (const char *p = cutid + 13; *p && *p != '_' && *p != '.'; p++)
      s += *p;
  copytext(olyname, sz, s.c_str());
}

// A text field whose first n characters hold a control character before
// the terminating NUL.
static bool hascontrol(const char *s, size_t n) {
  // Only the first n characters are checked, and the scan stops at a NUL.
  for (size_t i = 0; i < n && s[i]; i++)
    if ((unsigned char)s[i] < ' ') return true;
  return false;
}

void linkolys() {
  // Each liner's oly becomes its record's index in olyinfo, or -1, so this must run again whenever
  // olyinfo is rebuilt.
  for (auto &l : liners)
    l.oly = findoly(l.id);
}

// ---- loading and saving ----

// olyinfo3.bin from an older file; 0, 1 when nothing was there, -1 on error.
static int translateold() {
  std::vector<uint8_t> old;
  int recsz;
  // olyinfo2.bin is preferred over olyinfo.bin; a trailing partial record in either file is
  // ignored.
  if (readwhole(datapath("olyinfo2.bin").c_str(), old) >= 0) {
    logline("TRANSLATING olyinfo2.bin to olyinfo3.bin");
    recsz = OLYREC_SIZE;
  } else if (readwhole(datapath("olyinfo.bin").c_str(), old) >= 0) {
    logline("TRANSLATING olyinfo.bin to olyinfo3.bin");
    recsz = OLYREC1_SIZE;
  } else {
    return 1;
  }
  size_t n = old.size() / size_t(recsz);
  std::vector<uint8_t> out(n * OLYREC_SIZE);
  for (size_t i = 0; i < n; i++) {
    const uint8_t *in = old.data() + i * size_t(recsz);
    uint8_t *o = out.data() + i * OLYREC_SIZE;
    memcpy(o, in, OLYREC1_SIZE - 4);
    if (recsz == OLYREC1_SIZE) {
      char date[24];
      // The oldest format holds a receiver date text at bytes 4-26, which is converted into a
      // timestamp at byte 112.
      get_text(date, sizeof date, in + 4, 23);
      uint32_t ts = uint32_t(rcvrtime(date));
      conoutf("%s -> %lu\r\n", date, (unsigned long)ts);
      put_le32(o + 112, ts);
    } else {
      memcpy(o + 112, in + 112, 4);
    }
    // A base id of -1 makes loadolyinfo take the liner's base; bytes 8-26 and 116-119 are cleared.
    put_le32(o + 4, uint32_t(-1));
    memset(o + 8, 0, 19);
    memset(o + 116, 0, 4);
  }
  int rc = writewhole(datapath("olyinfo3.bin").c_str(), out.data(), out.size());
  if (rc < 0) {
    logline("olyinfo3.bin: %s", strerror(-rc));
    return -1;
  }
  return 0;
}

int saveolyinfo() {
  std::string path = datapath("olyinfo3.bin");
  std::vector<uint8_t> out(olyinfo.size() * OLYREC_SIZE);
  for (size_t i = 0; i < olyinfo.size(); i++)
    encodeoly(olyinfo[i], out.data() + i * OLYREC_SIZE);
  int rc = writewhole(path.c_str(), out.data(), out.size());
  if (rc < 0)
    logline("ERR %d writing %s", -rc, path.c_str());
  else
    logline("saved %d olyinfo records to %s", int(olyinfo.size()), path.c_str());
  // olydirty is cleared only after a complete write.
  if (rc == 0) olydirty = false;
  return rc;
}

static void sortalts() {
  // Entries are ordered by stem, then by overlay id, and savealtuses writes them in this order.
  std::stable_sort(altuses.begin(), altuses.end(), [](const AltUse &a, const AltUse &b) {
    int c = strcmp(a.stem, b.stem);
    return c != 0 ? c < 0 : a.olyid < b.olyid;
  });
}

int savealtuses() {
  std::string path = datapath("altuses.bin");
  if (altuses.empty()) {
    // With no alternate uses the file is removed. A file that is already absent counts as success;
    // any other failure returns -errno.
    if (unlink(path.c_str()) < 0 && errno != ENOENT) return -errno;
    return 0;
  }
  sortalts();
  std::vector<uint8_t> out(altuses.size() * ALTREC_SIZE);
  for (size_t i = 0; i < altuses.size(); i++)
    encodealt(altuses[i], out.data() + i * ALTREC_SIZE);
  return writewhole(path.c_str(), out.data(), out.size());
}

int addalt(const char *lclname, const OlyInfo &o) {
  char stem[10];
  // The stem is the first 9 characters of the overlay's file name.
  copytext(stem, sizeof stem, o.fname);
  for (auto &a : altuses)
    if (strcmp(a.stem, stem) == 0 && strcmp(a.olyname, o.olyname) == 0) return 0;
  if (altuses.size() >= MAXALTS) {
    conoutf("altuses full, %s %s not added\r\n", stem, o.olyname);
    return -1;
  }
  AltUse a = {};
  a.olyid = o.olyid;
  copytext(a.stem, sizeof a.stem, stem);
  copytext(a.olyname, sizeof a.olyname, o.olyname);
  copytext(a.lclname, sizeof a.lclname, lclname);
  altuses.push_back(a);
  // Each multiuse whose name equals the stem gets a copy of the entry under its alias while the
  // table has room. The function returns 1 even when some copies were skipped.
  for (auto &m : multiuses) {
    if (strcmp(m.name, stem) != 0 || altuses.size() >= MAXALTS) continue;
    AltUse c = a;
    copytext(c.stem, sizeof c.stem, m.alias);
    altuses.push_back(c);
    conoutf("ADD MULTIUSE %d %s %s\r\n", a.olyid, m.name, m.alias);
  }
  sortalts();
  return 1;
}

int loadolyinfo() {
  std::unique_lock<std::recursive_mutex> lk(tablelock);
  std::string path = datapath("olyinfo3.bin");
  std::vector<uint8_t> raw;
  // When olyinfo3.bin cannot be read, the file produced by a successful conversion is read
  // instead; if neither is available, the table ends up empty.
  if (readwhole(path.c_str(), raw) < 0 && translateold() == 0) readwhole(path.c_str(), raw);
  olyinfo.clear();
  bool changed = false;
  for (size_t off = 0; off + OLYREC_SIZE <= raw.size(); off += OLYREC_SIZE) {
    OlyInfo o;
    decodeoly(raw.data() + off, &o);
    int li = findliner(o.olyid);
    // Records whose id matches no liner are dropped.
    if (li < 0) continue;
    const Liner &l = liners[size_t(li)];
    // Text fields that hold control characters are blanked; they may be refilled below.
    if (hascontrol(o.cutid, 31)) o.cutid[0] = 0, changed = true;
    if (hascontrol(o.olyname, 15)) o.olyname[0] = 0, changed = true;
    if (o.baseid < 0) o.baseid = l.base, changed = true;
    if (!o.fname[0]) {
      copytext(o.fname, sizeof o.fname, l.name);
      conout("--using p9.olyfile\r\n");
      changed = true;
    }
    conoutf("GET OLY INFO olyid=%d baseid=%d present=%d cutid=%s olyname=%s fname=%s\r\n", o.olyid,
            o.baseid, o.present, o.cutid, o.olyname, o.fname);
    olyinfo.push_back(o);
  }
  linkolys();
  // Overlays without a cut id are copied from the receiver, outside the lock.
  std::vector<int32_t> uncut;
  for (const OlyInfo &o : olyinfo)
    if (!o.cutid[0]) uncut.push_back(o.olyid);
  // getoverlay runs with the lock released. Each result is stored under the lock again, and the
  // record is looked up by id anew because olyinfo may have changed in the meantime.
  lk.unlock();
  for (int32_t id : uncut) {
    char cut[80] = "", wav[1024];
    bool got = getoverlay(id, 0, cut, wav, sizeof wav);
    std::lock_guard<std::recursive_mutex> g(tablelock);
    int oi = findoly(id);
    if (!got || oi < 0) continue;
    OlyInfo &o = olyinfo[size_t(oi)];
    copytext(o.cutid, sizeof o.cutid, cut);
    olynamefrom(o.cutid, o.olyname, sizeof o.olyname);
    changed = true;
  }
  // The lock is held again for the rest of the load.
  lk.lock();
  for (OlyInfo &o : olyinfo) {
    // A record with a cut id but no overlay name gets the name derived from the cut id.
    if (o.cutid[0] && !o.olyname[0]) {
      olynamefrom(o.cutid, o.olyname, sizeof o.olyname);
      changed = true;
    }
  }
  logline("read olylist %d entries", int(olyinfo.size()));
  if (changed || olydirty) saveolyinfo();

  altuses.clear();
  int added = 0;
  std::vector<uint8_t> alts;
  // altuses.bin is read up to ALTFILE_MAX bytes; a trailing partial record is ignored.
  if (readwhole(datapath("altuses.bin").c_str(), alts, ALTFILE_MAX) >= 0) {
    for (size_t off = 0; off + ALTREC_SIZE <= alts.size(); off += ALTREC_SIZE) {
      AltUse a;
      decodealt(alts.data() + off, &a);
      // checkname's result is not used, so the entry is kept either way.
      if (a.lclname[0]) checkname(a.lclname, NAME_LOCAL, "altuses.bin"); // refused again later
      altuses.push_back(a);
    }
  } else if (readwhole(datapath("altlclnames.bin").c_str(), alts) >= 0) {
    logline("CONVERTING altlclnames.bin to altuses.bin");
    for (size_t off = 0; off + ALTLCL_SIZE <= alts.size(); off += ALTLCL_SIZE) {
      // A legacy entry is kept only when its overlay id is known, and addalt skips duplicates; the
      // converted table is saved once if anything was added.
      int oi = findoly(int32_t(get_le32(alts.data() + off)));
      if (oi < 0) continue;
      char lcl[129];
      get_text(lcl, sizeof lcl, alts.data() + off + 4, 128);
      if (addalt(lcl, olyinfo[size_t(oi)]) > 0) added++;
    }
    if (added) savealtuses();
  }
  logline("altuse %d entries %d new", int(altuses.size()), added);
  return int(olyinfo.size());
}
