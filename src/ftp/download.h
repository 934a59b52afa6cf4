// The site manager's downloads: files picked by hand, copied one at a time
// on a thread of their own, each over the session it was queued with.
#pragma once
#include "ftp/fetch.h"
#include "ftp/ftpclient.h"

#include <condition_variable>
#include <mutex>

struct DownReq {
  FtpConn conn; // logged in by whoever queued it; ended with the request
  char remote[512];
  char local[512];
  char label[64]; // the remote name while it runs, empty otherwise
  // Told (0, size) once the size is known, the running total each time it
  // passes the threshold returned last, and (total, size) at the end.
  Progress progress;
  // The request's end: 0, or -1 (-2: the site refused the file). Called
  // on the download thread; the request is freed after it returns.
  void (*ended)(DownReq *r, int rc);
  void *ctx; // for ended
  DownReq *next;
};

struct DownState {
  std::mutex lock;
  std::condition_variable idle;
  DownReq *waiting = nullptr; // in order
  DownReq *running = nullptr; // at most one
};
extern DownState g_down;

// A new request (from new, owned from here on) is appended and started when
// none runs; the running request, once finished, is freed and the next one
// started.
void queuedownload(DownReq *r);
// One request, start to end (started by queuedownload).
void downthread(DownReq *r);
// Waits until no request runs or waits.
void downwait();
