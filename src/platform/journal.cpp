/*
 * Sends log lines to the systemd journal through standard error. journal_init compares standard
 * error's device and inode with JOURNAL_STREAM once, then records in g_journal whether they match
 * and whether the stream is a socket. journal_line does nothing until that answer is yes; after
 * it, each non-empty input line goes out with its priority prefix.
 */
#include "platform/journal.h"

#include "platform/files.h"
#include "platform/sock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

JournalState g_journal;

bool journal_init() {
  const char *js = getenv("JOURNAL_STREAM");
  unsigned long long dev = 0, ino = 0;
  struct stat st;
  bool on = js && sscanf(js, "%llu:%llu", &dev, &ino) == 2 && fstat(2, &st) == 0 &&
            (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
  g_journal.on = on;
  g_journal.socket = on && S_ISSOCK(st.st_mode);
  return on;
}

void journal_line(int prio, const char *text) {
  if (!g_journal.on) return;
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
    // This steps over the newline, so two newlines in a row give an empty line, which is not
    // written.
    if (*p) p++;
  }
  // One write per call: lines from two threads never mix within a line.
  if (out.empty()) return;
  if (g_journal.socket)
    sendall(2, out.data(), out.size());
  else
    writefull(2, out.data(), out.size());
}
