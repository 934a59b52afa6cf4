// Settings effects on the files database, the lists and the rename table.
// Records are changed in place on the main thread while the queue thread
// may be processing one of them, so the record in process is never touched.
#include "app/settingsfx.h"

#include "app/mainwin.h"
#include "app/requests.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "notify/cleanup.h"
#include "receiver/webport.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
bool endswith(const char *s, const char *tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && strcasecmp(s + n - t, tail) == 0;
}

// Gives the local name the extension the naming rules now give the record;
// true when it changed.
bool reextend(FileRec *r) {
  if (!r->lclname[0]) return false;
  char buf[sizeof r->lclname];
  copytext(buf, sizeof buf, r->lclname);
  setlocalext(r, buf, sizeof buf);
  if (strcmp(buf, r->lclname) == 0) return false;
  copytext(r->lclname, sizeof r->lclname, buf);
  return true;
}

bool concerned(const FileRec *r, bool all) {
  return all || (r->kind != 'F' && r->kind != 'f' && r->custom && r->olyid);
}

// A rename pattern carries an extension only when it was typed with one:
// a last '.' with no code after it. Giving one to a pattern without would
// double the extension of every name made from it.
int reextendrenames(const char *ext) {
  int n = 0;
  for (RenameRec &r : g_renames) {
    if (endswith(r.key, ".mp3") || endswith(r.key, ".wav")) continue;
    char *dot = strrchr(r.pat, '.');
    if (!dot || strpbrk(dot, "%/") || strcmp(dot, ext) == 0) continue;
    size_t stem = size_t(dot - r.pat);
    if (stem + strlen(ext) >= sizeof r.pat) continue;
    snprintf(dot, sizeof r.pat - stem, "%s", ext);
    n++;
  }
  return n;
}
} // namespace

int dropxds() {
  int n = nfiles, dropped = 0;
  for (int i = 0; i < n; i++) {
    FileRec &r = filesdb[i];
    uint32_t st = getstat(&r);
    if (r.kind != 'X' || st == ST_EMPTY || st == ST_QUEUED || st == ST_CONVERTING) continue;
    if (st == ST_TIMED) canceltimed(i);
    memset(&r, 0, sizeof r);
    dropped++;
  }
  if (dropped) savefilesdb();
  return dropped;
}

int newextensions(bool all) {
  int changed = 0, n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    uint32_t st = getstat(r);
    if (st == ST_EMPTY || st == ST_CONVERTING || !concerned(r, all)) continue;
    changed += reextend(r);
  }
  // Alternate copies waiting on the queue; the head may be in process.
  QueueView v = queue_view();
  for (size_t i = v.current.empty() ? 0 : 1; i < v.refs.size(); i++) {
    FileRec *r = filerec(v.refs[i]);
    if (istemprec(v.refs[i]) && concerned(r, all)) changed += reextend(r);
  }
  queue_relines();
  if (all) {
    reextendtimed(outputext());
    if (reextendrenames(outputext())) savesettings(SAVE_RENAMES);
  }
  savefilesdb();
  return changed;
}

static bool g_cleanpending; // main thread only

void settingsfx_after() {
  if (!g_cleanpending) return;
  g_cleanpending = false;
  cleanupdest();
}

void settingsfx_init() {
  xdsoff_hook = [] { dropxds(); };
  outputext_hook = [] { newextensions(true); };
  custext_hook = [] { newextensions(false); };
  cleandest_hook = [] { g_cleanpending = true; };
  newsn_hook = restartwatch;
  webport_hook = armstatuspoll;
  tone_hook = udpcmd;
  // Only while the watch stream serves a receiver: otherwise the run could
  // not reach it anyway (or this is no running station).
  saved_hook = [] {
    if (g_win.watching) queuerequest("upload export");
  };
}

std::string queueinfo() {
  QueueView v = queue_view();
  char buf[400];
  snprintf(buf, sizeof buf,
           "Queue info: running=%d pause=%d max=%d handling %s\r\n%4d queuein   %8d "
           "files2copy\r\n%4d queueout  %8d kb2copy\r\n",
           (int)queuerunning, (int)pausequeue, (int)QUEUESIZE, v.current.c_str(), (int)v.in,
           v.files, (int)v.out, v.kb);
  std::string text = buf;
  for (size_t i = 0; i < v.refs.size(); i++) {
    const FileRec *r = filerec(v.refs[i]);
    snprintf(buf, sizeof buf, "%4d %s\r\n", (int)((v.out + i) % QUEUESIZE), r ? r->name : "");
    text += buf;
  }
  return text;
}

void debug_printqueue() {
  conout(queueinfo().c_str());
}

const char *queuelabel() {
  return pausequeue ? "Queue is paused" : "Queue is running";
}

const char *debug_pausequeue() {
  pausequeue = !pausequeue;
  return queuelabel();
}
