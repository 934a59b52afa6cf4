// Scratch files for fuzz targets that work on paths, and the console and
// log lists cleared so a long run does not grow them.
#pragma once
#include "core/log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string &fuzzdir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/tvxfuzzXXXXXX";
    if (!mkdtemp(tmpl)) abort();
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
