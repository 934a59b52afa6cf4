/*
 * Vets names from outside before they become part of a path, and logs each refusal once per
 * source. nameok runs plainpart on the whole name, or on each '/'-separated part; checkname adds
 * the logging, keeping source-and-name keys in a set shared under reportlock; namepath builds
 * dir/name only after that passes.
 */
#include "core/pathcheck.h"

#include "core/log.h"

#include <cstring>
#include <mutex>
#include <set>

namespace {

// A part fails if it is empty, starts with '.', or holds a control byte, DEL, '/', '\' or any
// "..": "a..b" fails at its second dot.
bool plainpart(const char *p, size_t n) {
  if (n == 0 || p[0] == '.') return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c < 32 || c == 127 || c == '\\' || c == '/' || (c == '.' && i > 0 && p[i - 1] == '.'))
      return false;
  }
  return true;
}

// The name as it can go on a line: control bytes and '\' shown as \xNN.
std::string shown(const char *name) {
  std::string s;
  for (const char *p = name; *p && s.size() < 200; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 32 || c == 127 || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += char(c);
    }
  }
  return s;
}

std::mutex reportlock;
std::set<std::string> reported; // source + '\n' + name
const size_t MAXREPORTED = 4096;

} // namespace

bool nameok(const char *name, int kind) {
  if (kind == NAME_FILE) return plainpart(name, strlen(name));
  for (;;) {
    const char *slash = strchr(name, '/');
    // Each part runs to the next '/' or to the end, so "a//b", "/a" or "a/" yields an empty part,
    // which is refused.
    size_t n = slash ? size_t(slash - name) : strlen(name);
    if (!plainpart(name, n)) return false;
    if (!slash) return true;
    name = slash + 1;
  }
}

bool checkname(const char *name, int kind, const char *source) {
  if (nameok(name, kind)) return true;
  {
    std::lock_guard<std::mutex> lk(reportlock);
    std::string key = std::string(source) + '\n' + name;
    if (reported.count(key)) return false;
    // Once MAXREPORTED keys are held, nothing new is remembered, so such names are logged at every
    // refusal.
    if (reported.size() < MAXREPORTED) reported.insert(key);
  }
  logline("refused name \"%s\" from %s", shown(name).c_str(), source);
  return false;
}

bool namepath(std::string &out, const std::string &dir, const char *name, int kind,
              const char *source) {
  if (!checkname(name, kind, source)) return false;
  out = dir + '/' + name;
  return true;
}
