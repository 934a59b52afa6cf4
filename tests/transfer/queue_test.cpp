/*
 * Exercises the transfer queue. Records are offered with add2queue and held in a fixed-size ring.
 * The ring is ordered once when the queue starts. doqueue, on its own thread, hands each record to
 * a processing function, and that function's return code and any status it sets decide how the
 * record settles. The tests share the files table from the DbTest fixture and the
 * g_seen/g_processed tally that the processing functions fill, and they poll queue_outstanding and
 * queue_view to learn when the queue thread has caught up. A test either sets queuestarted so adds
 * go straight into the ring, calls startqueue/stopqueue, or drives doqueue directly through run
 * and stop; each hook a test installs is cleared again before that test ends.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "core/tables.h"
#include "dbfixture.h"
#include "platform/eventloop.h"

namespace {

// What the processing functions below saw, in order.
std::mutex g_seenlock;
// Refs in the order the queue handed them over; guarded by g_seenlock because the queue thread
// appends while the test thread reads.
std::vector<int> g_seen;
// Atomic so the polling test thread can read it without the lock; processing functions that skip
// seen still bump it themselves.
std::atomic<int> g_processed;

// Appends before counting, so once g_processed reaches n the vector already holds n refs.
void seen(int ref) {
  std::lock_guard<std::mutex> g(g_seenlock);
  g_seen.push_back(ref);
  g_processed++;
}

// Always succeeds: a 0 return lets the queue settle a record still at ST_CONVERTING to ST_OK, as
// the status test shows.
int proc_ok(int ref) {
  seen(ref);
  return 0;
}

// Waits (really) until n files were processed and the ring is empty.
void waitfor(int n) {
  // Polls with real sleeps for at most about 20 seconds (20000 × 1 ms); both conditions are needed
  // because a file is counted inside processing, before the queue has taken it off the ring.
  for (int i = 0; i < 20000 && (g_processed < n || queue_outstanding() > 0); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An ASSERT in a void helper only returns from the helper; the calling test goes on with the
  // failure recorded.
  ASSERT_EQ(g_processed.load(), n);
  ASSERT_EQ(queue_outstanding(), 0);
}

// Fixture over DbTest's files table; every test starts with instant clock sleeps and an empty
// tally.
class QueueTest : public DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    clk::set_instant_sleep(true); // the 3-second idle waits
    g_seen.clear();
    g_processed = 0;
  }
  // Runs doqueue on a thread of its own with proc.
  std::thread run(queueproc proc) {
    // Set before the thread starts so doqueue does not find a stopped queue and return at once.
    queuerunning = true;
    return std::thread(doqueue, proc);
  }
  void stop(std::thread &t) {
    // Cleared before the wake so that, once woken from its wait, the thread sees the stop and
    // returns, letting join finish.
    queuerunning = false;
    wakequeue();
    t.join();
  }
};

} // namespace

TEST_F(QueueTest, AddBeforeStartOnlyStoresThenStartSortsAroundToday) {
  clk::set_now(1716811200); // 2024-05-27 12:00 UTC
  int today = packdate(2024, 5, 27);
  struct {
    const char *name;
    int sortq;
  } recs[] = {
      {"LASTMONTH", packdate(2024, 4, 30)},
      {"YESTERDAY", today - 1},
      {"TOMORROW", today + 1},
      {"TODAY", today},
      {"TODAY2", today},
      {"HOURLY", 7},
  };
  // Before the queue is started add2queue only stores the record: it returns 0 but the status
  // stays ST_NEW and the view stays empty.
  for (const auto &r : recs)
    ASSERT_EQ(add2queue(addrec(r.name, ST_NEW, 4096, r.sortq)), 0);
  // Stored only: status and counters untouched.
  EXPECT_EQ(getstat(&filesdb[0]), (uint32_t)ST_NEW);
  EXPECT_EQ(queue_view().files, 0);

  // Paused so the sort done by startqueue can be checked before any file is taken off.
  pausequeue = true;
  startqueue(proc_ok);
  QueueView v = queue_view();
  std::vector<std::string> order;
  for (const std::string &l : v.lines)
    order.push_back(l.substr(0, l.find(' ')));
  // The small key 7 comes first, then today and later keys ascending, then earlier keys ascending;
  // equal keys keep their add order, TODAY before TODAY2.
  EXPECT_EQ(order, (std::vector<std::string>{"HOURLY", "TODAY", "TODAY2", "TOMORROW", "LASTMONTH",
                                             "YESTERDAY"}));
  EXPECT_EQ(v.files, 6);
  // Each 4096-byte record counts 4 KB, so six give 24.
  EXPECT_EQ(v.kb, 6 * 4);
  EXPECT_EQ(v.lines[1], "TODAY                         1M TODAY.wav");
  // Starting the queue marks the stored records ST_QUEUED.
  EXPECT_EQ(getstat(&filesdb[0]), (uint32_t)ST_QUEUED);
  std::string con = console_text();
  EXPECT_TRUE(contains(con, "6 entries in queue\r\nSORTING INITIAL QUEUE\r\n"));

  pausequeue = false;
  waitfor(6);
  // Refs follow add order (LASTMONTH 0, YESTERDAY 1, TOMORROW 2, TODAY 3, TODAY2 4, HOURLY 5), so
  // the sorted order reads 5, 3, 4, 2, 0, 1.
  EXPECT_EQ(g_seen, (std::vector<int>{5, 3, 4, 2, 0, 1}));
  stopqueue();
  EXPECT_TRUE(logged("QUEUE PROCESSING ENDED"));
}

TEST_F(QueueTest, RefusedRecordsAreNotQueued) {
  // Set directly so add2queue puts records into the ring instead of only storing them.
  queuestarted = true;
  int empty = addrec("", ST_NEW);
  EXPECT_EQ(add2queue(empty), -1);
  EXPECT_TRUE(contains(console_text(), "ignoring empty file\r\n"));

  // A static rather than a capture lets the hook lambda stay captureless while the test changes
  // what it returns.
  static int chainrc;
  ckchain_hook = [](int) { return chainrc; };
  int chained = addrec("CHAINED", ST_NEW);
  // Gives the record a chain for ckchain_hook to judge.
  filesdb[chained].chainid = 9901;
  chainrc = -1;
  // A failing chain check refuses the record and marks it ST_ERROR.
  EXPECT_EQ(add2queue(chained), -1);
  EXPECT_EQ(getstat(&filesdb[chained]), (uint32_t)ST_ERROR);
  EXPECT_TRUE(logged("ckchain failed CHAINED"));
  chainrc = 0;
  // Once the check passes the same record is accepted; its earlier ST_ERROR does not block the
  // add.
  EXPECT_EQ(add2queue(chained), 0);
  ckchain_hook = nullptr;
  EXPECT_EQ(queue_view().files, 1);
}

TEST_F(QueueTest, FullRingRefusesInsteadOfOverwriting) {
  queuestarted = true;
  int first = addrec("FIRST", ST_NEW);
  // A record waits in the ring once: fill it with copies.
  for (int i = 0; i < QUEUESIZE; i++)
    ASSERT_EQ(add2queue(newtemprec(filesdb[first])), 0);
  // One record more than the ring can hold.
  int late = addrec("LATE", ST_NEW);
  EXPECT_EQ(add2queue(late), -1);
  // A refused record keeps its status; nothing already waiting is overwritten, so the head is
  // still FIRST.
  EXPECT_EQ(getstat(&filesdb[late]), (uint32_t)ST_NEW);
  EXPECT_TRUE(logged("QUEUE FULL (4096) LATE not queued"));
  QueueView v = queue_view();
  EXPECT_EQ(v.files, QUEUESIZE);
  EXPECT_EQ(v.lines.front().substr(0, 5), "FIRST");
  EXPECT_EQ(queue_outstanding(), QUEUESIZE);

  std::thread t = run(proc_ok);
  waitfor(QUEUESIZE);
  stop(t);
  // Only the copies were processed; LATE never entered the ring.
  for (int ref : g_seen)
    ASSERT_TRUE(istemprec(ref));
}

TEST_F(QueueTest, RecordWaitingInTheRingIsNotQueuedTwice) {
  queuestarted = true;
  int a = addrec("AAAA", ST_NEW), b = addrec("BBBB", ST_NEW);
  ASSERT_EQ(add2queue(a), 0);
  ASSERT_EQ(add2queue(b), 0);
  EXPECT_EQ(add2queue(a), 0); // a watch event and a refresh both offer it
  EXPECT_NE(console_text().find("AAAA already in queue\r\n"), std::string::npos);
  // The repeat offer returns 0 and is reported, but the ring keeps one entry per ref, in
  // first-offer order.
  EXPECT_EQ(queue_view().refs, (std::vector<int>{a, b}));
}

TEST_F(QueueTest, ProcessingStatusIsKeptAndConvertingSettles) {
  // Entry i is the case for the i-th record added, relying on the fresh table handing out refs 0
  // to 5 in order.
  static const struct {
    int rc;
    uint32_t sets; // status the processing sets, ST_CONVERTING for none
    uint32_t want;
  } cases[] = {
      {0, ST_CONVERTING, ST_OK}, {1, ST_CONVERTING, ST_ERROR},  {-1, ST_CONVERTING, ST_ERROR},
      {1, ST_PARTOK, ST_PARTOK}, {0, ST_COMBINED, ST_COMBINED}, {0, ST_ERROR, ST_ERROR},
  };
  queuestarted = true;
  // Six records, all named FILE, one per case; their refs index cases inside the processing
  // lambda.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    add2queue(addrec("FILE", ST_NEW));
  // While a file is processed its status reads ST_CONVERTING and the view names it as current.
  std::thread t = run([](int ref) {
    EXPECT_EQ(getstat(filerec(ref)), (uint32_t)ST_CONVERTING);
    EXPECT_EQ(queue_view().current, "FILE");
    // A status is set only when the case names one other than ST_CONVERTING, so the queue's
    // settling rule decides the rest.
    if (cases[ref].sets != ST_CONVERTING) setstat(filerec(ref), cases[ref].sets);
    seen(ref);
    // rc 0 with the status untouched ends ST_OK, and rc 1 or -1 untouched ends ST_ERROR; a status
    // that processing set (ST_PARTOK with rc 1, ST_COMBINED, ST_ERROR) is kept whatever the rc.
    return cases[ref].rc;
  });
  waitfor(6);
  stop(t);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(getstat(&filesdb[i]), cases[i].want) << i;
  // Cleared once the last file is done.
  EXPECT_EQ(queue_view().current, "");
}

TEST_F(QueueTest, UnusableEntriesAreDroppedUnprocessed) {
  queuestarted = true;
  int wiped = addrec("WIPED", ST_NEW);
  int nosize = addrec("NOSIZE", ST_NEW, 0, packdate(2024, 5, 27));
  int hourly = addrec("HOURLY", ST_NEW, 0, 5); // an hourly FTP item may have no size yet
  for (int i : {wiped, nosize, hourly})
    add2queue(i);
  memset(&filesdb[wiped], 0, sizeof(FileRec)); // deleted by a refresh while queued
  std::thread t = run(proc_ok);
  for (int i = 0; i < 20000 && queue_outstanding() > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop(t);
  // Only the hourly entry with key 5 is processed: a zero size drops the dated NOSIZE but is
  // allowed for the hourly key, and the wiped entry has no name.
  EXPECT_EQ(g_seen, std::vector<int>{hourly});
  EXPECT_TRUE(logged("deleted empty entry from xfer queue"));
  EXPECT_TRUE(logged("noname/size status=queued deleting from xfer queue"));
  // Dropped entries leave no KB counted.
  EXPECT_EQ(queue_view().kb, 0);
}

TEST_F(QueueTest, ARecordWipedUnderTheTableLockAsItReachesTheHeadIsNotProcessed) {
  queuestarted = true;
  int gone = addrec("GONE", ST_NEW);
  ASSERT_EQ(add2queue(gone), 0);
  std::thread t;
  {
    // A refresh removing the capture the receiver no longer has, just as the
    // queue takes it: the queue waits for the lock, then finds it wiped.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // Started while the table lock is held, so the queue can reach the head entry but must wait
    // before touching the record.
    t = run(proc_ok);
    // Waiting on last shows the queue has reached the entry.
    for (int i = 0; i < 20000 && queue_view().last != gone; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(queue_view().last, gone);
    // Still ST_QUEUED: nothing has been done to the record yet.
    EXPECT_EQ(getstat(&filesdb[gone]), (uint32_t)ST_QUEUED);
    // Wiped before the lock is released, so the queue finds an empty record once it gets the lock.
    memset(&filesdb[gone], 0, sizeof filesdb[gone]);
  }
  for (int i = 0; i < 20000 && queue_outstanding() > 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop(t);
  EXPECT_EQ(g_processed.load(), 0);
  // Never processed; the zeroed record reads as ST_EMPTY.
  EXPECT_EQ(getstat(&filesdb[gone]), (uint32_t)ST_EMPTY);
  EXPECT_TRUE(logged("deleted empty entry from xfer queue"));
}

TEST_F(QueueTest, PausedQueueStillSavesWhatWasProcessed) {
  queuestarted = true;
  int a = addrec("A", ST_NEW), b = addrec("B", ST_NEW);
  add2queue(a);
  add2queue(b);
  std::thread t = run([](int ref) {
    pausequeue = true; // the user pauses while the first file is in progress
    seen(ref);
    return 0;
  });
  // One file left (not a multiple of 32): only the idle save writes the database.
  for (int i = 0; i < 20000 && !file_exists(path("filesdb4").c_str()); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop(t);
  EXPECT_EQ(g_seen, std::vector<int>{a});
  // Blanks refs 0 and 1 in memory so the reload shows only what the idle save wrote.
  memset(filesdb, 0, sizeof(FileRec) * 2);
  ASSERT_EQ(loadfilesdb(), 2);
  // The finished file was saved as ST_OK; the paused one is still ST_QUEUED on disk.
  EXPECT_EQ(getstat(&filesdb[a]), (uint32_t)ST_OK);
  EXPECT_EQ(getstat(&filesdb[b]), (uint32_t)ST_QUEUED);
}

TEST_F(QueueTest, TemporaryCopyIsFreedOriginalStays) {
  queuestarted = true;
  int orig = addrec("CUSTOM", ST_OK);
  FileRec copy = filesdb[orig];
  snprintf(copy.lclname, sizeof copy.lclname, "ALT.wav");
  // Temporary slots are numbered after the MAXFILES main records.
  int tmp = newtemprec(copy);
  ASSERT_GE(tmp, MAXFILES);
  EXPECT_EQ(filerec(tmp)->temp, 1);
  add2queue(tmp);
  std::thread t = run(proc_ok);
  waitfor(1);
  stop(t);
  // The queue frees the copy after processing, clearing its name.
  EXPECT_EQ(filerec(tmp)->name[0], 0);
  // A new copy gets the same slot, so that slot was returned to the pool.
  EXPECT_EQ(newtemprec(copy), tmp); // its slot is free again
  EXPECT_STREQ(filesdb[orig].name, "CUSTOM");
  EXPECT_EQ(getstat(&filesdb[orig]), (uint32_t)ST_OK);
}

TEST_F(QueueTest, ClearingTheQueueFreesTheCopiesItDrops) {
  queuestarted = true;
  int orig = addrec("CUSTOM", ST_OK);
  int tmp = newtemprec(filesdb[orig]);
  ASSERT_GE(tmp, MAXFILES);
  add2queue(orig);
  add2queue(tmp);
  // Drops both waiting entries and frees the temporary one.
  clearqueue();
  EXPECT_EQ(queue_outstanding(), 0);
  EXPECT_EQ(filerec(tmp)->name[0], 0);
  EXPECT_EQ(newtemprec(filesdb[orig]), tmp); // its slot is free again
  // Releases the slot taken by the check above.
  freetemprec(tmp);
  EXPECT_STREQ(filesdb[orig].name, "CUSTOM");
}

TEST_F(QueueTest, AlternateTransfersOnlyForFreshCustomRecords) {
  queuestarted = true;
  // Static so the captureless hook can append to it.
  static std::vector<int> asked;
  asked.clear();
  altxfers_hook = [](int ref) { asked.push_back(ref); };
  int custom = addrec("CUSTOM", ST_NEW);
  filesdb[custom].custom = 1;
  int plain = addrec("PLAIN", ST_NEW);
  int parts = addrec("PARTS", ST_NEW);
  filesdb[parts].custom = 1;
  // A custom record with combined parts.
  filesdb[parts].combparts = 2;
  // A "Save as" copy is that one file, never its alternates.
  int saveas = newtemprec(filesdb[custom]);
  ASSERT_GE(saveas, 0);
  filerec(saveas)->temp = TEMP_SAVEAS;
  for (int i : {custom, plain, parts, custom, saveas})
    add2queue(i); // the second time already queued
  altxfers_hook = nullptr;
  // Only the custom record without combined parts asks for alternates; PLAIN, PARTS, the repeat
  // offer of CUSTOM and the Save-as copy do not.
  EXPECT_EQ(asked, std::vector<int>{custom});
  // Empties the ring and frees the Save-as copy it held.
  clearqueue();
}

TEST_F(QueueTest, RebuildAndRequeueTakeTheirStatuses) {
  int cap = addrec("ABCD_EFG1_05-27-24_01-01.MP2", ST_QUEUED);
  addrec("DONE", ST_OK);
  int req = addrec("SHOW-2024-06-01-x", ST_REQUEUE, 10, 99);
  // Counts the records rebuilt into the queue: the ST_QUEUED capture and the ST_REQUEUE record,
  // but not the ST_OK one.
  EXPECT_EQ(rebuildqueue(), 2);
  // The capture's key is taken from the date in its name.
  EXPECT_EQ(filesdb[cap].sortq, packdate(2024, 5, 27));
  EXPECT_EQ(filesdb[req].sortq, 99); // a key already set stays

  // Empties the ring so that requeue's work is seen on its own.
  queue_init();
  queuestarted = true;
  // Requeue puts back the ST_REQUEUE record and marks it ST_QUEUED; the ST_QUEUED capture does not
  // appear, so the view has one line.
  requeue();
  EXPECT_TRUE(contains(console_text(), "REDO TIMER..................\r\n"));
  QueueView v = queue_view();
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].substr(0, 17), "SHOW-2024-06-01-x");
  EXPECT_EQ(getstat(&filesdb[req]), (uint32_t)ST_QUEUED);
}

// Misc records found at start with misc transfers on were queued by a run
// that ended before its save: they are queued now. With misc transfers off
// they stay misc.
TEST_F(QueueTest, RebuildQueuesMiscRecordsWhenMiscTransfersAreOn) {
  int misc = addrec("MISC_EFG1_05-27-24_01-01.MP2", ST_MISC);
  // With misc transfers off, the record is not counted and stays ST_MISC.
  EXPECT_EQ(rebuildqueue(), 0);
  EXPECT_EQ(getstat(&filesdb[misc]), (uint32_t)ST_MISC);
  queue_init();
  g_set.flags |= FL_ENABLEMISC;
  EXPECT_EQ(rebuildqueue(), 1);
  EXPECT_EQ(getstat(&filesdb[misc]), (uint32_t)ST_QUEUED);
  EXPECT_EQ(queue_view().refs, std::vector<int>{misc});
}

TEST_F(QueueTest, EndedEventReachesTheMainThread) {
  ASSERT_EQ(evl_init(), 0);
  static std::atomic<int> ended;
  ended = 0;
  // Messages posted for the main thread reach this procedure only when evl_run_once dispatches
  // them.
  evl_set_msgproc([](unsigned msg, long, long) -> long {
    if (msg == QUEUE_ENDED_MSG) ended++;
    return 0;
  });
  startqueue(proc_ok);
  startqueue(proc_ok); // already running: nothing
  stopqueue();
  // Dispatches the pending ended message on this thread without waiting.
  evl_run_once(0);
  EXPECT_EQ(ended.load(), 1);
  // Stopped (say for an update that was then given up): it starts again.
  add2queue(addrec("AFTER", ST_NEW));
  startqueue(proc_ok);
  waitfor(1);
  stopqueue();
  evl_run_once(0);
  EXPECT_EQ(ended.load(), 2);
  evl_set_msgproc(nullptr);
}

// Three producers, the queue start and the queue thread at once (also run
// under ThreadSanitizer).
TEST_F(QueueTest, ThreadsLoseNothingAndProcessNothingTwice) {
  // Records per producer.
  enum { PER = 600 };
  // Indexed by ref, so it spans main records and temporary slots; static so the captureless
  // processing lambda can reach it.
  static std::atomic<int> count[MAXFILES + MAXTEMPS];
  for (auto &c : count)
    c = 0;
  // 3 × 600 = 1800 main records, all named REC with distinct sizes; the shared name does not stop
  // queuing because each is a different ref.
  for (int i = 0; i < 3 * PER; i++)
    addrec("REC", ST_NEW, 1000 + i);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; p++)
    producers.emplace_back([p] {
      for (int i = 0; i < PER; i++) {
        // i % 3 == 0 holds for 200 of producer 2's 600 indices, so 1800 + 200 = 2000 files are
        // processed.
        if (p == 2 && i % 3 == 0) { // temporary copies, freed by the queue thread
          // A copy of the record that is queued right after it, so copy and original wait in the
          // ring together.
          int tmp = newtemprec(filesdb[p * PER + i]);
          // An ASSERT failure here returns only from the producer lambda.
          ASSERT_GE(tmp, 0);
          ASSERT_EQ(add2queue(tmp), 0);
          ASSERT_EQ(add2queue(p * PER + i), 0);
        } else {
          ASSERT_EQ(add2queue(p * PER + i), 0);
        }
      }
    });
  // Waits for a backlog so the start's sort overlaps with the producers' adds.
  while (queue_outstanding() < 100)
    std::this_thread::yield();
  startqueue([](int ref) {
    count[ref]++;
    g_processed++;
    return 0;
  });
  for (auto &p : producers)
    p.join();
  waitfor(3 * PER + PER / 3);
  stopqueue();
  // Every main record is processed exactly once; the copies' slots are not checked here.
  for (int i = 0; i < 3 * PER; i++)
    ASSERT_EQ(count[i].load(), 1) << i;
  QueueView v = queue_view();
  EXPECT_EQ(v.files, 0);
  EXPECT_EQ(v.kb, 0);
  EXPECT_TRUE(v.lines.empty());
}

namespace {
// g_hold keeps proc_held on its file; g_holding tells the test that the queue thread has entered
// processing.
std::atomic<bool> g_hold, g_holding;
// Processing that stays on its file until released.
int proc_held(int ref) {
  g_holding = true;
  while (g_hold)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return proc_ok(ref);
}
std::vector<std::string> names(const QueueView &v) {
  std::vector<std::string> out;
  for (int ref : v.refs)
    out.push_back(filerec(ref)->name);
  return out;
}
} // namespace

TEST_F(QueueTest, EditingMovesToTheFrontButNeverPastTheFileInProgress) {
  queuestarted = true;
  for (const char *n : {"A", "B", "C", "D", "E"})
    add2queue(addrec(n, ST_NEW));
  // Items count from 0: item 2 of A to E is C, and it goes to the head.
  EXPECT_EQ(queue_movetop(2), 0);
  QueueView v = queue_view();
  EXPECT_EQ(names(v), (std::vector<std::string>{"C", "A", "B", "D", "E"}));
  EXPECT_EQ(v.lines[0].substr(0, 2), "C ");
  EXPECT_TRUE(contains(console_text(), "move list item 2 to top\r\ntop of queue A is queued\r\n"));

  g_hold = true;
  g_holding = false;
  std::thread t = run(proc_held);
  while (!g_holding)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // With C in progress, item 4 (E) can only go right behind it; the call returns 1 for that case.
  EXPECT_EQ(queue_movetop(4), 1);
  // Item 1 is now E, already right behind the file in progress: -1 and no change.
  EXPECT_EQ(queue_movetop(1), -1);
  v = queue_view();
  EXPECT_EQ(names(v), (std::vector<std::string>{"C", "E", "A", "B", "D"}));
  EXPECT_EQ(v.lines[1].substr(0, 2), "E ");
  EXPECT_EQ(v.current, "C");

  // A total refresh empties the queue around the file in progress.
  clearqueue();
  v = queue_view();
  EXPECT_EQ(names(v), std::vector<std::string>{"C"});
  EXPECT_EQ(v.files, 1);
  EXPECT_TRUE(contains(console_text(), "clearing queue\r\nfirst file is being processed\r\n"));
  // Lets C finish; it is the only file processed.
  g_hold = false;
  waitfor(1);
  stop(t);
  v = queue_view();
  EXPECT_EQ(v.files, 0);
  EXPECT_EQ(v.kb, 0);
  EXPECT_TRUE(v.lines.empty());
}

TEST_F(QueueTest, FtpItemsGoToTheFtpStepsAndSaveWhenIdle) {
  // Static for the captureless hooks and atomic because the queue thread updates them.
  static std::atomic<int> done, saved, ran;
  done = saved = ran = 0;
  ftpdone_hook = [](int ref) {
    EXPECT_EQ(getstat(filerec(ref)), (uint32_t)ST_OK); // settled before the FTP step
    done++;
  };
  ftpsave_hook = [] { saved++; };
  ftprun_hook = [] { ran++; };
  queuestarted = true;
  int ftp = addrec("SITEFILE.MP3", ST_NEW, 5000, packdate(2024, 5, 27));
  // Kind F marks an FTP item.
  filesdb[ftp].kind = 'F';
  int cap = addrec("CAPTURE", ST_NEW);
  add2queue(ftp);
  add2queue(cap);
  std::thread t = run(proc_ok);
  waitfor(2);
  // The save comes after both files are done, so waitfor alone does not cover it.
  while (saved == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop(t);
  ftpdone_hook = nullptr;
  ftpsave_hook = nullptr;
  ftprun_hook = nullptr;
  // Only the FTP item reaches the done step; the capture does not.
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(ran.load(), 1); // once, when the queue ran empty
  EXPECT_EQ(saved.load(), 1);
  EXPECT_TRUE(contains(console_text(), "doqueue saving ftpdb\r\n"));
}
