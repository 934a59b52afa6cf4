// Temporary folders and whole files, with no test framework behind them so
// the benchmarks can use them too: failures come back as results. Tests
// include common/tmpdir.h, which adds the forms that fail the test.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

// Makes "/tmp/<prefix>XXXXXX"; empty when it cannot.
inline std::string newtmpdir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  return mkdtemp(&tmpl[0]) ? tmpl : std::string();
}

// Removes the folder and everything in it.
inline bool removetree(const std::string &dir) {
  if (dir.empty()) return true;
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0;
}

// Appends what is left of the stream to out.
inline void readrest(FILE *f, std::string &out) {
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0)
    out.append(b, n);
}

// Appends the file's bytes to out; false when it cannot be opened.
inline bool readbytes(const std::string &p, std::string &out) {
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return false;
  readrest(f, out);
  fclose(f);
  return true;
}

// Writes the file whole; false when any of it failed.
inline bool writebytes(const std::string &p, const void *data, size_t size) {
  FILE *f = fopen(p.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// How often needle occurs in hay (a console or log text).
inline size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    n++;
  return n;
}

// A fresh folder under /tmp for the life of the object, removed with
// everything in it at the end.
struct TmpDir {
  std::string dir = newtmpdir("tvxtest");
  TmpDir() = default;
  TmpDir(const TmpDir &) = delete;
  TmpDir &operator=(const TmpDir &) = delete;
  ~TmpDir() {
    if (!removetree(dir)) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
};
