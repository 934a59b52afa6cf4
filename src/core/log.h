// The debug console and the activity log: every part of the program reports
// through conout and actlog. Both are safe to call from any thread.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Append text to the debug console (the caller supplies its own line ends).
void conout(const char *text);
void conoutf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Time-stamp the line, put it at the top of the activity list and append it to
// the monthly log file; then append "\r\n" to the caller's buffer in place, so
// that conout(buf) right after shows the same text on its own line. The buffer
// must have room for two more characters.
void actlog(char *buf);

// Snapshots for the interface and for tests.
std::string console_text();
void console_clear();
std::vector<std::string> activity_lines(); // newest first
void activity_clear();
void console_echo_stderr(bool on);         // --console
