/*
 * Reads the receiver's schedule text files into the shared tables. PLAYLIST9.TXT fills liners,
 * multi-uses, chain sources and chain programs; BASELIST.TXT with QUETIMES.BIN fills base files
 * and base programs; LIVECARTINFO.TXT fills live carts; the other PLAYLIST files fill capture
 * files. Fetching and parsing are separate steps: a fetch returns text and receiver time in an
 * RcvrFile, and the use functions parse it and store that time in play9time, livecarttime or
 * basetime. A caller can therefore fetch without the table lock and parse under it, as getoverlay
 * does. Liners and base files are searched by id with a binary search, the rest linearly.
 */
#include "schedule/playlist.h"

#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "schedule/olyinfo.h"
#include "schedule/timed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::vector<Liner> liners;
std::vector<MultiUse> multiuses;
std::vector<ChainSrc> chainsrcs;
std::vector<ChainPgm> chainpgms;
uint32_t play9time = 0;
std::vector<BaseFile> basefiles;
std::vector<BasePgm> basepgms;
uint32_t basetime = 0;
std::vector<LiveCart> livecarts;
uint32_t livecarttime = 0;
std::vector<CaptureFile> capturefiles;

// Calls fn for each line of text: a '\r' ends the line's text, a '\n' the line.
template <typename Fn> static int eachline(const char *text, size_t len, Fn fn) {
  int n = 0;
  size_t i = 0;
  while (i < len) {
    size_t e = i;
    while (e < len && text[e] != '\n')
      e++;
    size_t c = i;
    while (c < e && text[c] != '\r' && text[c] != 0)
      c++;
    std::string line(text + i, c - i);
    fn(line.c_str());
    n++;
    i = e + 1;
  }
  return n;
}

// The text between the first pair of double quotes, bounded; returns the
// character after the closing quote, or null without a pair.
static const char *quoted(const char *s, char *out, size_t sz) {
  // For 9001 "NAME",3 it copies NAME and returns the text ",3"; an unclosed quote gives null.
  const char *a = strchr(s, '"');
  const char *b = a ? strchr(a + 1, '"') : nullptr;
  if (!b) return nullptr;
  std::string q(a + 1, size_t(b - a - 1));
  copytext(out, sz, q.c_str());
  return b + 1;
}

// A chain source's run time in seconds as milliseconds. What is not a number
// from 0 to a day counts as not given (0): sixteen segments then still add up
// to a total an int32 holds.
static int32_t runms(const char *text) {
  double secs = atof(text);
  return secs >= 0 && secs <= 86400 ? int32_t(secs * 1000) : 0;
}

RcvrFile fetchrcvrfile(const char *name) {
  RcvrFile f;
  int64_t size = 0;
  // The receiver's buffer is copied into the result and then released with free; a null result
  // leaves ok false.
  char *text = rcvrgetmem(name, -1, &size, &f.ts);
  if (!text) return f;
  f.ok = true;
  f.text.assign(text, size_t(size));
  free(text);
  return f;
}

// Parse a fetched file, keeping its time stamp. Returns the parser's result,
// or -1 when the file could not be fetched.
static int useparsed(const RcvrFile &f, uint32_t *ts, int (*parse)(const char *, size_t)) {
  // The time stamp is replaced only after a successful fetch; a failed fetch keeps the previous
  // one.
  if (!f.ok) return -1;
  *ts = f.ts;
  return parse(f.text.c_str(), f.text.size());
}

// ---- PLAYLIST9.TXT ----

int findliner(int32_t id) {
  // Binary search by id: it assumes liners are in ascending id order, which parseplaylist9 keeps
  // from the file without sorting.
  auto it = std::lower_bound(liners.begin(), liners.end(), id,
                             [](const Liner &l, int32_t v) { return l.id < v; });
  return it != liners.end() && it->id == id ? int(it - liners.begin()) : -1;
}

int findlinername(const char *name) {
  for (size_t i = 0; i < liners.size(); i++)
    if (liners[i].base >= 0 && strcmp(liners[i].name, name) == 0) return int(i);
  return -1;
}

int findchainsrc(int32_t id) {
  for (size_t i = 0; i < chainsrcs.size(); i++)
    if (chainsrcs[i].id == id) return int(i);
  return -1;
}

int findchainsrcname(const char *name) {
  for (size_t i = 0; i < chainsrcs.size(); i++)
    if (strcmp(chainsrcs[i].name, name) == 0) return int(i);
  return -1;
}

int findchainpgm(int32_t id) {
  for (size_t i = 0; i < chainpgms.size(); i++)
    if (chainpgms[i].id == id) return int(i);
  return -1;
}

// Lines are routed by the last section header. [MULTIUSE] and [SOURCES] count only after a
// sources= line; the first [SOURCES] holds liners and any later one chain sources. [PROGRAMS]
// holds chain programs wherever it stands. Any other header ends the section, and data lines
// outside a section are ignored.
int parseplaylist9(const char *text, size_t len) {
  liners.clear();
  multiuses.clear();
  chainsrcs.clear();
  chainpgms.clear();
  enum { NONE, MULTI, LINERS, CHSRCS, CHPGMS } sect = NONE;
  bool sources = false;
  int nsources = 0, nsrchdrs = 0, alts = 0, subs = 0;
  std::vector<std::string> obsolete;
  eachline(text, len, [&](const char *line) {
    // Comments and lines starting with a space or control character, empty lines included, are
    // skipped.
    if (line[0] == '#' || (unsigned char)line[0] < '!') return;
    if (strncmp(line, "sources=", 8) == 0) {
      sources = true;
      // Only a bound: the table grows with the lines actually there, so an
      // absurd count cannot ask for memory the file does not fill.
      nsources = std::max(0, atoi(line + 8));
      return;
    }
    if (line[0] == '[') {
      sect = NONE;
      if (strncmp(line, "[MULTIUSE]", 10) == 0 && sources)
        sect = MULTI;
      else if (strncmp(line, "[SOURCES]", 9) == 0 && sources)
        sect = ++nsrchdrs == 1 ? LINERS : CHSRCS;
      else if (strncmp(line, "[PROGRAMS]", 10) == 0)
        sect = CHPGMS;
      return;
    }
    if (sect == MULTI) {
      const char *comma = strchr(line, ',');
      if (!comma) return;
      MultiUse m = {};
      std::string name(line, size_t(comma - line));
      copytext(m.name, sizeof m.name, name.c_str());
      copytext(m.alias, sizeof m.alias, comma + 1);
      multiuses.push_back(m);
      conout(line);
      conout("  --multiuse\r\n");
      return;
    }
    if (line[0] != '9') return;
    if (sect == LINERS) {
      Liner l = {};
      l.id = atoi(line);
      const char *after = quoted(line, l.name, sizeof l.name);
      if (!after || !checkname(l.name, NAME_FILE, "PLAYLIST9.TXT")) return;
      // Example: 9001 "NAME",3 gives base 3, counted as an alternate, and nothing after the quote
      // gives 0. A negative base marks the liner obsolete: it is left out and its local files are
      // deleted below.
      l.base = *after == ',' ? atoi(after + 1) : 0;
      if (l.base < 0) {
        obsolete.push_back(l.name);
        return;
      }
      // With sources=2, for example, a third liner is logged and dropped.
      if (liners.size() >= size_t(nsources)) {
        conoutf("liner %d beyond sources=%d dropped\r\n", l.id, nsources);
        return;
      }
      if (l.base > 0) alts++;
      l.oly = findoly(l.id);
      liners.push_back(l);
    } else if (sect == CHSRCS) {
      ChainSrc c = {};
      c.id = atoi(line);
      const char *p = quoted(line, c.name, sizeof c.name);
      if (!p || !checkname(c.name, NAME_FILE, "PLAYLIST9.TXT")) return;
      // A comma followed by R sets the run time and a comma followed by S the sub number: 9200
      // "SRC",R12.5,S2 gives duration 12500 and sub 2.
      for (; (p = strchr(p, ',')); p++) {
        if (p[1] == 'R') c.duration = runms(p + 2);
        if (p[1] == 'S') {
          c.sub = atoi(p + 2);
          subs++;
        }
      }
      conoutf("CHAIN SRC %d %s sub=%d\r\n", c.id, c.name, c.sub);
      chainsrcs.push_back(c);
    } else if (sect == CHPGMS) {
      ChainPgm g = {};
      g.id = atoi(line);
      char name[80];
      const char *p = quoted(line, name, sizeof name);
      if (!p) return;
      for (int i = 0; i < MAXSEGS; i++)
        g.replaced[i] = -1;
      // Every 'S' after the quoted name starts a source id, so 9300 "PGM",S5,S7 chains the sources
      // with ids 5 and 7 and adds their durations to total. Unknown ids are skipped, and ids past
      // MAXSEGS end the list.
      for (; (p = strchr(p, 'S')); p++) {
        int sid = atoi(p + 1);
        int s = findchainsrc(sid);
        if (s < 0) {
          logline("CHAIN SRC %d not found for PGM %d", sid, g.id);
          continue;
        }
        if (g.count >= MAXSEGS) {
          conoutf("chain %d: more than %d segments\r\n", g.id, MAXSEGS);
          break;
        }
        g.seg[g.count++] = s;
        g.total += chainsrcs[size_t(s)].duration;
      }
      chainpgms.push_back(g);
    }
  });
  // Without a sources= line no liners were read, since [SOURCES] is accepted only after it, and
  // the result is 0.
  if (!sources) {
    logline("ERR  PLAYLIST9.TXT is old format");
    conout("\r\nYOU HAVE AN OLD FORMAT PLAYLIST9\r\nif you receive custom programs, please contact "
           "telvox support\r\n");
    return 0;
  }
  conout("check for obs olys\r\n");
  for (auto &name : obsolete) {
    std::string path;
    char wav[1024];
    if (!namepath(path, datapath("olys"), name.c_str(), NAME_FILE, "PLAYLIST9.TXT")) continue;
    if (file_exists(path.c_str()) && unlink(path.c_str()) == 0)
      logline("del obs oly %s", name.c_str());
    if (replaceext(wav, sizeof wav, path.c_str(), ".wav") && file_exists(wav) && unlink(wav) == 0)
      logline("del obs oly %s", name.c_str());
  }
  logline("playlist9 %d liners %d alts %d chains(%dsrcs %dsubs)", int(liners.size()), alts,
          int(chainpgms.size()), int(chainsrcs.size()), subs);
  logline("playlist9 %d multiuses", int(multiuses.size()));
  return int(liners.size());
}

int readplaylist9() {
  return useplaylist9(fetchrcvrfile("PLAYLIST9.TXT"));
}

int useplaylist9(const RcvrFile &f) {
  // The tables are cleared before the fetch result is checked, so a failed fetch leaves them empty
  // and returns -1.
  liners.clear();
  multiuses.clear();
  chainsrcs.clear();
  chainpgms.clear();
  return useparsed(f, &play9time, parseplaylist9);
}

// ---- BASELIST.TXT ----

int findbasefile(int32_t id) {
  auto it = std::lower_bound(basefiles.begin(), basefiles.end(), id,
                             [](const BaseFile &b, int32_t v) { return b.id < v; });
  return it != basefiles.end() && it->id == id ? int(it - basefiles.begin()) : -1;
}

int parsebaselist(const char *text, size_t len) {
  std::vector<BaseFile> files;
  // Programs name their base files by id; the ids are turned into indexes
  // once every [SOURCES] section is read and sorted, wherever it stood.
  struct PgmRef {
    BasePgm pgm;
    int32_t fileid;
  };
  std::vector<PgmRef> refs;
  enum { NONE, SRCS, PGMS } sect = NONE;
  int lines = eachline(text, len, [&](const char *line) {
    if (line[0] == '[') {
      sect = NONE;
      if (strncmp(line, "[SOURCES]", 9) == 0) sect = SRCS;
      if (strncmp(line, "[PROGRAMS]", 10) == 0) sect = PGMS;
      return;
    }
    auto f = splitfields(line);
    if (f.size() < 3) return;
    if (sect == SRCS) {
      BaseFile b = {};
      b.id = atoi(f[0].c_str());
      const char *n = f[1].c_str();
      int a, c, d, e;
      // Source names are classed by form. A 0x prefix is a legacy channel, and an http: prefix or
      // four dotted numbers is a live program. A name of 21 characters or more with "01" at
      // offsets 19 and 20 is kept as given. Any other source is dropped.
      if (strncmp(n, "0x", 2) == 0)
        copytext(b.name, sizeof b.name, "(Legacy channel)");
      else if (strncmp(n, "http:", 5) == 0 || sscanf(n, "%d.%d.%d.%d", &a, &c, &d, &e) == 4)
        copytext(b.name, sizeof b.name, "(Live program)");
      else if (f[1].size() >= 21 && f[1].compare(19, 2, "01") == 0)
        copytext(b.name, sizeof b.name, n);
      else
        return;
      b.value = atoi(f[2].c_str() + (f[2].empty() ? 0 : 1));
      b.qtime = -1;
      files.push_back(b);
    } else if (sect == PGMS) {
      // A program line names its base files from the third field on. Each becomes its own BasePgm,
      // built from the last field back, skipping the field's first character as the source value
      // does.
      for (size_t i = f.size() - 1; i >= 2; i--) {
        PgmRef r = {};
        r.pgm.pgmid = atoi(f[0].c_str());
        copytext(r.pgm.name, sizeof r.pgm.name, f[1].c_str());
        r.fileid = atoi(f[i].c_str() + (f[i].empty() ? 0 : 1));
        refs.push_back(r);
      }
    }
  });
  // Sorted by id for findbasefile's binary search; the stable sort keeps file order among equal
  // ids, and findbasefile returns the first of them.
  std::stable_sort(files.begin(), files.end(),
                   [](const BaseFile &a, const BaseFile &b) { return a.id < b.id; });
  basefiles = files;
  std::vector<BasePgm> pgms;
  for (PgmRef &r : refs) {
    r.pgm.file = findbasefile(r.fileid);
    if (r.pgm.file >= 0) pgms.push_back(r.pgm);
  }
  // Ordered by base file name; programs with equal names keep the order built above.
  std::stable_sort(pgms.begin(), pgms.end(), [](const BasePgm &a, const BasePgm &b) {
    return strcmp(basefiles[size_t(a.file)].name, basefiles[size_t(b.file)].name) < 0;
  });
  basepgms = pgms;
  logline("baselist: %d lines, %d pgms, %d files", lines, int(basepgms.size()),
          int(basefiles.size()));
  return lines;
}

void applyquetimes(const uint8_t *buf, size_t len) {
  for (auto &b : basefiles)
    quetime(buf, len, b.id, &b.qtime, &b.qval);
  conoutf("%d queuetimes\r\n", int(len / QUETIME_SIZE));
}

int readbaselist(uint32_t ts) {
  return usebaselist(fetchbaselist(), ts);
}

BaseFetch fetchbaselist() {
  BaseFetch b;
  std::vector<char> buf(65536);
  // The list is read into a 64 KiB buffer; QUETIMES.BIN is fetched only when the list came back.
  int n = rcvrfetch("BASELIST.TXT", buf.data(), int(buf.size()), -1, &b.list.ts);
  if (n < 0) return b;
  b.list.ok = true;
  b.list.text.assign(buf.data(), size_t(n));
  b.quetimes = fetchrcvrfile("QUETIMES.BIN");
  return b;
}

int usebaselist(const BaseFetch &b, uint32_t ts) {
  // On a failed fetch the base tables are left as they were, unlike useplaylist9.
  if (!b.list.ok) return -1;
  const std::string &t = b.list.text;
  // Counted as the parser splits them: a last line needs no line end.
  int lines = int(std::count(t.begin(), t.end(), '\n')) + (!t.empty() && t.back() != '\n');
  conoutf("%d lines in %s\r\n", lines, "BASELIST.TXT");
  parsebaselist(t.c_str(), t.size());
  if (b.quetimes.ok) applyquetimes((const uint8_t *)b.quetimes.text.data(), b.quetimes.text.size());
  markbasefiles();
  basetime = ts ? ts : b.list.ts;
  return 0;
}

void markbasefiles() {
  for (auto &b : basefiles) {
    b.marks = 0;
    // A name is single when it has at least 24 characters with "01" at offsets 22 and 23. A rename
    // marks the file when its key shares the first nine characters, its pattern is not x or X, and
    // its kind disagrees: a key ending in %p against a single name, or one without %p against any
    // other.
    bool single = strnlen(b.name, 24) >= 24 && strncmp(b.name + 22, "01", 2) == 0;
    for (auto &r : g_renames) {
      if (strncmp(r.key, b.name, 9) != 0 || strcmp(r.pat, "x") == 0 || strcmp(r.pat, "X") == 0)
        continue;
      size_t kl = strlen(r.key);
      bool multikey = kl >= 2 && strcmp(r.key + kl - 2, "%p") == 0;
      if (multikey != single) b.marks |= BASE_RENAMED;
    }
    for (auto &s : g_set.ckignores)
      if (strncmp(s.c_str(), b.name, 9) == 0) b.marks |= BASE_CKIGNORE;
    for (auto &s : g_set.cktimes)
      if (strncmp(s.c_str(), b.name, 9) == 0) b.marks |= BASE_CKTIMES;
  }
}

// ---- LIVECARTINFO.TXT ----

int parselivecarts(const char *text, size_t len) {
  livecarts.clear();
  livecarts.reserve(size_t(std::count(text, text + len, '\n')));
  eachline(text, len, [&](const char *line) {
    if (!line[0]) return;
    LiveCart c = {};
    // The key is the first nine characters. The text starts at the eleventh, skipping the
    // character between, and stays empty on shorter lines.
    std::string key(line, strnlen(line, 9));
    copytext(c.key, sizeof c.key, key.c_str());
    if (strnlen(line, 10) >= 10) copytext(c.text, sizeof c.text, line + 10);
    livecarts.push_back(c);
  });
  conoutf("livecartinfo.txt %d entries\r\n", int(livecarts.size()));
  return int(livecarts.size());
}

int readlivecarts() {
  return uselivecarts(fetchrcvrfile("LIVECARTINFO.TXT"));
}

int uselivecarts(const RcvrFile &f) {
  return useparsed(f, &livecarttime, parselivecarts);
}

const char *findlivecart(const char *key) {
  // Returns the first entry whose key matches in nine characters. The text points into livecarts
  // and lasts only until the table is parsed again.
  for (auto &c : livecarts)
    if (strncmp(c.key, key, 9) == 0) return c.text;
  return nullptr;
}

// ---- capture-file list ----

void parsecapturefiles(const char *text) {
  // The program name is the first quoted text after [PROGRAMS], cut at " segment". Each "TALTS_"
  // in the whole text then starts a name of at most 29 characters, ended by a quote, a comma or a
  // line end. A name equal to the one just before it is skipped, and entries are appended to those
  // earlier files added.
  const char *p = strstr(text, "[PROGRAMS]");
  if (!p) return;
  char pgm[sizeof CaptureFile::pgm];
  if (!quoted(p, pgm, sizeof pgm)) return;
  if (char *seg = strstr(pgm, " segment")) *seg = 0;
  char prev[sizeof CaptureFile::name] = "";
  for (const char *t = strstr(text, "TALTS_"); t; t = strstr(t + 1, "TALTS_")) {
    CaptureFile c = {};
    copytext(c.pgm, sizeof c.pgm, pgm);
    size_t n = 0;
    while (n < 29 && t[n] && t[n] != '"' && t[n] != ',' && t[n] != '\r' && t[n] != '\n')
      n++;
    memcpy(c.name, t, n);
    if (strcmp(c.name, prev) == 0) continue;
    copytext(prev, sizeof prev, c.name);
    capturefiles.push_back(c);
  }
}

static bool capsbuilt = false;

void freecaptures() {
  conout("freecaptures()\r\n");
  capturefiles.clear();
  capsbuilt = false;
}

int listcapturefiles() {
  // Built once and reused until freecaptures clears it; it is marked built as soon as the
  // directory is read, even if no capture files turn up.
  if (capsbuilt) return int(capturefiles.size());
  char dir[2048];
  if (rcvrfetch("DIR PLAYLIST*", dir, sizeof dir) < 0) return -1;
  capsbuilt = true;
  char *save = nullptr;
  for (char *line = strtok_r(dir, "\r\n", &save); line; line = strtok_r(nullptr, "\r\n", &save)) {
    char name[64];
    copytext(name, sizeof name, line);
    if (char *c = strchr(name, ',')) *c = 0;
    // Only names of at least 10 characters with a digit as the 9th are kept, and PLAYLIST9. itself
    // is skipped: PLAYLIST3.TXT is read, PLAYLIST9.TXT is not.
    if (strlen(name) < 10 || name[8] < '0' || name[8] > '9' || (name[8] == '9' && name[9] == '.'))
      continue;
    std::vector<char> buf(4096);
    if (rcvrfetch(name, buf.data(), int(buf.size())) < 0) continue;
    parsecapturefiles(buf.data());
  }
  conoutf("%d capture files found\r\n", int(capturefiles.size()));
  return int(capturefiles.size());
}
