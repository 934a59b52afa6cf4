/*
 * Runs the weekly offsite backup on a thread of its own and plans when it is due. bkupschedule
 * arms BACKUP_TIMER from bkupwhen. startbackup launches the thread, whose backupth logs into the
 * SFTP site; Run::go then uploads the machine line, the export text, the XDS report, receiver
 * files fetched over one receiver connection, the stats page, log15, the FTP export and the name
 * change log into per-week files. The thread leaves its status in g_bk under its lock and posts
 * EV_BACKUPDONE. The main thread's backupdone, or backupjoin at shutdown, then joins it and moves
 * the status into the settings.
 */
#include "services/backup.h"
#include "services/support.h"

#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timeutil.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "receiver/webport.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Filled in by the layers above; when left null, the export is uploaded empty and the XDS file is
// skipped.
std::string (*backup_exporttext)() = nullptr;
std::string (*backup_xdstext)() = nullptr;

namespace {
// mkfolders makes these only when the installation folder did not exist yet; when it exists, none
// of them is checked.
const char *const kSubdirs[] = {"export", "log15",     "playlist", "stats",
                                "trace",  "ftpexport", "xds"};
enum { RCVRBUF = 32768 };

// running is atomic so startbackup can test and set it without the lock, while next and status are
// read and written under lock by both threads.
struct Backup {
  std::mutex lock; // the fields below
  std::thread th;
  std::atomic<bool> running{false};
  std::string next;   // "Next backup"
  std::string status; // the ending thread's status, taken over by the main thread
  // Set together with status by the ending thread and cleared by takestatus, so each status is
  // taken over at most once.
  bool statusdue = false;
};
Backup g_bk;

// The serial number's digits after its first character, as a number.
long serialunits(const char *sn) {
  // strtol reads the leading digits after the first character: "A123" gives 123, "A12B" gives 12,
  // and no digits give 0.
  if (!sn[0]) return 0;
  return strtol(sn + 1, nullptr, 10);
}

// The address this machine has towards the backup host.
std::string localaddr(ssh_session s) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  char buf[INET6_ADDRSTRLEN] = "0.0.0.0";
  int fd = ssh_get_fd(s);
  if (fd >= 0 && getsockname(fd, (struct sockaddr *)&ss, &len) == 0) {
    if (ss.ss_family == AF_INET)
      inet_ntop(AF_INET, &((struct sockaddr_in *)&ss)->sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
      inet_ntop(AF_INET6, &((struct sockaddr_in6 *)&ss)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::string hostname() {
  char host[300] = "";
  // Passing one byte less than the zeroed buffer keeps the name terminated even when gethostname
  // cuts it.
  if (gethostname(host, sizeof host - 1) != 0) return "unknown_computer";
  return host;
}

// One backup run over an open SFTP session; the receiver is reached on one
// connection. False when the receiver could not be reached.
class Run {
public:
  Run(ssh_session s, sftp_session sftp, std::string folder, int week)
      : s_(s), sftp_(sftp), folder_(std::move(folder)), week_(week) {}

  bool go(const std::string &outip);

private:
  // A failed file is reported by the writer and the run goes on.
  void put(const char *name, const void *data, size_t len) {
    std::string remote = folder_ + "/" + name;
    sftpwrite(s_, sftp_, remote.c_str(), data, len);
  }
  void put(const char *name, const std::string &text) { put(name, text.data(), text.size()); }
  // Each week number gets its own file: week 7 with dir and stem "export" gives
  // "export/export07.txt".
  std::string weekly(const char *dir, const char *stem) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s/%s%02d.txt", dir, stem, week_);
    return buf;
  }
  void mkfolders();
  void rcvrfile(int soc, const char *rname, const std::string &remote);

  ssh_session s_;
  sftp_session sftp_;
  std::string folder_;
  int week_;
};

// The folder is checked with stat first, so mkdir is only tried for a missing folder. A mkdir
// failure is printed and the remaining subfolders are still tried.
void Run::mkfolders() {
  sftp_attributes a;
  {
    SshWatch w(sftp_);
    a = sftp_stat(sftp_, folder_.c_str());
  }
  if (a) {
    sftp_attributes_free(a);
    return;
  }
  SshWatch w(sftp_);
  if (sftp_mkdir(sftp_, folder_.c_str(), 0775) != 0)
    conoutf("ERROR creating %s on the backup site: %s\r\n", folder_.c_str(), ssh_get_error(s_));
  for (const char *sub : kSubdirs) {
    std::string p = folder_ + "/" + sub;
    if (sftp_mkdir(sftp_, p.c_str(), 0775) != 0)
      conoutf("ERROR creating %s on the backup site: %s\r\n", p.c_str(), ssh_get_error(s_));
  }
}

// Fetches the receiver file over the shared connection into a RCVRBUF-sized buffer and uploads the
// n bytes received; a negative count skips only this file.
void Run::rcvrfile(int soc, const char *rname, const std::string &remote) {
  std::vector<char> buf(RCVRBUF);
  int n = rcvrfetch(rname, buf.data(), (int)buf.size(), soc);
  if (n < 0) {
    conoutf("ERROR downloading %s from rcvr for bkup\r\n", rname);
    return;
  }
  put(remote.c_str(), buf.data(), (size_t)n);
}

// The local items come first, so an unreachable receiver still leaves cpu.txt and the week's
// export (and XDS) file on the site before false is returned. Failed uploads to the site do not
// end the run.
bool Run::go(const std::string &outip) {
  int64_t t0 = clk::tick_ms();
  mkfolders();

  conout("bkup cpu.txt\r\n");
  struct tm tm;
  clk::localnow(&tm);
  char cpu[512];
  // One line with the local time, this machine's address towards the site, the version, the
  // outside address and the zero-padded week number.
  snprintf(cpu, sizeof cpu, "%d/%d/%d %d:%02d:%02d %s %s %s wk=%02d %s\r\n", tm.tm_mon + 1,
           tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, localaddr(s_).c_str(),
           kVersionText, outip.c_str(), week_, "linux");
  put("cpu.txt", std::string(cpu));

  conout("bkup export.txt\r\n");
  std::string exp = backup_exporttext ? backup_exporttext() : "";
  put(weekly("export", "export").c_str(), exp);
  // The same export text is kept locally in export.txt; a write failure is only printed.
  std::string local = datapath("export.txt");
  if (writewhole(local.c_str(), exp.data(), exp.size()) != 0)
    conoutf("%s <<--ERROR writing export file\r\n", local.c_str());

  if (g_set.flags & FL_XDS) {
    conout("bkup xds.txt\r\n");
    std::string x = backup_xdstext ? backup_xdstext() : "";
    if (!x.empty()) put(weekly("xds", "xds").c_str(), x);
  }

  conout("bkup playlist.txt\r\n");
  int soc = rcvrconnect(20, 20);
  if (soc < 0) {
    // errno is saved first because the logging calls below may overwrite it.
    int err = errno;
    char line[160];
    snprintf(line, sizeof line, "ERR %d backup cannot connect to rcvr", err);
    actlog(line);
    conoutf("%s\r\n", line);
    snprintf(line, sizeof line, "SFTP GET ERR %d", sftp_get_error(sftp_));
    actlog(line);
    conoutf("%s\r\n", line);
    snprintf(line, sizeof line, "%s", ssh_get_error(s_));
    actlog(line);
    conoutf("%s\r\n", line);
    return false;
  }
  rcvrfile(soc, "PLAYLIST.TXT", weekly("playlist", "playlist"));

  conout("bkup trace.txt\r\n");
  // When g_caps.is200 is set, the trace is the front panel log named from today's local date as
  // fpanel_mm-dd-yyyy.log; otherwise it is TRACE.TXT.
  char trace[40] = "TRACE.TXT";
  if (g_caps.is200)
    snprintf(trace, sizeof trace, "fpanel_%02d-%02d-%04d.log", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_year + 1900);
  rcvrfile(soc, trace, weekly("trace", "trace"));

  conout("bkup baselist.txt\r\n");
  // Not weekly: the base list always goes to the same name.
  rcvrfile(soc, "BASELIST.TXT", "baselist.txt");
  rcvrclose(soc);

  conout("bkup stats.txt\r\n");
  std::vector<char> page(RCVRBUF);
  // Uploaded only when getstatspage returns 0, and only up to the page's first NUL.
  if (getstatspage(page.data(), (int)page.size()) == 0)
    put(weekly("stats", "stats").c_str(), page.data(), strlen(page.data()));

  if (g_caps.is200) {
    conout("log15.txt\r\n");
    char *t = getlog15();
    // A null text or the "LOG15 TOO SHORT" answer counts as unreadable; free also accepts the null
    // case.
    if (t && strcmp(t, "LOG15 TOO SHORT") != 0)
      put(weekly("log15", "log15").c_str(), t, strlen(t));
    else
      conout("TROUBLE READING LOG15\r\n");
    free(t);
  }

  bool sites;
  {
    // The sites lock is held only for the emptiness test, not while exporttext builds the text.
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    sites = !g_sites.sites.empty();
  }
  if (sites) { // the export text has its header even without sites
    std::string ftpx = exporttext();
    conout("bkup ftpexport.txt\r\n");
    put(weekly("ftpexport", "ftpexport").c_str(), ftpx);
  }

  conout("bkup namechglog.txt\r\n");
  std::string log = datapath("namechglog.txt");
  // The change log is sent whole from its file, and only when the file exists.
  if (file_exists(log.c_str()))
    sftpput(s_, sftp_, log.c_str(), (folder_ + "/namechglog.txt").c_str());

  conoutf("backup took %ld ms\r\n", (long)(clk::tick_ms() - t0));
  return true;
}

// Gives "<what> m/d h:mm" in local time; this becomes the stored last status.
std::string stamp(const char *what) {
  struct tm tm;
  clk::localnow(&tm);
  char buf[32];
  snprintf(buf, sizeof buf, "%s %d/%d %d:%02d", what, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min);
  return buf;
}

// The activity log gets at most 79 characters of the text, while the console gets all of it.
void failline(const char *text) {
  char line[80];
  copytext(line, sizeof line, text);
  actlog(line);
  conoutf("%s\r\n", text);
}

// Returns 0 after a full run and -1 when the login, the SFTP start or the receiver fails. The
// outside address and week number are taken first because cpu.txt carries them. The folder goes
// under backup_sftp_folder when that setting is set.
int backupth() {
  std::string outip = lookupoutside();
  int week = weekno_today();
  conoutf("week=%d\r\n", week);
  actlogf("bkup backing up files to Telvox");
  std::string folder = bkupfolder(g_set.sn, hostname().c_str());
  const std::string &base = confstr("backup_sftp_folder");
  if (!base.empty()) folder = base + "/" + folder;
  conout("LOGGING INTO Telvox\r\n");
  const char *host = confneed("backup_sftp_host", "no backup");
  // The password is asked for only when the host is set, so a null host also leaves pwd null and
  // takes the same login failure path.
  const char *pwd = host ? confneed("backup_password", "no backup") : nullptr;
  if (!pwd) {
    failline("ERROR logging in SFTP for bkup");
    return -1;
  }
  ssh_session s =
      open_session(0, confstr("backup_user").c_str(), host, pwd, (int)confint("backup_sftp_port"));
  if (!s) {
    failline("ERROR logging in SFTP for bkup");
    return -1;
  }
  sftp_session sftp = sftpstart(s);
  if (!sftp) {
    ssh_disconnect(s);
    ssh_free(s);
    failline("ERROR opening SFTP for bkup");
    return -1;
  }
  bool ok = Run(s, sftp, folder, week).go(outip);
  // The SFTP session is freed before the SSH session is disconnected and freed.
  sftp_free(sftp);
  ssh_disconnect(s);
  ssh_free(s);
  return ok ? 0 : -1;
}

void thread() {
  // The status is stored before EV_BACKUPDONE is posted, so the main thread's takestatus finds
  // statusdue set when it handles the event.
  int rc = backupth();
  {
    std::lock_guard<std::mutex> lk(g_bk.lock);
    g_bk.status = stamp(rc == 0 ? "ok" : "fail");
    g_bk.statusdue = true;
  }
  evl_post(EV_BACKUPDONE, rc, 0);
}

// The status the thread left, into the settings (main thread only).
void takestatus() {
  std::string st;
  {
    std::lock_guard<std::mutex> lk(g_bk.lock);
    // Without a fresh status, nothing is copied or saved.
    if (!g_bk.statusdue) return;
    g_bk.statusdue = false;
    st = g_bk.status;
  }
  copytext(g_set.bkstatus, sizeof g_set.bkstatus, st.c_str());
  savesettings(SAVE_INFO);
}
} // namespace

// Works in UTC: the target is the coming Saturday at 00:10 plus 20 s per serial unit, and on a
// Saturday today counts unless a backup just ran. For serial "A123", 600 + 20*123 = 3060 s after
// midnight gives 00:51:00; a moment already passed gives a 1000 ms timer.
BackupWhen bkupwhen(int64_t now, const char *sn, bool justran) {
  time_t t = (time_t)now;
  struct tm tm;
  gmtime_r(&t, &tm);
  int ahead = 6 - tm.tm_wday;
  if (ahead == 0 && justran) ahead = 7;
  int64_t midnight = now - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  BackupWhen w;
  w.at = midnight + (int64_t)ahead * 86400 + 600 + 20 * (int64_t)serialunits(sn);
  w.ms = w.at > now ? (unsigned)((w.at - now) * 1000) : 1000;
  return w;
}

// The timer comes from the UTC moment, while the shown and logged moment is in local time.
void bkupschedule(bool justran) {
  BackupWhen w = bkupwhen(clk::now(), g_set.sn, justran);
  evl_settimer(BACKUP_TIMER, w.ms);
  time_t t = (time_t)w.at;
  struct tm tm;
  localtime_r(&t, &tm);
  char when[40];
  snprintf(when, sizeof when, "%d/%d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  {
    std::lock_guard<std::mutex> lk(g_bk.lock);
    g_bk.next = when;
  }
  actlogf("bkup scheduled for %s", when);
  conoutf("bkup scheduled for %s\r\n", when);
}

void bkupreplan(bool inhibited) {
  if (!inhibited) {
    bkupschedule(false);
    return;
  }
  // Killing the timer is all that stops the schedule until bkupreplan(false) plans it again.
  evl_killtimer(BACKUP_TIMER);
  shownextbackup("(inhibited)");
}

std::string bkupfolder(const char *sn, const char *host) {
  // strnlen cuts the host at 50 characters; serial "A1" with host "my pc" gives "A1_my_pc".
  std::string h(host, strnlen(host, 50));
  for (char &c : h)
    if (c == ' ') c = '_';
  return std::string(sn) + "_" + h;
}

bool startbackup() {
  // exchange sets running and returns the old value, so a call during an active run returns false
  // without touching the thread.
  if (g_bk.running.exchange(true)) return false;
  // A finished but unjoined thread is joined first, because assigning to a joinable std::thread
  // terminates the program.
  if (g_bk.th.joinable()) g_bk.th.join();
  g_bk.th = std::thread(thread);
  return true;
}

bool backuprunning() {
  return g_bk.running;
}

void backupdone() {
  if (g_bk.th.joinable()) g_bk.th.join();
  // running is cleared only after the join, so the next startbackup cannot begin before the old
  // thread is joined.
  g_bk.running = false;
  conout("backup returned\r\n");
  takestatus();
}

void backupjoin() {
  // Blocks until a running thread ends; the status is still taken over, so a run ending at
  // shutdown is saved.
  if (g_bk.th.joinable()) g_bk.th.join();
  g_bk.running = false;
  takestatus();
}

std::string nextbackup() {
  std::lock_guard<std::mutex> lk(g_bk.lock);
  return g_bk.next;
}

void shownextbackup(const char *text) {
  std::lock_guard<std::mutex> lk(g_bk.lock);
  g_bk.next = text;
}
