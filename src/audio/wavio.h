// Helpers shared by the WAV converters and sample operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// Format a line, add it to the activity log and show it on the console.
void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// path with its extension (from the last '.' of the last path component)
// replaced by ext, or ext appended when there is none. False when the result
// does not fit in out.
bool replaceext(char *out, size_t size, const char *path, const char *ext);

// Delete a file we are done with; a failure is logged ("ERROR %d deleting
// %s"), not fatal.
void removefile(const char *path);

// The path's last component.
const char *basename_of(const char *path);

// A file descriptor closed on every way out of the function that opened it.
struct OpenFile {
  int fd;
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
};
