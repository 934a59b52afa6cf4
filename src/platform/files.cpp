// Whole-file reads, safe whole-file writes and file times.
//
// Every write of a whole file goes: temporary name in the same folder ->
// write all bytes (short writes and EINTR retried) -> fsync -> rename over
// the target -> fsync the folder. Any failure removes the temporary file and
// leaves the target untouched.
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

long sys_write(int fd, const void *buf, size_t len) {
  return (long)::write(fd, buf, len);
}

const FileSyscalls k_real = {sys_write, ::fsync, ::rename};

// Seconds between 1601-01-01 and 1970-01-01.
const int64_t k_epoch_diff = 11644473600LL;

std::atomic<unsigned> g_tmp_seq{0};

int open_retry(const char *path, int flags, mode_t mode = 0) {
  int fd;
  do
    fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int write_all(int fd, const uint8_t *p, size_t len) {
  while (len > 0) {
    long n = g_file_syscalls.write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return -EIO;
    p += n;
    len -= (size_t)n;
  }
  return 0;
}

// Folder part of path ("." when there is none), for the folder fsync.
std::string folder_of(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, (size_t)(slash - path));
}

void sync_folder(const char *path) {
  int fd = open_retry(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  g_file_syscalls.fsync(fd); // best effort: the rename itself is already done
  ::close(fd);
}

// Creates a unique temporary file beside path; returns the fd or -errno.
int create_temp(const char *path, std::string &tmp) {
  for (int tries = 0; tries < 100; tries++) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".tmp%d.%u", (int)getpid(), g_tmp_seq++);
    tmp = std::string(path) + suffix;
    int fd = open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

// Copies everything from src_fd to fd.
int copy_fd(int src_fd, int fd) {
  static thread_local uint8_t buf[65536];
  for (;;) {
    ssize_t got = ::read(src_fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) return 0;
    int rc = write_all(fd, buf, (size_t)got);
    if (rc != 0) return rc;
  }
}

// Writes len bytes (or, with src_fd >= 0, the rest of that file) to a
// temporary file beside path, optionally sets its write time, flushes it and
// renames it over path.
int write_replace(const char *path, const void *data, size_t len, int src_fd,
                  const int64_t *mtime) {
  std::string tmp;
  int fd = create_temp(path, tmp);
  if (fd < 0) return fd;
  int rc = src_fd >= 0 ? copy_fd(src_fd, fd) : write_all(fd, (const uint8_t *)data, len);
  if (rc == 0 && mtime) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {(time_t)*mtime, 0}};
    if (futimens(fd, ts) != 0) rc = -errno;
  }
  if (rc == 0 && g_file_syscalls.fsync(fd) != 0) rc = -errno;
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  if (rc == 0 && g_file_syscalls.rename(tmp.c_str(), path) != 0) rc = -errno;
  if (rc != 0) {
    ::unlink(tmp.c_str());
    return rc;
  }
  sync_folder(path);
  return 0;
}

} // namespace

FileSyscalls g_file_syscalls = k_real;

void file_syscalls_reset() {
  g_file_syscalls = k_real;
}

long readwhole(const char *path, std::vector<uint8_t> &out, size_t max) {
  out.clear();
  int fd = open_retry(path, O_RDONLY);
  if (fd < 0) return -errno;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -EISDIR;
  }
  size_t want = st.st_size > 0 && (uint64_t)st.st_size < max ? (size_t)st.st_size : 0;
  out.reserve(want);
  uint8_t buf[65536];
  while (out.size() < max) {
    size_t n = sizeof buf < max - out.size() ? sizeof buf : max - out.size();
    ssize_t got = ::read(fd, buf, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      out.clear();
      return -e;
    }
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  ::close(fd);
  return (long)out.size();
}

int writewhole(const char *path, const void *data, size_t len) {
  return write_replace(path, data, len, -1, nullptr);
}

uint64_t unix_to_filetime(int64_t unix_secs) {
  if (unix_secs < -k_epoch_diff) return 0;
  return (uint64_t)(unix_secs + k_epoch_diff) * 10000000ULL;
}

int64_t filetime_to_unix(uint64_t ft) {
  return (int64_t)(ft / 10000000ULL) - k_epoch_diff;
}

int filetimes(const char *path, int64_t *created, int64_t *written) {
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_CTIME | STATX_MTIME, &sx) == 0) {
    if (created) *created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    if (written) *written = sx.stx_mtime.tv_sec;
    return 0;
  }
  if (errno != ENOSYS) return -errno;
  struct stat st;
  if (stat(path, &st) != 0) return -errno;
  if (created) *created = st.st_ctime;
  if (written) *written = st.st_mtime;
  return 0;
}

int set_write_time(const char *path, int64_t unix_secs) {
  struct timespec ts[2] = {{0, UTIME_OMIT}, {(time_t)unix_secs, 0}};
  return utimensat(AT_FDCWD, path, ts, 0) == 0 ? 0 : -errno;
}

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dir_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t file_size(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return -errno;
  return (int64_t)st.st_size;
}

int make_dir(const char *path) {
  return mkdir(path, 0777) == 0 ? 0 : -errno;
}

int move_file(const char *from, const char *to) {
  if (g_file_syscalls.rename(from, to) == 0) return 0;
  if (errno != EXDEV) return -errno;
  int src = open_retry(from, O_RDONLY);
  if (src < 0) return -errno;
  struct stat st;
  int rc = fstat(src, &st) == 0 ? 0 : -errno;
  if (rc == 0 && S_ISDIR(st.st_mode)) rc = -EISDIR;
  int64_t mtime = st.st_mtime;
  if (rc == 0) rc = write_replace(to, nullptr, 0, src, &mtime);
  ::close(src);
  if (rc != 0) return rc;
  return ::unlink(from) == 0 ? 0 : -errno;
}

int disk_free(const char *path, uint64_t *avail, uint64_t *total) {
  struct statvfs vs;
  if (statvfs(path, &vs) != 0) return -errno;
  if (avail) *avail = (uint64_t)vs.f_bavail * vs.f_frsize;
  if (total) *total = (uint64_t)vs.f_blocks * vs.f_frsize;
  return 0;
}

int renew_file(const char *path, bool keep) {
  if (!keep) return write_replace(path, nullptr, 0, -1, nullptr);
  int src = open_retry(path, O_RDONLY);
  if (src < 0) return errno == ENOENT ? write_replace(path, nullptr, 0, -1, nullptr) : -errno;
  struct stat st;
  int rc = fstat(src, &st) == 0 ? 0 : -errno;
  int64_t mtime = st.st_mtime;
  if (rc == 0) rc = write_replace(path, nullptr, 0, src, &mtime);
  ::close(src);
  return rc;
}
