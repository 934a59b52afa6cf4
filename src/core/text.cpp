#include "core/text.h"

std::vector<std::string> splitlines(const std::string &text) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < text.size()) {
    size_t e = text.find_first_of("\r\n", a);
    if (e == std::string::npos) e = text.size();
    if (e > a) out.push_back(text.substr(a, e - a));
    a = e + 1;
  }
  return out;
}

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
