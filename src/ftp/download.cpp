// Site manager downloads: SIZE first (a missing file fails before anything
// is created), then the copy through the session's whole-file copy, which
// leaves the local name untouched unless the file arrived whole.
#include "ftp/download.h"

#include "core/bytes.h"
#include "core/log.h"
#include "ftp/sites.h"

#include <cerrno>
#include <cstring>
#include <thread>

DownState g_down;

namespace {
void start(DownReq *r) {
  g_down.running = r;
  std::thread(downthread, r).detach();
}

// The copies report their own idea of the size (none for FTP); the window
// is told the size SIZE gave.
struct Teller {
  DownReq *r;
  int64_t size;
  static int64_t tell(void *ctx, int64_t done, int64_t) {
    Teller *t = (Teller *)ctx;
    const Progress &p = t->r->progress;
    return p.tell ? p.tell(p.ctx, done, t->size) : done + 32768;
  }
};
} // namespace

void queuedownload(DownReq *r) {
  std::lock_guard<std::mutex> lk(g_down.lock);
  if (r == g_down.running) {
    ftpconnclose(r->conn);
    delete r;
    g_down.running = nullptr;
    if (DownReq *n = g_down.waiting) {
      g_down.waiting = n->next;
      start(n);
    } else {
      g_down.idle.notify_all();
    }
    return;
  }
  r->next = nullptr;
  if (!g_down.running) {
    start(r);
    return;
  }
  DownReq **at = &g_down.waiting;
  while (*at)
    at = &(*at)->next;
  *at = r;
}

void downthread(DownReq *r) {
  conout("downthread started\r\n");
  const char *slash = strrchr(r->remote, '/');
  copytext(r->label, sizeof r->label, slash ? slash + 1 : r->remote);
  int rc = -1;
  int64_t size = ftpconnsize(r->conn, r->remote);
  if (size == -2) {
    ftpboth("ERR %d %s not on the site\r\n", ENOENT, r->remote);
  } else if (size < 0) {
    ftpboth("ERR no size for %s\r\n", r->remote);
  } else {
    Teller t{r, size};
    Progress pg{Teller::tell, &t};
    rc = ftpconnretr(r->conn, r->remote, r->local, &pg);
    if (rc != 0) ftpboth("ERR %d receiving file\r\n", errno);
  }
  r->label[0] = 0;
  if (r->ended) r->ended(r, rc);
  queuedownload(r);
}

void downwait() {
  std::unique_lock<std::mutex> lk(g_down.lock);
  g_down.idle.wait(lk, [] { return !g_down.running && !g_down.waiting; });
}
