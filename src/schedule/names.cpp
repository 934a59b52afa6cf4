/*
 * Turns received-file records into local names and keeps the rename and times tables those names
 * come from. A capture's rename key selects a pattern in the sorted g_renames table. The key is
 * its first nine characters, plus %p for a program with more than one part. expandpat fills the
 * pattern's %-codes from the record's date, setlocalext and fitname fit the extension and the
 * field size, and localname chooses between a pattern, an exclusion and the receiver's own name.
 * The rename editor's checks and saves edit both tables and can rename existing records again. FTP
 * paths and remote names use separate month tokens and date tokens, handled by fillmonth and
 * matchdate.
 */
#include "schedule/names.h"

#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "receiver/rcvrconn.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

bool patterntrace = false;

// The date sits at 0-based offsets 10-17 as MM-DD-YY, so "PROGRAM01_03-15-24_01-02.MP2" gives
// 2024, 3, 15. A name shorter than 18 characters, or one whose fields do not parse, returns -1
// with all three fields left at 0.
int capturedate(const char *name, int *y, int *m, int *d) {
  *y = *m = *d = 0;
  if (strnlen(name, 18) < 18) return -1;
  char date[9];
  memcpy(date, name + 10, 8);
  date[8] = 0;
  int mm, dd, yy;
  if (sscanf(date, "%d-%d-%d", &mm, &dd, &yy) != 3) return -1;
  *y = 2000 + yy;
  *m = mm;
  *d = dd;
  return 0;
}

int captureparts(const char *name) {
  // The part count is read by atoi from offset 22, so "..._01-02.MP2" gives 2; atoi stops at the
  // '.' and yields 0 when no digits start there.
  if (strnlen(name, 24) < 24) return 0;
  return atoi(name + 22);
}

void renamekey(const char *name, char *key, size_t keysz) {
  // The key is at most 9 characters plus "%p", so it fits in k. "PROGRAM01_03-15-24_01-02.MP2"
  // becomes "PROGRAM01%p", while a one-part capture keeps just "PROGRAM01".
  char k[16];
  size_t n = strnlen(name, 9);
  memcpy(k, name, n);
  k[n] = 0;
  if (captureparts(name) > 1) strcat(k, "%p");
  copytext(key, keysz, k);
}

// ---- rename and times tables ----

static int keycmp(const char *a, const char *b) {
  // Only the bytes a key field can hold are compared, so two keys that agree over that length
  // count as the same key in every lookup, insert and sort below.
  return strncmp(a, b, sizeof(RenameRec::key));
}

int findrename(const char *key) {
  // This is a binary search, so g_renames must stay sorted by keycmp. setrename keeps that order
  // on each insert, and sortrenames restores it after wider edits.
  auto it =
      std::lower_bound(g_renames.begin(), g_renames.end(), key,
                       [](const RenameRec &r, const char *k) { return keycmp(r.key, k) < 0; });
  if (it == g_renames.end() || keycmp(it->key, key) != 0) return -1;
  return int(it - g_renames.begin());
}

int findtimes(const char *key) {
  // A linear scan, because g_times is kept in insertion order, not sorted.
  for (size_t i = 0; i < g_times.size(); i++)
    if (keycmp(g_times[i].key, key) == 0) return int(i);
  return -1;
}

void sortrenames() {
  // stable_sort keeps entries with equal keys in their current relative order.
  std::stable_sort(g_renames.begin(), g_renames.end(),
                   [](const RenameRec &a, const RenameRec &b) { return keycmp(a.key, b.key) < 0; });
}

int setrename(const char *key, const char *pat) {
  // An existing key only gets its pattern replaced, so the MAXRENAMES limit applies just to new
  // keys.
  int i = findrename(key);
  if (i >= 0) {
    copytext(g_renames[i].pat, sizeof g_renames[i].pat, pat);
    return 0;
  }
  if (g_renames.size() >= MAXRENAMES) return -1;
  RenameRec r;
  // Zeroing the record first leaves no stray bytes in the fields beyond the copied text.
  memset(&r, 0, sizeof r);
  copytext(r.key, sizeof r.key, key);
  copytext(r.pat, sizeof r.pat, pat);
  // Inserting at the lower bound keeps the table sorted without a full sort.
  auto it = std::lower_bound(
      g_renames.begin(), g_renames.end(), r,
      [](const RenameRec &a, const RenameRec &b) { return keycmp(a.key, b.key) < 0; });
  g_renames.insert(it, r);
  return 0;
}

int delrename(const char *key) {
  int i = findrename(key);
  if (i < 0) return -1;
  g_renames.erase(g_renames.begin() + i);
  return 0;
}

int settimes(const char *key, const char *time) {
  // An existing key is updated in place; a new one is appended unless MAXTIMES entries already
  // exist.
  int i = findtimes(key);
  if (i >= 0) {
    copytext(g_times[i].time, sizeof g_times[i].time, time);
    return 0;
  }
  if (g_times.size() >= MAXTIMES) return -1;
  TimesRec t;
  memset(&t, 0, sizeof t);
  copytext(t.key, sizeof t.key, key);
  copytext(t.time, sizeof t.time, time);
  g_times.push_back(t);
  return 0;
}

int deltimes(const char *key) {
  int i = findtimes(key);
  if (i < 0) return -1;
  g_times.erase(g_times.begin() + i);
  return 0;
}

// ---- calendar ----

static bool leapyear(int y) {
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
static int monthdays(int y, int m) {
  static const int md[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1-12 here; every caller in this file keeps it in that range before md is indexed.
  return m == 2 && leapyear(y) ? 29 : md[m - 1];
}
// The range a file time can express as a calendar date.
static bool validdate(int y, int m, int d) {
  return y >= 1601 && y <= 30827 && m >= 1 && m <= 12 && d >= 1 && d <= monthdays(y, m);
}

int dayofweek(int y, int m, int d) {
  // An impossible date returns 0, which is Sunday; the check also keeps m within t's twelve
  // entries.
  if (!validdate(y, m, d)) return 0;
  static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so that year's leap day is not yet
  // included. For 2024-03-15: 2024 + 506 - 20 + 5 + 2 + 15 = 2532, and 2532 % 7 = 5, a Friday.
  if (m < 3) y--;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

int dayofyear(int y, int m, int d) {
  // Adds the lengths of the months before m to d; for 2024-03-01 that is 31 + 29 + 1 = 61. The
  // date is not validated, and the loop never goes past December.
  int n = d;
  for (int i = 1; i < m && i <= 12; i++)
    n += monthdays(y, i);
  return n;
}

// ---- pattern codes ----

void expandpat(const char *pat, int y, int m, int d, const char *rname, char *out, size_t outsz,
               bool *dated, bool *partcoded) {
  // dow is 0-6 and indexes the day-name strings below.
  int dow = dayofweek(y, m, d);
  size_t o = 0;
  *dated = *partcoded = false;
  // put writes at most outsz - 1 characters in total, leaving room for the final NUL; anything
  // beyond that is dropped.
  auto put = [&](const char *s, size_t n) {
    for (size_t i = 0; i < n && o + 1 < outsz; i++)
      out[o++] = s[i];
  };
  // The part number defaults to "01". With a receiver name of at least 21 characters it is taken
  // from offsets 19-20, so "..._03-15-24_02-03.MP2" gives "02".
  char part[2] = {'0', '1'};
  if (rname && strnlen(rname, 21) >= 21) memcpy(part, rname + 19, 2);
  for (const char *p = pat; *p; p++) {
    if (*p != '%') {
      put(p, 1);
      continue;
    }
    char v[8];
    // Most codes produce two characters; the cases that differ set n.
    int n = 2;
    char c = p[1];
    switch (c) {
    case 'm':
      snprintf(v, sizeof v, "%02d", m % 100);
      break;
    case 'd':
      snprintf(v, sizeof v, "%02d", d % 100);
      break;
    case 'y':
      snprintf(v, sizeof v, "%02d", y % 100);
      break;
    case 'w':
      // Two letters per day, starting at Sunday.
      memcpy(v, &"SUMOTUWETHFRSA"[2 * dow], 2);
      break;
    case '3':
      memcpy(v, &"SunMonTueWedThuFriSat"[3 * dow], 3), n = 3;
      break;
    case 'n':
      // %n counts the days 1-7 from Sunday, and %z counts them 0-6.
      v[0] = char('1' + dow), n = 1;
      break;
    case 'z':
      v[0] = char('0' + dow), n = 1;
      break;
    case 'j':
      // Three-digit day of the year, for example "075" for 2024-03-15 (31 + 29 + 15).
      snprintf(v, sizeof v, "%03d", dayofyear(y, m, d) % 1000), n = 3;
      break;
    case 'p':
      memcpy(v, part, 2);
      break;
    case '1':
      // %1 writes only the second digit of the part number.
      v[0] = part[1], n = 1;
      break;
    default:
      // An unknown code becomes "##"; checkpattern refuses such codes in the editor.
      memcpy(v, "##", 2);
      break;
    }
    // Only day-level codes mark the name as dated; %m and %y alone do not.
    if (c && strchr("3djnwz", c)) *dated = true;
    if (c == 'p' || c == '1') *partcoded = true;
    put(v, size_t(n));
    // A trailing '%' has c == 0, so "##" is written and the loop ends instead of stepping past the
    // end of the string.
    if (!c) break; // a '%' at the very end
    p++;
  }
  // The final '.' is where setlocalext later places the extension. For "NEWS%m%d" and 2024-03-15
  // the output is "NEWS0315.".
  put(".", 1);
  out[o] = 0;
}

// ---- extensions ----

static bool iswavtype() {
  // Every output type other than OUT_MP2 is treated as a WAV type.
  return g_set.outtype != OUT_MP2;
}
static bool isftp(const FileRec *r) {
  return r->kind == 'F' || r->kind == 'f';
}

const char *outputext() {
  // A special extension setting overrides the output type.
  if (g_set.specext[0]) return g_set.specext;
  return iswavtype() ? ".wav" : ".mp2";
}

// The extension after the name's last '.' (or appended) becomes ext; the
// name, never the extension, is shortened to fit.
static void putext(char *name, size_t sz, const char *ext) {
  char *dot = strrchr(name, '.');
  size_t stem = dot ? size_t(dot - name) : strlen(name);
  size_t el = strlen(ext);
  // An extension longer than the buffer is cut to sz - 1 characters, which leaves no room for the
  // name.
  if (el >= sz) el = sz - 1;
  // For "NEWS0315." in a 10-byte buffer with ".wav", stem 8 plus 4 exceeds 9, so stem becomes 5
  // and the result is "NEWS0.wav".
  if (stem + el > sz - 1) stem = sz - 1 - el; // keep the extension whole
  memmove(name + stem, ext, el);
  name[stem + el] = 0;
}

void setlocalext(const FileRec *r, char *lname, size_t lsz) {
  // Precedence: a non-FTP ".MP4" source (matched case-sensitively) keeps MP4, then the special
  // extension, then an FTP item's own .mp3 or .wav, and otherwise the output type.
  const char *srcext = strrchr(r->name, '.');
  const char *ext;
  if (!isftp(r) && srcext && strcmp(srcext, ".MP4") == 0) {
    ext = ".mp4";
  } else if (g_set.specext[0]) {
    ext = g_set.specext;
  } else if (isftp(r)) {
    if (srcext && strcasecmp(srcext, ".mp3") == 0)
      ext = ".mp3";
    else if (srcext && strcasecmp(srcext, ".wav") == 0)
      ext = ".wav";
    else
      ext = iswavtype() ? ".wav" : ".mp2";
  } else {
    // A custom record with an overlay id gets WAV even under MP2 output, unless FL_ALLCUSTMP2 is
    // set or the name starts with "ZOZO_VAR5".
    bool custwav = r->custom && r->olyid && !(g_set.flags & FL_ALLCUSTMP2) &&
                   strncmp(r->name, "ZOZO_VAR5", 9) != 0;
    ext = iswavtype() || custwav ? ".wav" : ".mp2";
  }
  putext(lname, lsz, ext);
}

// ---- naming of a record ----

void recdate(const FileRec *r, int *y, int *m, int *d) {
  *y = *m = *d = 0;
  // An FTP item's sortq packs the day in bits 0-4, the month in bits 5-8 and the year from bit 9
  // up. So 2024*512 + 3*32 + 15 unpacks to 2024-03-15.
  if (isftp(r)) {
    *d = r->sortq & 31;
    *m = (r->sortq >> 5) & 15;
    *y = r->sortq >> 9;
  } else if (r->kind == 'X') {
    // An XDS name holds "-YYYY-MM-DD" after its first '-'. The three atoi calls start at the year,
    // month and day digits, and each stops at the next '-'.
    const char *p = strchr(r->name, '-');
    if (p && strnlen(p, 11) >= 11) {
      *y = atoi(p + 1);
      *m = atoi(p + 6);
      *d = atoi(p + 9);
    }
  } else {
    // Captures and all other kinds use the capture-name date; the fields stay 0 when it is absent.
    capturedate(r->name, y, m, d);
  }
}

// Copy a name into a field too small for it by shortening the name and
// keeping its extension (when the field has room for the extension).
static void fitname(char *buf, char *out, size_t outsz) {
  const char *dot = strrchr(buf, '.');
  size_t len = strlen(buf), el = dot ? strlen(dot) : 0;
  // When the name is too long but the extension fits, the extension and its NUL are moved to end
  // at outsz - 1, so the bounded copy keeps them: "LONGNAME.wav" into 8 bytes becomes "LON.wav".
  // buf is changed in place.
  if (dot && len >= outsz && el < outsz) memmove(buf + outsz - 1 - el, dot, el + 1);
  copytext(out, outsz, buf);
}

// Steps shared by every naming: expand pat with the record's date into out
// and give it its extension.
static void namefrom(const FileRec *r, const char *pat, char *out, size_t outsz, bool *dated,
                     bool *partcoded) {
  int y, m, d;
  recdate(r, &y, &m, &d);
  // A wide intermediate buffer lets the extension be placed before the result is fitted to outsz.
  char buf[512];
  // FTP items pass no receiver name, so %p and %1 expand as part 01.
  expandpat(pat, y, m, d, isftp(r) ? nullptr : r->name, buf, sizeof buf, dated, partcoded);
  setlocalext(r, buf, sizeof buf);
  fitname(buf, out, outsz);
}

// Number of parts: a capture's from its name, an XDS capture's from its
// program name (" x of N").
static int recparts(const FileRec *r) {
  if (r->kind == 0) return captureparts(r->name);
  // Kind 0 is a capture. When xdspgmname is unset, XDS records count 0 parts.
  const char *pgm = r->kind == 'X' && xdspgmname ? xdspgmname(r) : nullptr;
  const char *x = pgm ? strstr(pgm, " x of ") : nullptr;
  // For " x of 3" atoi reads 3; a program name without that text gives 0.
  return x ? atoi(x + 6) : 0;
}

int localname(FileRec *r, char *preview, size_t previewsz, bool *dated) {
  bool dummy, partcoded = false;
  // A null dated is pointed at a local, so the writes below need no checks.
  if (!dated) dated = &dummy;
  *dated = false;
  char *out = preview ? preview : r->lclname;
  size_t outsz = preview ? previewsz : sizeof r->lclname;
  int result = NAME_PATTERN;
  bool patterned = true;
  if (isftp(r)) {
    char pat[sizeof r->lclname];
    // For FTP items the local name field holds the pattern itself. It is copied first because out
    // may be that same field.
    copytext(pat, sizeof pat, r->lclname);
    namefrom(r, pat, out, outsz, dated, &partcoded);
  } else {
    // Only a real naming run rewrites the record's rename key; XDS records keep the key they
    // already have.
    if (r->kind != 'X' && !preview) renamekey(r->name, r->renkey, sizeof r->renkey);
    char key[sizeof r->renkey + 4];
    // A preview derives the key into a local buffer, so the record stays untouched.
    if (r->kind != 'X' && preview)
      renamekey(r->name, key, sizeof key);
    else
      copytext(key, sizeof key, r->renkey);
    int i = findrename(key);
    // A pattern of "x" or "X" marks the program as excluded and is not expanded.
    if (i >= 0 && strcmp(g_renames[i].pat, "x") != 0 && strcmp(g_renames[i].pat, "X") != 0) {
      namefrom(r, g_renames[i].pat, out, outsz, dated, &partcoded);
    } else {
      // The receiver name, which tells parts apart by itself.
      patterned = false;
      // The result is excluded when a rename entry exists, times-only when only a times entry
      // does, and miscellaneous otherwise.
      result = i >= 0 ? NAME_EXCLUDED : findtimes(key) >= 0 ? NAME_TIMESONLY : NAME_MISC;
      char buf[256];
      copytext(buf, sizeof buf, r->name);
      setlocalext(r, buf, sizeof buf);
      fitname(buf, out, outsz);
    }
  }
  if (!preview) {
    int parts = recparts(r);
    // A patterned name without %p or %1 comes out the same for every part of one date, so the part
    // count (2-99) is stored for combining; every other naming stores 0.
    r->combparts = uint8_t(patterned && !partcoded && parts >= 2 ? std::min(parts, 99) : 0);
  }
  return result;
}

void altlocalname(FileRec *r) {
  char pat[sizeof r->lclname];
  // The pattern is copied out before namefrom overwrites lclname with the expanded name; the dated
  // and part-code flags are discarded.
  copytext(pat, sizeof pat, r->lclname);
  bool dated, partcoded;
  namefrom(r, pat, r->lclname, sizeof r->lclname, &dated, &partcoded);
}

// ---- rename editor ----

int checkpattern(char *pat) {
  // The name check runs first, on the pattern as typed.
  if (!nameok(pat, NAME_LOCAL)) {
    dlg_message("A local name stays in the destination folder", pat);
    return -1;
  }
  for (char *p = pat; *p; p++)
    if (*p == '%' && p[1] && strchr("MDYPWJNZ", p[1])) p[1] = char(tolower((unsigned char)p[1]));
  for (const char *p = pat; *p; p++) {
    if (*p != '%') continue;
    // Each '%' must be followed by one of the ten codes; a trailing '%' or "%%" is refused.
    if (!p[1] || !strchr("mdyp3wjn1z", p[1])) {
      dlg_message("Illegal local pattern - only m d y w 3 n z j p or 1 after %", pat);
      return -1;
    }
    p++;
  }
  return 0;
}

int checktime(const char *time) {
  // Exactly one ':' is required. sscanf reads the hour and minutes and ignores what follows, so
  // "7:30 1" passes while "7:30:00" and "24:00" are refused.
  const char *colon = strchr(time, ':');
  int h = -1, m = -1;
  if (!colon || strchr(colon + 1, ':') || sscanf(time, "%d:%d", &h, &m) != 2 || h < 0 || h > 23 ||
      m < 0 || m > 59) {
    dlg_message("BAD TIME ENTRY (just hh:mm [dayoffset])", time);
    return -1;
  }
  return 0;
}

int saverenamerow(const char *key, const char *pat, bool patchanged, const char *time,
                  bool timechanged, bool retro) {
  char p[sizeof RenameRec::pat];
  // The pattern is copied because checkpattern rewrites its code letters.
  copytext(p, sizeof p, pat);
  // Both checks run before anything is stored, so a refused row leaves both tables unchanged.
  if (patchanged && p[0] && checkpattern(p) < 0) return -1;
  if (timechanged && time[0] && checktime(time) < 0) return -1;
  // An empty pattern or time deletes the entry, and the -1 from deleting a missing entry is
  // ignored.
  if (patchanged) {
    if (p[0])
      setrename(key, p);
    else
      delrename(key);
  }
  if (timechanged) {
    if (time[0])
      settimes(key, time);
    else
      deltimes(key);
  }
  if (!retro) return 0;
  int n = nfiles;
  // Every non-empty record whose rename key matches is reconsidered. A timed record has its timer
  // cancelled, and a record that is not queued goes back to ST_NEW. decide then names it again,
  // and the old and new local names are logged.
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    if (getstat(r) == ST_EMPTY || strcmp(r->renkey, key) != 0) continue;
    if (getstat(r) == ST_TIMED) canceltimed(i);
    if (getstat(r) != ST_QUEUED) setstat(r, ST_NEW);
    char old[sizeof r->lclname];
    copytext(old, sizeof old, r->lclname);
    decide(i);
    logline("chng %s %s", r->name, statname(getstat(r)));
    conoutf("chng lclname %s %s now %s\r\n", r->name, old, r->lclname);
  }
  return 0;
}

void finishrenames() {
  // The order is base file marks, then the sort order findrename depends on, then saving
  // rename.bin.
  markbasefiles();
  sortrenames();
  savesettings(SAVE_RENAMES);
}

int retirefromrcvr() {
  int64_t size = 0;
  // Returns -1 when the text cannot be fetched. The lock is taken only around the table edit, so
  // the fetch runs without it.
  char *text = rcvrgetmem("FILENAMES.TXT", -1, &size);
  if (!text) return -1;
  int n;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    n = retirerenames(text, size_t(size));
  }
  // The fetched text is released with free once it has been used.
  free(text);
  // rename.bin is written only when something was retired.
  if (n > 0) savesettings(SAVE_RENAMES);
  return n;
}

std::vector<RenameRow> renamerows() {
  std::vector<RenameRow> rows;
  // Each row carries the program name and key; its pattern and time stay empty when the tables
  // have no entry for the key.
  auto add = [&](const char *pgm, const char *key) {
    RenameRow r;
    r.pgm = pgm;
    r.key = key;
    int i = findrename(key), t = findtimes(key);
    if (i >= 0) r.pat = g_renames[size_t(i)].pat;
    if (t >= 0) r.time = g_times[size_t(t)].time;
    rows.push_back(r);
  };
  for (auto &p : basepgms) {
    const char *f = basefiles[size_t(p.file)].name;
    // Base files whose names start with '(' or "SPCL_" get no row.
    if (f[0] == '(' || strncmp(f, "SPCL_", 5) == 0) continue;
    char key[16];
    // This works like renamekey, except that a base file counts as multi-part unless offsets 22-23
    // read "01". A name shorter than 24 characters therefore also gets "%p".
    snprintf(key, sizeof key, "%.9s%s", f,
             strnlen(f, 24) >= 24 && strncmp(f + 22, "01", 2) == 0 ? "" : "%p");
    add(p.name, key);
  }
  for (auto &c : capturefiles) {
    char key[16];
    renamekey(c.name, key, sizeof key);
    add(c.pgm, key);
  }
  return rows;
}

int retirerenames(const char *filenames, size_t len) {
  // A text of 4000 bytes or less retires nothing and returns 0.
  if (len <= 4000) return 0;
  std::string text(filenames, len);
  // A key is retired only when it has at least 9 characters with '_' as the fifth, and its first 9
  // characters occur nowhere in the text.
  auto retire = [&](const char *key) {
    return strnlen(key, 9) >= 9 && key[4] == '_' &&
           text.find(std::string(key, 9)) == std::string::npos;
  };
  int n = 0;
  // The index advances only when nothing was erased, since erase moves the next entry into place
  // i.
  for (size_t i = 0; i < g_renames.size();) {
    if (retire(g_renames[i].key)) {
      conoutf("retire rename %s %s\r\n", g_renames[i].key, g_renames[i].pat);
      g_renames.erase(g_renames.begin() + i);
      n++;
    } else {
      i++;
    }
  }
  for (size_t i = 0; i < g_times.size();) {
    if (retire(g_times[i].key)) {
      conoutf("retire timed %s\r\n", g_times[i].key);
      g_times.erase(g_times.begin() + i);
      n++;
    } else {
      i++;
    }
  }
  logline("deleted %d old renames/times", n);
  return n;
}

// ---- month tokens ----

static const char *const engmonths[12] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
static const char *const spamonths[12] = {"Enero",      "Febrero", "Marzo",     "Abril",
                                          "Mayo",       "Junio",   "Julio",     "Agosto",
                                          "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// Replace every occurrence of tok by val (bounded). standalone: only where
// no letter stands right before or after. Returns the count replaced.
static int replaceall(char *s, size_t sz, const char *tok, const char *val, bool standalone) {
  size_t tl = strlen(tok), vl = strlen(val);
  int n = 0;
  for (char *p = strstr(s, tok); p; p = strstr(p, tok)) {
    // In standalone mode a match with a letter on either side is skipped, so the "mm" in "Summer"
    // stays.
    if (standalone && ((p > s && isalpha((unsigned char)p[-1])) || isalpha((unsigned char)p[tl]))) {
      p += tl;
      continue;
    }
    size_t pos = size_t(p - s), len = strlen(s);
    // The new length is capped at sz - 1. tail is how much of the text after the token still fits
    // after the value, and the value itself is cut at the end of the buffer.
    size_t newlen = std::min(len - tl + vl, sz - 1);
    size_t tail = newlen > pos + vl ? newlen - pos - vl : 0;
    memmove(p + std::min(vl, sz - 1 - pos), p + tl, tail);
    memcpy(p, val, std::min(vl, sz - 1 - pos));
    s[newlen] = 0;
    // The search resumes after the inserted value, so a value that contains tok is not replaced
    // again.
    p += std::min(vl, sz - 1 - pos);
    n++;
  }
  return n;
}

int fillmonth(char *pat, size_t sz, int year, int month) {
  // A month outside 1-12 leaves pat unchanged and returns 0.
  if (month < 1 || month > 12) return 0;
  char yyyy[16], eee[4], mm[4];
  snprintf(yyyy, sizeof yyyy, "%04d", year);
  // Eee becomes the first three letters of the Spanish month name.
  snprintf(eee, sizeof eee, "%.3s", spamonths[month - 1]);
  snprintf(mm, sizeof mm, "%02d", month);
  char mmm[4];
  snprintf(mmm, sizeof mmm, "%.3s", engmonths[month - 1]);
  static const char *const quarter[4] = {"1st", "2nd", "3rd", "4th"};
  int n = 0;
  // Longer tokens go first, so "Mmmm" is not read as "Mmm" plus a stray 'm', and "mm" comes last
  // and only when standalone. For year 2024 and month 3, "Mmm_yyyy_Qqq" becomes "Mar_2024_1st".
  n += replaceall(pat, sz, "yyyy", yyyy, false);
  n += replaceall(pat, sz, "Mmmm", engmonths[month - 1], false);
  n += replaceall(pat, sz, "Eeee", spamonths[month - 1], false);
  n += replaceall(pat, sz, "Mmm", mmm, false);
  n += replaceall(pat, sz, "Eee", eee, false);
  n += replaceall(pat, sz, "Qqq", quarter[(month - 1) / 3], false);
  n += replaceall(pat, sz, "mm", mm, true);
  return n > 0;
}

// ---- date patterns in remote names ----

static const char *const datetokens[20] = {
    "mmddyyyy",      "yyyymmdd",     "mmddyy",    "yymmdd",    "mm+dd+yyyy",
    "yyyy+mm+dd",    "mm+dd+yy",     "yyyy+mmdd", "yyyy+mm",   "mmdd",
    "yy+mm+dd",      "mm+dd",        "Mmmddyy",   "yyyyMmmdd", "Mmm+dd+yyyy",
    "Mmmm+dd,+yyyy", "Mmmm+dd+yyyy", "Mmm+dd",    "Mmmdd",     "M+D+yy"};

static void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void trace(const char *fmt, ...) {
  // When patterntrace is off, this check is the only cost; a traced message longer than 1023
  // characters is cut.
  if (!patterntrace) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  conout(buf);
}

// Compare pattern [p, pend) with the name from *n; '?' matches any
// character, '*' lines the rest of the pattern (to its end) up with the end
// of the name, or, when skipto is set, skips name characters up to the next
// pattern character. Returns false on a mismatch.
static bool matchpart(const char *p, const char *pend, const char *name, size_t *n, bool skipto,
                      bool tail) {
  size_t nl = strlen(name);
  while (p < pend) {
    if (*p == '*') {
      p++;
      if (skipto) {
        // With skipto, name characters are skipped until one equals the next pattern character, or
        // to the end of the name when none does.
        while (*n < nl && name[*n] != *p)
          (*n)++;
      } else {
        size_t rest = strlen(p);
        if (rest > nl) return false;
        // Without skipto, '*' jumps ahead so the remaining pattern lines up with the end of the
        // name, but it never moves the position backwards.
        if (nl - rest > *n) *n = nl - rest;
        if (tail) trace("skipped * name '%s' and patt '%s'\r\n", name + *n, p);
      }
      continue;
    }
    if (*n >= nl) return false;
    if (*p != '?' && *p != name[*n]) return false;
    p++;
    (*n)++;
  }
  return true;
}

int matchdate(const char *name, const char *pat) {
  trace("%s -- name\r\n", name);
  trace("%s -- pattern\r\n", pat);
  int tok = -1;
  const char *tp = nullptr;
  // The month-name tokens (12-19) are tried first, because "Mmm+dd" contains "mm+dd" and the
  // numeric token would otherwise match inside it. Among the numeric tokens the longer forms come
  // first, for example "mmddyyyy" before "mmdd".
  static const int order[20] = {12, 13, 14, 15, 16, 17, 18, 19, 0,  1,
                                2,  3,  4,  5,  6,  7,  8,  9,  10, 11};
  for (int k : order) {
    if ((tp = strstr(pat, datetokens[k]))) {
      tok = k;
      break;
    }
  }
  if (tok < 0) {
    conout(" --no date pattern\r\n");
    return 0;
  }
  const char *t = datetokens[tok];
  trace("q='%s'\r\np='%s'\r\nr='%s'\r\n", pat, t, name);
  size_t n = 0;
  // The pattern before the date token must match the start of the name. Only "M+D+yy" lets '*'
  // skip ahead to the next pattern character.
  if (!matchpart(pat, tp, name, &n, tok == 19, false)) {
    trace("mismatch before date\r\n");
    return 0;
  }
  trace("i=%d\r\np='%s'\r\nq='%s'\r\nr='%s'\r\n", tok + 1, t, tp, name + n);
  int y = 0, m = 0, d = 0;
  bool gotyear = false, gotday = false, bad = false;
  size_t nl = strlen(name);
  // digit consumes one name character whenever any remain, and marks bad when it is not a digit,
  // so the position stays aligned with the token.
  auto digit = [&](int *v) {
    if (n < nl && isdigit((unsigned char)name[n]))
      *v = *v * 10 + (name[n] - '0');
    else
      bad = true;
    if (n < nl) n++;
  };
  for (const char *q = t; *q;) {
    if (strncmp(q, "Mmm", 3) == 0) {
      static const char *const abbr = "JanFebMarAprMayJunJulAugSepOctNovDec";
      static const char *const low = "janfebmaraprmayjunjulaugsepoctnovdec";
      // The abbreviation must be capitalized ("Mar") or all lower-case ("mar"). An unknown one
      // leaves m at 0, which the range check rejects.
      if (n + 3 <= nl) {
        for (int i = 0; i < 12; i++)
          if (strncmp(name + n, abbr + 3 * i, 3) == 0 || strncmp(name + n, low + 3 * i, 3) == 0)
            m = i + 1;
        trace("month '%.3s'=%d\r\n", name + n, m);
        n += 3;
      } else {
        bad = true;
      }
      q += 3;
      if (*q == 'm') { // "Mmmm": the rest of the full month name
        q++;
        if (m) {
          const char *rest = engmonths[m - 1] + 3;
          // Both "Mar" and "March" therefore satisfy "Mmmm"; the rest of the full name is compared
          // case-insensitively.
          if (strncasecmp(name + n, rest, strlen(rest)) == 0) n += strlen(rest);
        }
      }
      continue;
    }
    switch (*q) {
    case 'y':
      digit(&y), gotyear = true;
      break;
    case 'm':
      digit(&m);
      break;
    case 'd':
      digit(&d), gotday = true;
      break;
    case 'M':
    case 'D': {
      int *v = *q == 'M' ? &m : &d;
      if (*q == 'D') gotday = true;
      digit(v);
      // M and D each take one or two digits, so "3" and "03" both work.
      if (n < nl && isdigit((unsigned char)name[n])) digit(v);
      break;
    }
    default: // '+' and ','
      // '+' and ',' each consume any single name character.
      if (n < nl)
        n++;
      else
        bad = true;
      break;
    }
    q++;
  }
  trace("%d-%d-%d\r\n", y, m, d);
  const char *after = tp + strlen(t);
  trace("after date; name '%s' patt '%s'\r\n", name + n, after);
  // The text after the date must match the rest of the pattern and end exactly at the end of the
  // name.
  if (!matchpart(after, after + strlen(after), name, &n, false, true) || n != nl) {
    conout("mismatch after date\r\n");
    return 0;
  }
  struct tm now;
  clk::localnow(&now);
  // Without a year, the current year is used, except that January-April dates seen in
  // October-December fall in the next year. A two-digit year gets the current century, so 24
  // becomes 2024 during the 2000s.
  if (!gotyear) {
    y = now.tm_year + 1900;
    if (m < 5 && now.tm_mon + 1 > 9) y++;
  } else if (y < 100) {
    y += (now.tm_year + 1900) / 100 * 100;
  }
  if (!gotday) d = 1; // a month-only token names the month's first day
  trace("DATE: %d/%d/%d\r\n", m, d, y);
  // Days are checked only against 31, not against the length of the month.
  if (bad || y > 2999 || m < 1 || m > 12 || d < 1 || d > 31) {
    conoutf("BAD DATE in '%s' pattern '%s'\r\n", name, pat);
    return 0;
  }
  return packdate(y, m, d);
}
