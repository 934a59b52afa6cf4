// Start-up and shutdown. The order of the start-up steps matters: settings
// before the log (the log folder may split an old log named in them), the
// log before the files database (its repair is logged), the files database
// before the queue ring is rebuilt from it.
#include "app/app.h"

#include "app/ctlsock.h"
#include "app/exportfile.h"
#include "app/firststart.h"
#include "app/mainwin.h"
#include "app/namechgwin.h"
#include "app/rcvrdocs.h"
#include "app/requests.h"
#include "app/selfupdate.h"
#include "app/service.h"
#include "app/settingsfx.h"
#include "app/supportjobs.h"
#include "audio/mp2check.h"
#include "services/backup.h"

#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/timeutil.h"
#include "ftp/download.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/instlock.h"
#include "platform/journal.h"
#include "platform/kvstore.h"
#include "receiver/rcvrconn.h"
#include "rss/rss.h"
#include "schedule/altxfer.h"
#include "schedule/chains.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/timed.h"
#include "transfer/filesdb.h"
#include "transfer/process.h"
#include "transfer/queue.h"
#include "xds/xds.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char *const kUsage =
    "usage: tvx-xfer [SERIAL] [--data DIR] [--console] [--sn SERIAL --ip ADDRESS --dest FOLDER]\n"
    "       tvx-xfer [SERIAL] [--data DIR] [--console] --import FILE [--yes] [--sn SERIAL]\n"
    "                [--ip ADDRESS] [--dest FOLDER]\n"
    "       tvx-xfer [SERIAL] [--data DIR] [--console] --import-from-receiver --sn SERIAL\n"
    "                --ip ADDRESS [--yes] [--dest FOLDER]\n"
    "       tvx-xfer [SERIAL] [--data DIR] [--console] --import-from-backup --sn SERIAL\n"
    "                [--backup NAME] [--yes] [--ip ADDRESS] [--dest FOLDER]\n"
    "       tvx-xfer [SERIAL] [--data DIR] --command \"NAME [ARGS]\"\n"
    "       tvx-xfer --set-web-password\n"
    "       tvx-xfer --version | --help\n"
    "  SERIAL          serve this receiver as a second copy (own data folder)\n"
    "  --data DIR      data folder (default $ProgramData/Veltrax/Qrv-100, else\n"
    "                  $XDG_DATA_HOME/Veltrax/Qrv-100)\n"
    "  --console       echo the debug console to standard error\n"
    "  --sn, --ip, --dest  receiver serial number, its IP address and the destination\n"
    "                  folder, for a fresh installation (no settings yet)\n"
    "  --import FILE   set a fresh installation up from an export file: shows what\n"
    "                  it holds and asks first (--yes: imports without asking);\n"
    "                  --sn and --ip replace the file's values, --dest its folder\n"
    "  --import-from-receiver  the same with EXPORT.TXT of the receiver at --ip\n"
    "  --import-from-backup  the same with an export file of --sn on the backup\n"
    "                  site (backup_ftp_host): the newest, or --backup NAME\n"
    "                  (FOLDER/export/FILE as listed, or its end)\n"
    "  without settings and without these options, the first-start page is\n"
    "  served on web_listen and its address printed\n"
    "  --command TEXT  run a command in the copy that serves the data folder and\n"
    "                  print its result (\"help\" lists the commands)\n"
    "  --set-web-password  read a password for the web interface and print the\n"
    "                  web_password_hash line for tvx-xfer.conf\n";

int (*app_webstart)();
void (*app_webclosing)();
void (*app_webstop)();
std::string (*app_weburl)();

namespace {
int g_mainlock = -1, g_snlock = -1;
int g_runningfd = -1;
char g_runningpath[1100] = "";
bool g_started = false; // start-up completed: shutdown saves
bool g_shutdown = false;

// Questions and notices with their answers go to the debug console only:
// the activity log is the station's record of events, and the code that
// asks logs there what it must.
void dialog_sink(const char *title, const char *text, const char *answer) {
  std::string line = std::string(title) + ": " + text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (answer) line += std::string(" -- ") + answer;
  line += "\r\n";
  conout(line.c_str());
}

// Creates every missing folder of path. 0, or -errno with the failing
// folder in failed.
int makedirs(const char *path, std::string &failed) {
  std::string p = path;
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (dir_exists(part.c_str())) continue;
    int rc = make_dir(part.c_str());
    if (rc < 0 && rc != -EEXIST) {
      failed = part;
      return rc;
    }
  }
  return 0;
}

void useworkingdir() {
  conout("NO PGMDATA folder, using current directory\r\n");
  if (!getcwd(pgmdata, sizeof pgmdata)) copytext(pgmdata, sizeof pgmdata, ".");
}

void hostline() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char ip[32] = "0.0.0.0";
  struct ifaddrs *ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
        continue;
      const uint8_t *a = (const uint8_t *)&((struct sockaddr_in *)i->ifa_addr)->sin_addr;
      snprintf(ip, sizeof ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
      break;
    }
    freeifaddrs(ifs);
  }
  struct tm tm;
  clk::localnow(&tm);
  conoutf("%d/%d %d:%02d hostname %s  ip %s rev %s\r\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, host, ip, kVersionText);
}

// The resampler programs live beside our own executable.
void resamplerpaths() {
  char exe[PATH_MAX] = "";
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = ".";
  if (n > 0) {
    exe[n] = 0;
    dir.assign(exe, strrchr(exe, '/') ? strrchr(exe, '/') - exe : 1);
  }
  snprintf(ssrcpath, sizeof ssrcpath, "%s/ssrc", dir.c_str());
  snprintf(ssrchppath, sizeof ssrchppath, "%s/ssrc_hp", dir.c_str());
}

void makefolder(const char *name) {
  std::string p = datapath(name);
  int rc = make_dir(p.c_str());
  if (rc < 0 && rc != -EEXIST) conoutf("ERR %d creating %s\r\n", -rc, p.c_str());
}

void storehwnd(const char *sub) {
  uint8_t v[4];
  put_le32(v, (uint32_t)getpid());
  kv_set(sub, "hwnd", v, sizeof v);
}

// Replaces "_Promo" by "_PROMO" once in the text; true when replaced.
bool promo(char *text) {
  char *p = strstr(text, "_Promo");
  if (!p) return false;
  memcpy(p, "_PROMO", 6);
  return true;
}

// What shutdown undoes whether or not start-up completed.
void releaseall() {
  if (g_runningfd >= 0) {
    close(g_runningfd);
    unlink(g_runningpath);
    g_runningfd = -1;
  }
  closelog();
  if (g_snlock >= 0) instlock_release(g_snlock);
  if (g_mainlock >= 0) instlock_release(g_mainlock);
  g_snlock = g_mainlock = -1;
}

void *signalthread(void *arg) {
  sigset_t *set = (sigset_t *)arg;
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) != 0) continue;
    evl_post(EV_SHUTDOWN, 0, 0);
  }
  return nullptr;
}
} // namespace

std::string abspath(const char *path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

int promorenames() {
  bool changed = false;
  for (RenameRec &r : g_renames)
    changed |= promo(r.key);
  for (TimesRec &t : g_times)
    changed |= promo(t.key);
  if (!changed) return 0;
  // "_PROMO" sorts before "_Promo": the lookups search the table by key.
  sortrenames();
  savesettings(SAVE_RENAMES);
  return 1;
}

int parse_cmdline(int argc, char **argv, StartOpts &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      printf("tvx-xfer %s\n", kVersionText);
      return 0;
    }
    bool ok = true;
    if (a == "--console")
      o.console = true;
    else if (a == "--data")
      ok = value(o.data);
    else if (a == "--sn")
      ok = value(o.sn);
    else if (a == "--ip")
      ok = value(o.ip);
    else if (a == "--dest")
      ok = value(o.dest);
    else if (a == "--import")
      ok = value(o.importpath);
    else if (a == "--import-from-receiver")
      o.fromrcvr = true;
    else if (a == "--import-from-backup")
      o.frombackup = true;
    else if (a == "--backup")
      ok = value(o.backupname);
    else if (a == "--yes")
      o.yes = true;
    else if (a == "--command")
      ok = (o.hascommand = value(o.command));
    else if (a.size() > 1 && a[0] == '-')
      ok = false;
    else if (o.cmdline.empty())
      o.cmdline = a;
    else
      ok = false;
    if (!ok) {
      fprintf(stderr, "tvx-xfer: bad argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return APP_RUN;
}

static const char *envset(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

std::string datafolderbase(const char *override, const char **why) {
  *why = "";
  std::string base;
  if (override && *override) {
    base = abspath(override);
    while (base.size() > 1 && base.back() == '/')
      base.pop_back();
    return base;
  }
  if (const char *pd = envset("ProgramData")) {
    *why = "has ProgramData\r\n";
    return std::string(pd) + "/Veltrax/Qrv-100";
  }
  if (const char *au = envset("ALLUSERSPROFILE")) {
    *why = "using allusersprofile\r\n";
    return std::string(au) + "/Application Data/Veltrax/Qrv-100";
  }
  const char *xdg = envset("XDG_DATA_HOME");
  const char *home = getenv("HOME");
  base = xdg ? std::string(xdg) : std::string(home ? home : ".") + "/.local/share";
  return base + "/Veltrax/Qrv-100";
}

std::string datafolderfor(const StartOpts &o) {
  const char *why;
  std::string base = datafolderbase(o.data.c_str(), &why);
  long v = strtol(o.cmdline.c_str(), nullptr, 10);
  if (o.cmdline.compare(0, 3, "200") == 0 && v >= 2000000 && v <= 2003000) base += "/" + o.cmdline;
  return base;
}

int finddatafolder(const char *override) {
  const char *why;
  std::string base = datafolderbase(override, &why);
  if (*why) conout(why);
  if (!(override && *override) && envset("ALLUSERSPROFILE") && !envset("ProgramData")) {
    std::string ad = std::string(getenv("ALLUSERSPROFILE")) + "/Application Data";
    if (!dir_exists(ad.c_str())) {
      int rc = make_dir(ad.c_str());
      if (rc < 0 && rc != -EEXIST) {
        conoutf("ERR %d creating %s (which did not exist)\r\n", -rc, ad.c_str());
        useworkingdir();
        return -1;
      }
    }
  }
  // A longer path would be cut short and name some other folder.
  if (base.size() >= sizeof pgmdata) {
    conoutf("ERROR %lu creating %s\r\n", (unsigned long)ENAMETOOLONG, base.c_str());
    useworkingdir();
    return -1;
  }
  if (dir_exists(base.c_str())) {
    conout("pgmdata folder existed\r\n");
  } else {
    std::string failed;
    int rc = makedirs(base.c_str(), failed);
    if (rc < 0) {
      conoutf("ERROR %lu creating %s\r\n", (unsigned long)-rc, failed.c_str());
      useworkingdir();
      return -1;
    }
  }
  copytext(pgmdata, sizeof pgmdata, base.c_str());
  return 0;
}

int app_start(const StartOpts &o) {
  // 1-5: what the machine is.
  char tz[16];
  int bias = tzabbrev(tz, sizeof tz);
  conoutf("OS %s\r\n", "linux");
  conoutf("FILEREC=%d\r\n", (int)FILEREC_SIZE);
  conoutf("tzoffset=%04d, tzstr='%s'\r\n", bias * 5 / 3, tz);
  settings_defaults();
  hostline();
  conoutf("SORTQYMD %d\r\n", todaykey());
  resamplerpaths();

  // 6-7: the data folder.
  finddatafolder(o.data.c_str());
  makefolder("help");
  snprintf(helpfile, sizeof helpfile, "%s/help/tvx-xfer-help.html", pgmdata);

  // 8: a second copy serves its own serial number in a folder of its own.
  if (altui) {
    char sn[32] = "";
    copytext(sn, sizeof sn, o.cmdline.c_str());
    if (!sn[0] &&
        dlg_input("Alt UI select SN", "Serial number of the receiver", sn, sizeof sn) != DLG_OK) {
      releaseall();
      return 1;
    }
    // Digits only: the serial number becomes a folder and a lock name.
    if (strlen(sn) != 7 || sn[0] != '2' || strspn(sn, "0123456789") != 7) {
      dlg_message("Alt UI select SN", "you entered an invalid SN, quitting");
      releaseall();
      return 1;
    }
    conoutf("ALTUI SN %s\r\n", sn);
    std::string folder = std::string(pgmdata) + "/" + sn;
    copytext(pgmdata, sizeof pgmdata, folder.c_str());
    conout("--NEW pgmdata\r\n");
    int rc = folder.size() < sizeof pgmdata ? make_dir(pgmdata) : -ENAMETOOLONG;
    if (rc < 0 && rc != -EEXIST) {
      char m[700];
      snprintf(m, sizeof m, "ERROR %d creating pgmdata %s\r\n", -rc, pgmdata);
      dlg_message("Alt UI select SN", m);
      releaseall();
      return 1;
    }
    // The lock says whether that copy still runs: a "running" marker left
    // by a copy that crashed does not keep the receiver unserved.
    char lockname[64];
    snprintf(lockname, sizeof lockname, "telvxmutex-%s", sn);
    g_snlock = instlock_acquire(lockname);
    char marker[1100];
    snprintf(marker, sizeof marker, "%s/running", pgmdata);
    if (g_snlock == -EAGAIN || (g_snlock < 0 && file_exists(marker))) {
      dlg_message("Alt UI select SN", "UI for this SN is already running");
      g_snlock = -1;
      releaseall();
      return 1;
    }
    copytext(g_set.sn, sizeof g_set.sn, sn);
    storehwnd(sn);
  } else {
    storehwnd(nullptr);
  }

  // 9-10: the running marker and the folders of the data folder.
  conoutf("%s -- pgmdata folder\r\n", pgmdata);
  snprintf(g_runningpath, sizeof g_runningpath, "%s/running", pgmdata);
  // The marker is also the data folder's lock: whatever runtime folder or
  // login a copy started from, one data folder never has two writers.
  g_runningfd = instlock_file(g_runningpath);
  if (g_runningfd == -EAGAIN) {
    g_runningfd = -1;
    fprintf(stderr, "tvx-xfer: another copy is using the data folder %s\n", pgmdata);
    releaseall();
    return 1;
  }
  if (g_runningfd < 0) {
    conoutf("ERR %d creating 'running'\r\n", -g_runningfd);
    g_runningfd = -1;
  } else {
    char pid[24];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (ftruncate(g_runningfd, 0) != 0 || pwrite(g_runningfd, pid, (size_t)n, 0) != n)
      conoutf("ERR %d creating 'running'\r\n", errno);
  }
  conoutf("%s/filesdb4 -- filesdb\r\n", pgmdata);
  makefolder("olys");

  // 12: settings, or a fresh installation.
  char altsn[32];
  copytext(altsn, sizeof altsn, g_set.sn);
  settings_defaults();
  if (loadsettings()) {
    conoutf(
        "binary info file -- sn=%s  ip=%s  %d renames, %d times webport=%d posn %d %d %d %d\r\n",
        g_set.sn, g_set.rcvrip, (int)g_renames.size(), (int)g_times.size(), g_set.webport,
        g_set.winx, g_set.winy, g_set.winw, g_set.winh);
  } else {
    std::string msg;
    // A second copy's serial number is its command-line argument.
    StartOpts fo = o;
    if (altui && fo.sn.empty()) fo.sn = altsn;
    // The receiver's port, the backup site and the page's address.
    loadconf();
    rcvrport = (int)confint("receiver_port");
    // Without values on the command line the first-start page asks for
    // them; without a page, the command line must give them.
    bool ask = o.importpath.empty() && !o.fromrcvr && !o.frombackup && o.sn.empty() &&
               o.ip.empty() && o.dest.empty();
    if (ask && altui) copytext(g_set.sn, sizeof g_set.sn, altsn);
    int rc = ask ? runwizard() : -1;
    if (rc == 0) {
      fprintf(stderr, "tvx-xfer: first start cancelled\n");
      releaseall();
      return 2;
    }
    bool imported = rc == 1 && g_wiz.imported;
    if (rc < 0 && (rc = firststart(fo, msg)) < 0) {
      fprintf(stderr, "%s\n", msg.c_str());
      releaseall();
      return 2;
    }
    if (rc == 1 && !ask) imported = true;
    std::string dfail;
    rc = makedirs(g_set.lcldir, dfail);
    if (rc < 0) conoutf("ERR %d creating %s\r\n", -rc, dfail.c_str());
    dlg_message("lcldir after install process", g_set.lcldir);
    if (altui) {
      std::string t = std::string(g_set.tempdir) + altsn + "/";
      copytext(g_set.tempdir, sizeof g_set.tempdir, t.c_str());
      dlg_message("temp for altui", g_set.tempdir);
      rc = make_dir(g_set.tempdir);
      if (rc < 0 && rc != -EEXIST) conoutf("ERR %d creating temp dir %s\r\n", -rc, g_set.tempdir);
    }
    conoutf("sn=%s\r\nip=%s\r\nlcldir=%s\r\ntemp=%s\r\n", g_set.sn, g_set.rcvrip, g_set.lcldir,
            g_set.tempdir);
    // Values typed in replace only what info.bin holds: a damaged info.bin
    // must not take the station's renames and lists with it at this save.
    if (!imported) loadtables();
    savesettings(SAVE_ALL);
  }
  g_started = true;

  // 13-14.
  conoutf("%s--lcldir\r\n", g_set.lcldir);
  conoutf("%s -- temp dir\r\n", g_set.tempdir);
  conoutf("NAMECHANGES 0x%08x\r\n", g_set.namechgbits);
  startlog();
  loadconf();
  rcvrport = (int)confint("receiver_port");
  emailresume(); // what an earlier run could not send

  // 15-19.
  queue_init();
  schedule_init();
  xds_init();
  settingsfx_init();
  conoutf("%d (0x%04x) -- flags:%s\r\nnamechgbits=0x%08x\r\n", (int)g_set.flags, g_set.flags.load(),
          flagstext(g_set.flags).c_str(), g_set.namechgbits);
  conoutf("%s -- output type\r\n", outtypename(g_set.outtype));
  conoutf("%d -- outputchans\r\n", g_set.outchans);
  conoutf("%s -- file extension\r\n", g_set.specext);
  conoutf("%d renames\r\n", (int)g_renames.size());
  conoutf("%d timed xfers\r\n", (int)g_times.size());
  conoutf("%s -- logfile\r\n", g_set.oldlog);
  conoutf("%d -- normalize pct\r\n", g_set.normpct);
  conoutf("%s -- bkstatus\r\n", g_set.bkstatus);
  if (xdsconfigured) promorenames();
  g_set.maxxfer = strcmp(g_set.sn, "2000909") == 0 ? 8192 : 65536;
  conoutf("%d -- max xfer size\r\n", g_set.maxxfer);
  hasssrc = access(ssrcpath, X_OK) == 0;
  hasssrchp = access(ssrchppath, X_OK) == 0;

  // 20-22: the files database and the queue ring.
  loadfilesdb();
  convertrmttimes(); // saves the settings when it sets the flag
  repairfilesdb();
  deloldxds();
  rebuildqueue();

  // 23: the FTP sites (their timer armed for 30 s) and the ftp hourly timer.
  ftp_init();
  readftpdb();
  // After both databases: the working copies of site files are named by
  // their records too.
  cleanxfers();
  loadfailures(); // the failed deliveries nobody has acknowledged yet

  // 25: the weekly backup.
  backup_exporttext = writeexport;
  backup_xdstext = [] {
    std::string t;
    return xdsstatus(t) < 0 ? std::string() : t;
  };
  nobkups_hook = bkupreplan;
  if (g_set.flags & FL_NOBKUPS) {
    char msg[32] = "bkup INHIBITED";
    actlog(msg);
    shownextbackup("(inhibited)");
  } else if (strncmp(g_set.bkstatus, "fail", 4) == 0 && g_set.sn[0] && g_set.rcvrip[0]) {
    conout("BACKUP: FAILED, attempting in 5 sec\r\n");
    evl_settimer(BACKUP_TIMER, 5000);
    shownextbackup("in 5 sec");
  } else {
    struct tm tm;
    clk::localnow(&tm);
    char today[32];
    snprintf(today, sizeof today, "ok %d/%d ", tm.tm_mon + 1, tm.tm_mday);
    bool done = strncmp(g_set.bkstatus, today, strlen(today)) == 0;
    conout(done ? "BACKUP: scheduling backup for NEXT week\r\n"
                : "BACKUP: scheduling backup for THIS week\r\n");
    bkupschedule(done);
  }

  // 26-27.
  if (g_set.lcldir[0]) {
    int tries = 0;
    bool ok = false;
    while (!ok && tries < 5) {
      if (tries) clk::sleep_ms(1000);
      tries++;
      ok = chdir(g_set.lcldir) == 0;
    }
    conoutf("tries=%d for lcldir\r\n", tries);
  }
  if (!g_set.sn[0] || !g_set.rcvrip[0])
    dlg_message("Receiver info needed", "Please enter your receiver's IP and serial number\r\n");

  // 24 and 28: the scheduler's timers and the watch stream; then the
  // control socket for commands from the console.
  mainwin_start(processfile);
  ctl_start(pgmdata);
  if (app_webstart) app_webstart();
  return APP_RUN;
}

void app_shutdown(bool skipwait) {
  if (g_shutdown) return;
  g_shutdown = true;
  service_stopping();
  if (app_webclosing) app_webclosing();
  conout("\r\nPROGRAM SHUTTING DOWN\r\n");
  // The worker threads end before anything they change is saved.
  ftp_abort();
  // Before the receiver connections are shut: a request run cut short must
  // know it was stopped, and not go on to delete a file it did not run.
  requestclosing();
  mainwin_stop();
  requeststop();
  namechg_stop(); // its worker changes the tables saved below
  rssclose();     // as the window closes: rss.dat saved
  ftp_stop();
  emailstop();
  downwait(); // a site file the user asked for ends before the program does
  if (g_started) {
    cleartimed();  // the timed-transfer timers
    savefilesdb(); // reports its own failure
    saveftpfiles();
    saveftp();
    savesettings(SAVE_ALL);
    if (!skipwait) clk::sleep_ms(3000);
    if (olydirty) saveolyinfo(); // reports its own failure
  }
  releaseall();
}

void app_exit(bool skipwait) {
  evl_post(EV_SHUTDOWN, 0, skipwait ? 1 : 0);
}

void app_timerproc(int id) {
  if (mainwin_timer(id) || ftp_timer(id) || service_timer(id) || rss_timer(id) || namechg_timer(id))
    return;
  if (id >= 0 && id < MAXFILES) {
    timerfired(id);
  } else if (id == REQUEUE_TIMER) {
    evl_killtimer(id); // one-shot
    requeue();
  }
}

long app_msgproc(unsigned msg, long wparam, long lparam) {
  if (mainwin_msg(msg, wparam, lparam) || ftp_msg(msg, wparam) || rss_msg(msg, wparam) ||
      supportjobs_msg(msg, wparam) || rcvrdocs_msg(msg, wparam) || namechg_msg(msg, wparam))
    return 0;
  switch (msg) {
  case EV_SHUTDOWN:
    app_shutdown(lparam != 0);
    evl_quit(0);
    break;
  case QUEUE_ENDED_MSG: {
    queue_join();
    char buf[32] = "QUEUE STOPPED";
    actlog(buf);
    update_queuestopped();
    break;
  }
  case WM_MP2CHECK:
    mp2checkdone((Mp2Req *)wparam);
    break;
  }
  return 0;
}

int app_main(int argc, char **argv) {
  StartOpts o;
  int rc = parse_cmdline(argc, argv, o);
  if (rc != APP_RUN) return rc;
  if (o.hascommand) return ctl_client(datafolderfor(o), o.command);
  console_echo_stderr(o.console);
  journal_init();
  dlg_set_sink(dialog_sink);
  // Answers for the questions of an unattended copy: "title=answer" lines.
  if (const char *answers = getenv("TVX_ANSWERS"))
    if (dlg_load_answers(answers) < 0) fprintf(stderr, "tvx-xfer: bad TVX_ANSWERS\n");

  // SIGINT and SIGTERM become the shutdown event: blocked in every thread,
  // taken by one thread that posts the event to the main loop.
  static sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  if (!o.cmdline.empty()) {
    clk::sleep_ms(2000); // a restarting copy may still be closing
    long v = strtol(o.cmdline.c_str(), nullptr, 10);
    if (o.cmdline.compare(0, 3, "200") == 0 && v >= 2000000 && v <= 2003000) altui = true;
  }
  if (!altui) {
    g_mainlock = instlock_acquire("telvxmutex");
    // Any other argument (a restart after an update) serves the usual
    // receiver from the usual folder: it waits a while for the closing copy
    // instead of asking, and never runs beside another copy, which would
    // write the same settings and files database.
    for (int i = 0; !o.cmdline.empty() && g_mainlock == -EAGAIN && i < 10; i++) {
      clk::sleep_ms(500);
      g_mainlock = instlock_acquire("telvxmutex");
    }
    if (g_mainlock == -EAGAIN) {
      g_mainlock = -1;
      if (o.cmdline.empty() &&
          dlg_yesno("a UI is already running", "Do you wish to start a second UI?") == DLG_YES) {
        altui = true;
      } else {
        uint8_t v[4];
        if (kv_get(nullptr, "hwnd", v, sizeof v) == 4)
          fprintf(stderr, "tvx-xfer: a UI is already running (process %u)\n", get_le32(v));
        else
          fprintf(stderr, "tvx-xfer: a UI is already running\n");
        return 1;
      }
    } else if (g_mainlock < 0) {
      g_mainlock = -1;
      dlg_message("mutex failed", "mutex failed");
    }
  }

  if (evl_init() < 0) {
    fprintf(stderr, "tvx-xfer: cannot start the event loop\n");
    return 1;
  }
  evl_set_msgproc(app_msgproc);
  evl_set_timerproc(app_timerproc);
  evl_set_timechangeproc(timechange);
  pthread_t th;
  pthread_create(&th, nullptr, signalthread, &sigs);
  pthread_detach(th);

  rc = app_start(o);
  if (rc != APP_RUN) return rc;
  service_ready();
  rc = evl_run();
  // Commands that came during the shutdown have had their answer.
  ctl_stop();
  if (app_webstop) app_webstop();
  return rc;
}
