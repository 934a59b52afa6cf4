#include "core/text.h"

std::vector<std::string> splitfields(const std::string &line, char sep) {
  std::vector<std::string> f;
  size_t at = 0;
  for (;;) {
    size_t c = line.find(sep, at);
    f.push_back(line.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) return f;
    at = c + 1;
  }
}
