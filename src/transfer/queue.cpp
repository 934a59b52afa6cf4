// The transfer queue and its thread.
//
// The in and out positions count up without wrapping back; the slot is the
// position modulo QUEUESIZE and in - out is the number outstanding, so a full
// ring is told apart from an empty one and never overwritten.
#include "transfer/queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "transfer/filesdb.h"

int (*ckchain_hook)(int ref);
void (*canceltimed_hook)(int ref);
void (*altxfers_hook)(int ref);
void (*ftpdone_hook)(int ref);
void (*ftpsave_hook)();
void (*ftprun_hook)();
void (*queueshow_hook)();

std::atomic<bool> queuerunning{false};
std::atomic<bool> pausequeue{false};
std::atomic<bool> queueediting{false};
std::atomic<bool> queuestarted{false};

static std::mutex qlock; // the queue lock
static int ring[QUEUESIZE];
static int ringkb[QUEUESIZE];                 // kilobytes each entry added to the count
static std::atomic<uint32_t> qin{0}, qout{0}; // changed under qlock, peeked without
static bool qbusy;                            // under qlock: doqueue holds the head
static std::atomic<int> qlast{-1};            // the last reference doqueue took
static int qfiles, qkb;                       // under qlock
static std::deque<std::string> qlines;        // under qlock
static std::mutex curlock;
static std::string curname;                // under curlock
static std::atomic<uint64_t> qprogress{0}; // tick of the file in progress's last step
static thread_local bool onqueue = false;  // this is the queue thread
static std::thread qthread;
// An idle queue thread waits here: woken at once by new work or a stop
// instead of finding it at its next look.
static std::mutex idlelock;
static std::condition_variable idlecv;
static bool idlekick; // under idlelock

void wakequeue() {
  std::lock_guard<std::mutex> g(idlelock);
  idlekick = true;
  idlecv.notify_all();
}

static void idlewait(unsigned ms) {
  std::unique_lock<std::mutex> g(idlelock);
  idlecv.wait_for(g, std::chrono::milliseconds(ms), [] { return idlekick; });
  idlekick = false;
}

// A file's size in whole kilobytes, as the counters count it.
static int kbof(int32_t size) {
  return ((size / 512) + 1) / 2;
}

static void logline(char *buf) {
  actlog(buf);
  conout(buf);
}

// The queue list's line for a file of kb kilobytes.
static std::string listline(const FileRec *r, int kb) {
  char line[256];
  snprintf(line, sizeof line, "%-28s %2dM %s", r->name, (kb + 1023) / 1024, r->lclname);
  return line;
}

static void setcurrent(const char *name) {
  std::lock_guard<std::mutex> g(curlock);
  curname = name;
  qprogress = clk::tick_ms();
}

void queue_progress() {
  if (onqueue) qprogress = clk::tick_ms();
}

void queue_init() {
  std::lock_guard<std::mutex> g(qlock);
  qin = 0;
  qout = 0;
  qfiles = 0;
  qkb = 0;
  qlines.clear();
  qbusy = false;
  qlast = -1;
  queuestarted = false;
  pausequeue = false;
  queueediting = false;
  setcurrent("");
}

// Stores ref at the in position. Called with qlock held; false when full.
static bool store(int ref, int kb) {
  uint32_t in = qin.load(std::memory_order_relaxed);
  if (in - qout.load(std::memory_order_acquire) >= QUEUESIZE) return false;
  ring[in % QUEUESIZE] = ref;
  ringkb[in % QUEUESIZE] = kb;
  qin.store(in + 1, std::memory_order_release); // publishes the slot to doqueue
  return true;
}

// Is ref waiting in the ring (the head in process does not count: a capture
// replaced while it is being transferred goes again)? Called with qlock held.
static bool waiting(int ref) {
  uint32_t from = qout.load() + (qbusy ? 1 : 0), in = qin.load();
  for (uint32_t i = from; i != in; i++)
    if (ring[i % QUEUESIZE] == ref) return true;
  return false;
}

static void refuse(const FileRec *r) {
  char buf[160];
  snprintf(buf, sizeof buf, "QUEUE FULL (%d) %s not queued", QUEUESIZE, r->name);
  logline(buf);
}

int add2queue(int ref) {
  FileRec *r = filerec(ref);
  if (!r) return -1;
  if (!r->name[0]) {
    conout("ignoring empty file\r\n");
    return -1;
  }
  if (r->kind == 0 && r->chainid != 0 && r->olyid == 0 && ckchain_hook && ckchain_hook(ref) != 0) {
    char buf[120];
    snprintf(buf, sizeof buf, "ckchain failed %s", r->name);
    logline(buf);
    setstat(r, ST_ERROR);
    return -1;
  }
  conoutf("add2queue %d %s %d,%d\r\n", (int)(qin.load() % QUEUESIZE), r->name, r->custom, r->olyid);
  uint32_t prev = getstat(r);
  int kb = kbof(r->size);
  std::string line = listline(r, kb);
  std::unique_lock<std::mutex> g(qlock);
  // A record is delivered once per change: a watch event and a refresh, or
  // a rename change, may both offer it.
  if (waiting(ref)) {
    g.unlock();
    conoutf("%s already in queue\r\n", r->name);
    return 0;
  }
  // Looked at under the lock: startqueue re-counts what was stored before.
  bool started = queuestarted;
  if (!store(ref, started ? kb : 0)) {
    g.unlock();
    refuse(r);
    return -1;
  }
  if (!started) return 0; // before the start: stored only
  qfiles++;
  qkb += kb;
  setstat(r, ST_QUEUED);
  qlines.push_back(line);
  g.unlock();
  wakequeue();
  // Queued now: its timer must not queue it once more.
  if (prev == ST_TIMED && canceltimed_hook) canceltimed_hook(ref);
  if (queueshow_hook) queueshow_hook();
  // A one-off "Save as" copy is that file only, never its alternates.
  if (prev != ST_QUEUED && r->custom && r->combparts == 0 && r->temp != TEMP_SAVEAS &&
      altxfers_hook)
    altxfers_hook(ref);
  return 0;
}

int initialorder(int sortq, int today) {
  return sortq < today ? sortq + 32 : sortq;
}

// The initial sort and re-queue of what was stored before the start.
static void sortinitial() {
  std::vector<int> refs;
  {
    std::lock_guard<std::mutex> g(qlock);
    for (uint32_t i = qout; i != qin; i++)
      refs.push_back(ring[i % QUEUESIZE]);
    conoutf("%d entries in queue\r\n", (int)refs.size());
    queuestarted = true;
    qout.store(qin.load());
  }
  if (refs.empty()) return;
  conout("SORTING INITIAL QUEUE\r\n");
  int today = todaykey();
  std::stable_sort(refs.begin(), refs.end(), [today](int a, int b) {
    return initialorder(filerec(a)->sortq, today) < initialorder(filerec(b)->sortq, today);
  });
  for (int ref : refs)
    add2queue(ref);
}

void startqueue(queueproc proc) {
  if (queuerunning) return; // one queue thread at a time
  queue_join();             // one that has ended
  if (!queuestarted) sortinitial();
  queuerunning = true; // before the thread runs, so a stop right after is not lost
  qthread = std::thread(doqueue, proc);
}

void stopqueue() {
  queuerunning = false;
  wakequeue();
  queue_join();
}

void queue_join() {
  if (qthread.joinable()) qthread.join();
}

// Takes the queue lock as doqueue must: polling, so that it never blocks
// behind a producer; says so once when the lock stays taken.
static void polllock() {
  int tries = 0;
  while (!qlock.try_lock()) {
    if (++tries == 10) {
      char buf[80] = "doqueue() could not enter critical section";
      logline(buf);
    }
    clk::sleep_ms(500);
  }
}

void doqueue(queueproc proc) {
  onqueue = true;
  setcurrent("");
  conout("queue processing started\r\n");
  bool dbdirty = false;  // a receiver file was processed since the last save
  bool ftpdirty = false; // an FTP item was processed since the last save
  bool ftppending = false;
  char buf[200];
  while (queuerunning) {
    if (pausequeue || queueediting || qout.load() == qin.load(std::memory_order_acquire)) {
      if (dbdirty) {
        savefilesdb();
        dbdirty = false;
      }
      if (ftpdirty) {
        conout("doqueue saving ftpdb\r\n");
        if (ftpsave_hook) ftpsave_hook();
        ftpdirty = false;
      }
      idlewait(3000);
      continue;
    }
    // The head is taken under the lock too: queue editing may move entries
    // and a total refresh may empty the ring while this thread is idle.
    polllock();
    uint32_t out = qout.load();
    bool have = out != qin.load();
    int ref = have ? ring[out % QUEUESIZE] : -1;
    qbusy = have;
    qlock.unlock();
    if (!have) continue;
    qlast = ref;
    FileRec *r = filerec(ref);
    // Looked at and taken in one step under the table lock: a refresh wipes
    // the records of captures gone from the receiver under it, and leaves
    // the one being converted.
    uint32_t st;
    bool take;
    {
      std::lock_guard<std::recursive_mutex> lk(tablelock);
      st = getstat(r);
      take = st != ST_EMPTY && r->name[0] && !(r->size == 0 && r->sortq > 23);
      if (take) setstat(r, ST_CONVERTING);
    }
    if (st == ST_EMPTY) {
      snprintf(buf, sizeof buf, "deleted empty entry from xfer queue");
      logline(buf);
    } else if (!take) {
      snprintf(buf, sizeof buf, "noname/size status=%s deleting from xfer queue", statname(st));
      logline(buf);
    } else {
      trimconsole();
      setcurrent(r->name);
      int rc = proc(ref);
      setcurrent("");
      if (getstat(r) == ST_CONVERTING) setstat(r, rc ? ST_ERROR : ST_OK);
      // Cut short by the stop (its download ended with the connections): the
      // file is not lost, the next start takes it up again.
      if (rc && !queuerunning && r->kind == 0 && getstat(r) == ST_ERROR) {
        conoutf("%s stays queued: the queue was stopped\r\n", r->name);
        setstat(r, ST_QUEUED);
      }
    }
    if (r->kind == 'F' || r->kind == 'f') {
      if (ftpdone_hook) ftpdone_hook(ref);
      ftpdirty = true;
      ftppending = true;
    } else {
      dbdirty = true;
    }

    polllock();
    if (!qlines.empty()) qlines.pop_front();
    qfiles--;
    qkb -= ringkb[out % QUEUESIZE];
    qout.store(out + 1, std::memory_order_release);
    qbusy = false;
    bool empty = qout.load() == qin.load();
    if (empty && qkb != 0) {
      snprintf(buf, sizeof buf, "QUE had %d kb with 0 files", qkb);
      qkb = 0;
    } else {
      buf[0] = 0;
    }
    int files = qfiles;
    qlock.unlock();
    if (buf[0]) logline(buf);
    if (queueshow_hook) queueshow_hook();

    if (istemprec(ref)) freetemprec(ref);
    if (ftppending && empty) {
      ftppending = false;
      if (ftprun_hook) ftprun_hook();
    }
    if (files % 32 == 0) {
      savefilesdb();
      dbdirty = false;
    }
  }
  snprintf(buf, sizeof buf, "QUEUE PROCESSING ENDED");
  logline(buf);
  evl_post(QUEUE_ENDED_MSG, 0, 0);
}

void requeue() {
  conout("REDO TIMER..................\r\n");
  int n = nfiles;
  for (int i = 0; i < n; i++)
    if (getstat(&filesdb[i]) == ST_REQUEUE) add2queue(i);
}

int rebuildqueue() {
  std::lock_guard<std::mutex> g(qlock);
  int n = nfiles, count = 0;
  for (int i = 0; i < n; i++) {
    FileRec &r = filesdb[i];
    uint32_t st = getstat(&r);
    // A misc record with misc transfers on was queued by a run whose save
    // the disk never saw: it goes now, or never.
    if (st == ST_MISC && (g_set.flags & FL_ENABLEMISC)) setstat(&r, st = ST_QUEUED);
    if (st != ST_QUEUED && st != ST_REQUEUE) continue;
    if (r.sortq == 0) r.sortq = namesortkey(r.name);
    if (!store(i, 0)) break;
    count++;
  }
  return count;
}

void queue_relines() {
  {
    std::lock_guard<std::mutex> g(qlock);
    uint32_t out = qout;
    for (size_t i = 0; i < qlines.size(); i++) {
      uint32_t slot = (out + (uint32_t)i) % QUEUESIZE;
      qlines[i] = listline(filerec(ring[slot]), ringkb[slot]);
    }
  }
  if (queueshow_hook) queueshow_hook();
}

QueueView queue_view() {
  QueueView v;
  {
    std::unique_lock<std::mutex> g(qlock, std::try_to_lock);
    v.lockfree = g.owns_lock();
    if (!g.owns_lock()) g.lock();
    v.files = qfiles;
    v.kb = qkb;
    v.in = qin % QUEUESIZE;
    v.out = qout % QUEUESIZE;
    for (uint32_t i = qout; i != qin; i++)
      v.refs.push_back(ring[i % QUEUESIZE]);
    v.lines.assign(qlines.begin(), qlines.end());
  }
  v.last = qlast;
  std::lock_guard<std::mutex> g(curlock);
  v.current = curname;
  v.stillms = curname.empty() ? 0 : clk::tick_ms() - qprogress;
  return v;
}

int queue_outstanding() {
  return (int)(qin.load() - qout.load());
}

int queue_movetop(int line) {
  std::lock_guard<std::mutex> g(qlock);
  uint32_t out = qout, n = qin - qout;
  if (line <= 0 || (uint32_t)line >= n || (uint32_t)line >= qlines.size()) return -1;
  conoutf("move list item %d to top\r\n", line);
  const FileRec *head = filerec(ring[out % QUEUESIZE]);
  uint32_t headst = getstat(head);
  conoutf("top of queue %s is %s\r\n", head->name, statname(headst));
  // A head being processed stays where it is.
  int at = headst == ST_QUEUED && !qbusy ? 0 : 1;
  if (line <= at) return -1;
  int ref = ring[(out + line) % QUEUESIZE], kb = ringkb[(out + line) % QUEUESIZE];
  for (int i = line; i > at; i--) {
    uint32_t to = (out + i) % QUEUESIZE, from = (out + i - 1) % QUEUESIZE;
    ring[to] = ring[from];
    ringkb[to] = ringkb[from];
    conoutf("%s %d to %d\r\n", filerec(ring[to])->name, (int)from, (int)to);
  }
  uint32_t top = (out + at) % QUEUESIZE;
  ring[top] = ref;
  ringkb[top] = kb;
  conoutf("topfile now %s at %d\r\n", filerec(ref)->name, (int)top);
  conoutf("insert at %d\r\n", at);
  std::string l = qlines[line];
  qlines.erase(qlines.begin() + line);
  qlines.insert(qlines.begin() + at, l);
  for (uint32_t i = 0; i < 8 && i < n; i++) {
    const FileRec *r = filerec(ring[(out + i) % QUEUESIZE]);
    conoutf("%d %s %s\r\n", (int)i, r->name, statname(getstat(r)));
  }
  return at;
}

void clearqueue() {
  conout("clearing queue\r\n");
  std::vector<int> dropped;
  {
    std::lock_guard<std::mutex> g(qlock);
    uint32_t out = qout, keep = qbusy ? out + 1 : out;
    for (uint32_t i = keep; i != qin; i++)
      dropped.push_back(ring[i % QUEUESIZE]);
    if (qbusy) {
      conout("first file is being processed\r\n");
      qin = out + 1;
      qfiles = queuestarted ? 1 : 0;
      qkb = ringkb[out % QUEUESIZE];
      qlines.resize(std::min<size_t>(qlines.size(), 1));
    } else {
      qin = out;
      qfiles = 0;
      qkb = 0;
      qlines.clear();
    }
  }
  // Only the queue frees the alternate copies it was given: dropped ones
  // would otherwise hold their slots for good.
  for (int ref : dropped)
    if (istemprec(ref)) freetemprec(ref);
}
