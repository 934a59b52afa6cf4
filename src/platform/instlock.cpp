/*
 * Holds a single-instance lock as a non-blocking exclusive flock on an opened lock file; the
 * descriptor is the handle, so closing it ends the lock. instlock_acquire checks the name and
 * builds a per-user path, then hands over to instlock_file. instlock_held probes another process's
 * lock with a shared flock on a file it only opens.
 */
#include "platform/instlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool plain_name(const char *name) {
  // A leading '.' rules out "." and ".."; with '/' outside the allowed set, the name cannot leave
  // the folder.
  if (!name || !*name || strlen(name) > 64 || name[0] == '.') return false;
  for (const char *p = name; *p; p++)
    if (!(*p >= 'a' && *p <= 'z') && !(*p >= 'A' && *p <= 'Z') && !(*p >= '0' && *p <= '9') &&
        *p != '.' && *p != '-' && *p != '_')
      return false;
  return true;
}

} // namespace

int instlock_acquire(const char *name) {
  if (!plain_name(name)) return -EINVAL;
  char path[512];
  const char *run = getenv("XDG_RUNTIME_DIR");
  int n;
  if (run && *run)
    n = snprintf(path, sizeof path, "%s/%s.lock", run, name);
  else // /tmp is shared by all users: keep ours apart
    n = snprintf(path, sizeof path, "/tmp/%s-%u.lock", name, (unsigned)getuid());
  if (n < 0 || (size_t)n >= sizeof path) return -ENAMETOOLONG;
  return instlock_file(path);
}

int instlock_file(const char *path) {
  int fd;
  do
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  int rc;
  do
    rc = flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // EWOULDBLOCK becomes EAGAIN so callers test one value for a lock held elsewhere.
    int e = errno == EWOULDBLOCK ? EAGAIN : errno;
    close(fd);
    return -e;
  }
  return fd;
}

bool instlock_held(const char *path) {
  int fd;
  do
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int rc;
  do
    rc = flock(fd, LOCK_SH | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  // The shared lock fails only while some process holds the exclusive one, and close below ends
  // the probe's own lock.
  bool held = rc != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

void instlock_release(int handle) {
  if (handle >= 0) close(handle);
}

void instlock_drop(int handle, const char *path) {
  if (handle < 0) return;
  // The name is removed while the lock is still held; only then does close end the lock.
  unlink(path);
  close(handle);
}
