// Small text helpers shared by the line readers (listings, events, lists).
#pragma once
#include <cstring>
#include <string>
#include <vector>

// The fields of a line split at every sep; always at least one field.
std::vector<std::string> splitfields(const std::string &line, char sep = ',');
// The non-empty lines of a text ended by "\r\n", "\r" or "\n".
std::vector<std::string> splitlines(const std::string &text);

// The lines of a text ended by CR LF or LF, empty ones kept (a blank line
// may mean something, as the end of a section); without their ends.
std::vector<std::string> textlines(const char *text, size_t len);

// printf into a string of whatever length the text needs.
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

inline bool startswith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}
