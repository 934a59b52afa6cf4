#include "platform/journal.h"

#include "platform/files.h"
#include "platform/sock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {
std::atomic<bool> g_journal{false};
// The manager's stream is a socket: written with MSG_NOSIGNAL, so a journal
// that went away costs its lines, not the process (SIGPIPE).
std::atomic<bool> g_socket{false};
} // namespace

bool journal_init() {
  const char *js = getenv("JOURNAL_STREAM");
  unsigned long long dev = 0, ino = 0;
  struct stat st;
  bool on = js && sscanf(js, "%llu:%llu", &dev, &ino) == 2 && fstat(2, &st) == 0 &&
            (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
  g_journal = on;
  g_socket = on && S_ISSOCK(st.st_mode);
  return on;
}

void journal_line(int prio, const char *text) {
  if (!g_journal) return;
  char prefix[8];
  snprintf(prefix, sizeof prefix, "<%d>", prio);
  std::string out;
  for (const char *p = text; *p;) {
    size_t n = strcspn(p, "\n");
    std::string line;
    for (size_t i = 0; i < n; i++)
      if (p[i] != '\r') line += p[i];
    if (!line.empty()) out += prefix + line + "\n";
    p += n;
    if (*p) p++;
  }
  // One write per call: lines from two threads never mix within a line.
  if (out.empty()) return;
  if (g_socket)
    sendall(2, out.data(), out.size());
  else
    writefull(2, out.data(), out.size());
}
