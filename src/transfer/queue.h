// The transfer queue: a ring of QUEUESIZE record references (see filerec()),
// filled by add2queue on the main, refresh and watch threads and emptied in
// order by the one queue thread, doqueue.
//
// One lock (the queue lock) guards the ring, its in index, the counters and
// the listbox lines. add2queue takes it outright; doqueue only polls for it
// (every 500 ms) for its own step, so a busy producer never stalls behind a
// transfer. Record statuses are written without it (getstat/setstat).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum { QUEUESIZE = 4096 };

// The event doqueue posts to the main thread when it ends (its thread is
// then joined with queue_join()).
enum { QUEUE_ENDED_MSG = 0x400 + 6 };

// Per-file processing: 0 when the file was delivered, nonzero on failure. It
// may set the record's status itself (part ok, combined...); a status still
// "converting" afterwards is settled from the result.
typedef int (*queueproc)(int ref);

// Hooks into later stages; each left unset is skipped.
extern int (*ckchain_hook)(int ref);      // chain complete: 0; otherwise not queued
extern void (*canceltimed_hook)(int ref); // a waiting (timed) record was queued: drop its timer
extern void (*altxfers_hook)(int ref);    // queue the record's alternate transfers
extern void (*ftpdone_hook)(int ref);     // an FTP item was processed (status ok or not)
// Idle after FTP items: FTP log "doqueue saving ftpdb", save the FTP
// database and run the site update.
extern void (*ftpsave_hook)();
extern void (*ftprun_hook)();    // run the FTP site update
extern void (*queueshow_hook)(); // counts and lines changed (any thread): redraw

extern std::atomic<bool> queuerunning; // doqueue runs; clear it to stop the thread
extern std::atomic<bool> pausequeue;   // the user paused the queue
// Queue editing holds the queue while the operator moves files; a flag of its
// own, so that the edit's end never undoes the operator's pause.
extern std::atomic<bool> queueediting;
extern std::atomic<bool> queuestarted; // set once by startqueue

// Puts the record on the queue. Before the queue is started the reference is
// only stored. Returns 0, or -1 when nothing was queued (empty name, chain
// check failed, ring full: the last is logged).
int add2queue(int ref);

// After the first refresh: re-queues what was stored before the start in the
// initial-queue order and starts the doqueue thread with proc. Later calls
// only start the thread again if it has been stopped.
void startqueue(queueproc proc);
// The queue thread's body (tests run it on threads of their own). It runs
// while queuerunning is set: whoever starts the thread sets it first, so a
// stop that comes before the thread is under way is not lost.
void doqueue(queueproc proc);
// Clears queuerunning and waits for the thread started by startqueue.
void stopqueue();
// Wakes an idle queue thread at once (new work, the end of a pause, a stop);
// otherwise it looks again every 3 seconds.
void wakequeue();
// Joins the thread started by startqueue once it has ended (the main
// thread's handling of QUEUE_ENDED_MSG).
void queue_join();

// Requeue timer: every "requeue" record goes to add2queue.
void requeue();

// Initial-queue order key: a sort key below today's packed date counts a
// month later, so today's and coming programs go first.
int initialorder(int sortq, int today);

// What the main window and the queue reports show.
struct QueueView {
  int files;
  int kb;
  unsigned in, out;               // ring positions, 0-4095
  bool lockfree;                  // the queue lock was free when looked at
  std::vector<int> refs;          // outstanding references, head first
  std::vector<std::string> lines; // "%-28s %2dM %s" per queued file
  std::string current;            // file in progress, empty between files
  uint64_t stillms;               // since the file in progress last moved on (0 between files)
  int last;                       // last reference doqueue took, -1 before any
};
QueueView queue_view();
int queue_outstanding(); // references in the ring

// The file in progress moved on (bytes of its download or site fetch came).
// Called on any thread, counted only on the queue thread. A file that has
// not moved on for QUEUE_STUCK_MS holds the whole queue: "status" says so.
void queue_progress();
enum : uint64_t { QUEUE_STUCK_MS = 600000 };

// Queue editing: moves list line n (n > 0) to the front, behind the head
// when the head is being processed. Returns the new position, or -1 when
// nothing moved.
int queue_movetop(int line);
// Total refresh: empties the ring, keeping the file in process; the
// alternate copies it drops are freed.
void clearqueue();
// The list lines again from their records (local names changed).
void queue_relines();
