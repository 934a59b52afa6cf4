// Scratch files for fuzz targets that work on paths, and the console and
// log lists cleared so a long run does not grow them.
#pragma once
#include "core/log.h"
#include "platform/files.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string &fuzzdir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/tvxfuzzXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    // Scratch files need no durability: the saves skip their fsync.
    g_file_syscalls.fsync = [](int) { return 0; };
    return std::string(tmpl);
  }();
  return dir;
}

inline std::string fuzzfile(const char *name, const uint8_t *data, size_t len) {
  std::string p = fuzzdir() + "/" + name;
  FILE *f = fopen(p.c_str(), "wb");
  if (!f || fwrite(data, 1, len, f) != len || fclose(f) != 0) abort();
  return p;
}

inline void fuzzreset() {
  console_clear();
  activity_clear();
  syserrs_clear();
}

// The input as the "data" chunk of a well-formed RIFF/WAVE file, so the
// frame code behind the container checks is reached at once.
inline std::string fuzzriff(const char *name, const uint8_t *data, size_t len) {
  std::string f = "RIFF....WAVEdata....";
  f.append((const char *)data, len);
  uint32_t riff = (uint32_t)(f.size() - 8), body = (uint32_t)len;
  for (int i = 0; i < 4; i++) {
    f[4 + i] = (char)(riff >> (8 * i));
    f[16 + i] = (char)(body >> (8 * i));
  }
  return fuzzfile(name, (const uint8_t *)f.data(), f.size());
}
