// Whole-file reads and safe whole-file writes, file times.
// Functions return 0 (or a count) on success and -errno on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Read at most max bytes of the file. Returns the count read or -errno.
long readwhole(const char *path, std::vector<uint8_t> &out, size_t max = SIZE_MAX);

// Write the bytes to a temporary name in the same folder, flush, then rename
// over path: a crash or a full disk never leaves a half-written file.
// Returns 0 or -errno (the old file is left as it was on failure).
int writewhole(const char *path, const void *data, size_t len);

// FILETIME: 100-ns units since 1601-01-01 UTC.
uint64_t unix_to_filetime(int64_t unix_secs);
int64_t filetime_to_unix(uint64_t ft);

// Creation time (birth time, else change time) and last-write time as
// seconds since 1970. Either pointer may be null. Returns 0 or -errno.
int filetimes(const char *path, int64_t *created, int64_t *written);
int set_write_time(const char *path, int64_t unix_secs);

bool file_exists(const char *path);
bool dir_exists(const char *path);
int64_t file_size(const char *path); // -errno when missing
int make_dir(const char *path);      // 0, or -EEXIST, or -errno
