// Frame checks of MPEG-1 Layer II streams: the mp2check tool, which walks a
// file still on the receiver and reports on it, and the verification of a
// downloaded MP2 file.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// The check's report. The scanner's lines stop at MP2REPORT_FULL bytes
// (full is set), which leaves room for the closing lines; add() cuts only at
// the end of the buffer.
enum { MP2REPORT_FULL = 4016 };
struct Mp2Report {
  char text[4096];
  size_t len = 0;
  bool full = false;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void clear() { len = 0, full = false, text[0] = 0; }
  Mp2Report() { text[0] = 0; }
};

// The byte-at-a-time frame scanner. It jumps from a good header to the next
// frame, so pieces of the stream can be fed one after the other and a jump
// that reaches past one piece carries over into the next.
struct Mp2Scan {
  int state = 0;   // expect 0xFF, version, rates, mode; or re-sync
  int64_t off = 0; // content offset of the next byte to look at
  int64_t hdr = 0; // content offset of the header being read
  int64_t skipped = 0;
  int frames = 0, bad = 0;
  int rate = 0, kbps = 0, framesize = 0, padding = 0;
};

// Feed the bytes of content offsets base .. base + len - 1. Findings go to r.
void mp2scan(Mp2Scan *s, const uint8_t *buf, size_t len, int64_t base, Mp2Report *r);

// The check queue. A request is queued by name; show: the report goes to the
// console instead of being mailed. The head of the queue is being checked;
// its thread posts WM_MP2CHECK (wparam: the request) to the main loop when
// done, and the main loop's handler calls mp2checkdone with it.
enum { WM_MP2CHECK = 0x0400 + 16 };
struct Mp2Req {
  std::thread th;
  char name[512];
  bool show;
  Mp2Req *next;
};
void mp2queue(const char *name, bool show);
void mp2checkdone(Mp2Req *done);
int mp2pending(); // requests queued or running

// Where a mailed report goes (the support address, sender "UI support").
// Set at start-up; without it the report is shown on the console.
extern void (*mp2mail)(const char *subject, const char *body);

// Opening a file on the XDS receiver: content length, or -1; *soc gets the
// connection, first/count the bytes already received (at most 2520). Set at
// start-up when the XDS link is there.
extern int64_t (*mp2xdsopen)(const char *name, int *soc, uint8_t *first, int *count);

// The check itself, on the calling thread: the report is delivered (console
// or mail) and returned in r. Returns the number of bad frames, or -1 when the
// file could not be read.
int mp2check(const char *name, bool show, Mp2Report *r);
// A shown report's text as it goes to the console (in one or two pieces,
// the last one flagged), from the check's thread, for whoever follows it.
extern void (*mp2shown)(const char *name, const char *text, bool last);

// The same check of a RIFF file on this machine, on the calling thread; the
// report goes nowhere but r. *total gets the file's size and *done follows
// the bytes scanned (either may be null). Returns the number of bad frames,
// or -1 when the file could not be read.
int mp2checklocal(const char *path, Mp2Report *r, std::atomic<int64_t> *done, int64_t *total);

// Verify a downloaded MP2 file: RIFF size, "data" chunk, then every frame
// against the first. Messages go to the console; the first frame error is
// logged as "err  <rcvrname> <reason>". Returns the number of errors (0 also
// when the file cannot be opened or read, or is not RIFF).
int mp2verify(const char *path, const char *rcvrname);

// The frame walk on its own: the data body at dataoff, datasize bytes long.
// Returns 0, or 1 after the first bad or changed frame (reason filled in).
int mp2frames(int fd, int64_t dataoff, int64_t datasize, const char *path, char *reason,
              size_t reasonsize);
