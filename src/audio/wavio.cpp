#include "audio/wavio.h"

#include "core/log.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

void logline(const char *fmt, ...) {
  char buf[2200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf - 2, fmt, ap);
  va_end(ap);
  actlog(buf);
  conout(buf);
}

const char *basename_of(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

bool replaceext(char *out, size_t size, const char *path, const char *ext) {
  const char *dot = strrchr(basename_of(path), '.');
  size_t keep = dot ? (size_t)(dot - path) : strlen(path);
  int n = snprintf(out, size, "%.*s%s", (int)keep, path, ext);
  return n >= 0 && (size_t)n < size;
}
