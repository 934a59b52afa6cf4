// Small file helpers shared by the WAV converters and sample operations.
#pragma once
#include <cstddef>
#include <cstdint>

// Read until len bytes or the end of the file (at offset off, or at the file
// position when off < 0). Returns the count or -1 with errno.
long readfull(int fd, void *buf, size_t len, int64_t off = -1);

// Write all len bytes at the file position. Goes through the injectable
// write of platform/files so tests can make it fail. Returns 0 or -1.
int writefull(int fd, const void *buf, size_t len);

// Write all len bytes at offset off (headers patched after the samples).
int pwritefull(int fd, const void *buf, size_t len, int64_t off);

// Format a line, add it to the activity log and show it on the console.
void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// path with its extension (from the last '.' of the last path component)
// replaced by ext, or ext appended when there is none. False when the result
// does not fit in out.
bool replaceext(char *out, size_t size, const char *path, const char *ext);

// The path's last component.
const char *basename_of(const char *path);
