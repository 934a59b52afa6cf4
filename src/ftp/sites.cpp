// The FTP sites database: "ftpdata", "ftpexport.txt", "ftpfiles4", the id
// repairs and the site manager's rules.
#include "ftp/sites.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "ftp/update.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "schedule/names.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The one sites database. Its lock is recursive because readftpdb holds it while calling
// importftp, loadftpfiles and ckftpids, which each lock it again.
FtpDb g_sites;
// Indexed by site mode, the same 0, 1, 2 that an "sm" line carries in the export text.
const char *const ftpmodenames[3] = {"FTP", "SFTP", "FTPS"};

namespace {
// freqname reads entry freq + 2, so this order must follow the FREQ_ constants from FREQ_HOURLY
// through FREQ_SATURDAYS.
const char *const freqnames[12] = {"hourly",     "same day",  "daily+2", "daily+1",
                                   "daily",      "Sundays",   "Mondays", "Tuesdays",
                                   "Wednesdays", "Thursdays", "Fridays", "Saturdays"};

// Written first by exporttext. Every line starts with '/', so importftp skips all of it when the
// file is read back.
const char kExportHeader[] =
    "//FTPSITE\r\n//sn site name (must be first)\r\n//sh host\r\n//su user\r\n//sp pwd\r\n"
    "//sd start dir\r\n//sg pgms count\r\n//si id\r\n//st port\r\n"
    "//sm mode (0=ftp 1=sftp 2=ftps-tls)\r\n//ss sftp (0|1) replaced by 'sm'\r\n//FTPPGM\r\n"
    "//pp pgm rmtpath (must be first)\r\n//pc title (cartchunk)\r\n//pm ministry (cartchunk)\r\n"
    "//pa pattern\r\n//pl lclname\r\n//pf ckfreq\r\n//pt cktime\r\n//pi id\r\n//pd airdays\r\n";

// New programs without ids get the next ones in list order.
void fixpgmids(int missing) {
  // With nothing missing, nothing is logged and no change flag is set.
  if (missing == 0) return;
  conoutf("FIXING %d pgm ids\r\n", missing);
  // Ids are given in site order, then program order. With maxpgmid 40 and two id-less programs,
  // they become 41 and 42. Callers must first raise maxpgmid past every id already held, or a new
  // id could repeat one.
  for (SiteRec &s : g_sites.sites)
    for (FtpPgm &p : s.pgms)
      if (p.id == 0) p.id = (int16_t)++g_sites.maxpgmid;
  // Marks the list changed so the next saveftp writes the new ids.
  g_sites.siteschanged = true;
}

// Records of a program take its local name, then their delivered name.
void relocal(FileRec &r, const char *lcl) {
  copytext(r.lclname, sizeof r.lclname, lcl);
  localname(&r, nullptr, 0);
}
} // namespace

// Any mode outside 0..2 gives "?" rather than reading past the table.
const char *ftpmodename(int mode) {
  return mode >= 0 && mode <= 2 ? ftpmodenames[mode] : "?";
}

const char *freqname(int freq) {
  return freq >= FREQ_HOURLY && freq <= FREQ_SATURDAYS ? freqnames[freq + 2] : "?";
}

// Slot i holds the date i - 2 days from today, so slot 2 is today. On the 1st, slot 0 asks for day
// -1; mktime turns that into the second-to-last day of the previous month before it is packed.
void ftpwindow(FtpWindow &w) {
  struct tm tm;
  clk::localnow(&tm);
  w.dow = tm.tm_wday;
  w.minute = tm.tm_hour * 60 + tm.tm_min;
  w.second = tm.tm_sec;
  for (int i = 0; i < NHITDAYS; i++) {
    struct tm t = {};
    t.tm_year = tm.tm_year;
    t.tm_mon = tm.tm_mon;
    t.tm_mday = tm.tm_mday + i - 2;
    // Noon keeps a clock change near midnight from moving the normalized date to another day.
    t.tm_hour = 12; // away from any daylight-saving hour
    // -1 lets mktime decide whether daylight saving applies to that date.
    t.tm_isdst = -1;
    mktime(&t);
    // Packed with the year above bit 9 and the month in bits 5..8 (loadftpfiles unpacks it that
    // way), so packed dates compare in calendar order.
    w.days[i] = packdate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }
  w.today = w.days[2];
}

// Gives the slot of a packed date, or NHITDAYS when the date is outside the window; callers test
// slot < NHITDAYS.
int windowslot(const FtpWindow &w, int day) {
  for (int i = 0; i < NHITDAYS; i++)
    if (w.days[i] == day) return i;
  return NHITDAYS;
}

// ---- records ----

void encodesite(const SiteRec &s, uint8_t *p) {
  // Zeroed first so bytes no field covers are written as zero. The offsets here must match
  // decodesite byte for byte, since ftpdata is read back with them.
  memset(p, 0, SITEREC_SIZE);
  put_le32(p, s.link);
  put_text(p + 4, 64, s.name);
  put_text(p + 68, 64, s.login.host);
  put_text(p + 132, 63, s.login.user);
  p[195] = s.login.mlsd;
  put_text(p + 196, 63, s.login.pwd);
  p[259] = s.mode;
  // The count comes from the live program list, and saveftp writes that many program records right
  // after this one.
  put_le16(p + 260, (uint16_t)s.pgms.size());
  put_le16(p + 262, (uint16_t)s.id);
  put_le32(p + 264, s.pgmlink);
  put_le16(p + 268, s.login.port);
  put_text(p + 270, 62, s.startdir);
}

void decodesite(const uint8_t *p, SiteRec *s) {
  s->link = get_le32(p);
  get_text(s->name, sizeof s->name, p + 4, 64);
  get_text(s->login.host, sizeof s->login.host, p + 68, 64);
  get_text(s->login.user, sizeof s->login.user, p + 132, 63);
  s->login.mlsd = p[195] != 0;
  get_text(s->login.pwd, sizeof s->login.pwd, p + 196, 63);
  s->mode = p[259];
  // The count is kept in npgms only; readftpdata reads that many program records that follow this
  // one.
  s->npgms = (int16_t)get_le16(p + 260);
  s->id = (int16_t)get_le16(p + 262);
  s->pgmlink = get_le32(p + 264);
  s->login.port = get_le16(p + 268);
  get_text(s->startdir, sizeof s->startdir, p + 270, 62);
  // Emptied so the caller can append exactly the programs decoded after this record.
  s->pgms.clear();
}

// Fixed layout mirrored by decodepgm; the three h counters and the reserved bytes are stored too.
void encodepgm(const FtpPgm &g, uint8_t *p) {
  memset(p, 0, PGMREC_SIZE);
  put_le32(p, g.link);
  put_text(p + 4, 126, g.rmtpath);
  p[130] = g.airdays;
  put_text(p + 132, 64, g.title);
  put_text(p + 196, 64, g.ministry);
  put_text(p + 260, 64, g.pattern);
  put_text(p + 324, 128, g.lclname);
  put_le32(p + 452, (uint32_t)g.ckfreq);
  put_le16(p + 456, (uint16_t)g.cktime);
  put_le16(p + 458, (uint16_t)g.id);
  put_le32(p + 460, g.hqueued);
  put_le32(p + 464, g.hdone);
  put_le32(p + 468, g.hfailed);
  put_le32(p + 472, (uint32_t)g.hsize);
  put_le16(p + 476, (uint16_t)g.siteid);
  put_le16(p + 478, (uint16_t)g.row);
  // Reserved bytes are copied through unchanged, so a load followed by a save keeps them.
  memcpy(p + 480, g.reserved, sizeof g.reserved);
}

void decodepgm(const uint8_t *p, FtpPgm *g) {
  g->link = get_le32(p);
  get_text(g->rmtpath, sizeof g->rmtpath, p + 4, 126);
  g->airdays = p[130];
  get_text(g->title, sizeof g->title, p + 132, 64);
  get_text(g->ministry, sizeof g->ministry, p + 196, 64);
  get_text(g->pattern, sizeof g->pattern, p + 260, 64);
  get_text(g->lclname, sizeof g->lclname, p + 324, 128);
  g->ckfreq = (int32_t)get_le32(p + 452);
  g->cktime = (int16_t)get_le16(p + 456);
  g->id = (int16_t)get_le16(p + 458);
  g->hqueued = get_le32(p + 460);
  g->hdone = get_le32(p + 464);
  g->hfailed = get_le32(p + 468);
  g->hsize = (int32_t)get_le32(p + 472);
  g->siteid = (int16_t)get_le16(p + 476);
  g->row = (int16_t)get_le16(p + 478);
  memcpy(g->reserved, p + 480, sizeof g->reserved);
}

// Linear search that returns the first site with the id, or null.
SiteRec *findsite(int id) {
  for (SiteRec &s : g_sites.sites)
    if (s.id == id) return &s;
  return nullptr;
}

// First program with the id across all sites, or null; when site is given it also receives the
// program's site.
FtpPgm *findpgm(int id, SiteRec **site) {
  for (SiteRec &s : g_sites.sites)
    for (FtpPgm &p : s.pgms)
      if (p.id == id) {
        if (site) *site = &s;
        return &p;
      }
  return nullptr;
}

// ---- ftpdata ----

namespace {
// "ftpdata" read into the list; -1 when it must be imported instead.
int readftpdata() {
  std::string path = datapath("ftpdata");
  conoutf("%s -- ftpdata\r\n", path.c_str());
  std::vector<uint8_t> buf;
  long len = readwhole(path.c_str(), buf);
  if (len < 0) {
    conout(" --not found. will attempt to import\r\n");
    return -1;
  }
  // The file opens with the two record sizes it was written with. A file under 4 bytes gives 0 for
  // both, which fails the check below.
  int ssize = len >= 4 ? (int16_t)get_le16(&buf[0]) : 0;
  int psize = len >= 4 ? (int16_t)get_le16(&buf[2]) : 0;
  conoutf("sitesize %d vs %d pgmsize %d vs %d actual", ssize, SITEREC_SIZE, psize, PGMREC_SIZE);
  // Sizes that differ from this build's layout make readftpdb import ftpexport.txt instead of
  // misreading records.
  if (ssize != SITEREC_SIZE || psize != PGMREC_SIZE) {
    conoutf("ftpdata sizes wrong was %d now %d for site, was %d now %d for pgm\r\n"
            "attempting to import\r\n",
            ssize, SITEREC_SIZE, psize, PGMREC_SIZE);
    return -1;
  }
  size_t pos = 4;
  int missing = 0, npgms = 0, nsites = 0;
  // Each pass reads one site record and then its npgms program records.
  while (pos < (size_t)len) {
    SiteRec s;
    // A site record cut off by the end of the file.
    bool garbage = pos + SITEREC_SIZE > (size_t)len;
    if (!garbage) {
      decodesite(&buf[pos], &s);
      // End of this site's programs. A negative count is clamped to 0 here so the sum cannot wrap.
      size_t after = pos + SITEREC_SIZE + (size_t)std::max<int>(s.npgms, 0) * PGMREC_SIZE;
      // A count the file cannot hold, or a record cut short, is damage too.
      garbage = !s.name[0] || !s.login.host[0] || s.npgms < 0 || s.npgms > len / PGMREC_SIZE ||
                after > (size_t)len;
    }
    // Sites read before the damage are kept and the rest of the file is dropped. siteschanged
    // makes the next save rewrite ftpdata without the damaged tail.
    if (garbage) {
      char line[200];
      snprintf(line, sizeof line, "GARBAGE in %s at offset %d of %d\r\n", "ftpdata", (int)pos,
               (int)len);
      conout(line);
      dlg_message("SOME FTP SITE DATA MAY HAVE BEEN LOST!!", line);
      g_sites.siteschanged = true;
      break;
    }
    pos += SITEREC_SIZE;
    // A site without an id takes the next one above the highest id read so far.
    if (s.id == 0) {
      s.id = (int16_t)++g_sites.maxsiteid;
      g_sites.siteschanged = true;
    } else if (s.id > g_sites.maxsiteid) {
      g_sites.maxsiteid = s.id;
    }
    // Programs without ids are only counted here. They are numbered after the loop, once maxpgmid
    // has seen every id in the file, so a new id cannot repeat one stored further on.
    for (int i = 0; i < s.npgms; i++, pos += PGMREC_SIZE) {
      FtpPgm p;
      decodepgm(&buf[pos], &p);
      if (p.id == 0)
        missing++;
      else if (p.id > g_sites.maxpgmid)
        g_sites.maxpgmid = p.id;
      s.pgms.push_back(p);
      npgms++;
    }
    g_sites.sites.push_back(std::move(s));
    nsites++;
  }
  ftpboth("read %d ftp sites, %d ftp pgms\r\n", nsites, npgms);
  fixpgmids(missing);
  // 0 for a file holding only the header, which readftpdb accepts without importing.
  return nsites;
}
} // namespace

int readftpdb() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  int n = readftpdata();
  if (n < 0) {
    // Keeps the ids written in the text (newids false), and stays silent when that file is missing
    // too (quiet true).
    n = importftp(datapath("ftpexport.txt").c_str(), false, true);
    // -1 when neither file could be read, 0 when the text held no sites; ftpfiles4 is then not
    // loaded at all.
    if (n < 1) return n;
    // Makes the next saveftp write ftpdata from the imported list.
    g_sites.pgmschanged = true;
  }
  // The sites must be loaded first: loadftpfiles drops records whose program is not found and
  // derives airdays, and ckftpids then renumbers duplicate program ids inside the loaded records.
  loadftpfiles();
  ckftpids();
  ftpsettimer(30);
  return (int)g_sites.sites.size();
}

int saveftp() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // With nothing changed, neither ftpdata nor ftpexport.txt is written.
  if (!g_sites.siteschanged && !g_sites.pgmschanged) {
    ftpboth("saveftp: no changes\r\n");
    return 0;
  }
  std::string path = datapath("ftpdata");
  conout("saving ftp data\r\n");
  conoutf("%s (ftpdata)\r\n", path.c_str());
  // The 4-byte header of record sizes that readftpdata checks before reading.
  std::vector<uint8_t> out(4);
  put_le16(&out[0], SITEREC_SIZE);
  put_le16(&out[2], PGMREC_SIZE);
  int npgms = 0;
  for (const SiteRec &s : g_sites.sites) {
    size_t at = out.size();
    // Each site takes room for its own record plus its programs, written right after it.
    out.resize(at + SITEREC_SIZE + s.pgms.size() * PGMREC_SIZE);
    encodesite(s, &out[at]);
    at += SITEREC_SIZE;
    for (const FtpPgm &p : s.pgms) {
      encodepgm(p, &out[at]);
      at += PGMREC_SIZE;
      npgms++;
    }
  }
  // On failure rc is negative and is printed negated. The change flags stay set, so a later save
  // writes again.
  int rc = writeprivate(path.c_str(), out.data(), out.size());
  if (rc != 0) {
    conoutf("%s -- ERR %d opening\r\n", path.c_str(), -rc);
    return rc;
  }
  ftpboth("rewrote ftpdata %d sites %d pgms\r\n", (int)g_sites.sites.size(), npgms);
  // The flags are cleared as soon as ftpdata is written. The export follows, and its failure is
  // returned as -EIO.
  g_sites.siteschanged = g_sites.pgmschanged = false;
  return exportftp(datapath("ftpexport.txt").c_str()) == 0 ? 0 : -EIO;
}

// ---- ftpexport.txt ----

std::string exporttext() {
  // Holds the lock while building the text so the lists do not change mid-export.
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  std::string t = kExportHeader;
  char buf[600];
  for (const SiteRec &s : g_sites.sites) {
    // The password goes out as stored; only the console echo in importftp masks it. "sg" comes
    // from the program list, and mode goes out as "sm", never "ss".
    snprintf(buf, sizeof buf,
             "sn %s\r\nsh %s\r\nsu %s\r\nsp %s\r\nsd %s\r\nsg %hd\r\nsi %hd\r\n"
             "st %hu\r\nsm %d\r\n",
             s.name, s.login.host, s.login.user, s.login.pwd, s.startdir, (short)s.pgms.size(),
             s.id, s.login.port, s.mode);
    t += buf;
    for (const FtpPgm &p : s.pgms) {
      // "pp" opens each program, as the header says it must be first.
      snprintf(buf, sizeof buf,
               "pp %s\r\npc %s\r\npm %s\r\npa %s\r\npl %s\r\npf %d\r\npt %d\r\npi %d\r\npd %d\r\n",
               p.rmtpath, p.title, p.ministry, p.pattern, p.lclname, p.ckfreq, p.cktime, p.id,
               p.airdays);
      t += buf;
    }
  }
  return t;
}

// 0, or -1 when the file cannot be written.
int exportftp(const char *path) {
  std::string t = exporttext();
  int rc = writeprivate(path, t.data(), t.size());
  if (rc != 0) {
    conoutf("ERR %d creating %s\r\n", -rc, path);
    return -1;
  }
  return 0;
}

namespace {
// A value into a field: an over-long one is refused, never cut.
bool setfield(char *field, size_t size, const std::string &v, const char *key, int lineno) {
  // The value must be shorter than the field to leave room for the terminator. A 64-byte field
  // takes up to 63 characters; a 64-character value is refused and the field keeps what it had.
  if (v.size() < size) {
    copytext(field, size, v.c_str());
    return true;
  }
  conoutf("ERR %d line %d: %s value too long\r\n", EINVAL, lineno, key);
  return false;
}
// The export text as the console shows it: the "sp" values masked.
std::string maskpwds(const std::string &text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    // Only an "sp " line with a value is masked; an empty password line is shown as it is.
    if (text.compare(pos, 3, "sp ") == 0 && eol > pos + 3)
      out += std::string("sp ") + kPwdMask;
    else
      out.append(text, pos, eol - pos);
    // Line-end characters are copied one at a time. In a CRLF pair the '\n' comes back as an empty
    // line, so the echo keeps the original line breaks.
    if (eol < text.size()) out += text[eol];
    pos = eol + 1;
  }
  return out;
}
} // namespace

int importftp(const char *path, bool newids, bool quiet) {
  std::vector<uint8_t> buf;
  // The file is read with a limit of 4 << 20 bytes.
  long len = readwhole(path, buf, 4 << 20);
  if (len < 0) {
    // quiet silences only this missing-file message; the import itself is always echoed.
    if (!quiet) conoutf(" -- ERR %d opening %s\r\n", (int)-len, path);
    return -1;
  }
  std::string text(buf.begin(), buf.end());
  conoutf("%s\r\n*************   importing ftp data *************\r\n", path);
  // The echo goes to the console with passwords masked.
  conout(maskpwds(text).c_str());
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // Imported sites are appended after any already held. The fix-ups at the end walk only from this
  // index on.
  size_t first = g_sites.sites.size();
  SiteRec *s = nullptr;
  FtpPgm *p = nullptr;
  int nsites = 0, npgms = 0, missing = 0, lineno = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    lineno++;
    // Empty lines and the '/' header lines are skipped.
    if (line.empty() || line[0] == '/') continue;
    // A key line is a two-letter key, a space, and the value. Lines holding only blanks and tabs
    // are skipped without a message.
    if (line.size() < 3 || line[2] != ' ') {
      if (line.find_first_not_of(" \t") != std::string::npos)
        conoutf("ERR %d line %d: not a key line\r\n", EINVAL, lineno);
      continue;
    }
    std::string key = line.substr(0, 2), v = line.substr(3);
    const char *k = key.c_str();
    // Parsed for every line but used only by numeric keys; a value that is not a number gives 0.
    long num = strtol(v.c_str(), nullptr, 10);
    // "sn" starts a new blank site and clears p, so the following program keys cannot attach to
    // the previous site's last program.
    if (key == "sn") {
      g_sites.sites.emplace_back();
      s = &g_sites.sites.back();
      SiteRec blank{};
      *s = blank;
      p = nullptr;
      setfield(s->name, sizeof s->name, v, k, lineno);
      nsites++;
    } else if (key[0] == 's' && !s) {
      continue; // no site yet
    } else if (key == "sh") {
      setfield(s->login.host, sizeof s->login.host, v, k, lineno);
    } else if (key == "su") {
      setfield(s->login.user, sizeof s->login.user, v, k, lineno);
    } else if (key == "sp") {
      setfield(s->login.pwd, sizeof s->login.pwd, v, k, lineno);
    } else if (key == "sd") {
      setfield(s->startdir, sizeof s->startdir, v, k, lineno);
    } else if (key == "st") {
      // Only the low 16 bits of the number are kept.
      s->login.port = (uint16_t)num;
    } else if (key == "si") {
      // With newids the written id is ignored and a fresh one taken. Otherwise the id is kept and
      // maxsiteid raised to cover it.
      if (newids) {
        s->id = (int16_t)++g_sites.maxsiteid;
      } else {
        s->id = (int16_t)num;
        if (s->id > g_sites.maxsiteid) g_sites.maxsiteid = s->id;
      }
    } else if (key == "ss" || key == "sm") {
      // The old 0/1 "ss" and the newer "sm" set the same field, and a later line wins. Anything
      // outside 0..2 becomes FTPMODE_FTP.
      s->mode = (uint8_t)(num >= 0 && num <= 2 ? num : (long)FTPMODE_FTP);
    } else if (key == "sg") {
      // counted from the programs
    } else if (key[0] == 'p' && key == "pp") {
      if (!s) continue;
      s->pgms.emplace_back();
      p = &s->pgms.back();
      FtpPgm blank{};
      *p = blank;
      setfield(p->rmtpath, sizeof p->rmtpath, v, k, lineno);
      p->siteid = s->id;
      npgms++;
    } else if (key[0] == 'p' && (!s || !p)) {
      continue; // no program yet
    } else if (key == "pa") {
      setfield(p->pattern, sizeof p->pattern, v, k, lineno);
    } else if (key == "pl") {
      setfield(p->lclname, sizeof p->lclname, v, k, lineno);
      if (p->lclname[0]) checkname(p->lclname, NAME_LOCAL, "ftpexport.txt"); // and each delivery
    } else if (key == "pc") {
      setfield(p->title, sizeof p->title, v, k, lineno);
    } else if (key == "pm") {
      setfield(p->ministry, sizeof p->ministry, v, k, lineno);
    } else if (key == "pf") {
      p->ckfreq = (int32_t)num;
    } else if (key == "pt") {
      p->cktime = (int16_t)num;
    } else if (key == "pd") {
      p->airdays = (uint8_t)num;
    } else if (key == "pi") {
      if (newids) {
        p->id = (int16_t)++g_sites.maxpgmid;
      } else {
        p->id = (int16_t)num;
        if (p->id > g_sites.maxpgmid) g_sites.maxpgmid = p->id;
      }
    } else {
      // Any other key, including unlisted ones starting with 's' or 'p', is reported and skipped.
      conoutf("ERR %d line %d: unknown key %s\r\n", EINVAL, lineno, k);
    }
  }
  // A program without a "pi" line has no id either.
  for (size_t i = first; i < g_sites.sites.size(); i++) {
    SiteRec &site = g_sites.sites[i];
    // The stored count always comes from the programs actually read; "sg" is never used.
    site.npgms = (int16_t)site.pgms.size();
    // A site without an "si" line takes the next free id.
    if (site.id == 0) site.id = (int16_t)++g_sites.maxsiteid;
    for (FtpPgm &g : site.pgms) {
      // Set here, after every "si" line has been read, so each program carries its site's final
      // id.
      g.siteid = site.id;
      if (g.id == 0 && newids) g.id = (int16_t)++g_sites.maxpgmid;
    }
  }
  // Without newids, id-less programs are counted and left to fixpgmids. It numbers them in list
  // order after maxpgmid has covered every imported id.
  if (!newids) {
    missing = 0;
    for (size_t i = first; i < g_sites.sites.size(); i++)
      for (const FtpPgm &g : g_sites.sites[i].pgms)
        missing += g.id == 0;
  }
  ftpboth("imported %d sites, %d pgms\r\n", nsites, npgms);
  // Set even when no site was imported.
  g_sites.pgmschanged = true;
  fixpgmids(missing);
  return nsites;
}

// ---- ftpfiles4 ----

static std::atomic<int> ftpsaveerr{0};

// Holds -rc from the last saveftpfiles, so 0 after a success.
int ftpfilessaveerr() {
  return ftpsaveerr;
}

int saveftpfiles() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // Trailing ST_EMPTY records are not written. Empty slots in the middle stay, so the other
  // records keep their indices. With nftpfiles 10 and slots 8 and 9 empty, 8 records are saved and
  // the log reads "end 10".
  int end = nftpfiles, n = end;
  while (n > 0 && getstat(&ftpfiles[n - 1]) == ST_EMPTY)
    n--;
  // The file is the bare record array with no header; loadftpfiles takes the count from its
  // length.
  std::vector<uint8_t> out((size_t)n * FILEREC_SIZE);
  for (int i = 0; i < n; i++)
    encoderec(ftpfiles[i], &out[(size_t)i * FILEREC_SIZE]);
  std::string path = datapath("ftpfiles4");
  int rc = writeprivate(path.c_str(), out.data(), out.size());
  ftpsaveerr = -rc;
  if (rc != 0) {
    conoutf("%s -- ERR %d saving\r\n", path.c_str(), -rc);
    return rc;
  }
  ftpboth("saved %d ftpfiles, end %d\r\n", n, end);
  return 0;
}

int loadftpfiles() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  std::vector<uint8_t> buf;
  std::string path = datapath("ftpfiles4");
  long len = readwhole(path.c_str(), buf, FTPFILES_BYTES);
  int n = 0;
  if (len >= 0) {
    // The record count comes from the file length; a partial record at the end is reported and
    // ignored.
    n = (int)(len / FILEREC_SIZE);
    if (len % FILEREC_SIZE)
      conoutf("ERR %d %s: %ld bytes left over\r\n", EINVAL, "ftpfiles4", len % FILEREC_SIZE);
    // Only the first record's byte 254 is tested. When it is not 5, every record gets 5 there and
    // 0 at byte 267 before it is decoded.
    bool upgrade = n > 0 && buf[254] != 5;
    for (int i = 0; i < n; i++) {
      uint8_t *p = &buf[(size_t)i * FILEREC_SIZE];
      if (upgrade) p[254] = 5, p[267] = 0;
      decoderec(p, &ftpfiles[i]);
    }
  } else {
    // When ftpfiles4 cannot be read, ftpfiles3 is tried. Each of its shorter records is copied
    // into a zeroed full-size buffer, so the bytes it lacks decode as zero.
    std::vector<uint8_t> old;
    long olen = readwhole(datapath("ftpfiles3").c_str(), old, MAXFTPFILES * FILEREC3_SIZE);
    if (olen < 0) {
      conoutf("ERR %d reading %s\r\n", (int)-len, "ftpfiles4");
    } else {
      ftpboth("CONVERTING FTP FILES DATABASE\r\n");
      n = (int)(olen / FILEREC3_SIZE);
      uint8_t rec[FILEREC_SIZE];
      for (int i = 0; i < n; i++) {
        memset(rec, 0, sizeof rec);
        memcpy(rec, &old[(size_t)i * FILEREC3_SIZE], FILEREC3_SIZE);
        decoderec(rec, &ftpfiles[i]);
      }
    }
  }
  // Slots past the loaded count are zeroed so nothing from an earlier load survives.
  for (int i = n; i < MAXFTPFILES; i++)
    memset((void *)&ftpfiles[i], 0, sizeof(FileRec));
  nftpfiles = n;
  // Converted data is written out at once as ftpfiles4.
  if (len < 0 && n > 0) saveftpfiles();

  // Statuses of NSTATUS and above share the last counter, which the summary below never prints.
  // fixlcl counts local names holding a '.'.
  int counts[NSTATUS + 1] = {}, fixlcl = 0;
  for (int i = 0; i < n; i++) {
    uint32_t st = getstat(&ftpfiles[i]);
    counts[std::min<uint32_t>(st, NSTATUS)]++;
    if (strchr(ftpfiles[i].lclname, '.')) fixlcl++;
  }
  std::string line;
  char piece[80];
  snprintf(piece, sizeof piece, "%s: %ld entries fixlcl=%d", "ftpfiles4", (long)n, fixlcl);
  line = piece;
  for (int st = 0; st < NSTATUS; st++)
    if (counts[st]) {
      snprintf(piece, sizeof piece, " %d %s", counts[st], statname((uint32_t)st));
      line += piece;
    }
  line += "\r\n";
  ftpboth("%s", line.c_str());
  // Every record loaded as ST_QUEUED becomes ST_NEW.
  for (int i = 0; i < n; i++)
    if (getstat(&ftpfiles[i]) == ST_QUEUED) setstat(&ftpfiles[i], ST_NEW);

  FtpWindow w;
  ftpwindow(w);
  conoutf("fixing airdays dow0=%d\r\n",
          dayofweek(w.days[0] >> 9, (w.days[0] >> 5) & 15, w.days[0] & 31));
  int fixed = 0;
  for (SiteRec &s : g_sites.sites)
    for (FtpPgm &p : s.pgms) {
      // Only programs with airdays 0 get them derived; any other value is kept.
      if (p.airdays) continue;
      // Bit k stands for weekday k, with 0 for Sunday, as the shift below shows. Frequencies below
      // FREQ_SUNDAYS start from 0x3e (bits 1 to 5, Monday to Friday); the weekday frequencies
      // start from nothing.
      int days = p.ckfreq < FREQ_SUNDAYS ? 0x3e : 0;
      for (int i = 0; i < n; i++) {
        const FileRec &r = ftpfiles[i];
        if (getstat(&r) == ST_EMPTY || r.olyid != p.id) continue;
        int slot = windowslot(w, r.sortq);
        // Adds the weekday of each of the program's records dated inside the window. For a
        // Wednesday (dow 3) and a record in slot 0, (3 + 0 - 2 + 7) % 7 = 1, which sets Monday's
        // bit.
        if (slot < NHITDAYS) days |= 1 << ((w.dow + slot - 2 + 7) % 7);
      }
      // With no bits found, 0x40 is stored, so the field is nonzero and is not derived again on
      // the next load.
      p.airdays = (uint8_t)(days ? days : 0x40);
      fixed++;
    }
  conoutf("fixed %d pgm airdays\r\n", fixed);
  if (fixed) g_sites.pgmschanged = true;
  // Once any local name holds a '.', every live record whose program exists gets its local name
  // rebuilt from the program, not only those holding a '.'.
  if (fixlcl)
    for (int i = 0; i < n; i++) {
      FileRec &r = ftpfiles[i];
      const FtpPgm *p = getstat(&r) != ST_EMPTY ? findpgm(r.olyid) : nullptr;
      if (p) relocal(r, p->lclname);
    }
  for (int i = 0; i < n; i++) {
    FileRec &r = ftpfiles[i];
    uint32_t st = getstat(&r);
    if (st == ST_EMPTY || r.temp) continue;
    // Records dated before the window's first day (two days ago) are cleared. So are records whose
    // program id matches no program. temp records are left alone in both cases.
    if (r.sortq < w.days[0]) {
      ftplogf("ftpdel %s %s from %d (old readftpdb)\r\n", r.name, statname(st), i);
      memset((void *)&r, 0, sizeof r);
    } else if (!findpgm(r.olyid)) {
      conoutf("NO PGMID %d %d %s deleting\r\n", r.chainid, r.olyid, r.name);
      memset((void *)&r, 0, sizeof r);
    }
  }
  refreshhits();
  return n;
}

// Site ids are checked only by report. A repeated program id is changed, and the loaded records
// are moved to the new id.
void ckftpids() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  conout("checking ftp site & pgm ids\r\n");
  std::vector<int> siteids, pgmids;
  for (SiteRec &s : g_sites.sites) {
    // A repeated site id is only reported; it is not changed.
    if (std::find(siteids.begin(), siteids.end(), s.id) != siteids.end())
      conoutf("DUPE SITE ID %d for %s\r\n", s.id, s.name);
    siteids.push_back(s.id);
    for (FtpPgm &p : s.pgms) {
      // The later program in list order gets a fresh id, while the first keeps the old one. Only
      // live records with this site's id as chainid and the old id as olyid follow it. With id 12
      // repeated and maxpgmid 40, the second program becomes 41.
      if (std::find(pgmids.begin(), pgmids.end(), p.id) != pgmids.end()) {
        int old = p.id, changed = 0;
        p.id = (int16_t)++g_sites.maxpgmid;
        for (int i = 0, n = nftpfiles; i < n; i++) {
          FileRec &r = ftpfiles[i];
          if (getstat(&r) != ST_EMPTY && r.chainid == s.id && r.olyid == old) {
            r.olyid = p.id;
            changed++;
          }
        }
        conoutf("DUPE PGM ID %d for %s site %s - now %d - %d files changed\r\n", old, p.lclname,
                s.name, p.id, changed);
        g_sites.siteschanged = true;
      }
      pgmids.push_back(p.id);
      // Cleared for every program on each check.
      p.hqueued = 0;
    }
  }
}

// ---- site manager rules ----

int siterules(const SiteRec &s, SiteMsg *m) {
  // Name, host and user must all be filled; password, port and mode are not checked here.
  if (!s.name[0] || !s.login.host[0] || !s.login.user[0]) {
    *m = {"Information missing", "Please fill in all spaces"};
    return -1;
  }
  return 0;
}

// Same rules as siterules, with a failure shown in a dialog.
int checksite(const SiteRec &s) {
  SiteMsg m;
  int rc = siterules(s, &m);
  if (rc != 0) dlg_message(m.title.c_str(), m.text.c_str());
  return rc;
}

// "7:30" gives 450 minutes. Text that does not parse as two numbers gives 0. Neither number is
// range-checked.
int parsecktime(const char *text) {
  int h, m;
  return sscanf(text, "%d:%d", &h, &m) == 2 ? h * 60 + m : 0;
}

// Returns -1 with the reason in m at the first rule broken. An hourly cktime is reduced to minutes
// past the hour, and m may carry a notice even when the result is 0.
int pgmrules(FtpPgm &p, SiteMsg *m) {
  static const char *const tokens[] = {"mmddyyyy",     "yyyymmdd",   "mmddyy",      "yymmdd",
                                       "mm+dd+yyyy",   "yyyy+mm+dd", "mm+dd+yy",    "yyyy+mmdd",
                                       "yyyy+mm",      "mmdd",       "yy+mm+dd",    "mm+dd",
                                       "Mmmddyy",      "yyyyMmmdd",  "Mmm+dd+yyyy", "Mmmm+dd,+yyyy",
                                       "Mmmm+dd+yyyy", "Mmm+dd",     "Mmmdd",       "M+D+yy"};
  *m = {};
  if (!p.lclname[0]) {
    *m = {"Must have a local name", "Enter a local name. same rules as on the UI Renames page"};
    return -1;
  }
  if (!nameok(p.lclname, NAME_LOCAL)) {
    *m = {"A local name stays in the destination folder", p.lclname};
    return -1;
  }
  // A pattern may hold at most one '*'.
  const char *star = strchr(p.pattern, '*');
  if (star && strchr(star + 1, '*')) {
    *m = {"Only one * allowed in Pattern", p.pattern};
    return -1;
  }
  // Any frequency but hourly needs a date spelling from the list somewhere in the pattern. It is a
  // substring test, so surrounding text is allowed.
  if (p.ckfreq != FREQ_HOURLY) {
    bool dated = false;
    for (const char *t : tokens)
      dated = dated || strstr(p.pattern, t);
    if (!dated) {
      *m = {"Did not recognize the date pattern",
            std::string(p.pattern) + "\r\rIf it's one you need, contact Telvox Support"};
      return -1;
    }
  }
  // A daily frequency with exactly one airday bit set is refused.
  if (p.ckfreq >= FREQ_SAMEDAY && p.ckfreq <= FREQ_DAILY && __builtin_popcount(p.airdays) == 1) {
    *m = {"Daily schedule for weekly pgm?", "You should not use a daily schedule for a weekly pgm"};
    return -1;
  }
  if (p.ckfreq == FREQ_HOURLY) {
    // C++ % keeps the sign. 90 gives 30, while 120 gives 0 and -5 gives -5, and both of those
    // become 1 with the notice.
    int mm = p.cktime % 60;
    if (mm <= 0) {
      *m = {":00 minutes is reserved", "Hourly time changed to :01"};
      mm = 1;
    }
    p.cktime = (int16_t)mm;
  }
  return 0;
}

int checkpgm(FtpPgm &p) {
  SiteMsg m;
  int rc = pgmrules(p, &m);
  // The dialog appears whenever m has a title, so the hourly ":00" notice shows even though the
  // result is 0.
  if (!m.title.empty()) dlg_message(m.title.c_str(), m.text.c_str());
  return rc;
}

int addpgm(SiteRec &s, const FtpPgm &p) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  // The given program is copied. Any id it carries is replaced by a fresh one, and the result is
  // its index in the site's list.
  FtpPgm n = p;
  n.id = (int16_t)++g_sites.maxpgmid;
  n.siteid = s.id;
  conoutf("new pgm pgmid=%d\r\n", n.id);
  s.pgms.push_back(n);
  s.npgms = (int16_t)s.pgms.size();
  g_sites.pgmschanged = true;
  return (int)s.pgms.size() - 1;
}

void renamepgm(int pgmid, const char *newname) {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  FtpPgm *p = findpgm(pgmid);
  // An unknown id or an unchanged name does nothing.
  if (!p || strcmp(p->lclname, newname) == 0) return;
  conoutf("%s now %s --updating ftpfiles[]\r\n", p->lclname, newname);
  copytext(p->lclname, sizeof p->lclname, newname);
  for (int i = 0, n = nftpfiles; i < n; i++)
    if (getstat(&ftpfiles[i]) != ST_EMPTY && ftpfiles[i].olyid == pgmid &&            // the queue
        getstat(&ftpfiles[i]) != ST_QUEUED && getstat(&ftpfiles[i]) != ST_CONVERTING) // reads it
      relocal(ftpfiles[i], newname);
  g_sites.pgmschanged = true;
}

// ---- FTP log ----

namespace {
std::mutex logmu;
FILE *logf = nullptr;
bool logfailed = false;
} // namespace

// Null, or exactly "rotate ftplog\r\n", closes the file and clears the failure flag; that text
// itself is not logged. The next call opens the file for the current month.
void ftplog(const char *text) {
  std::lock_guard<std::mutex> lk(logmu);
  if (!text || strcmp(text, "rotate ftplog\r\n") == 0) {
    if (logf) fclose(logf);
    logf = nullptr;
    logfailed = false;
    return;
  }
  // After a failed open, all log text is dropped until the next rotate.
  if (logfailed) return;
  struct tm tm;
  clk::localnow(&tm);
  if (!logf) {
    char path[700];
    // One file per month: for March, "ftplog03" followed by monthabbr[2] and ".txt" under the logs
    // folder.
    snprintf(path, sizeof path, "%s/logs/ftplog%02d%s.txt", pgmdata, tm.tm_mon + 1,
             monthabbr[tm.tm_mon]);
    conoutf("%s (ftplog)\r\n", path);
    int64_t created = 0;
    // Each month's file is reused a year later: an old one starts afresh.
    if (filetimes(path, &created, nullptr) == 0 && clk::now() - created >= 90 * 86400)
      renew_file(path, false);
    // Opened for appending, so a reopen within the month adds to the same file.
    logf = fopen(path, "ab");
    if (!logf) {
      conoutf("ERR %d opening ftp logfile\r\n", errno);
      logfailed = true;
      return;
    }
    fprintf(logf, "%02d/%02d %02d:%02d:%02d began ftp logging %s %d ******************\r\n",
            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, kVersionText,
            tm.tm_year + 1900);
  }
  // Each entry is prefixed with the date and time, and the text must carry its own line end. A
  // flush after every entry puts each line in the file at once.
  if (fprintf(logf, "%02d/%02d %02d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
              tm.tm_sec, text) < 0 ||
      fflush(logf) != 0)
    conoutf("ERR %d writing to ftplog\r\n", errno);
}

static void vftplog(bool console, const char *fmt, va_list ap) {
  // Longer formatted text is cut off at 2047 characters by vsnprintf.
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, ap);
  if (console) conout(buf);
  ftplog(buf);
}

// Writes to the FTP log only.
void ftplogf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vftplog(false, fmt, ap);
  va_end(ap);
}

// Writes to both the console and the FTP log.
void ftpboth(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vftplog(true, fmt, ap);
  va_end(ap);
}
