/*
 * Finds file records whose stored local name or status no longer matches what the current rename
 * rules give, and resets the chosen ones. refreshrenames lists each such record with its database
 * index and receiver name. processrefresh later takes a selection of those lines and checks each
 * index and name again before changing any status.
 */
#include "schedule/refreshren.h"

#include "core/log.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"

#include <cstdio>
#include <cstring>

namespace {
bool isx(const char *lcl) {
  return strcmp(lcl, "x") == 0 || strcmp(lcl, "X") == 0;
}
} // namespace

std::vector<RefreshLine> refreshrenames() {
  std::vector<RefreshLine> lines;
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    FileRec *r = &filesdb[i];
    uint32_t st = getstat(r);
    if (st == ST_EMPTY || st == ST_CONVERTING) continue;
    char line[512];
    // An empty local name that is not misc, or "x" that is not ignore, is a status mismatch. The
    // line names the status it would get. Every other record has its local name worked out afresh
    // and is listed only if the result differs.
    if ((!r->lclname[0] && st != ST_MISC) || (isx(r->lclname) && st != ST_IGNORE)) {
      snprintf(line, sizeof line, "%s  %-6s new status %s", r->name, statname(st),
               r->lclname[0] ? "ignore" : "misc");
    } else {
      char now[sizeof r->lclname];
      localname(r, now, sizeof now);
      if (strcmp(now, r->lclname) == 0) continue;
      snprintf(line, sizeof line, "%s  %-6s %-25s  %s", r->name, statname(st), r->lclname, now);
    }
    lines.push_back(RefreshLine{i, r->name, line});
  }
  conoutf("%d local names / statuses have changed\r\n", int(lines.size()));
  return lines;
}

int processrefresh(const std::vector<RefreshLine> &sel) {
  int done = 0;
  for (size_t k = sel.size(); k-- > 0;) {
    const RefreshLine &l = sel[k];
    FileRec *r = l.ref >= 0 && l.ref < nfiles ? &filesdb[l.ref] : nullptr;
    uint32_t st = r ? getstat(r) : ST_EMPTY;
    // The name comparison skips a slot that has been reused by another record since it was listed.
    if (!r || st == ST_EMPTY || st == ST_CONVERTING || l.name != r->name) continue;
    conoutf("refreshing %d, %s\r\n", int(k), r->name);
    if (st == ST_TIMED) canceltimed(l.ref);
    // A queued record stays as the queue ring knows it.
    if (st != ST_QUEUED) {
      // Set to new first, then overridden to misc or ignore, so a record with a real local name is
      // left new.
      setstat(r, ST_NEW);
      if (!r->lclname[0])
        setstat(r, ST_MISC);
      else if (isx(r->lclname))
        setstat(r, ST_IGNORE);
    }
    done++;
  }
  return done;
}
