// The first start: the wizard's searches (disk, receiver, backup site), the
// command line's ways through them, and the wizard served on the web page
// while start-up waits.
#include "app/firststart.h"

#include "app/app.h"
#include "app/service.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "ftp/ftpclient.h"
#include "ftp/ftpdir.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/journal.h"
#include "receiver/rcvrconn.h"
#include "receiver/tcpclient.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

Wizard g_wiz;
std::atomic<bool> g_wizopen{false};

namespace {
const char *const kStartText = "This appears to be a fresh installation of the Telvox UI.\nWould "
                               "you like to import system and rename data from an export file?";
const char *const kFtpFailed = "FTP failed or no backups found. please choose another method";
const char *const kBadSn = "invalid SN: 7 digits from 2000000 to 2003000";
const char *const kBadManualSn = "invalid SN: 7 digits from 2000000 to 2099999";
const int kWizTries = 3;

// Start-up makes the destination folder the working directory, so folders
// named relative to where the program was started are fixed first.
std::string absolute(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The destination folder as given: absolute, without a trailing '/'.
int destof(const std::string &given, std::string &dest, std::string &msg) {
  dest = absolute(given);
  while (dest.size() > 1 && dest.back() == '/')
    dest.pop_back();
  if (dest.size() >= sizeof g_set.lcldir) {
    msg = "Dest directory too long";
    return -1;
  }
  return 0;
}

// The receiver's values as the manual entry checks them: "" or the reason.
const char *ckvalues(const std::string &sn, const std::string &ip, const std::string &dest) {
  if (!cksn(sn.c_str(), true)) return kBadManualSn;
  if (ip.empty()) return "IP cannot be blank";
  if (ip.size() > 15) return "IP too long";
  if (dest.empty()) return "Dest directory cannot be blank";
  return "";
}

void closesite() {
  if (g_wiz.soc > 0) ftpquit(g_wiz.soc);
  g_wiz.soc = 0;
}

// The information panes show this text (an export file).
bool show(const std::string &text) {
  g_wiz.exp = text;
  g_wiz.shown = text.size() <= EXPORT_MAX && exportinfo(text.data(), text.size(), g_wiz.info);
  if (!g_wiz.shown) g_wiz.info = ExportInfo();
  return g_wiz.shown;
}

// Sends cmd (the password masked on the console) and reads its reply; a
// refused step leaves the reply in the message line.
bool step(const char *cmd, int expected) {
  if (cmd) {
    if (strncmp(cmd, "PASS ", 5) == 0)
      conoutf("PASS %s\r\n", kPwdMask);
    else
      conout(cmd);
  }
  char reply[1300];
  int r = ftpreply(g_wiz.soc, cmd, expected, reply, sizeof reply);
  conout(reply);
  if (r == 1) return true;
  g_wiz.msg = reply;
  return false;
}

// The backup site's control connection, logged in. 0, or -1 with the reason
// in the message line.
int sitelogin(const std::string &sn) {
  if (g_wiz.soc > 0) return 0;
  const char *host = confneed("backup_ftp_host", "backup site");
  if (!host) {
    g_wiz.msg = "backup site: set backup_ftp_host in tvx-xfer.conf";
    return -1;
  }
  int soc =
      myconnect(host, confstr("backup_ftp_ip").c_str(), (int)confint("backup_ftp_port"), true);
  if (soc < 0) {
    char m[64];
    snprintf(m, sizeof m, "ftp connect error %d", errno);
    g_wiz.msg = m;
    return -1;
  }
  g_wiz.soc = soc;
  char cmd[300];
  bool ok = step(nullptr, 220);
  if (ok) {
    snprintf(cmd, sizeof cmd, "USER %s\r\n", confstr("backup_user").c_str());
    ok = step(cmd, 331);
  }
  if (ok) {
    snprintf(cmd, sizeof cmd, "PASS %s\r\n", confstr("backup_password").c_str());
    ok = step(cmd, 230);
    memset(cmd, 0, sizeof cmd);
  }
  if (ok) ok = step("TYPE I\r\n", 200);
  if (ok) {
    // Tells the site who is looking; its answer is not judged.
    snprintf(cmd, sizeof cmd, "NOOP %s initialstartup %s\r\n", sn.c_str(), kVersionText);
    std::string keep = g_wiz.msg;
    step(cmd, 200);
    g_wiz.msg = keep;
  }
  if (ok) return 0;
  closesite();
  return -1;
}

// The entries of a LIST text, each with its line (without its end).
struct Listed {
  ftpentry e;
  std::string line;
};
std::vector<Listed> entries(const char *text) {
  std::vector<Listed> out;
  for (const char *p = text; *p;) {
    const char *nl = strchr(p, '\n');
    size_t len = nl ? (size_t)(nl - p) + 1 : strlen(p);
    std::string line(p, len);
    p += len;
    if (line.back() != '\n') line += '\n';
    dirparse parse;
    Listed l{};
    size_t used = 0;
    if (dirfeed(parse, line.data(), line.size(), &used, l.e, nullptr) != 1 || !l.e.name[0])
      continue;
    l.line = line.substr(0, line.find_last_not_of("\r\n") + 1);
    out.push_back(l);
  }
  return out;
}

// The time of a listing's date field ("Mar  5 14:07" or "Mar  5  2024"):
// a time of day means within the last year. 0 when it cannot be read.
int64_t listedtime(const std::string &field) {
  struct tm tm {};
  int mon = -1;
  for (int m = 0; m < 12; m++)
    if (field.compare(0, 3, monthabbr[m]) == 0) mon = m;
  if (mon < 0 || field.size() < 12) return 0;
  tm.tm_mon = mon;
  tm.tm_mday = atoi(field.c_str() + 4);
  struct tm now;
  clk::localnow(&now);
  if (field[9] == ':') {
    tm.tm_hour = atoi(field.c_str() + 7);
    tm.tm_min = atoi(field.c_str() + 10);
    tm.tm_year = now.tm_year;
    if (mon > now.tm_mon || (mon == now.tm_mon && tm.tm_mday > now.tm_mday + 1)) tm.tm_year--;
  } else {
    tm.tm_year = atoi(field.c_str() + 7) - 1900;
  }
  return (int64_t)timegm(&tm);
}

// The export files of one backup folder.
void listexports(const std::string &folder, char *list) {
  std::string dir = folder + "/export";
  if (ftplist(g_wiz.soc, (dir + "/export*.txt").c_str(), list) != 0) return;
  for (const Listed &l : entries(list)) {
    if (!l.e.isfile) continue;
    const char *base = strrchr(l.e.name, '/');
    base = base ? base + 1 : l.e.name;
    // The date field and the five characters before it stand just before
    // the name in a Unix listing.
    size_t at = l.line.size() - strlen(l.e.name);
    std::string date = at >= 13 ? l.line.substr(at - 13, 12) : "";
    std::string before = at >= 19 ? l.line.substr(at - 19, 5) : "";
    char entry[700];
    snprintf(entry, sizeof entry, "%.12s %.5s  %s/%s", date.c_str(), before.c_str(), dir.c_str(),
             base);
    g_wiz.backups.push_back({entry, dir + "/" + base, listedtime(date)});
  }
}

// The placement of the window as first shown; info.bin counts as written
// by a complete installation only with a position in it.
void firstplacement() {
  if (!g_set.winx && !g_set.winy && !g_set.winw && !g_set.winh) {
    g_set.winw = 800;
    g_set.winh = 550;
  }
}

int sitefailed() {
  closesite();
  g_wiz.status = kFtpFailed;
  g_wiz.pane = PANE_START;
  return -1;
}

// A fresh installation: the values of the command line, or of the page.
int manualvalues(const std::string &sn, const std::string &ip, const std::string &given,
                 std::string &msg) {
  std::string dest;
  msg = ckvalues(sn, ip, given);
  if (!msg.empty() || destof(given, dest, msg) < 0) return -1;
  copytext(g_set.sn, sizeof g_set.sn, sn.c_str());
  copytext(g_set.rcvrip, sizeof g_set.rcvrip, ip.c_str());
  copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
  copytext(g_set.tempdir, sizeof g_set.tempdir, systemtemp().c_str());
  return 0;
}
} // namespace

void wiz_start() {
  closesite();
  g_wiz.mode = 0;
  g_wiz.pane = PANE_START;
  g_wiz.status = kStartText;
  g_wiz.msg.clear();
  g_wiz.importok = false;
}

void wiz_choose(int mode) {
  g_wiz.mode = mode;
  g_wiz.msg.clear();
  if (g_wiz.sn.empty()) g_wiz.sn = g_set.sn;
  if (g_wiz.ip.empty()) g_wiz.ip = g_set.rcvrip;
  if (mode == WIZ_BACKUP) {
    g_wiz.status = "We will search the Telvox backup site for an export file.\nEnter the serial "
                   "number you wish to search for.";
    g_wiz.pane = PANE_BACKUPSN;
  } else if (mode == WIZ_RECEIVER) {
    g_wiz.status = "Enter your receiver's SN and IP\nWe can look for an export file there.";
    g_wiz.pane = PANE_RECEIVER;
  } else {
    g_wiz.mode = WIZ_MANUAL;
    g_wiz.status = "Enter your receiver's SN and IP\nand browse for a folder to save the audio "
                   "files into";
    g_wiz.pane = PANE_MANUAL;
  }
}

int wiz_disk(const char *name, const char *buf, long len) {
  g_wiz.msg.clear();
  char m[1200];
  if (len < 0 || len > EXPORT_MAX) {
    snprintf(m, sizeof m, "ERROR %d reading %s\nSelect an option", len < 0 ? (int)-len : EFBIG,
             name);
    g_wiz.status = m;
    return -1;
  }
  if (!show(std::string(buf, (size_t)len))) {
    g_wiz.status = "Error importing file. Try again?";
    return -1;
  }
  g_wiz.status = "Import this file?\n(you can change the SN or IP)";
  g_wiz.importok = true;
  g_wiz.pane = PANE_INFO;
  return 0;
}

int wiz_receiver(const std::string &sn, const std::string &ip) {
  g_wiz.mode = WIZ_RECEIVER;
  g_wiz.sn = sn, g_wiz.ip = ip;
  g_wiz.msg.clear();
  if (!cksn(sn.c_str(), false)) return g_wiz.msg = kBadSn, -1;
  if (ip.empty() || ip.size() > 15)
    return g_wiz.msg = ip.empty() ? "IP cannot be blank" : "IP too long", -1;
  char m[200];
  snprintf(m, sizeof m, "Connecting to receiver SN %s at IP %s", sn.c_str(), ip.c_str());
  g_wiz.status = m;
  conoutf("%s\r\n", m);
  copytext(g_set.sn, sizeof g_set.sn, sn.c_str());
  copytext(g_set.rcvrip, sizeof g_set.rcvrip, ip.c_str());
  // A person waits (and, under systemd, the start time-out, which the
  // blocked loop cannot extend meanwhile): three tries, not nine.
  int soc = rcvrconnect(20, kWizTries);
  if (soc < 0) {
    g_wiz.status = "Could not find receiver -- try again?";
    return -1;
  }
  // One byte more than an export may hold: a longer file is refused.
  std::vector<char> buf(EXPORT_MAX + 2);
  int n = rcvrfetch("EXPORT.TXT", buf.data(), (int)buf.size(), soc);
  rcvrclose(soc);
  if (n <= 0 || !show(std::string(buf.data(), (size_t)n))) {
    g_wiz.status = "Could not import file from receiver\nPlease select an option";
    g_wiz.pane = PANE_START;
    return -1;
  }
  g_wiz.importok = true;
  g_wiz.status = "Do you want to import this file from your receiver?";
  g_wiz.pane = PANE_INFO;
  return 0;
}

int wiz_backup(const std::string &sn) {
  g_wiz.mode = WIZ_BACKUP;
  g_wiz.sn = sn;
  g_wiz.msg.clear();
  if (!cksn(sn.c_str(), false)) return g_wiz.msg = kBadSn, -1;
  g_wiz.backups.clear();
  if (sitelogin(sn) < 0) return sitefailed();
  g_wiz.text = "CPUs matching the serial number\r\n\r\n";
  std::vector<char> list(FTPLIST_SIZE);
  if (ftplist(g_wiz.soc, (sn + "*").c_str(), list.data()) != 0) {
    g_wiz.msg = list.data();
    return sitefailed();
  }
  std::vector<std::string> folders;
  for (const Listed &l : entries(list.data()))
    if (!l.e.isfile) folders.push_back(l.e.name);
  for (const std::string &f : folders) {
    g_wiz.text += f + "\r\n";
    listexports(f, list.data());
  }
  if (g_wiz.backups.empty()) return sitefailed();
  std::stable_sort(g_wiz.backups.begin(), g_wiz.backups.end(),
                   [](const WizBackup &a, const WizBackup &b) { return a.when > b.when; });
  g_wiz.status = "Select an import file to view";
  g_wiz.shown = g_wiz.importok = false;
  g_wiz.pane = PANE_BACKUPS;
  return 0;
}

int wiz_view(size_t i) {
  if (i >= g_wiz.backups.size() || g_wiz.soc <= 0) return -1;
  const WizBackup &b = g_wiz.backups[i];
  g_wiz.text = b.entry;
  g_wiz.msg.clear();
  g_wiz.importok = false;
  g_wiz.shown = false;
  std::string got;
  char reply[1300];
  int r = ftpgetmem(g_wiz.soc, b.path.c_str(), EXPORT_MAX + 1, got, reply, sizeof reply);
  if (r == -1) {
    char m[64];
    snprintf(m, sizeof m, "ftp error %d", errno);
    g_wiz.msg = m;
    return -1;
  }
  if (r < 0) {
    g_wiz.msg = reply;
    g_wiz.status = "error downloading export file\r\n";
    return -1;
  }
  if (!show(got)) {
    g_wiz.status = "Could not import file from receiver\nPlease select another";
    return -1;
  }
  g_wiz.status = "You can select another export file to view\nor import this file and start the "
                 "UI (changing SN or IP if needed)";
  g_wiz.importok = true;
  g_wiz.pane = PANE_BACKUPS;
  return 0;
}

int takeexport(const std::string &text, const std::string &sn, const std::string &ip,
               const std::string &given, std::string &msg) {
  ExportInfo info;
  if (text.size() > EXPORT_MAX || !exportinfo(text.data(), text.size(), info)) {
    msg = "Error importing file. Try again?";
    return -1;
  }
  std::string s = sn.empty() ? info.sn : sn, i = ip.empty() ? info.ip : ip;
  // The file's folder may not be on this machine: then the one given.
  std::string dest = given.empty() ? info.dest : given;
  msg = ckvalues(s, i, dest);
  if (!msg.empty() || destof(dest, dest, msg) < 0) return -1;
  importfirst(text.data(), text.size());
  copytext(g_set.sn, sizeof g_set.sn, s.c_str());
  copytext(g_set.rcvrip, sizeof g_set.rcvrip, i.c_str());
  copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
  return 0;
}

int wiz_import(const std::string &sn, const std::string &ip, const std::string &dest) {
  g_wiz.sn = sn, g_wiz.ip = ip, g_wiz.dest = dest;
  if (!g_wiz.importok) return g_wiz.msg = "Choose an export file first", -1;
  if (takeexport(g_wiz.exp, sn, ip, dest, g_wiz.msg) < 0) return -1;
  closesite();
  g_wiz.imported = true;
  g_wiz.result = 1;
  return 0;
}

int wiz_manual(const std::string &sn, const std::string &ip, const std::string &dest) {
  g_wiz.sn = sn, g_wiz.ip = ip, g_wiz.dest = dest;
  if (manualvalues(sn, ip, dest, g_wiz.msg) < 0) return -1;
  closesite();
  g_wiz.imported = false;
  g_wiz.result = 1;
  return 0;
}

void wiz_cancel() {
  closesite();
  g_wiz.result = 0;
}

namespace {
// The command line's ways to an export file: its text in text, or -1 with
// the reason in msg.
int fetchexport(const StartOpts &o, std::string &text, const char **question, std::string &msg) {
  *question = "Import this file?\n(you can change the SN or IP)";
  if (!o.importpath.empty()) {
    std::vector<uint8_t> buf;
    long n = readwhole(o.importpath.c_str(), buf, EXPORT_MAX + 1);
    char m[1200];
    if (n < 0 || n > EXPORT_MAX) {
      snprintf(m, sizeof m, "ERROR %d reading %s", n < 0 ? (int)-n : EFBIG, o.importpath.c_str());
      msg = m;
      return -1;
    }
    text.assign(buf.begin(), buf.end());
    return 0;
  }
  if (o.fromrcvr) {
    int rc = wiz_receiver(o.sn, o.ip);
    msg = g_wiz.msg.empty() ? g_wiz.status : g_wiz.msg;
    if (rc < 0) return -1;
    *question = "Do you want to import this file from your receiver?";
    text = g_wiz.exp;
    return 0;
  }
  if (wiz_backup(o.sn) < 0) {
    msg = g_wiz.msg.empty() ? g_wiz.status : g_wiz.msg + "\n" + g_wiz.status;
    return -1;
  }
  // The newest, or the one named: its whole path, or the part after a '/'.
  size_t pick = 0, found = 0;
  std::string list;
  for (size_t i = 0; i < g_wiz.backups.size(); i++) {
    const std::string &p = g_wiz.backups[i].path, &n = o.backupname;
    list += g_wiz.backups[i].entry + "\n";
    bool named =
        p == n || (p.size() > n.size() && p.compare(p.size() - n.size(), n.size(), n) == 0 &&
                   p[p.size() - n.size() - 1] == '/');
    if (!n.empty() && named && found++ == 0) pick = i;
  }
  printf("%s%s", g_wiz.text.c_str(), list.c_str());
  if (!o.backupname.empty() && found != 1) {
    msg = (found ? "more than one backup is named " : "no backup is named ") + o.backupname;
    closesite();
    return -1;
  }
  int rc = wiz_view(pick);
  closesite();
  if (rc < 0) {
    msg = g_wiz.msg.empty() ? g_wiz.status : g_wiz.msg + "\n" + g_wiz.status;
    return -1;
  }
  text = g_wiz.exp;
  return 0;
}
} // namespace

int firststart(const StartOpts &o, std::string &msg) {
  int rc;
  if (o.importpath.empty() && !o.fromrcvr && !o.frombackup) {
    if (o.sn.empty() && o.ip.empty() && o.dest.empty())
      msg = "tvx-xfer: fresh installation: give --sn SERIAL --ip ADDRESS --dest FOLDER";
    rc = msg.empty() ? manualvalues(o.sn, o.ip, o.dest, msg) : -1;
  } else {
    // What the file holds is shown and the import asked for (unless --yes);
    // nothing is taken over before the answer.
    std::string text;
    const char *question;
    rc = fetchexport(o, text, &question, msg);
    ExportInfo info;
    if (rc == 0 && !exportinfo(text.data(), text.size(), info)) {
      msg = "Error importing file. Try again?";
      rc = -1;
    }
    if (rc == 0) {
      std::string sn = o.sn.empty() ? info.sn : o.sn, ip = o.ip.empty() ? info.ip : o.ip;
      char head[600];
      snprintf(head, sizeof head,
               "Date: %s\nSaved by: %s\nSerial #: %s\nRcvr IP: %s\nRenames: %d\n",
               info.date.c_str(), info.savedby.c_str(), sn.c_str(), ip.c_str(), info.nrenames);
      std::string shown = std::string(head) + info.renames;
      fputs(shown.c_str(), stdout);
      fflush(stdout);
      conout(shown.c_str());
      if (!o.yes && dlg_yesno("Telvox UI initial startup", question) != DLG_YES) {
        msg = "not imported";
        rc = -1;
      }
    }
    if (rc == 0) rc = takeexport(text, o.sn, o.ip, o.dest, msg) < 0 ? -1 : 1;
  }
  if (rc < 0) {
    conoutf("%s\r\n", msg.c_str());
    settings_defaults();
    return -1;
  }
  firstplacement();
  return rc;
}

namespace {
// While the page is open the only event is the stop: it cancels.
long wizmsg(unsigned msg, long, long) {
  if (msg == EV_SHUTDOWN) wiz_cancel();
  return 0;
}
} // namespace

int runwizard() {
  if (!app_webstart || !app_weburl) return -1;
  std::string token = datapath("webtoken");
  bool hadtoken = file_exists(token.c_str());
  g_wiz = Wizard();
  wiz_start();
  g_wizopen = true;
  if (app_webstart() != 0) {
    g_wizopen = false;
    return -1;
  }
  // The page's address with its access token goes to standard output
  // unless that is the journal, which others may read: the token is in the
  // data folder (webtoken) for the station's own user.
  std::string url = app_weburl();
  size_t tok = url.find("?token=");
  if (g_journal.on && tok != std::string::npos)
    printf("first start: open %s (the access token is in %s) to set up this installation\n",
           url.substr(0, tok).c_str(), token.c_str());
  else
    printf("first start: open %s to set up this installation\n", url.c_str());
  fflush(stdout);
  char status[300];
  snprintf(status, sizeof status, "waiting for the first-start setup on %s",
           url.substr(0, tok).c_str());
  service_waiting(status);
  evl_set_msgproc(wizmsg);
  evl_run_until([] { return g_wiz.result >= 0; });
  evl_set_msgproc(app_msgproc);
  service_waitdone();
  g_wizopen = false;
  if (g_wiz.result == 1) {
    firstplacement();
    return 1;
  }
  // Cancelled: the program ends as it found the data folder.
  if (app_webstop) app_webstop();
  if (!hadtoken) unlink(token.c_str());
  settings_defaults();
  return 0;
}
