/*
 * Unlinks files, logging a failure without stopping, finds a path's last component, and replaces
 * or appends a file extension.
 */
#include "audio/wavio.h"

#include "core/log.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void removefile(const char *path) {
  if (unlink(path) != 0) logline("ERROR %d deleting %s", errno, path);
}

const char *basename_of(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

bool replaceext(char *out, size_t size, const char *path, const char *ext) {
  const char *dot = strrchr(basename_of(path), '.');
  // dot points into path, so the difference is the prefix length: "dir.x/a.wav" keeps 7
  // characters; "dir.x/a" keeps all 7 and gets ext appended.
  size_t keep = dot ? (size_t)(dot - path) : strlen(path);
  int n = snprintf(out, size, "%.*s%s", (int)keep, path, ext);
  return n >= 0 && (size_t)n < size;
}
