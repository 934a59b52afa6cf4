/*
 * Serves the read-only receiver document commands: it lists and reads the data folder's log files,
 * picks a misc document from the list the last refresh built, downloads receiver files into
 * pgmdata, builds the receiver's web address and asks the network's web host for a baselist.
 * Downloads and the baselist request each run on a std::thread held in g_docs, one of each kind at
 * a time. Each thread ends by posting an event, and rcvrdocs_msg then joins it and clears fetching
 * or requesting so the next one can start. The request thread writes only outsideip, and does so
 * under g_iplock.
 */
#include "app/rcvrdocs.h"

#include "app/commands.h"
#include "app/mainwin.h"
#include "app/refresh.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/pathcheck.h"
#include "core/settings.h"
#include "core/tables.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "receiver/webport.h"
#include "schedule/playlist.h"
#include "transfer/download.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

RcvrDocs g_docs;

namespace {
std::mutex g_iplock; // outsideip, written by the request thread

// Matching is case-sensitive: "activity.txt" passes, "ftplog.TXT" does not. The size check keeps
// compare inside the string.
bool islogname(const std::string &n) {
  return (startswith(n, "activity") || startswith(n, "ftplog")) && n.size() > 4 &&
         n.compare(n.size() - 4, 4, ".txt") == 0;
}

// The baselist request: the network's web host is asked for the outside
// address with "baselist=yes", which has the network put a BASELIST.TXT on
// the receiver. 0, or -1 when the host could not be asked.
int getip() {
  const std::string &host = confstr("web_host");
  if (host.empty()) {
    conout("ERR web_host is not set in tvx-xfer.conf: the baselist cannot be requested\r\n");
    return -1;
  }
  char compu[256] = "";
  // One byte is held back so compu stays zero-terminated even when the host name is cut short.
  gethostname(compu, sizeof compu - 1);
  char path[512];
  snprintf(path, sizeof path, "%s?sn=%s&compu=%s&ui=%s&baselist=yes", "/cgi-bin/telvx/getip",
           g_set.sn, compu, kVersionText);
  std::vector<char> buf(GETIP_BUF);
  // The answer must fit GETIP_BUF bytes; a failed fetch gives -1 like an unset host.
  if (fetchweb(host.c_str(), "", path, buf.data(), (int)buf.size()) != 0) return -1;
  conout("Outside IP: ");
  conout(buf.data());
  conout(" (baselist requested)\r\n");
  size_t n = strlen(buf.data());
  if (n < 32) {
    while (n && (unsigned char)buf[n - 1] < ' ')
      n--;
    std::lock_guard<std::mutex> lk(g_iplock);
    g_docs.outsideip.assign(buf.data(), n);
  }
  return 0;
}

void basethread() {
  // getip's result travels as wparam, where a negative value makes rcvrdocs_msg show the failure
  // dialog.
  evl_post(EV_BASELISTDONE, getip(), 0);
}

void docthread(std::string rname, bool keep) {
  std::string path;
  int rc = fetchdoc(rname, keep, path);
  // Only a success is reported here; a failed download reports its own reason on the console.
  if (rc == 0) conoutf("%s downloaded to %s\r\n", rname.c_str(), path.c_str());
  evl_post(EV_DOCFETCHED, rc, 0);
}
} // namespace

std::vector<LogFile> logfiles() {
  std::vector<DirEntry> all;
  std::vector<LogFile> v;
  // An unreadable folder gives an empty list, not an error.
  if (list_dir(datapath("logs").c_str(), all) < 0) return v;
  for (const DirEntry &e : all) {
    if (e.is_dir || !islogname(e.name) || !nameok(e.name.c_str(), NAME_FILE)) continue;
    char when[32];
    time_t t = (time_t)e.written;
    struct tm tm;
    localtime_r(&t, &tm);
    // "mm/dd/yyyy hh:mm" takes 16 characters, well within when.
    strftime(when, sizeof when, "%m/%d/%Y %H:%M", &tm);
    v.push_back({e.name, e.size, e.written, when});
  }
  // The newest come first, and equal times fall back to name order so the listing is the same on
  // every call.
  std::sort(v.begin(), v.end(), [](const LogFile &a, const LogFile &b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name < b.name;
  });
  return v;
}

bool logfilepath(const std::string &name, std::string &path, std::string &err) {
  // Only a log the folder lists: never a path the browser spells.
  for (const LogFile &f : logfiles())
    if (f.name == name) {
      path = datapath("logs") + "/" + name;
      return true;
    }
  err = "no log file " + name + " in " + datapath("logs");
  return false;
}

bool miscentry(const std::string &which, std::string &name, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  const std::vector<std::string> &m = g_refresh.miscfiles;
  int i = -1;
  char *end = nullptr;
  long n = strtol(which.c_str(), &end, 10);
  // The whole string must be a number in range to be taken as an index: "2" with five entries is
  // index 2, while "7", "-1" or "2x" fall through to the exact-name search below.
  if (!which.empty() && end && !*end && n >= 0 && n < (long)m.size()) i = (int)n;
  for (size_t k = 0; i < 0 && k < m.size(); k++)
    if (m[k] == which) i = (int)k;
  if (i < 0) {
    err = m.empty()
              ? "no misc files listed on the receiver (yet)"
              : "no misc file " + which + " among the " + std::to_string(m.size()) + " listed";
    return false;
  }
  name = m[(size_t)i];
  conoutf("accessing misc files[%d] %s\r\n", i, name.c_str());
  // The name goes on to become a local path, so a listed name that is not a plain file name is
  // refused.
  if (!checkname(name.c_str(), NAME_FILE, "misc files")) {
    err = "the receiver's file name " + name + " is not a plain file name";
    return false;
  }
  return true;
}

std::string manualname() {
  return g_win.mode == 0 ? "INSTALLATION_INET.PDF" : "INSTALLATION.PDF";
}

int fetchdoc(const std::string &rname, bool keep, std::string &path) {
  std::string to;
  if (!namepath(to, pgmdata, rname.c_str(), NAME_FILE, "receiver file")) return -1;
  // With keep set, an existing copy is returned without asking the receiver (the manual's case).
  if (keep && file_exists(to.c_str())) {
    path = to;
    return 0;
  }
  // Fetched under a hidden name: a page reading the old copy meanwhile, or
  // a download cut short, never sees half a file under the real name.
  static std::atomic<int> nparts{0};
  // The counter gives each fetch its own part file, for example ".INSTALLATION.PDF.part3", so two
  // fetches of one name never share it.
  std::string part = std::string(pgmdata) + "/." + rname + ".part" + std::to_string(++nparts);
  if (download(rname.c_str(), part.c_str(), nullptr, nullptr, nullptr) != 0) {
    unlink(part.c_str());
    return -1;
  }
  // rename swaps the finished copy in under the real name in one step.
  if (rename(part.c_str(), to.c_str()) != 0) {
    conoutf("ERR %d renaming %s\r\n", errno, to.c_str());
    unlink(part.c_str());
    return -1;
  }
  path = to;
  return 0;
}

bool fetchdocbg(const std::string &rname, bool keep) {
  if (g_docs.fetching) return false;
  // A thread that has ended but whose event is not yet handled is joined here, because assigning
  // to a still-joinable std::thread calls std::terminate.
  if (g_docs.docth.joinable()) g_docs.docth.join();
  g_docs.fetching = true;
  // docname is kept for the "a download of ... is running" replies.
  g_docs.docname = rname;
  g_docs.docth = std::thread(docthread, rname, keep);
  return true;
}

std::string rcvrwebpage() {
  if (!g_set.rcvrip[0]) return "";
  char url[64];
  // Port 80 and unset ports are left out of the address.
  if (g_set.webport > 0 && g_set.webport != 80)
    snprintf(url, sizeof url, "http://%s:%d/", g_set.rcvrip, g_set.webport);
  else
    snprintf(url, sizeof url, "http://%s/", g_set.rcvrip);
  return url;
}

bool getbaselist(bool menu) {
  if (g_docs.requesting) return false;
  if (g_docs.baseth.joinable()) g_docs.baseth.join();
  g_docs.requesting = true;
  // basefrommenu decides later whether a success gets a dialog.
  g_docs.basefrommenu = menu;
  g_docs.baseth = std::thread(basethread);
  return true;
}

void autobaselist() {
  // Without the network's web host there is no one to ask: the menu's
  // request says so, the hourly one stays quiet.
  if (confstr("web_host").empty()) return;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // A nonzero basetime means a baselist has already been applied, so no automatic request is
    // made.
    if (basetime != 0) return;
  }
  // nextbasetick starts at 0, so the first refresh asks at once and later ones at most once per
  // BASELIST_AGAIN_MS (an hour).
  if (g_docs.requesting || clk::tick_ms() < g_docs.nextbasetick) return;
  conout("Requesting baselist\r\n");
  getbaselist(false);
  g_docs.nextbasetick = clk::tick_ms() + BASELIST_AGAIN_MS;
}

bool rcvrdocs_msg(unsigned msg, long wparam) {
  if (msg == EV_BASELISTDONE) {
    if (g_docs.baseth.joinable()) g_docs.baseth.join();
    g_docs.requesting = false;
    // A failure is shown whether the request came from the menu or not, but a success only for the
    // menu.
    if (wparam < 0)
      dlg_message("Get baselist failed", "A connection to the internet is required for this");
    else if (g_docs.basefrommenu)
      dlg_message("Baselist has been requested", "Please allow 5 min or so for baselist to arrive");
    return true;
  }
  if (msg == EV_DOCFETCHED) {
    if (g_docs.docth.joinable()) g_docs.docth.join();
    g_docs.fetching = false;
    return true;
  }
  return false;
}

// This blocks until any running download and request have ended.
void rcvrdocs_stop() {
  if (g_docs.docth.joinable()) g_docs.docth.join();
  if (g_docs.baseth.joinable()) g_docs.baseth.join();
  g_docs.fetching = g_docs.requesting = false;
}

int logscmd(const std::string &args, std::string &out, bool) {
  if (!args.empty()) {
    std::string path, err;
    std::vector<uint8_t> text;
    if (!logfilepath(args, path, err) || readwhole(path.c_str(), text) < 0) {
      // An empty err means the name was found but readwhole failed.
      out = (err.empty() ? "cannot read " + path : err) + "\n";
      return CMD_UNKNOWN;
    }
    out.assign(text.begin(), text.end());
    return CMD_OK;
  }
  out = "log files in " + datapath("logs") + ":\n";
  for (const LogFile &f : logfiles()) {
    char line[400];
    // Names are padded to 24 columns and sizes right-aligned in 10.
    snprintf(line, sizeof line, "  %-24s %10lld  %s\n", f.name.c_str(), (long long)f.size,
             f.when.c_str());
    out += line;
  }
  return CMD_OK;
}

int miscfilescmd(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    const std::vector<std::string> &m = g_refresh.miscfiles;
    out = std::to_string(m.size()) + " misc files on rcvr:\n";
    for (size_t i = 0; i < m.size(); i++)
      out += "  " + std::to_string(i) + " " + m[i] + "\n";
    return CMD_OK;
  }
  std::string name, err;
  if (!miscentry(args, name, err)) {
    out = err + "\n";
    return CMD_UNKNOWN;
  }
  // keep is false, so a misc document is fetched afresh each time.
  out = fetchdocbg(name, false) ? "downloading " + name + " into " + pgmdata + "\n"
                                : "a download of " + g_docs.docname + " is running\n";
  return CMD_OK;
}

int rcvrwebcmd(const std::string &, std::string &out, bool) {
  std::string url = rcvrwebpage();
  out = url.empty() ? "no receiver IP set (System info)\n" : url + "\n";
  return CMD_OK;
}

int manualcmd(const std::string &, std::string &out, bool) {
  std::string name = manualname(), path = std::string(pgmdata) + "/" + name;
  // A manual already in pgmdata is only named, not downloaded again.
  if (file_exists(path.c_str()))
    out = path + "\n";
  else if (fetchdocbg(name, true))
    out = "downloading " + name + " from the receiver into " + pgmdata + "\n";
  else
    out = "a download of " + g_docs.docname + " is running\n";
  return CMD_OK;
}

int baselistcmd(const std::string &, std::string &out, bool) {
  out = getbaselist(true) ? "baselist request started\n" : "a baselist request is running\n";
  return CMD_OK;
}
