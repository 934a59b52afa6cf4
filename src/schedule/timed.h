// Timed transfers: for each new capture, whether it is transferred now, at
// its program's set time, never, or only on request; the timed list and the
// one-shot timer per waiting record (timer id = files database index); today's
// date table; the receiver's queue times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FileRec;

// Name the record (key, local name, parts to combine) and decide its fate:
// status ignore, misc (queued when misc transfers are on), old, timed (timer
// armed, timed list line added) or queued. Returns the naming result (NAME_*).
int decide(int ref);
// The lateness window in seconds: receiver classes '5' and '7' one day,
// others a week; XDS one day, a week when the XDS program name has '*'.
int latewindow(const FileRec *r, const char *xdspgm);
extern const char *(*xdspgmname)(const FileRec *r); // set by the XDS link

// Kill the record's timer and delete its timed list line.
void canceltimed(int index);
// A timed-transfer timer fired (the event loop calls this for ids below MAXFILES).
void timerfired(int index);
// Misc-transfer switch turned on: asks before queueing the misc records
// (unless confirmed: the sender of the command already said yes). Returns
// the number queued, or -1 when the user said no (the switch goes off).
// The question is asked with the table lock free, then the lock is taken
// to queue: call it without.
int enablemisc(bool confirmed = false);
// Every timed list line gets the extension a new output setting gives.
void reextendtimed(const char *ext);

// The timed list: "yy/mm/dd hh:mm rcvrname lclname", sorted, so the first
// line is the next one due. The refresh and watch threads decide records
// too, so the list and the due times are kept under a lock; this is a copy.
std::vector<std::string> timedlist();
// When a waiting record is due (seconds since 1970), 0 when it is not waiting.
int64_t timeddue(int index);
// Called after the list changed (on the thread that changed it), when set.
extern void (*timednotify)();
void cleartimed(); // kill every timer and empty the list
// A program code change: every list line whose name (from its 16th
// character) begins with oldcode gets newcode's first 9 characters in place
// of the name's first 9. Returns the positions of the lines changed.
std::vector<int> recodetimed(const char *oldcode, const char *newcode);
// The clock's zone changed: every waiting record becomes new again (the
// next refresh decides it afresh) and the list is emptied.
void retimeall();
// The rename and timed-transfer tables were replaced: every waiting record
// is decided again now, with its timer and timed list line following.
// Called with the table lock held.
void replantimed();

// Today's date table, refreshed daily by the scheduler.
enum { NDAYS = 18, ITODAY = 2 };
struct Today {
  int month;
  int today;       // packed y*512 + m*32 + d
  int dow;         // 0 = Sunday
  int days[NDAYS]; // packed dates from two days before today
  int isaturday;   // Saturday offset beside the row
};
extern Today tday;
void settoday();

// QUETIMES.BIN: 8-byte records sorted by id (uint16 id, int16 queue time,
// int16 second value, 2 bytes unread).
enum { QUETIME_SIZE = 8 };
// Look up a base file id in a QUETIMES.BIN image; -1 and 0 when absent.
void quetime(const uint8_t *buf, size_t len, int id, int16_t *qtime, int16_t *qval);
