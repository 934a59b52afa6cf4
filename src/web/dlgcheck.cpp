#include "web/dlgcheck.h"

#include "core/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {
bool hascontrol(const std::string &s, bool multiline) {
  for (unsigned char c : s)
    if ((c < 0x20 && !(multiline && (c == '\r' || c == '\n'))) || c == 0x7f) return true;
  return false;
}
} // namespace

bool webtext(const Json &in, const char *key, size_t maxlen, std::string &val, std::string &err,
             bool multiline) {
  auto it = in.find(key);
  if (it == in.end() || !it->is_string()) {
    err = std::string(key) + ": a text is needed";
    return false;
  }
  const std::string &s = it->get_ref<const std::string &>();
  if (s.size() > maxlen) {
    err = std::string(key) + ": too long (at most " + std::to_string(maxlen) + " characters)";
    return false;
  }
  if (hascontrol(s, multiline)) {
    err = std::string(key) + ": control characters are not allowed";
    return false;
  }
  val = s;
  return true;
}

bool webint(const Json &in, const char *key, long lo, long hi, long &val, std::string &err) {
  auto it = in.find(key);
  long v = 0;
  bool ok = false;
  if (it != in.end() && it->is_number_unsigned()) {
    uint64_t n = it->get<uint64_t>();
    ok = hi >= 0 && n <= (uint64_t)hi && (int64_t)n >= lo;
    v = (long)n;
  } else if (it != in.end() && it->is_number_integer()) {
    int64_t n = it->get<int64_t>();
    ok = n >= lo && n <= hi;
    v = (long)n;
  } else if (it != in.end() && it->is_string()) {
    const std::string &s = it->get_ref<const std::string &>();
    char *end = nullptr;
    errno = 0;
    v = s.empty() || s.size() > 20 ? 0 : strtol(s.c_str(), &end, 10);
    ok = end && !*end && errno == 0 && v >= lo && v <= hi;
  }
  if (!ok) {
    err = std::string(key) + ": a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi) + " is needed";
    return false;
  }
  val = v;
  return true;
}

bool webbool(const Json &in, const char *key, bool &val, std::string &err) {
  auto it = in.find(key);
  if (it == in.end() || !it->is_boolean()) {
    err = std::string(key) + ": true or false is needed";
    return false;
  }
  val = it->get<bool>();
  return true;
}

bool webtexts(const Json &in, const char *key, size_t maxitems, size_t maxlen,
              std::vector<std::string> &val, std::string &err) {
  auto it = in.find(key);
  if (it == in.end() || !it->is_array() || it->size() > maxitems) {
    err = std::string(key) + ": a list of at most " + std::to_string(maxitems) + " is needed";
    return false;
  }
  std::vector<std::string> out;
  for (const Json &one : *it) {
    Json wrap = {{key, one}};
    std::string s;
    if (!webtext(wrap, key, maxlen, s, err)) return false;
    out.push_back(s);
  }
  val = out;
  return true;
}

bool weblines(const std::string &text, const char *what, size_t maxlines, size_t maxlen,
              std::vector<std::string> &lines, std::string &err) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.empty()) continue;
    if (line.size() > maxlen) {
      err = std::string(what) + ": a line is too long (at most " + std::to_string(maxlen) +
            " characters): " + line.substr(0, 80);
      return false;
    }
    if (out.size() >= maxlines) {
      err = std::string(what) + ": at most " + std::to_string(maxlines) + " lines";
      return false;
    }
    out.push_back(line);
  }
  lines = out;
  return true;
}

std::string dlgtitle(const char *title) {
  std::string t = title;
  if ((g_set.flags & FL_SHOWSN) && g_set.sn[0]) t += std::string(" ") + g_set.sn;
  return t;
}
