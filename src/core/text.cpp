/*
 * Splits text into lines or fields and formats printf-style text into a std::string. Each function
 * works on its own input, with no shared state.
 */
#include "core/text.h"

#include <cstdarg>
#include <cstdio>

std::vector<std::string> splitlines(const std::string &text) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < text.size()) {
    size_t e = text.find_first_of("\r\n", a);
    if (e == std::string::npos) e = text.size();
    // A CR LF pair leaves an empty piece between its two ends; this test drops it, together with
    // every blank line.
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

std::vector<std::string> textlines(const char *text, size_t len) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < len;) {
    const char *nl = static_cast<const char *>(memchr(text + at, '\n', len - at));
    size_t end = nl ? size_t(nl - text) : len;
    size_t n = end - at;
    // Only a CR just before the LF is removed, so a lone CR stays inside the line.
    if (n && text[end - 1] == '\r') n--;
    lines.emplace_back(text + at, n);
    at = end + 1;
  }
  return lines;
}

std::string strprintf(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The measuring call uses up ap, so the second pass needs its own copy of the arguments.
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  // The size n + 1 lets vsnprintf write its terminator into the string's own trailing null, so no
  // character is cut off.
  if (n > 0) vsnprintf(&s[0], size_t(n) + 1, fmt, again);
  va_end(again);
  return s;
}
