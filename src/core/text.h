// Small text helpers shared by the line readers (listings, events, lists).
#pragma once
#include <cstring>
#include <string>
#include <vector>

// The fields of a line split at every sep; always at least one field.
std::vector<std::string> splitfields(const std::string &line, char sep = ',');

inline bool startswith(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}
