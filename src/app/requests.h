// Remote requests: the lines the network's support staff leave on the
// receiver in "REQUEST.TXT", and the report commands of the menus, run by
// one interpreter. A run keeps one receiver connection for all its lines:
// reports go up to the receiver under their upper-case names or are mailed
// to the support address; a few settings can be switched; files can be
// queued for the support FTP upload.
//
// Runs are made by one request thread, one after the other, so the main loop
// never waits on the receiver. What a run reads or changes of the main
// thread's tables and settings (the reports' data, the "set" commands, the
// FTP ring) is done on the main thread through evl_call, and the slow part
// (upload, mail) afterwards on the request thread with no lock held.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

enum {
  REQUEST_MAX = 2048, // bytes of REQUEST.TXT run at most
  FTPQ_SLOTS = 16,    // the support FTP ring (one slot stays free: full looks empty otherwise)
  FTPQ_NAME = 32,     // bytes of a queued name, NUL included
};

struct RequestState {
  std::mutex lock;                 // pending, running, stopping and the thread's start
  std::deque<std::string> pending; // runs to make: "" REQUEST.TXT, else one menu command
  bool running = false;            // the request thread is emptying pending
  bool stopping = false;           // shutdown: no new run starts
  // The support FTP ring: in is advanced by the main thread, out by the
  // support upload thread (which comes later: until then the names wait).
  char ftpq[FTPQ_SLOTS][FTPQ_NAME] = {};
  std::atomic<int> ftpin{0}, ftpout{0};
};
extern RequestState &g_req;

// One run on the calling thread. text "": the lines of REQUEST.TXT on the
// receiver; otherwise the one command from the menus (no ownership question,
// the request file is left alone). Returns 0, or -1 when the receiver could
// not be reached or REQUEST.TXT was refused whole.
int runrequests(const std::string &text);

// Hands a run to the request thread and returns at once (any thread, any
// lock held). A REQUEST.TXT run already waiting is not queued twice.
void queuerequest(const std::string &text);
// Shutdown, on the main thread: requestclosing before the receiver
// connections are shut (no new run, a run cut short does no more);
// requeststop then shuts them again and waits for the request thread (its
// calls to the main thread are served meanwhile).
void requestclosing();
void requeststop();

// "FTP file to support": queue a receiver file name for the support upload
// (main thread). 0, or -1 when the ring is full (the caller shows "FTP QUEUE FULL") or
// the name is empty or too long.
int ftpqueue(const char *name);
// The names waiting, oldest first.
std::vector<std::string> ftpqueued();

// The reports of the menus' entries: "Upload a report to rcvr" and "Email a
// report to support" (activity and ftplog take a number when mailed).
extern const char *const uploadkinds[8];
extern const char *const emailkinds[10];

// The reports' texts (main thread; each takes the table lock for what it
// reads of the shared tables).
std::string dbreport();
std::string altreport();
std::string chainsreport();
std::string queuereport();

// The FTP log months "email ftplog" sends, oldest first (1-12), from its
// word n (given: a third word was there) and today's month and day.
std::vector<int> ftplogmonths(bool given, int n, int month, int mday);
// The activity log months "email activity N" sends, oldest first.
std::vector<int> activitymonths(int n, int month);
