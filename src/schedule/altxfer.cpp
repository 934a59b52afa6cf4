/*
 * Queues copies of file records that carry an alternate overlay under the alternate's own local
 * name, and keeps those alternate local names. altxfers queues every matching alternate of one
 * record, and the queue thread reaches it through a hook. listaltxfers builds the list a selection
 * window shows, and transferalts queues the entries chosen from it. savealtnames and closealtnames
 * write back local-name edits. schedule_init installs the hooks, and most of them hold tablelock
 * around their call.
 */
#include "schedule/altxfer.h"
#include "schedule/timed.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/tables.h"
#include "platform/dialogs.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The queue thread reaches the schedule model through these while the
// refresh may be reading the playlist anew: each holds the table lock, but
// the overlay copy, which takes it only between its receiver steps.
void schedule_init() {
  ckchain_hook = [](int ref) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    return ckchain(ref);
  };
  // Installed directly, so no table lock is taken here.
  canceltimed_hook = canceltimed;
  altxfers_hook = [](int ref) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    altxfers(ref);
  };
  livecart_hook = [](const char *key, char *text, size_t size) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    const char *t = findlivecart(key);
    if (t) copytext(text, size, t);
    return t != nullptr;
  };
  chainsegs_hook = [](int chainid, std::vector<std::string> *segs, int32_t *totalms) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    return chainparts(chainid, segs, totalms);
  };
  getoverlay_hook = [](int olyid, char *wav, size_t size) {
    return getoverlay(olyid, 0, nullptr, wav, size);
  };
}

// A temporary copy of the record carrying the alternate overlay under the
// alternate's local name; queued. Returns its overlay id, or -1; lcl gets
// the copy's local name.
static int queuecopy(const FileRec &r, const OlyInfo &o, const AltUse &a, bool show, char *lcl,
                     size_t lsz) {
  // The copy is a temporary record built from r, so the original record's name and overlay stay
  // unchanged.
  int ref = newtemprec(r);
  FileRec *c = filerec(ref);
  if (!c) return -1;
  copytext(c->lclname, sizeof c->lclname, a.lclname);
  altlocalname(c);
  c->temp = 1;
  // Moves the overlay id by the alternate's offset from its base. For example, with baseid 100,
  // alternate olyid 103 and record olyid 101, the copy gets 104.
  c->olyid = int16_t(c->olyid + o.olyid - o.baseid);
  int olyid = c->olyid;
  copytext(lcl, lsz, c->lclname);
  if (show) {
    conoutf("xfer %s with %s olyid=%d to %s\r\n", r.name, o.fname, olyid, c->lclname);
    conoutf("olyid=%d to '%s'\r\n", olyid, c->lclname);
  }
  // When queueing fails, the temporary record is freed, so no unqueued copy is left in the table.
  if (add2queue(ref) < 0) {
    freetemprec(ref);
    return -1;
  }
  return olyid;
}

int altxfers(int ref) {
  FileRec *r = filerec(ref);
  if (!r || altuses.empty()) return 0;
  int n = 0;
  FileRec copy = *r; // the table may be touched while copies queue
  for (size_t i = 0; i < altuses.size(); i++) {
    AltUse a = altuses[i];
    int oi = findoly(a.olyid);
    // An alternate without a local name is not set up for delivery.
    if (oi < 0 || !a.lclname[0] || strncmp(a.stem, copy.name, 9) != 0 || strlen(a.stem) < 9)
      continue;
    char lcl[sizeof copy.lclname];
    int olyid = queuecopy(copy, olyinfo[size_t(oi)], a, false, lcl, sizeof lcl);
    if (olyid < 0) continue;
    logline("altxfer %s olyid %d", lcl, olyid);
    n++;
  }
  return n;
}

std::vector<AltEntry> listaltxfers() {
  std::vector<AltEntry> list;
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    // Only custom records that are in use and are not combined from parts are offered.
    if (getstat(r) == ST_EMPTY || !r->custom || r->combparts) continue;
    conoutf("iscustom %s\r\n", r->name);
    for (size_t k = 0; k < altuses.size(); k++) {
      if (strlen(altuses[k].stem) < 9 || strncmp(altuses[k].stem, r->name, 9) != 0) continue;
      conoutf("inaltuse %s\r\n", r->name);
      int oi = findoly(altuses[k].olyid);
      if (oi < 0) continue;
      conoutf("in olyinfo %s\r\n", r->name);
      // There is one entry per matching alternate, so a file can be listed more than once.
      list.push_back(AltEntry{i, oi, int(k)});
    }
  }
  // The stable sort keeps entries with the same name in altuses order.
  std::stable_sort(list.begin(), list.end(), [](const AltEntry &a, const AltEntry &b) {
    return strcmp(filesdb[a.ref].name, filesdb[b.ref].name) < 0;
  });
  conoutf("%d files listed for xfer\r\n", int(list.size()));
  return list;
}

int transferalts(const std::vector<AltEntry> &sel) {
  conoutf("transfer %d files\r\n", int(sel.size()));
  int n = 0;
  for (auto &e : sel) {
    FileRec *r = filerec(e.ref);
    // A selection can be older than the tables, so each index is checked against the current sizes
    // before use.
    if (!r || e.oly < 0 || size_t(e.oly) >= olyinfo.size() || e.alt < 0 ||
        size_t(e.alt) >= altuses.size())
      continue;
    char lcl[sizeof r->lclname];
    if (queuecopy(*r, olyinfo[size_t(e.oly)], altuses[size_t(e.alt)], true, lcl, sizeof lcl) >= 0)
      n++;
  }
  return n;
}

int savealtnames(const std::vector<std::pair<int, std::string>> &changes) {
  conoutf("saving %d changes to altuse info\r\n", int(changes.size()));
  // Out-of-range indices are skipped, and the others overwrite the alternate's local name.
  for (auto &c : changes)
    if (c.first >= 0 && size_t(c.first) < altuses.size())
      copytext(altuses[size_t(c.first)].lclname, sizeof altuses[0].lclname, c.second.c_str());
  return savealtuses();
}

int closealtnames(const std::vector<std::pair<int, std::string>> &changes) {
  // Returns 1 only when there were changes, the user answered yes and savealtuses returned 0;
  // otherwise it returns 0.
  if (changes.empty()) return 0;
  if (dlg_yesno("Local names have been changed", "Do you want to save the changes?") != DLG_YES)
    return 0;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  return savealtnames(changes) == 0 ? 1 : 0;
}
