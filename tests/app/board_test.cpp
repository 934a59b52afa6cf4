#include "app/board.h"
#include "app/commands.h"
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"
#include "ftp/sites.h"
#include "notify/ckfiles.h"
#include "schedule/playlist.h"
#include "schedule/timed.h"
#include "transfer/queue.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {
std::map<std::string, BoardRow> bycode(const std::vector<BoardRow> &rows) {
  std::map<std::string, BoardRow> m;
  for (const BoardRow &r : rows)
    m[r.code] = r;
  return m;
}
} // namespace

// One row per program from each of the tables: a timed and a misc capture,
// a site file delivered, a site program late and one not fetched yet, and a
// program the file checker expects that has not come; each on its own day.
TEST_F(AppSim, BoardRowsComeFromEveryTable) {
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 12, 8, 0)); // a Saturday
  std::string out;
  int timed = oldrec("TIMD_SHW5_12-12-26_01-01.MP2", ST_NEW);
  int misc = oldrec("MISC_SHW5_12-12-26_01-01.MP2", ST_NEW);
  oldrec("YEST_SHW5_12-11-26_01-01.MP2", ST_OK);
  ASSERT_EQ(runcommand("Rename TIMD_SHW5 TIMED%m%d", out, true), CMD_OK);
  ASSERT_EQ(runcommand("Transfer time TIMD_SHW5 23:59 0", out, true), CMD_OK);
  decide(misc);
  decide(timed);
  ASSERT_EQ(getstat(&filesdb[timed]), (uint32_t)ST_TIMED);

  basefiles.clear();
  for (const char *n : {"TIMD_SHW5_##-##-##_01-01.MP2", "GONE_SHW5_##-##-##_01-01.MP2"}) {
    BaseFile b{};
    snprintf(b.name, sizeof b.name, "%s", n);
    b.id = 5;
    b.qval = 1 << 6; // Saturdays
    basefiles.push_back(b);
  }
  g_set.ckmaintime = 7 * 60; // checked at 07:00: GONE is missing by now

  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    g_sites.sites.assign(1, SiteRec{});
    SiteRec &s = g_sites.sites[0];
    s.id = 1;
    for (int i = 0; i < 3; i++) {
      FtpPgm p{};
      p.id = int16_t(10 + i);
      p.siteid = 1;
      p.cktime = int16_t(6 * 60 + i);
      p.airdays = 0x7f;
      snprintf(p.title, sizeof p.title, "Site show %d", i);
      snprintf(p.lclname, sizeof p.lclname, "SITE%d.wav", i);
      s.pgms.push_back(p);
    }
    memset(ftpfiles, 0, sizeof ftpfiles);
    FileRec &f = ftpfiles[0];
    snprintf(f.name, sizeof f.name, "show0-1212.wav");
    snprintf(f.lclname, sizeof f.lclname, "SITE0.wav");
    f.kind = 'F';
    f.olyid = 10;
    f.sortq = packdate(2026, 12, 12);
    setstat(&f, ST_OK);
    nftpfiles = 1;
    g_sites.nhits = 3;
    for (int i = 0; i < 3; i++) {
      HitRow &h = g_sites.hits[i];
      h = HitRow{};
      h.pgmid = int16_t(10 + i);
      h.siteid = 1;
    }
    g_sites.hits[0].cells[ITODAY] = CELL_OK; // its file's row stands for it
    g_sites.hits[1].cells[ITODAY] = CELL_LATE;
  }

  auto rows = bycode(boardrows(boardday(0)));
  struct {
    const char *code, *state, *due, *detail;
    bool problem;
  } want[] = {
      {"TIMD_SHW5", "timed", "23:59", "waiting for its time, 23:59", false},
      {"MISC_SHW5", "misc", "", "waiting for a rule", false},
      {"GONE_SHW5", "expected", "07:00", "missing: not received by its check time", true},
      {"Site show 0", "delivered", "06:00", "delivered (before this start)", false},
      {"Site show 1", "late", "06:01", "not on its site by its time", true},
      {"Site show 2", "expected", "06:02", "not fetched yet", false},
  };
  EXPECT_EQ(rows.size(), std::size(want));
  for (const auto &w : want) {
    SCOPED_TRACE(w.code);
    ASSERT_EQ(rows.count(w.code), 1u);
    const BoardRow &r = rows[w.code];
    EXPECT_EQ(r.state, w.state);
    EXPECT_EQ(r.due, w.due);
    EXPECT_EQ(r.detail.rfind(w.detail, 0), 0u) << r.detail;
    EXPECT_EQ(r.problem, w.problem);
  }
  EXPECT_EQ(rows["MISC_SHW5"].key, "MISC_SHW5");

  // Yesterday has its own capture; tomorrow only what the site expects.
  auto yest = bycode(boardrows(boardday(-1)));
  EXPECT_EQ(yest.count("YEST_SHW5"), 1u);
  EXPECT_EQ(yest.count("TIMD_SHW5"), 0u);
  EXPECT_EQ(yest["YEST_SHW5"].state, "delivered");

  // The command prints the same rows; Deliver now queues the misc capture
  // and refuses what is not waiting.
  ASSERT_EQ(runcommand("Deliveries 2026-12-12", out, true), CMD_OK);
  EXPECT_EQ(out.rfind("Deliveries 2026-12-12: 6 programs\n", 0), 0u) << out;
  EXPECT_NE(out.find("! 07:00 GONE_SHW5 expected"), std::string::npos) << out;
  EXPECT_EQ(runcommand("Deliveries 12/12", out, true), CMD_UNKNOWN);
  queuestarted = true;
  ASSERT_EQ(runcommand("Deliver now MISC_SHW5_12-12-26_01-01.MP2", out, true), CMD_OK);
  EXPECT_EQ(out, "MISC_SHW5_12-12-26_01-01.MP2 queued\n");
  EXPECT_EQ(getstat(&filesdb[misc]), (uint32_t)ST_QUEUED);
  ASSERT_EQ(runcommand("Retry delivery MISC_SHW5_12-12-26_01-01.MP2", out, true), CMD_OK);
  EXPECT_EQ(out, "refused: MISC_SHW5_12-12-26_01-01.MP2 is queued: only a failed delivery is "
                 "tried again\n");

  queuestarted = false;
  basefiles.clear();
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  g_sites.sites.clear();
  g_sites.nhits = 0;
  nftpfiles = 0;
}
