// Small text helpers shared by the line readers (listings, events, lists).
#pragma once
#include <cstring>
#include <string>
#include <vector>

// The fields of a line split at every sep; always at least one field.
std::vector<std::string> splitfields(const std::string &line, char sep = ',');
// The non-empty lines of a text ended by "\r\n", "\r" or "\n".
std::vector<std::string> splitlines(const std::string &text);

inline bool startswith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}
