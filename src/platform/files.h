// Whole-file reads, safe file writes, moves, file times, folders and free
// space. Functions return 0 (or a count) on success and -errno on failure.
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

// writewhole for a file only its owner may read (0600): passwords, tokens.
int writeprivate(const char *path, const void *data, size_t len);

// The same for a file written piece by piece (a converted or downloaded
// file): safe_begin makes a temporary file beside path (keeping an existing
// file's permissions), safe_write appends to it, safe_commit flushes it,
// optionally sets its last-write time, and renames it over path. A failed
// commit, or safe_abort, removes the temporary file and leaves path as it
// was. All return 0 or -errno.
struct SafeFile {
  int fd = -1;
  std::string path, tmp;
};
int safe_begin(SafeFile &sf, const char *path);
int safe_write(SafeFile &sf, const void *data, size_t len);
int safe_commit(SafeFile &sf, const int64_t *mtime = nullptr);
void safe_abort(SafeFile &sf);

// Read until len bytes or the end of the file (at offset off, or at the file
// position when off < 0). Returns the count or -1 with errno.
long readfull(int fd, void *buf, size_t len, int64_t off = -1);

// Write all len bytes at the file position, through the injectable write
// below so tests can make it fail. Returns 0 or -1 with errno.
int writefull(int fd, const void *buf, size_t len);

// Write all len bytes at offset off (a header patched after the data).
int pwritefull(int fd, const void *buf, size_t len, int64_t off);

// FILETIME: 100-ns units since 1601-01-01 UTC.
uint64_t unix_to_filetime(int64_t unix_secs);
int64_t filetime_to_unix(uint64_t ft);

// Creation time (birth time, else change time) and last-write time as
// seconds since 1970. Either pointer may be null. Returns 0 or -errno.
int filetimes(const char *path, int64_t *created, int64_t *written);
int set_write_time(const char *path, int64_t unix_secs);

// The entries of a folder ("." and ".." left out), in no particular order.
// Returns the count or -errno.
struct DirEntry {
  std::string name;
  bool is_dir = false;
  int64_t size = 0;
  int64_t created = 0, written = 0; // as filetimes() gives them
};
int list_dir(const char *path, std::vector<DirEntry> &out);

bool file_exists(const char *path);
bool dir_exists(const char *path);
int64_t file_size(const char *path); // -errno when missing
int make_dir(const char *path);      // 0, or -EEXIST, or -errno

// Move a file, replacing the target. Across file systems the file is copied
// (through a temporary name beside the target), its write time and
// permissions kept, and the source removed only after the copy is safely on
// disk. Returns 0 or -errno.
int move_file(const char *from, const char *to);

// Free bytes available to this user and total size of the file system that
// holds path. Either pointer may be null. Returns 0 or -errno.
int disk_free(const char *path, uint64_t *avail, uint64_t *total);

// Create the file afresh so its creation time becomes now: with keep set the
// contents and the last-write time are kept, otherwise it is left empty.
// A missing file is created. Returns 0 or -errno.
int renew_file(const char *path, bool keep);

// The system calls the writers use, routed through a table so tests can make
// a write fail half-way (ENOSPC), a flush fail, a rename fail, or a link fail
// as it does between two file systems (EXDEV).
// Tests replace entries and call file_syscalls_reset() when done.
struct FileSyscalls {
  long (*write)(int fd, const void *buf, size_t len); // returns count or -1 with errno
  int (*fsync)(int fd);
  int (*rename)(const char *from, const char *to);
  int (*link)(const char *from, const char *to);
};
extern FileSyscalls g_file_syscalls;
void file_syscalls_reset();
