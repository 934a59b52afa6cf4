/*
 * Keeps named byte values in one text file per store, read whole and rewritten whole through
 * writewhole on every set. kv_get and kv_set check the name and sub-store, find the file with
 * store_path, then load it under g_mu. kv_set replaces one value and writes the whole map out
 * again, sorted by name as std::map orders its keys. g_mu orders callers only within this process.
 */
#include "platform/kvstore.h"

#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char k_header[] = "tvx-xfer values 1\n";
// A larger file counts as an empty store; load asks for one byte more to tell a file over the
// limit from one exactly at it.
const size_t k_maxfile = 1 << 20;

typedef std::map<std::string, std::vector<uint8_t>> Values;

std::mutex g_mu; // read-modify-write of the file within this process

bool good_name(const char *name) {
  if (!name) return false;
  size_t n = strlen(name);
  if (n == 0 || n > 64) return false;
  for (const char *p = name; *p; p++)
    if ((unsigned char)*p < 0x20 || (unsigned char)*p > 0x7e || *p == '=') return false;
  return true;
}

// A serial number or similar: a plain folder name.
bool good_sub(const char *sub) {
  // Null or empty selects the main store.
  if (!sub || !*sub) return true;
  if (strlen(sub) > 64 || sub[0] == '.') return false;
  for (const char *p = sub; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '-' && *p != '_' && *p != '.') return false;
  return true;
}

// The store's folder (created on request) and file. Returns 0 or -errno.
int store_path(const char *sub, bool create, std::string &file) {
  std::string dir;
  const char *cfg = getenv("XDG_CONFIG_HOME");
  if (cfg && *cfg) {
    dir = cfg;
  } else {
    const char *home = getenv("HOME");
    if (!home || !*home) return -ENOENT;
    dir = std::string(home) + "/.config";
  }
  // Each level is appended and, when create is set, made in turn, with -EEXIST accepted. For
  // HOME=/h and sub "42", the file is /h/.config, then the two fixed folders, then /42/values.
  std::vector<std::string> levels = {"", "/Veltrax", "/tvx-xfer"};
  if (sub && *sub) levels.push_back(std::string("/") + sub);
  for (const std::string &level : levels) {
    dir += level;
    if (create) {
      int rc = make_dir(dir.c_str());
      if (rc != 0 && rc != -EEXIST) return rc;
    }
  }
  file = dir + "/values";
  return 0;
}

// Only lower-case digits pass, matching what kv_set writes; an upper-case digit makes the whole
// file count as malformed.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses the file; anything malformed gives an empty store.
Values parse(const std::vector<uint8_t> &raw) {
  Values v;
  std::string text(raw.begin(), raw.end());
  size_t hl = sizeof k_header - 1;
  if (text.compare(0, hl, k_header) != 0) return {};
  size_t pos = hl;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return {};
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return {};
    std::string name = line.substr(0, eq), hex = line.substr(eq + 1);
    // strlen differs from size when the name holds a NUL byte, which good_name alone would not
    // see.
    if (!good_name(name.c_str()) || strlen(name.c_str()) != name.size()) return {};
    if (hex.size() % 2 || hex.size() / 2 > KV_MAXVALUE) return {};
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = hexval(hex[i]), lo = hexval(hex[i + 1]);
      if (hi < 0 || lo < 0) return {};
      bytes.push_back((uint8_t)(hi << 4 | lo));
    }
    // A name that appears twice keeps its last value.
    v[name] = bytes;
  }
  return v;
}

// Reads the store: 0, or -errno when the file cannot be read.
int load(const std::string &file, Values &v) {
  std::vector<uint8_t> raw;
  long n = readwhole(file.c_str(), raw, k_maxfile + 1);
  if (n < 0) return (int)n;
  v = (size_t)n > k_maxfile ? Values() : parse(raw);
  return 0;
}

} // namespace

int kv_get(const char *sub, const char *name, void *buf, size_t size) {
  if (!good_name(name) || !good_sub(sub)) return -EINVAL;
  std::string file;
  int rc = store_path(sub, false, file);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> lk(g_mu);
  Values v;
  rc = load(file, v);
  if (rc != 0) return rc;
  auto it = v.find(name);
  if (it == v.end()) return KV_NOVALUE;
  if (it->second.size() > size) return -EMSGSIZE;
  // For an empty value buf is left untouched and 0 is returned.
  if (!it->second.empty()) memcpy(buf, it->second.data(), it->second.size());
  return (int)it->second.size();
}

int kv_set(const char *sub, const char *name, const void *data, size_t len) {
  if (!good_name(name) || !good_sub(sub) || len > KV_MAXVALUE) return -EINVAL;
  std::string file;
  int rc = store_path(sub, true, file);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> lk(g_mu);
  Values v;
  rc = load(file, v);
  // A missing file starts an empty store; any other read error returns before the file is
  // rewritten.
  if (rc != 0 && rc != -ENOENT) return rc;
  const uint8_t *p = (const uint8_t *)data;
  v[name] = std::vector<uint8_t>(p, p + len);
  std::string text = k_header;
  static const char digits[] = "0123456789abcdef";
  for (auto &e : v) {
    text += e.first + "=";
    for (uint8_t b : e.second) {
      text += digits[b >> 4];
      // Each byte is written as two digits, high nibble first: 0x3c gives "3c".
      text += digits[b & 15];
    }
    text += "\n";
  }
  return writewhole(file.c_str(), text.data(), text.size());
}
