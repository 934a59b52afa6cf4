// The e-mail sender: every report the program mails goes through
// sendemail, which queues the message and returns at once. One sending
// thread at a time empties the queue over SMTP (STARTTLS, AUTH PLAIN) to the
// relay set in tvx-xfer.conf, then reports to the main thread.
//
// The queue is kept in the data folder ("emailq.bin") and bounded: a run
// that fails leaves its messages for the next run (or the next start), and
// when the queue is full the oldest message is dropped with a log line. A
// message the relay turns away for now (4xx) waits for the next run as one
// whose connection was lost does; one it refuses (5xx) is dropped with the
// relay's words in the activity log. Either way the run reports failure.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// The sending thread's completion event: wparam = 0, or -1 when the run
// failed. The main thread's message procedure calls emaildone(wparam).
enum { EV_EMAILDONE = 0x400 + 15 };

enum { MAIL_TEXT = 0, MAIL_FILE = 1, MAIL_FILES = 2 }; // the body is text, a path, paths
enum {
  MAILRCPT_SIZE = 256, // the recipients field
  MAILSUBJ_MAX = 255,
  MAILQUEUE_MAX = 64, // queued messages kept at most
  MAIL_TRIES = 3,     // runs that failed on a message for now before it is dropped
};

struct Mail {
  uint64_t id = 0;
  // One address, or (without a name) a list: each address ended by NUL,
  // an empty entry after the last.
  std::string rcpt;
  std::string name;    // the single recipient's display name, or empty
  std::string subject; // at most MAILSUBJ_MAX characters
  int mode = MAIL_TEXT;
  std::string body; // the text, one path, or paths each ended by NUL
  int tries = 0;
};

// Sending threads are never waited for by a thread that holds the lock, nor
// by the main thread while they talk to the relay: a thread that has ended
// its run may still be saying QUIT (up to the relay's time-out) while the
// next one sends.
struct EmailState {
  std::mutex lock; // the queue, running, the threads' start and their decision to end
  std::deque<Mail> queue;
  uint64_t nextid = 1;
  bool running = false;            // a sending thread is emptying the queue
  int unhandled = 0;               // sending threads whose end the main thread has not handled
  int alive = 0;                   // sending threads that have not ended yet
  std::condition_variable gone;    // alive went down
  std::vector<int> socs;           // the relay connections open now (copies, for emailstop)
  bool stopping = false;           // shutdown: the threads stop between messages
  std::atomic<bool> failed{false}; // the last run failed ("Email failed")
  std::atomic<pid_t> tid{0};       // the sending thread, for its CPU times
  int64_t started = 0;             // when it started (seconds since 1970)
  // Shows the e-mail state on the status indicators; set at start-up.
  void (*indicator)(bool failed) = nullptr;
};
extern EmailState g_email;

// Queues a message: 0, or -1 when it was not queued (no-email flag, a
// recipient list longer than its field, no thread could be started).
// rcpts is one address when name is given, otherwise a list as above.
// body: mode MAIL_TEXT text, MAIL_FILE a path, MAIL_FILES a path list.
int sendemail(const char *rcpts, const char *name, const char *subject, int mode, const char *body);
// On the main thread, for EV_EMAILDONE.
void emaildone(long result);
// At start-up: sends what the last run left in the queue file.
void emailresume();
// At shutdown: ends the sending thread (what it has not sent stays queued).
void emailstop();
// The refresh's report line on a running sending thread.
void emailthinfo();

// The time-zone text of the Date header: bias in minutes, positive west of
// UTC ("-0500" for 300).
void zonetext(int bias, char *out, size_t size);
// The queue file: encode, and decode (0, or -1 for a damaged file).
std::vector<uint8_t> encode_mailq(const std::deque<Mail> &q);
int decode_mailq(const uint8_t *in, size_t len, std::deque<Mail> &q);
