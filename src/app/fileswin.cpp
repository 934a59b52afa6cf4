#include "app/fileswin.h"

#include "app/commands.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "receiver/rcvrconn.h"
#include "schedule/chains.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

const char *const filternames[NFILTERS] = {"All", "Ok", "Misc", "Old", "Timed", "Errors", "XDS"};

FilesWin g_fileswin;

namespace {
enum { EXTDIR_REPLY = 512, HEADER_BYTES = 1052 };

bool newruntimes() {
  return (g_set.flags & FL_NEWRUNTIMES) != 0;
}

bool hrmx(const char *name) {
  return strncmp(name, "HRMX", 4) == 0;
}

bool selected(const FileRec &r, int filter) {
  uint32_t st = getstat(&r);
  switch (filter) {
  case FILT_OK:
    return st == ST_OK;
  case FILT_MISC:
    return st == ST_MISC;
  case FILT_OLD:
    return st == ST_OLD;
  case FILT_TIMED:
    return st == ST_TIMED;
  case FILT_ERRORS:
    return st == ST_ERROR;
  case FILT_XDS:
    return r.kind == 'X';
  default:
    return st != ST_EMPTY;
  }
}

// The listed records by name; the table lock held.
void relist(int filter) {
  std::vector<int> &refs = g_fileswin.refs;
  refs.clear();
  for (int i = 0, n = nfiles; i < n; i++)
    if (getstat(&filesdb[i]) != ST_EMPTY && selected(filesdb[i], filter)) refs.push_back(i);
  std::stable_sort(refs.begin(), refs.end(),
                   [](int a, int b) { return strcmp(filesdb[a].name, filesdb[b].name) < 0; });
}

// A run time worked out for one record, with what it was worked out from.
struct Need {
  int ref;
  char name[sizeof(FileRec::name)];
  int32_t size;
  uint8_t kind;
  int32_t ms;
};

// Milliseconds from the record's size: 24 bytes a millisecond after the
// header (32 for HRMX programs).
int32_t sizems(const Need &n) {
  if (n.kind == 'X') return n.size / 24;
  return (n.size - HEADER_BYTES) / (hrmx(n.name) ? 32 : 24);
}

// With the newruntimes setting: each missing run time in milliseconds, from
// the receiver's extended listing of the file when its firmware has one.
// The receiver is asked with the table lock free and off the main thread.
void msruntimes() {
  std::vector<Need> need;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    for (int ref : g_fileswin.refs) {
      const FileRec &r = filesdb[ref];
      if (r.runtime > 0) continue;
      Need n{ref, {}, r.size, r.kind, 0};
      copytext(n.name, sizeof n.name, r.name);
      need.push_back(n);
    }
  }
  if (need.empty()) return;
  bool ext = g_caps.extdir != 0;
  evl_await([&] {
    int soc = -1;
    for (Need &n : need) {
      n.ms = sizems(n);
      if (n.kind == 'X' || !ext) continue;
      if (soc < 0 && (soc = rcvrconnect(20)) < 0) {
        ext = false; // no receiver: the size rule for the rest
        continue;
      }
      char req[sizeof n.name + 8], reply[EXTDIR_REPLY];
      snprintf(req, sizeof req, "EXTDIR %s", n.name);
      if (rcvrfetch(req, reply, sizeof reply, soc) <= 0) {
        rcvrclose(soc); // a failed reply leaves the connection out of step
        soc = -1;
        continue;
      }
      conoutf("%s\r\n", reply);
      // Field 3 of the capture line: name, size, date, run time.
      const char *p = reply;
      for (int c = 0; p && c < 3; c++)
        if ((p = strchr(p, ','))) p++;
      if (p) n.ms = int32_t(strtol(p, nullptr, 10));
    }
    if (soc >= 0) rcvrclose(soc);
    return 0;
  });
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (const Need &n : need) {
    FileRec &r = filesdb[n.ref];
    // The record may have been reused or timed by the refresh meanwhile.
    if (getstat(&r) == ST_EMPTY || strcmp(r.name, n.name) != 0 || r.runtime > 0) continue;
    r.runtime = n.ms;
    conoutf("%s runtime %d ms\r\n", r.name, (int)r.runtime);
  }
}

// Without it: each missing run time in seconds from the size.
void secruntimes() {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  int more = 0;
  for (int ref : g_fileswin.refs) {
    FileRec &r = filesdb[ref];
    if (r.runtime > 0) continue;
    r.runtime = (r.size + 19000) / (hrmx(r.name) ? 32000 : 24000);
    more++;
  }
  if (more) conoutf("%d more runtimes calculated\r\n", more);
}

bool listed(int ref) {
  const std::vector<int> &v = g_fileswin.refs;
  return std::find(v.begin(), v.end(), ref) != v.end();
}
} // namespace

int filesopen() {
  FilesWin &w = g_fileswin;
  if (w.busy) return -1;
  w = FilesWin();
  w.busy = true;
  w.title = "Files on receiver";
  if (altui || (g_set.flags & FL_SHOWSN)) w.title += std::string(" ") + g_set.sn;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    relist(FILT_ALL);
    conoutf("last=%d\r\n", (int)w.refs.size());
  }
  if (newruntimes())
    msruntimes();
  else
    secruntimes();
  w.open = true;
  w.busy = false;
  return 0;
}

void filesfilter(int filter) {
  FilesWin &w = g_fileswin;
  if (filter < 0 || filter >= NFILTERS) filter = FILT_ALL;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  w.filter = filter;
  relist(filter);
  conoutf("listed %d files\r\n", (int)w.refs.size());
}

const char *fileshint(int filter) {
  return filter == FILT_OK || filter == FILT_ERRORS ? ""
                                                    : "Double-click to manually transfer files";
}

std::string filesline(int ref) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  const FileRec &r = filesdb[ref];
  char line[400];
  int32_t rt = r.runtime;
  if (newruntimes()) {
    // A chain capture without an overlay runs as long as its whole chain.
    int32_t total = 0;
    std::vector<std::string> segs;
    if (r.kind == 0 && r.chainid && !r.olyid && chainparts(r.chainid, &segs, &total) == 0)
      rt = total;
    if (rt < 0) rt = 0;
    snprintf(line, sizeof line, "%-28s  %-8s %3d:%02d.%03d  %s", r.name, statname(getstat(&r)),
             rt / 60000, rt / 1000 % 60, rt % 1000, r.lclname);
  } else {
    if (rt < 0) rt = 0;
    snprintf(line, sizeof line, "%-28s  %-8s %3d:%02d  %s", r.name, statname(getstat(&r)), rt / 60,
             rt % 60, r.lclname);
  }
  return line;
}

int filestransfer(int ref) {
  FilesWin &w = g_fileswin;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  if (!w.open || !listed(ref)) return 0;
  uint32_t st = getstat(&filesdb[ref]);
  switch (st) {
  case ST_MISC:
  case ST_ERROR:
  case ST_IGNORE:
  case ST_TIMED:
  case ST_OLD:
  case ST_NEW:
  case ST_OK:
    break;
  default:
    return 0;
  }
  add2queue(ref);
  // Queued by hand: its timer must not queue it again (the queue drops it
  // itself once it runs; before then the record is only stored).
  if (st == ST_TIMED && evl_timer_armed(ref)) canceltimed(ref);
  w.refs.erase(std::find(w.refs.begin(), w.refs.end(), ref));
  return 1;
}

std::string savedefext() {
  if (g_set.specext[0]) return g_set.specext + (g_set.specext[0] == '.' ? 1 : 0);
  return g_set.outtype == 0 ? "mp2" : "wav";
}

int filessaveas(int ref, const char *path) {
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string title = slash == std::string::npos ? p : p.substr(slash + 1);
  if (!title.empty() && title.find('.') == std::string::npos) {
    p += "." + savedefext();
    title += "." + savedefext();
  }
  if (p.size() >= SAVEAS_MAX) {
    dlg_message("Sorry, save-as name too long", "Please enter a save-as name less than 127 chars");
    return -1;
  }
  // The save dialog only ever hands back a file in a folder that exists.
  struct stat st;
  std::string dir = slash == std::string::npos ? "" : p.substr(0, slash ? slash : 1);
  int e = p[0] != '/' || title.empty()  ? EINVAL
          : stat(dir.c_str(), &st) != 0 ? errno
          : !S_ISDIR(st.st_mode)        ? ENOTDIR
                                        : 0;
  if (e) {
    conoutf("ERR %d saveas %s\r\n", e, p.c_str());
    dlg_message("Select File Error", "ERROR in Xfers/saveas (tell Telvox Support!)");
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  if (!g_fileswin.open || !listed(ref) || getstat(&filesdb[ref]) == ST_EMPTY) return -1;
  conoutf("%s --saveas\r\n%s\r\n", p.c_str(), title.c_str());
  FileRec copy = filesdb[ref];
  copytext(copy.lclname, sizeof copy.lclname, p.c_str());
  int t = newtemprec(copy);
  if (t < 0) {
    logline("ERR  %d saveas %s: no free temporary record", ENOSPC, copy.name);
    return -1;
  }
  filerec(t)->temp = TEMP_SAVEAS;
  if (add2queue(t) != 0) {
    freetemprec(t);
    return -1;
  }
  return 0;
}

void filesclose() {
  g_fileswin.open = false;
  g_fileswin.refs.clear();
}

// ---- commands ----

namespace {
std::string listtext() {
  const FilesWin &w = g_fileswin;
  std::string s = w.title + "\nShow status: " + filternames[w.filter] + "\n";
  const char *hint = fileshint(w.filter);
  if (hint[0]) s += std::string(hint) + "\n";
  for (int ref : w.refs)
    s += filesline(ref) + "\n";
  return s;
}

bool notopen(std::string &out) {
  if (g_fileswin.open) return false;
  out = "the files window is not open (\"Files/Transfers\" opens it)\n";
  return true;
}

// The listed record of that name, or -1.
int listedname(const std::string &name) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (int ref : g_fileswin.refs)
    if (name == filesdb[ref].name) return ref;
  return -1;
}
} // namespace

int fwcmd_open(const std::string &args, std::string &out, bool) {
  int f = args.empty() ? FILT_ALL : -1;
  for (int i = 0; i < NFILTERS; i++)
    if (strcasecmp(args.c_str(), filternames[i]) == 0) f = i;
  if (f < 0) {
    out = "usage: Files/Transfers [All|Ok|Misc|Old|Timed|Errors|XDS]\n";
    return CMD_UNKNOWN;
  }
  // Open: the filter chosen again, so the list shows the records as they are now.
  bool wasopen = g_fileswin.open;
  if (!wasopen && filesopen() != 0) {
    out = "the files window is waiting for the receiver\n";
    return CMD_OK;
  }
  if (wasopen || f != g_fileswin.filter) filesfilter(f);
  out = listtext();
  return CMD_OK;
}

int fwcmd_transfer(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    out = "usage: Transfer file NAME\n";
    return CMD_UNKNOWN;
  }
  if (notopen(out)) return CMD_OK;
  int ref = listedname(args);
  if (ref < 0)
    out = args + " is not listed\n";
  else
    out = filestransfer(ref) ? args + " queued\n" : args + ": nothing to do for its status\n";
  return CMD_OK;
}

int fwcmd_saveas(const std::string &args, std::string &out, bool) {
  size_t sp = args.find(' ');
  if (sp == std::string::npos) {
    out = "usage: Save file as NAME PATH\n";
    return CMD_UNKNOWN;
  }
  if (notopen(out)) return CMD_OK;
  std::string name = args.substr(0, sp), path = args.substr(args.find_first_not_of(' ', sp));
  int ref = listedname(name);
  if (ref < 0)
    out = name + " is not listed\n";
  else
    out = filessaveas(ref, path.c_str()) == 0 ? name + " queued to be saved as " + path + "\n"
                                              : name + " not saved (see the message)\n";
  return CMD_OK;
}

int fwcmd_close(const std::string &, std::string &out, bool) {
  if (notopen(out)) return CMD_OK;
  filesclose();
  out = "files window closed\n";
  return CMD_OK;
}
