// The site update engine: the FTP timer that starts site updates at the
// programs' check times, the update thread that lists a site and matches
// its files to programs by their name patterns, the FTP status table, the
// hourly programs and the hooks that connect site files with the transfer
// queue. Everything but the update thread runs on the main thread.
#pragma once
#include "transfer/filesdb.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Main-window timers and the update thread's end event.
enum {
  FTP_TIMER = MAXFILES + 30,      // the programs' next check
  FTPHOUR_TIMER = MAXFILES + 31,  // the top of every hour
  FTPFIRST_TIMER = MAXFILES + 32, // 30 s after the first refresh, once
  EV_FTPUPDATED = 0x400 + 30,     // wparam: 0, or -1 after a failed login
};

// One site update: the site, one program or all (0), and whether due files
// are queued.
struct UpdReq {
  int siteid = 0;
  int pgmid = 0;
  bool downloads = true;
};

struct FtpUpdate {
  std::mutex mu;
  std::deque<UpdReq> reqs; // the head runs
  std::thread th;
  bool running = false;
  int nextcheck = -1; // minute of the day of the next timed check
};
extern FtpUpdate g_upd;

// Start-up: the hooks of the transfer queue and processing, the FTP log as
// the clients' log.
void ftp_init();
// Shutdown's first step: every SFTP call waiting on a server fails now,
// and every later one at once, so no thread waits on a stalled server.
void ftp_abort();
// Shutdown: ftp_abort, the update thread waited for, the cached fetch
// session closed.
void ftp_stop();
// Main-window dispatch: true when the timer or event was ours.
bool ftp_timer(int id);
bool ftp_msg(unsigned msg, long wparam);

// Arms the FTP timer for secs seconds, or with 0 for the programs' next
// check (killed when there are none).
void ftpsettimer(int secs);
// The FTP timer fired at minute m of the day.
void updatematching(int m);
// Every site with programs.
void ftpupdateall(bool downloads);
// Queues an update request; starts it when none runs. Ignored while FTP is
// inhibited.
void requestupdate(const UpdReq &req);
// The update itself (the body of the update thread): 0, or -1 when the
// login failed.
int updatesite(const UpdReq &req);
// The status table from the FTP files database.
void refreshhits();
// The current hour's file of an hourly program onto the queue: 0 or -1.
int hourlyxfer(int pgmid, int hour);
// The status window's clicks: a date (slot of the window) queues its new
// files (the count); a cell queues its file, or for a late cell asks for an
// update of its program without downloads (0, or -1 when there is nothing).
int ftpclickdate(int slot);
int ftpclickcell(int row, int slot);
// The hourly timer's step: the hour's bits cleared.
void ftphour(int hour);
// The queue processed a site file: its cell, or its hour's bits.
void ftpdone(int ref);
// A site file's fetch failed for good: its program marked failed, the record
// cleared.
void ftpfailed(int ref);

// The status window's table and the hourly window as text.
std::string ftpstatustext();
std::string ftphourlytext();
