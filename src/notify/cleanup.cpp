// The clean-ups run on the refresh thread; they read the files database
// under the table lock.
#include "notify/cleanup.h"

#include "ftp/sites.h"
#include "schedule/names.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An empty folder stays empty, which cleanablefolder reports as not set; any other folder gains
// one trailing slash so folders compare alike.
std::string withslash(const char *folder) {
  std::string f = folder;
  if (!f.empty() && f.back() != '/') f += '/';
  return f;
}

// Statuses of a record whose file is still to be worked on.
bool needsfile(uint32_t st) {
  return st == ST_PARTOK || st == ST_CONVERTING || st == ST_QUEUED || st == ST_REQUEUE ||
         st == ST_NEW || st == ST_TIMED || st == ST_RETIME;
}

// A working file a record still needs: the capture itself, or a file made
// from it (its first 24 characters, "-48k" files included).
bool tempneeded(const std::string &name) {
  // A name is needed when it equals a pending record's name, or when that record's name has at
  // least 24 characters and the file's name starts with those 24. Shorter record names need an
  // exact match.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    const FileRec &r = filesdb[i];
    if (!needsfile(getstat(&r))) continue;
    size_t len = strnlen(r.name, sizeof r.name);
    size_t stem = std::min<size_t>(len, 24);
    if (name == r.name || (stem >= 24 && name.compare(0, stem, r.name, stem) == 0)) return true;
  }
  return false;
}

// A destination file that is some record's local name.
bool destrecord(const std::string &name) {
  // Both the full local name and its part after the last slash count, so a record that holds a
  // path matches the bare folder entry; empty records are ignored.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    const FileRec &r = filesdb[i];
    if (getstat(&r) == ST_EMPTY) continue;
    const char *l = r.lclname;
    const char *slash = strrchr(l, '/');
    if (name == l || (slash && name == slash + 1)) return true;
  }
  return false;
}

// Case is ignored: "X.WAV" and "x.mp3" qualify, as does any extension that begins ".mp"; names
// without a dot never do.
bool destext(const std::string &name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char &c : ext)
    c = (char)tolower((unsigned char)c);
  return ext == ".wav" || ext.compare(0, 3, ".mp") == 0;
}

// Only a plain file of the folder itself, never what a link points at.
bool plainfile(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Counts for one clean-up's closing log line: files deleted, their megabytes, and failed
// deletions.
struct Tally {
  int files = 0, mb = 0, errs = 0;
};

// The entry is checked again with lstat just before unlink. The megabytes come from the listed
// size, and a failed unlink is only counted and logged.
void remove(const std::string &folder, const DirEntry &e, const char *where, Tally &t) {
  std::string path = folder + e.name;
  if (!plainfile(path)) return;
  conoutf("DELETE from %s: %s %dMb\r\n", where, e.name.c_str(), megabytes(e.size));
  if (unlink(path.c_str()) == 0) {
    t.files++;
    t.mb += megabytes(e.size);
  } else {
    conoutf("ERROR %d deleting %s\r\n", errno, e.name.c_str());
    t.errs++;
  }
}

// A destination file that is an FTP site program's local name (with or
// without its extension).
bool destftp(const std::string &name) {
  // The stem runs to the last dot, or is the whole name when there is none. A program matches by
  // its full local name or by the same stem; the search holds the sites lock.
  std::string stem = name.substr(0, name.rfind('.'));
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  for (const SiteRec &s : g_sites.sites)
    for (const FtpPgm &p : s.pgms) {
      std::string l = p.lclname;
      if (l.empty() || (name != l && stem != l.substr(0, l.rfind('.')))) continue;
      conoutf("%s --found ftp\r\n", name.c_str());
      return true;
    }
  return false;
}

bool destcandidate(const DirEntry &e) {
  // The name and extension checks come first; the lstat and the record and program searches run
  // only for audio names.
  return !e.is_dir && destext(e.name) && plainfile(withslash(g_set.lcldir) + e.name) &&
         !destrecord(e.name) && !destftp(e.name);
}

// A site file's working copy: three digits naming the program it was
// fetched for (as the transfer names it), then a name that program's date
// pattern matches.
bool ftptempname(const char *n) {
  // Example: "012" followed by text gives id 12. An id above maxpgmid, an unknown program or an
  // empty pattern rules the name out.
  if (strlen(n) < 4 || !isdigit((unsigned char)n[0]) || !isdigit((unsigned char)n[1]) ||
      !isdigit((unsigned char)n[2]))
    return false;
  int id = (n[0] - '0') * 100 + (n[1] - '0') * 10 + (n[2] - '0');
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  if (id > g_sites.maxpgmid) return false;
  const FtpPgm *p = findpgm(id);
  return p && p->pattern[0] && matchdate(n + 3, p->pattern) != 0;
}
} // namespace

int megabytes(int64_t bytes) {
  // Rounds to the nearest kilobyte, then to the nearest megabyte: 1,572,864 bytes give 1536 KB and
  // then 2; 524,287 bytes give 512 KB, which rounds up to 1.
  return (int)(((bytes + 512) / 1024 + 512) / 1024);
}

bool tempcandidate(const char *n) {
  size_t len = strlen(n);
  // First shape: a name of at least 24 characters with '_' at offsets 4, 9 and 18 and '-' at 12,
  // 15 and 21.
  if (len >= 24 && n[4] == '_' && n[9] == '_' && n[18] == '_' && n[12] == '-' && n[15] == '-' &&
      n[21] == '-')
    return true;
  if (strncmp(n, "update-tvx-xfer", 15) == 0) return true;
  // Third shape, judged from the first '-' only: at least 14 characters after it, '-' five and
  // eight places on, and '.' or "-48k." eleven places on, as in "AB-1234-67-90.wav".
  const char *d = strchr(n, '-');
  if (d && strlen(d + 1) >= 14 && d[5] == '-' && d[8] == '-' &&
      (d[11] == '.' || strncmp(d + 11, "-48k.", 5) == 0))
    return true;
  return ftptempname(n);
}

bool cleanablefolder(const char *folder, const char *what) {
  std::string f = withslash(folder);
  std::string data = withslash(pgmdata);
  const char *why = nullptr;
  // Both folders carry the trailing slash, so "/x" equals "/x/", and a trailing "/.." becomes
  // "/../", which the '..' test catches.
  if (f.empty())
    why = "not set";
  else if (f == "/")
    why = "is the root folder";
  else if (f == data)
    why = "is the data folder";
  else if (f.find("/../") != std::string::npos || f.compare(0, 3, "../") == 0)
    why = "has a '..' part";
  if (!why) return true;
  logline("%s cleanup refused: folder '%s' %s", what, folder, why);
  return false;
}

int cleantemp() {
  if (!cleanablefolder(g_set.tempdir, "temp")) return -1;
  std::string folder = withslash(g_set.tempdir);
  std::vector<DirEntry> ents;
  int rc = list_dir(folder.c_str(), ents);
  if (rc < 0) {
    logline("ERR %d listing temp folder %s", -rc, folder.c_str());
    return -1;
  }
  int64_t now = clk::now();
  Tally t;
  // Directories, names of other shapes, files written within TEMP_MAXAGE (ten days) and files a
  // pending record still needs are kept. The database search runs last because it takes the table
  // lock for each file.
  for (const DirEntry &e : ents)
    if (!e.is_dir && tempcandidate(e.name.c_str()) && now - e.written > TEMP_MAXAGE &&
        !tempneeded(e.name))
      remove(folder, e, "temp", t);
  logline("temp cleanup %d files %d Mb %d errs", t.files, t.mb, t.errs);
  activity_trim(ACTIVITY_KEEP);
  return t.files;
}

int cleanupdest() {
  char cwd[1024] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  conoutf("%s -- cleanupdest, orig dir\r\n", cwd);
  conoutf("%s -- cleanupdest, dest dir\r\n", g_set.lcldir);
  if (!cleanablefolder(g_set.lcldir, "dest")) return -1;
  std::string folder = withslash(g_set.lcldir);
  // Refused when it is the temporary folder too, so the destination rules are never applied to
  // that folder's working files.
  if (folder == withslash(g_set.tempdir)) {
    logline("dest cleanup refused: folder '%s' is the temporary folder", g_set.lcldir);
    return -1;
  }
  std::vector<DirEntry> ents;
  int rc = list_dir(folder.c_str(), ents);
  if (rc < 0) {
    logline("ERR %d listing dest folder %s", -rc, folder.c_str());
    return -1;
  }
  int64_t now = clk::now();
  Tally t;
  for (const DirEntry &e : ents)
    if (now - e.written > DEST_MAXAGE && destcandidate(e)) remove(folder, e, "dest", t);
  logline("dest cleanup %d files %d Mb %d errs", t.files, t.mb, t.errs);
  return t.files;
}

std::vector<DestOld> destold() {
  std::vector<DestOld> out;
  if (!cleanablefolder(g_set.lcldir, "dest")) return out;
  std::vector<DirEntry> ents;
  if (list_dir(withslash(g_set.lcldir).c_str(), ents) < 0) return out;
  int64_t now = clk::now();
  for (const DirEntry &e : ents) {
    // The cap counts accepted candidates in listing order before the sort, so with more than
    // DESTLIST_MAX candidates the oldest ones may be left out.
    if (out.size() >= DESTLIST_MAX) break;
    if (now - e.written <= DEST_MAXAGE || !destcandidate(e)) continue;
    DestOld d;
    d.name = e.name;
    d.written = e.written;
    d.size = e.size;
    out.push_back(d);
  }
  std::sort(out.begin(), out.end(),
            [](const DestOld &a, const DestOld &b) { return a.written < b.written; });
  // Each line shows the write time in local time and the size rounded by megabytes.
  for (DestOld &d : out) {
    time_t t = (time_t)d.written;
    struct tm tm;
    localtime_r(&t, &tm);
    char line[400];
    snprintf(line, sizeof line, "%02d/%02d %2d:%02d %3dM  %s", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, megabytes(d.size), d.name.c_str());
    d.line = line;
  }
  return out;
}

int deldest(const std::vector<std::string> &names) {
  // The candidates are worked out again, so a name that is no longer old, no longer a candidate or
  // no longer a plain file is skipped. Failed deletions go to the activity log and add no
  // megabytes.
  std::vector<DestOld> old = destold();
  std::string folder = withslash(g_set.lcldir);
  conoutf("deleting %d files...\r\n", (int)names.size());
  int mb = 0;
  for (const std::string &n : names) {
    auto it = std::find_if(old.begin(), old.end(), [&](const DestOld &d) { return d.name == n; });
    if (it == old.end() || !plainfile(folder + n)) continue;
    if (unlink((folder + n).c_str()) == 0)
      mb += megabytes(it->size);
    else
      actlogf("ERROR %d deleting %s", errno, n.c_str());
  }
  conoutf("%d Mb\r\n", mb);
  return mb;
}
