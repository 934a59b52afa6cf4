// The files on receiver window: its lines and run times, the filters, the
// double-click and the checks of "Save as".
#include "app/commands.h"
#include "app/fileswin.h"
#include "appsim.h"
#include "common/caltime.h"
#include "common/env.h"
#include "core/bytes.h"
#include "platform/dialogs.h"

#include <sys/stat.h>

// TearDown closes the window, resets its state and clears the dialog answers before the simulated
// application goes.
class FilesWindow : public AppSim {
protected:
  void TearDown() override {
    filesclose();
    g_fileswin = FilesWin();
    dlg_clear_answers();
    AppSim::TearDown();
  }
  // Each local name is "L" plus the record's index, so names are distinct and known in advance;
  // record 0 gets "L0.mp2", as checked at the end.
  int rec(const char *name, uint32_t st, int32_t size, int32_t runtime = 0, uint8_t kind = 0) {
    int i = oldrec(name, st);
    filesdb[i].size = size;
    filesdb[i].runtime = runtime;
    filesdb[i].kind = kind;
    snprintf(filesdb[i].lclname, sizeof filesdb[i].lclname, "L%d.mp2", i);
    return i;
  }
  // The window's rows, in order: refs holds indexes into filesdb.
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (int ref : g_fileswin.refs)
      v.push_back(filesdb[ref].name);
    return v;
  }
};

// With new runtimes a run time is in milliseconds, otherwise in seconds, as the 60000 and 60 for
// the same kind of show mark. With the extended listing, a file the receiver lists takes its run
// time from there (12345); GONE_SHW5 is not listed and falls back to the size rule, so 1441052
// bytes gives 60000 again.
TEST_F(FilesWindow, RunTimesWithAndWithoutNewRuntimes) {
  struct Case {
    const char *name;
    int32_t size;
    uint8_t kind;
    bool newrt, extdir;
    int32_t want;
  } cases[] = {
      {"MRNG_SHW5_12-12-26_01-01.MP2", 1441052, 0, true, false, 60000},
      {"HRMX_SHW5_12-12-26_01-01.MP2", 81052, 0, true, false, 2500},
      {"XDS_CAPTURE.MP2", 2400, 'X', true, true, 100},
      {"MRNG_SHW5_12-12-26_01-01.MP2", 1421000, 0, false, false, 60},
      {"HRMX_SHW5_12-12-26_01-01.MP2", 1421000, 0, false, false, 45},
      // From the receiver's extended listing, field 3; a name it does not
      // list gives the size rule.
      {"EXTD_SHW5_12-12-26_01-01.MP2", 1441052, 0, true, true, 12345},
      {"GONE_SHW5_12-12-26_01-01.MP2", 1441052, 0, true, true, 60000},
  };
  addfile("EXTD_SHW5_12-12-26_01-01.MP2", std::string(100, 'x'));
  RcvrsimMeta m;
  m.runtime = 12345;
  ASSERT_EQ(rcvrsim_setmeta(sim, "EXTD_SHW5_12-12-26_01-01.MP2", m), 0);
  for (const Case &c : cases) {
    // A fresh table each case, so rec returns the same index and no earlier record counts.
    memset(filesdb, 0, sizeof filesdb);
    nfiles = 0;
    console_clear();
    g_set.flags = c.newrt ? uint32_t(FL_NEWRUNTIMES) : 0;
    g_caps.extdir = c.extdir;
    int i = rec(c.name, ST_MISC, c.size, 0, c.kind);
    // Already has a run time, so filesopen leaves it at 7 and only one record is worked out.
    int kept = rec("ZZZZ_SHW5_12-12-26_01-01.MP2", ST_MISC, 5000, 7); // has its run time
    ASSERT_EQ(filesopen(), 0);
    EXPECT_EQ(filesdb[i].runtime, c.want) << c.name;
    EXPECT_EQ(filesdb[kept].runtime, 7);
    // New runtimes log each file in ms; otherwise only a count is logged, 1 here because the other
    // record kept its own.
    EXPECT_TRUE(incon(
        c.newrt ? (std::string(c.name) + " runtime " + std::to_string(c.want) + " ms\r\n").c_str()
                : "1 more runtimes calculated\r\n"))
        << console_text();
  }
  // Both line formats.
  g_set.flags = FL_NEWRUNTIMES;
  // 83456 ms shows as "1:23.456"; with the flag cleared, 83 seconds shows as "1:23". Name and
  // state are padded to fixed columns before the time and the local name.
  int i = rec("A_LINE", ST_TIMED, 0, 83456);
  EXPECT_EQ(filesline(i), "A_LINE                        timed      1:23.456  " +
                              std::string(filesdb[i].lclname));
  g_set.flags = 0;
  filesdb[i].runtime = 83;
  EXPECT_EQ(filesline(i),
            "A_LINE                        timed      1:23  " + std::string(filesdb[i].lclname));
}

TEST_F(FilesWindow, SortedByNameFilteredWithTheirHints) {
  rec("MRNG_SHW5_12-12-26_01-01.MP2", ST_OK, 100, 1);
  rec("ABCD_SHW5_12-12-26_01-01.MP2", ST_TIMED, 100, 1);
  rec("XDS_ONE.MP2", ST_ERROR, 100, 1, 'X');
  rec("ERRS_SHW5_12-12-26_01-01.MP2", ST_ERROR, 100, 1);
  rec("Zlower_case.MP2", ST_MISC, 100, 1);
  // Puts the receiver's serial in the window title.
  g_set.flags |= FL_SHOWSN;
  ASSERT_EQ(filesopen(), 0);
  EXPECT_EQ(g_fileswin.title, "Files on receiver 1234567");
  EXPECT_TRUE(incon("last=5\r\n"));
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "ABCD_SHW5_12-12-26_01-01.MP2", "ERRS_SHW5_12-12-26_01-01.MP2",
                         "MRNG_SHW5_12-12-26_01-01.MP2", "XDS_ONE.MP2", "Zlower_case.MP2"}));
  // Each filter lists its matching records in name order with its own hint; the XDS error file
  // counts under both errors and XDS.
  struct Case {
    int filter;
    std::vector<std::string> want;
    const char *hint;
  } cases[] = {
      {FILT_ERRORS, {"ERRS_SHW5_12-12-26_01-01.MP2", "XDS_ONE.MP2"}, ""},
      {FILT_XDS, {"XDS_ONE.MP2"}, "Double-click to manually transfer files"},
      {FILT_OK, {"MRNG_SHW5_12-12-26_01-01.MP2"}, ""},
      {FILT_TIMED, {"ABCD_SHW5_12-12-26_01-01.MP2"}, "Double-click to manually transfer files"},
      {FILT_OLD, {}, "Double-click to manually transfer files"},
  };
  for (const Case &c : cases) {
    filesfilter(c.filter);
    EXPECT_EQ(names(), c.want) << filternames[c.filter];
    EXPECT_STREQ(fileshint(c.filter), c.hint);
  }
  // The last filter, FILT_OLD, matched none.
  EXPECT_TRUE(incon("listed 0 files\r\n"));
}

TEST_F(FilesWindow, DoubleClickQueuesATimedFileAndCancelsItsTimer) {
  // Fixed zone so localat and the 23:59 transfer time mean the same moment.
  Env tz{"TZ", "UTC"};
  tzset();
  clk::set_now(localat(2026, 12, 12, 8, 0));
  queuestarted = true; // the queue takes what is queued (no thread runs it here)
  int timed = oldrec("MRNG_SHW5_12-12-26_01-01.MP2", ST_NEW);
  int queued = oldrec("EVNG_SHW5_12-12-26_01-01.MP2", ST_NEW);
  decide(timed);
  std::string out;
  // Makes the file timed and arms its timer.
  ASSERT_EQ(runcommand("Transfer time MRNG_SHW5 23:59 0", out, true), CMD_OK);
  ASSERT_EQ(getstat(&filesdb[timed]), (uint32_t)ST_TIMED);
  ASSERT_TRUE(evl_timer_armed(timed));
  ASSERT_EQ(add2queue(queued), 0);
  int before = queue_view().files;

  ASSERT_EQ(runcommand("Files/Transfers", out, true), CMD_OK);
  EXPECT_NE(out.find("EVNG_SHW5_12-12-26_01-01.MP2  queued"), std::string::npos) << out;
  // A file already queued is left as it is: the window keeps both rows and the queue does not
  // grow.
  EXPECT_EQ(filestransfer(queued), 0); // a queued file: nothing
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(queue_view().files, before);

  // Queuing a timed file disarms its timer and empties the timed list; the window then lists only
  // the other file.
  ASSERT_EQ(runcommand("Transfer file MRNG_SHW5_12-12-26_01-01.MP2", out, true), CMD_OK);
  EXPECT_EQ(out, "MRNG_SHW5_12-12-26_01-01.MP2 queued\n");
  EXPECT_EQ(getstat(&filesdb[timed]), (uint32_t)ST_QUEUED);
  EXPECT_FALSE(evl_timer_armed(timed));
  EXPECT_TRUE(timedlist().empty());
  EXPECT_EQ(queue_view().files, before + 1);
  EXPECT_EQ(names(), std::vector<std::string>{"EVNG_SHW5_12-12-26_01-01.MP2"});
  clearqueue();
}

namespace {
std::vector<std::string> g_messages;
// Records each message as "title: text" and answers OK, so no dialog waits for a user.
int notemessage(const char *title, const char *text) {
  g_messages.push_back(std::string(title) + ": " + text);
  return DLG_OK;
}
// Only the message box is replaced; yes/no, input and folder prompts stay headless.
const DialogImpl kNoting = {notemessage, dlg_headless()->yesno, dlg_headless()->input,
                            dlg_headless()->folder};
} // namespace

TEST_F(FilesWindow, SaveAsRefusesLongPathsAndMissingFolders) {
  int i = rec("MRNG_SHW5_12-12-26_01-01.MP2", ST_OK, 1000, 1);
  ASSERT_EQ(filesopen(), 0);
  // Output type 1 gives "wav"; a special extension overrides it, its dot dropped.
  g_set.outtype = 1;
  EXPECT_EQ(savedefext(), "wav");
  copytext(g_set.specext, sizeof g_set.specext, ".aud");
  EXPECT_EQ(savedefext(), "aud");
  g_set.specext[0] = 0;
  g_set.outtype = 0;
  g_messages.clear();
  dlg_set_impl(&kNoting);
  // The folder, a slash, room letters and ".mp2" make exactly 127 characters; with a 20-character
  // folder, room is 102 and 20 + 1 + 102 + 4 is 127. One letter fewer gives 126, which is taken.
  const size_t room = 127 - data.dir.size() - strlen("/.mp2"); // a path of 127 with ".mp2"
  struct Case {
    std::string path;
    const char *message; // null: queued
  } cases[] = {
      {data.dir + "/" + std::string(room, 'n'),
       "Sorry, save-as name too long: Please enter a save-as name less than 127 chars"},
      {data.dir + "/no/such/folder/show",
       "Select File Error: ERROR in Xfers/saveas (tell Telvox Support!)"},
      {"relative/show.mp2", "Select File Error: ERROR in Xfers/saveas (tell Telvox Support!)"},
      {data.dir + "/" + std::string(room - 1, 'n'), nullptr}, // 126: taken
  };
  // Every case returns CMD_OK; a refusal shows as the "not saved" line and exactly one message, a
  // success as a "--saveas" console line.
  for (const Case &c : cases) {
    g_messages.clear();
    std::string out;
    ASSERT_EQ(runcommand("Save file as MRNG_SHW5_12-12-26_01-01.MP2 " + c.path, out, true), CMD_OK);
    if (c.message) {
      EXPECT_EQ(out, "MRNG_SHW5_12-12-26_01-01.MP2 not saved (see the message)\n") << c.path;
      EXPECT_EQ(g_messages, std::vector<std::string>{c.message}) << c.path;
    } else {
      EXPECT_TRUE(g_messages.empty()) << g_messages[0];
      EXPECT_TRUE(incon((c.path + ".mp2 --saveas\r\n").c_str())) << console_text();
    }
  }
  // Back to the default dialogs before the queue is checked.
  dlg_set_impl(nullptr);
  // Only the one taken was queued: a copy under that path; the record keeps its name.
  QueueView q = queue_view();
  // Only the last case was queued: its queued copy is marked TEMP_SAVEAS and carries the chosen
  // path plus ".mp2", while the window's record keeps "L0.mp2".
  ASSERT_EQ(q.refs.size(), 1u);
  EXPECT_EQ(filerec(q.refs[0])->temp, TEMP_SAVEAS);
  EXPECT_EQ(std::string(filerec(q.refs[0])->lclname), cases[3].path + ".mp2");
  EXPECT_STREQ(filesdb[i].lclname, "L0.mp2");
  clearqueue();
}
