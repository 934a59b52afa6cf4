// Whole-file reads, safe file writes and file times.
//
// Every write of a file goes: temporary name in the same folder (with the
// old file's permissions) -> write all bytes (short writes and EINTR
// retried) -> fsync -> rename over the target -> fsync the folder. Any
// failure removes the temporary file and leaves the target untouched.
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

long sys_write(int fd, const void *buf, size_t len) {
  return (long)::write(fd, buf, len);
}

const FileSyscalls k_real = {sys_write, ::fsync, ::rename, ::link};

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

// Copies everything from src_fd into sf.
int copy_into(SafeFile &sf, int src_fd) {
  static thread_local uint8_t buf[65536];
  for (;;) {
    ssize_t got = ::read(src_fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) return 0;
    int rc = safe_write(sf, buf, (size_t)got);
    if (rc != 0) return rc;
  }
}

// Rewrites path from the whole of src_fd (an open file), keeping its
// permissions and last-write time.
int replace_from(const char *path, int src_fd) {
  struct stat st;
  if (fstat(src_fd, &st) != 0) return -errno;
  if (S_ISDIR(st.st_mode)) return -EISDIR;
  SafeFile sf;
  int rc = safe_begin(sf, path);
  if (rc == 0) rc = copy_into(sf, src_fd);
  if (rc == 0 && fchmod(sf.fd, st.st_mode & 07777) != 0) rc = -errno;
  if (rc != 0) {
    safe_abort(sf);
    return rc;
  }
  int64_t mtime = st.st_mtime;
  return safe_commit(sf, &mtime);
}

// Times (and the kind and size) of name in folder dirfd: the birth time
// when the file system keeps one, else the change time.
int entry_times(int dirfd, const char *name, int64_t *created, int64_t *written, DirEntry *entry) {
  struct statx sx;
  if (statx(dirfd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    if (created) *created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    if (written) *written = sx.stx_mtime.tv_sec;
    if (entry) {
      entry->is_dir = S_ISDIR(sx.stx_mode);
      entry->size = (int64_t)sx.stx_size;
    }
    return 0;
  }
  if (errno != ENOSYS) return -errno;
  struct stat st;
  if (fstatat(dirfd, name, &st, 0) != 0) return -errno;
  if (created) *created = st.st_ctime;
  if (written) *written = st.st_mtime;
  if (entry) {
    entry->is_dir = S_ISDIR(st.st_mode);
    entry->size = (int64_t)st.st_size;
  }
  return 0;
}

} // namespace

FileSyscalls g_file_syscalls = k_real;

void file_syscalls_reset() {
  g_file_syscalls = k_real;
}

long readfull(int fd, void *buf, size_t len, int64_t off) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = off < 0 ? read(fd, (char *)buf + got, len - got)
                        : pread(fd, (char *)buf + got, len - got, (off_t)(off + (int64_t)got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += (size_t)n;
  }
  return (long)got;
}

// At the file position (through the injectable write) or at offset off.
static int writeall(int fd, const void *buf, size_t len, int64_t off) {
  size_t put = 0;
  while (put < len) {
    const char *p = (const char *)buf + put;
    long n = off < 0 ? g_file_syscalls.write(fd, p, len - put)
                     : (long)pwrite(fd, p, len - put, (off_t)(off + (int64_t)put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    put += (size_t)n;
  }
  return 0;
}

int writefull(int fd, const void *buf, size_t len) {
  return writeall(fd, buf, len, -1);
}

int pwritefull(int fd, const void *buf, size_t len, int64_t off) {
  return writeall(fd, buf, len, off);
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

int safe_begin(SafeFile &sf, const char *path) {
  sf.path = path;
  sf.fd = create_temp(path, sf.tmp);
  if (sf.fd < 0) return sf.fd;
  struct stat st;
  if (stat(path, &st) == 0) fchmod(sf.fd, st.st_mode & 07777); // keep the old file's permissions
  return 0;
}

int safe_write(SafeFile &sf, const void *data, size_t len) {
  if (sf.fd < 0) return -EBADF;
  return writefull(sf.fd, data, len) < 0 ? -errno : 0;
}

int safe_commit(SafeFile &sf, const int64_t *mtime) {
  if (sf.fd < 0) return -EBADF;
  int rc = 0;
  if (mtime) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {(time_t)*mtime, 0}};
    if (futimens(sf.fd, ts) != 0) rc = -errno;
  }
  if (rc == 0 && g_file_syscalls.fsync(sf.fd) != 0) rc = -errno;
  if (::close(sf.fd) != 0 && rc == 0) rc = -errno;
  sf.fd = -1;
  if (rc == 0 && g_file_syscalls.rename(sf.tmp.c_str(), sf.path.c_str()) != 0) rc = -errno;
  if (rc != 0) {
    ::unlink(sf.tmp.c_str());
    return rc;
  }
  sync_folder(sf.path.c_str());
  return 0;
}

void safe_abort(SafeFile &sf) {
  if (sf.fd < 0) return;
  ::close(sf.fd);
  sf.fd = -1;
  ::unlink(sf.tmp.c_str());
}

int writewhole(const char *path, const void *data, size_t len) {
  SafeFile sf;
  int rc = safe_begin(sf, path);
  if (rc == 0) rc = safe_write(sf, data, len);
  if (rc != 0) {
    safe_abort(sf);
    return rc;
  }
  return safe_commit(sf);
}

int writeprivate(const char *path, const void *data, size_t len) {
  SafeFile sf;
  int rc = safe_begin(sf, path);
  if (rc != 0) return rc;
  if (fchmod(sf.fd, 0600) != 0 || (rc = safe_write(sf, data, len)) != 0) {
    if (rc == 0) rc = -errno;
    safe_abort(sf);
    return rc;
  }
  return safe_commit(sf);
}

uint64_t unix_to_filetime(int64_t unix_secs) {
  // Times from outside (a receiver's event line) may be any number: both ends
  // clamp to the range a FILETIME holds, never wrap.
  const int64_t last = (int64_t)(UINT64_MAX / 10000000ULL) - k_epoch_diff;
  if (unix_secs < -k_epoch_diff) return 0;
  if (unix_secs > last) unix_secs = last;
  return (uint64_t)(unix_secs + k_epoch_diff) * 10000000ULL;
}

int64_t filetime_to_unix(uint64_t ft) {
  return (int64_t)(ft / 10000000ULL) - k_epoch_diff;
}

int filetimes(const char *path, int64_t *created, int64_t *written) {
  return entry_times(AT_FDCWD, path, created, written, nullptr);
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
  int rc = replace_from(to, src);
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
  if (!keep) return writewhole(path, "", 0);
  int src = open_retry(path, O_RDONLY);
  if (src < 0) return errno == ENOENT ? writewhole(path, "", 0) : -errno;
  int rc = replace_from(path, src);
  ::close(src);
  return rc;
}

int list_dir(const char *path, std::vector<DirEntry> &out) {
  out.clear();
  DIR *d = opendir(path);
  if (!d) return -errno;
  int rc = 0;
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d);
    if (!e) {
      rc = -errno;
      break;
    }
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    DirEntry de;
    de.name = e->d_name;
    // A file removed since readdir saw it is simply left out.
    if (entry_times(dirfd(d), e->d_name, &de.created, &de.written, &de) == 0) out.push_back(de);
  }
  closedir(d);
  if (rc != 0) out.clear();
  return rc != 0 ? rc : (int)out.size();
}
