// The debug console and the activity log: every part of the program reports
// through conout and actlog. Both are safe to call from any thread.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Append text to the debug console (the caller supplies its own line ends).
void conout(const char *text);
void conoutf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Time-stamp the line, put it at the top of the activity list and append it to
// the monthly log file; then append "\r\n" to the caller's buffer in place, so
// that conout(buf) right after shows the same text on its own line. The buffer
// must have room for two more characters. A text "ERR n ..." with n > 0 also
// enters the system errors list.
void actlog(char *buf);
// actlog of a formatted line (at most 2000 characters); logline also shows
// it on the console.
void actlogf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The last activity-log line beginning "ERR" that this thread wrote since
// it last asked ("" when none): a worker reports why its job failed in the
// words it logged.
std::string lasterror_take();

// Snapshots for the interface and for tests.
std::string console_text();
void console_clear();
std::vector<std::string> activity_lines(); // newest first
void activity_clear();
void activity_trim(size_t keep);   // keep the newest lines only
void console_echo_stderr(bool on); // --console

// The interface's live view, set before any thread starts. conhook gets the
// text appended to the console (null: the console was cleared), acthook each
// new activity line; both run on the calling thread under that list's lock,
// so they see the changes in order and must only queue them.
extern void (*conhook)(const char *text);
extern void (*acthook)(const std::string &line);
// Run fn with the console text (the activity lines, newest first) under the
// list's lock: a reader that starts following the hook inside fn neither
// misses a change nor sees one twice.
void console_snapshot(const std::function<void(const std::string &)> &fn);
void activity_snapshot(const std::function<void(const std::deque<std::string> &)> &fn);

// Clear the console when it holds more than 28000 characters (called by the
// worker threads as they start their work).
void trimconsole();
// "Copy debug to clipboard": the console text as it stands after the length
// line; the interface puts it on the clipboard.
std::string console_copy();

// The monthly activity log file "<data>/logs/activityMMMon.txt".
extern const char *const monthabbr[12]; // "Jan".."Dec"
void startlog();                        // at start-up: open (or overwrite a stale) file
void swaplogs();                        // at a month change
void closelog();                        // at shutdown
std::string logpath();                  // the open file's path, "" when none
void monthlogpath(char *out, size_t size, int month); // month 1-12
std::string activity_label();                         // "Activity log --> activity03Mar.txt"
// Split an old single log into monthly files in folder. 0, or -1 when the
// old file cannot be read.
int splitlog(const char *oldfile, const char *folder);

// System errors list (newest first).
struct SysErr {
  int num;
  char when[12];    // "MM/DD hh:mm"
  std::string msg;  // the system's text for num, filled when first shown
  std::string line; // the whole log line
};
size_t syserrs_count(); // the "System errs" button shows when nonzero
// The list as shown: "%s\r\n%s%s\r\n" per entry (time, line, system text).
std::string syserrs_text();
// "Look up error number": "ERR %d\r\n%s\r\n".
std::string lookup_error(int num);
void syserrs_clear();
