// Lines for the systemd journal. Under systemd, standard error is a stream
// into the journal and JOURNAL_STREAM holds that stream's "device:inode";
// a line that begins "<N>" is stored with syslog priority N.
//
// The prefix on standard error is used rather than sd_journal_send: it needs
// no journald socket (that one is a fixed path and drops lines silently when
// no journald runs), so it behaves the same under the manager and under a
// test that reads the stream, and it keeps its order with everything else
// the program writes to standard error.
#pragma once

// syslog's priorities (<syslog.h> would clash with the activity log's
// closelog).
enum { JOURNAL_ERR = 3, JOURNAL_INFO = 6 };

#include <atomic>

struct JournalState {
  std::atomic<bool> on{false}; // standard error is the journal's stream
  // That stream is a socket (it is, under the manager): written with
  // MSG_NOSIGNAL, so a journal that went away costs its lines, not the
  // process (SIGPIPE).
  std::atomic<bool> socket{false};
};
extern JournalState g_journal;

// Whether standard error is the stream JOURNAL_STREAM names (a child that
// inherited the variable with standard error sent elsewhere is not). Called
// once at start; returns the answer.
bool journal_init();
// text as one journal entry per line, each with priority prio, CRs
// dropped; nothing unless journal_init said yes.
void journal_line(int prio, const char *text);
