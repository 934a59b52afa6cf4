/*
 * Turns a typed command line into an action. runcommand trims the line, picks the kCommands entry
 * whose name is the longest case-insensitive prefix followed by a blank or the line's end, and
 * passes the rest of the line, an output string and the confirmed flag to that entry's handler.
 * Each handler checks its own words and returns CMD_UNKNOWN with a usage line when they don't fit;
 * otherwise it acts through the other modules, writes a reply ending in a newline and returns
 * CMD_OK. Handlers that change the files database take tablelock, site handlers take g_sites.lock,
 * and checks or questions that may show a dialog run before those locks are taken.
 */
#include "app/commands.h"

#include "app/app.h"
#include "app/board.h"
#include "app/exportfile.h"
#include "app/fileswin.h"
#include "app/listcmds.h"
#include "app/mainwin.h"
#include "app/player.h"
#include "app/rcvrdocs.h"
#include "app/refresh.h"
#include "app/requests.h"
#include "app/selfupdate.h"
#include "app/settingsfx.h"
#include "app/watch.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "ftp/download.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "notify/ckfiles.h"
#include "notify/cleanup.h"
#include "notify/indicators.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "receiver/rcvrconn.h"
#include "receiver/watchproto.h"
#include "rss/rss.h"
#include "schedule/approved.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "services/backup.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"
#include "xds/xds.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {
// Yes from the person who sent the command, or from the question.
bool ask(bool confirmed, const char *title, const char *text) {
  // A true confirmed skips the dialog entirely, so a remote sender who already said yes is never
  // asked again on the station screen.
  return confirmed || dlg_yesno(title, text) == DLG_YES;
}

// "on"/"off" (also 1/0, yes/no); -1 for anything else.
int onoff(const std::string &a) {
  // Matching ignores case, so "ON", "Yes" and "1" all give 1; an empty or other word falls through
  // to -1, which callers turn into a usage reply.
  for (const char *y : {"on", "1", "yes"})
    if (strcasecmp(a.c_str(), y) == 0) return 1;
  for (const char *n : {"off", "0", "no"})
    if (strcasecmp(a.c_str(), n) == 0) return 0;
  return -1;
}

int refreshcmd(const std::string &, std::string &out, bool) {
  // Read before startrefresh so the reply tells whether a refresh was already running when the
  // command arrived, not whether one runs now.
  bool running = g_win.refreshing;
  startrefresh();
  out = running ? "refresh requested but is still running\n" : "refresh started\n";
  return CMD_OK;
}

int backupcmd(const std::string &, std::string &out, bool) {
  // startbackup reports false when a backup is already running; no second one is started then.
  out = startbackup() ? "backup started\n" : "a backup is running already\n";
  return CMD_OK;
}

int uiupdatescmd(const std::string &args, std::string &out, bool) {
  std::vector<UpdateChoice> c;
  // A failed listing ends the command with a plain reply rather than a usage error, since the
  // arguments were not at fault.
  if (update_list(c) < 0) {
    out = "no updates listed by the receiver\n";
    return CMD_OK;
  }
  // With no argument, the list is numbered from 1, and that number is what a later "UI updates N"
  // takes.
  if (args.empty()) {
    out = std::string("Current version ") + kVersionText + " built " + __DATE__ + " " + __TIME__ +
          "\n";
    for (size_t i = 0; i < c.size(); i++)
      out += std::to_string(i + 1) + ": " + c[i].shown + "\n";
    return CMD_OK;
  }
  // atoi yields 0 for a non-number, so "abc" fails the range check below just as "0" does; with 3
  // choices, "2" selects c[1].
  size_t n = (size_t)atoi(args.c_str());
  if (n < 1 || n > c.size()) {
    out = "choose 1-" + std::to_string(c.size()) + "\n";
    return CMD_UNKNOWN;
  }
  // update_choose returns 0 when it accepted the file; any other value means an update is already
  // under way and nothing changes.
  out = update_choose(c[n - 1].file) == 0
            ? c[n - 1].file + " selected: waiting for the queue to stop\n"
            : "an update runs already\n";
  return CMD_OK;
}

int updatenowcmd(const std::string &, std::string &out, bool) {
  out = update_now() == 0 ? "waiting for the queue to stop, then the update is copied\n"
                          : "no update available\n";
  return CMD_OK;
}

int updateinfocmd(const std::string &, std::string &out, bool) {
  std::string f = update_pending();
  if (f.empty()) {
    out = "No update available\n";
    return CMD_OK;
  }
  // The new version is the text between "XFER-" and the last '-' of the pending file's name, for
  // example "abc" from a name ending "XFER-abc-def"; with no later '-' the rest of the name is
  // kept.
  std::string v = f.substr(f.find("XFER-") + 5);
  v.erase(v.rfind('-') == std::string::npos ? v.size() : v.rfind('-'));
  out = std::string(kVersionText) + " - Current version\n" + v + " - New version\n";
  return CMD_OK;
}

int reloadcmd(const std::string &, std::string &out, bool) {
  // The file name is built from the running version, so the current revision goes back through the
  // normal update path and waits for the queue like any other update.
  std::string f = std::string("_TVX-XFER") + kVersionText + ".EXE";
  conout(" --  reloading\r\n");
  out =
      update_choose(f) == 0 ? f + ": waiting for the queue to stop\n" : "an update runs already\n";
  return CMD_OK;
}

int exitcmd(const std::string &, std::string &out, bool confirmed) {
  // Declining leaves the program running and still answers CMD_OK; only a yes reaches app_exit.
  if (!ask(confirmed, "Close interface program?",
           "Are you sure you want to quit the telvox interface program?\r\nTimed transfers will "
           "not occur unless the program is running.\r\n")) {
    out = "not closed\n";
    return CMD_OK;
  }
  app_exit(false);
  out = "shutting down\n";
  return CMD_OK;
}

int editqueuecmd(const std::string &, std::string &out, bool) {
  editqueue();
  // g_win.editing after editqueue tells whether the queue was actually stopped for editing; when
  // it was empty, nothing is held.
  out = g_win.editing ? "Queue restart in 30 sec\n" : "queue is empty\n";
  return CMD_OK;
}

int startqueuecmd(const std::string &, std::string &out, bool) {
  endqueueedit();
  out = "queue running\n";
  return CMD_OK;
}

int movetopcmd(const std::string &args, std::string &out, bool) {
  char *end = nullptr;
  // The whole argument must be a number: end points at the first unread character, so "3x" or ""
  // is refused before queueline is called.
  long n = strtol(args.c_str(), &end, 10);
  if (args.empty() || *end) {
    out = "usage: Move to top LINE (a queue line number, 1 or more)\n";
    return CMD_UNKNOWN;
  }
  int at = queueline((int)n);
  // queueline gives the record's new position, or a negative value when the line could not be
  // moved.
  out = at < 0 ? "not moved\n" : "moved to position " + std::to_string(at) + "\n";
  return CMD_OK;
}

int misccmd(const std::string &args, std::string &out, bool confirmed) {
  int on = onoff(args);
  if (on < 0) {
    out = "usage: Enable misc transfers on|off\n";
    return CMD_UNKNOWN;
  }
  // Turning misc transfers off only clears the flag under tablelock; turning them on goes through
  // enablemisc, which may queue the waiting misc files and may ask first.
  if (!on) {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    g_set.flags &= ~FL_ENABLEMISC;
  } else {
    // enablemisc is called without tablelock held because it may show a question; a negative
    // result means the answer was no.
    int queued = enablemisc(confirmed); // asks with the table lock free
    out = queued < 0 ? "misc transfers stay off\n" : std::to_string(queued) + " files queued\n";
  }
  // The reply and console line show the flag as it ended up, which may still be off after a
  // declined question, and the settings are saved in either case.
  conoutf("i=%d enablemisc=%d\r\n", on, (g_set.flags & FL_ENABLEMISC) ? 1 : 0);
  savesettings(SAVE_INFO);
  out += (g_set.flags & FL_ENABLEMISC) ? "misc transfers on\n" : "misc transfers off\n";
  return CMD_OK;
}

int pausecmd(const std::string &args, std::string &out, bool) {
  int on = onoff(args);
  if (on < 0) {
    out = "usage: Pause queue on|off\n";
    return CMD_UNKNOWN;
  }
  // The flag is set before wakequeue so the queue, once woken, sees the new paused state.
  pausequeue = on != 0;
  wakequeue();
  out = on ? "queue paused\n" : "queue running\n";
  return CMD_OK;
}

int totalcmd(const std::string &, std::string &out, bool confirmed) {
  // A total refresh wipes the recorded files and transfers them all again, so it always needs a
  // yes, from the sender or from the dialog.
  if (!ask(confirmed, "Totally refresh file transfer information?",
           "CAUTION: doing a total refresh will\r\nre-transfer all files to your local "
           "disk.\r\n\r\nProceed with total refresh?")) {
    out = "total refresh not done\n";
    return CMD_OK;
  }
  console_clear();
  actlogf("total refresh");
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // Timers of wiped records would fire for empty slots.
    cleartimed();
    // The queue is emptied under the same lock as the wipe, so nothing queued can refer to a
    // cleared record.
    clearqueue();
    // nfiles is read once under the lock; each record from 0 to n-1 is zeroed except the one being
    // converted.
    int n = nfiles;
    for (int i = 0; i < n; i++) {
      // The file in process keeps its record until the queue is done with it.
      if (getstat(&filesdb[i]) == ST_CONVERTING) continue;
      memset(&filesdb[i], 0, sizeof filesdb[i]);
    }
  }
  // Started after the lock is released; the refresh rebuilds the wiped records from the receiver's
  // listing.
  startrefresh();
  out = "total refresh started\n";
  return CMD_OK;
}

int syserrscmd(const std::string &, std::string &out, bool) {
  out = syserrs_count() ? syserrs_text() : "no system errors\n";
  return CMD_OK;
}

int errnumcmd(const std::string &args, std::string &out, bool) {
  char *end = nullptr;
  long n = strtol(args.c_str(), &end, 10);
  if (args.empty() || *end) {
    out = "usage: Look up an error number N\n";
    return CMD_UNKNOWN;
  }
  // lookup_error gives the text for the number; any integer, negative included, is passed through.
  out = lookup_error((int)n);
  return CMD_OK;
}

// One row of the rename editor, applied to the files already recorded.
int renamerow(const std::string &args, std::string &out, bool pattern) {
  // The key is the first word and the value everything after the blanks that follow it, so
  // "Transfer time KEY 14:30 1" gives key "KEY" and value "14:30 1", checked as one text.
  size_t sp = args.find(' ');
  std::string key = args.substr(0, sp);
  std::string value = sp == std::string::npos ? "" : args.substr(args.find_first_not_of(' ', sp));
  // A key alone, such as "Rename ABC", has no value and gets the usage text of whichever command
  // called.
  if (key.empty() || value.empty()) {
    out = pattern ? "usage: Rename KEY PATTERN (x: never transfer, none: no rename)\n"
                  : "usage: Transfer time KEY hh:mm [DAYOFFSET] (none: transfer when received)\n";
    return CMD_UNKNOWN;
  }
  // "none" becomes an empty value, which skips the checks below and stores the row with no pattern
  // or time.
  if (value == "none") value.clear();
  // Checked (a refusal is a message) before the table lock is taken.
  char checked[sizeof RenameRec::pat];
  // The pattern is cut to the stored field's size before it is checked, so the text checked is
  // exactly the text saved.
  copytext(checked, sizeof checked, value.c_str());
  int rc = 0;
  // The checks may show messages, so they run before tablelock; a failed check leaves rc negative
  // and the row is not saved.
  if (!value.empty()) rc = pattern ? checkpattern(checked) : checktime(value.c_str());
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  // saverenamerow writes either the pattern or the transfer time, leaving the other part empty, as
  // the rename editor saves one column.
  if (rc == 0)
    rc = pattern ? saverenamerow(key.c_str(), checked, true, "", false, true)
                 : saverenamerow(key.c_str(), "", false, value.c_str(), true, true);
  if (rc < 0) {
    out = "refused: " + value + "\n";
    return CMD_OK;
  }
  // Only a row that was saved is applied to the files already recorded; a refused one returns
  // above and changes nothing.
  finishrenames();
  out = key + (pattern ? " renamed " : " transfer time ") + (value.empty() ? "none" : value) + "\n";
  return CMD_OK;
}

int renamecmd(const std::string &args, std::string &out, bool) {
  return renamerow(args, out, true);
}

int timecmd(const std::string &args, std::string &out, bool) {
  return renamerow(args, out, false);
}

// The "System Information" form with one value changed, saved as its Save
// button would (the local names follow a new output extension).
int saveform(const SysInfoForm &f, std::string &out) {
  // Checked first without the lock, since the check may show messages; a refused form is not saved
  // at all.
  if (sysinfo_check(f) < 0) { // its messages come before the table lock
    out = "refused\n";
    return CMD_OK;
  }
  int rc;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    rc = sysinfo_save(f);
  }
  // Runs after the lock is released and whether or not the save succeeded.
  settingsfx_after();
  if (rc < 0) {
    out = "refused\n";
    return CMD_OK;
  }
  // The reply reads g_set after the save, so it shows the values now in force.
  out = std::string("output type ") + outtypename(g_set.outtype) +
        ", flags:" + flagstext(g_set.flags) + "\n";
  return CMD_OK;
}

int outtypecmd(const std::string &args, std::string &out, bool) {
  SysInfoForm f = sysinfo_form();
  // -1 marks "no match yet"; a name among the six, in any case, or its index as text such as "3"
  // sets it.
  f.outtype = -1;
  for (int i = 0; i < 6; i++)
    if (strcasecmp(args.c_str(), outtypenames[i]) == 0 || args == std::to_string(i)) f.outtype = i;
  if (f.outtype < 0) {
    out = "usage: Output type 0-5|mp2|wav48k|wav44100|wav44100hq|wav44100ss32|wav48kscot\n";
    return CMD_UNKNOWN;
  }
  return saveform(f, out);
}

int flagcmd(const std::string &args, std::string &out, bool) {
  size_t sp = args.find(' ');
  std::string name = args.substr(0, sp);
  int on = sp == std::string::npos ? -1 : onoff(args.substr(args.find_first_not_of(' ', sp)));
  int bit = -1;
  // All 32 names are compared, each case-insensitively; an unknown name leaves bit at -1 and gets
  // the usage text.
  for (int i = 0; i < 32; i++)
    if (strcasecmp(name.c_str(), flagnames[i]) == 0) bit = i;
  if (bit < 0 || on < 0) {
    out = "usage: Option NAME on|off (NAME: keepcart, nocutid, fileiscutid, fmtchunk, ...)\n";
    return CMD_UNKNOWN;
  }
  SysInfoForm f = sysinfo_form();
  // Only the named bit changes; the other flags come from the current form unchanged.
  f.flags = on ? f.flags | (1u << bit) : f.flags & ~(1u << bit);
  return saveform(f, out);
}

// Equal folders, each with at most one trailing '/' left out.
bool samefolder(const std::string &a, const std::string &b) {
  // At most one trailing '/' is dropped, and never from "/" itself: "/data/" equals "/data", but
  // "/data//" does not.
  auto cut = [](std::string s) {
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return cut(a) == cut(b);
}

int destcmd(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    out = "usage: Destination dir FOLDER\n";
    return CMD_UNKNOWN;
  }
  conoutf("%s\r\n", args.c_str());
  // The folder must be absolute, exist, and allow writing and entering; any failure gets both a
  // dialog and an error reply, and nothing is saved.
  if (args[0] != '/' || !dir_exists(args.c_str()) || access(args.c_str(), W_OK | X_OK) != 0) {
    dlg_message("ERROR changing directory", args.c_str());
    out = "ERROR changing directory " + args + "\n";
    return CMD_OK;
  }
  // Compared after trailing-slash trimming, so "/tmp/work/" is refused when the temp folder is
  // "/tmp/work".
  if (samefolder(args, g_set.tempdir)) {
    dlg_message("Local directory cannot be the same as your temp directory",
                "1 - many automation systems ingest files from the destination diretory. You "
                "don't want it to try to ingest temporary files\n2 - The temporary and final "
                "files may share the same name, so they can't be in the same directory\n3 - Your "
                "destination drive is likely a network drive. You always want a temporary (work) "
                "directory on a local drive for speed and less network traffic");
    out = "refused: the temporary folder cannot be the destination\n";
    return CMD_OK;
  }
  // The size must leave room for the terminating NUL in lcldir, so a name of exactly its size is
  // refused.
  if (args.size() >= sizeof g_set.lcldir) {
    out = "refused: folder name too long\n";
    return CMD_OK;
  }
  copytext(g_set.lcldir, sizeof g_set.lcldir, args.c_str());
  savesettings(SAVE_INFO);
  out = "destination " + args + "\n";
  return CMD_OK;
}

int httpcmd(const std::string &, std::string &out, bool) {
  // Each call flips the flag, so sending the command twice restores the earlier state; the new
  // state is saved at once.
  g_set.flags ^= FL_SHOWHTTP;
  savesettings(SAVE_INFO);
  out = (g_set.flags & FL_SHOWHTTP) ? "http headers shown\n" : "http headers not shown\n";
  return CMD_OK;
}

int hostkeycmd(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    out = "usage: accept hostkey HOST[:PORT]\n";
    return CMD_UNKNOWN;
  }
  // accepthostkey returns 0 when the key was taken; otherwise its reasons go to the console.
  out = accepthostkey(args.c_str()) == 0
            ? "host key of " + args + " accepted\n"
            : "host key of " + args + " not accepted (see the console)\n";
  return CMD_OK;
}

int statuscmd(const std::string &, std::string &out, bool) {
  std::string bad = healthproblems();
  // Health comes first, then unacknowledged failures and the full status; any health problem makes
  // the result CMD_UNHEALTHY so a caller can tell without reading the text.
  out = (bad.empty() ? "Health: ok\n" : "Health: UNHEALTHY\n" + bad) + failuretext() + statustext();
  return bad.empty() ? CMD_OK : CMD_UNHEALTHY;
}

int updatesitecmd(const std::string &args, std::string &out, bool) {
  int id = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    // Names match case-insensitively; if two sites share a name, the last one's id is kept, and 0
    // means none was found.
    for (const SiteRec &s : g_sites.sites)
      if (strcasecmp(s.name, args.c_str()) == 0) id = s.id;
  }
  if (args.empty() || !id) {
    out = "usage: update site NAME (a site of the FTP sites: \"ftp status\" lists them)\n";
    return CMD_UNKNOWN;
  }
  // Checked after the name, so a wrong name still gets the usage text even when FTP is inhibited.
  if (g_set.flags & FL_NOFTP) {
    out = "FTP IS INHIBITED\n";
    return CMD_OK;
  }
  requestupdate({id, 0, true});
  out = "update of " + args + " requested\n";
  return CMD_OK;
}

int updateallcmd(const std::string &, std::string &out, bool) {
  if (g_set.flags & FL_NOFTP) {
    out = "FTP IS INHIBITED\n";
    return CMD_OK;
  }
  // Refused under the same flag as a single-site update; with FTP allowed, every site is updated.
  ftpupdateall(true);
  out = "update of all sites requested\n";
  return CMD_OK;
}

int ftpstatuscmd(const std::string &, std::string &out, bool) {
  out = ftpstatustext();
  return CMD_OK;
}

int ftphourlycmd(const std::string &, std::string &out, bool) {
  out = ftphourlytext();
  return CMD_OK;
}

// The next blank-separated word of rest, taken off it ("" at the end).
std::string nextword(std::string &rest) {
  // Leading blanks are skipped: "  a b" returns "a" and leaves "b"; a blank or empty rest returns
  // "" and is cleared.
  size_t a = rest.find_first_not_of(' ');
  if (a == std::string::npos) {
    rest.clear();
    return "";
  }
  size_t b = rest.find(' ', a);
  std::string w = rest.substr(a, b == std::string::npos ? std::string::npos : b - a);
  // Only the one blank after the word is consumed; further blanks are skipped by the next call.
  rest = b == std::string::npos ? "" : rest.substr(b + 1);
  return w;
}

// A site as the site manager adds one, stored at once. The name is the rest
// of the line, so it may hold blanks.
int addsitecmd(const std::string &args, std::string &out, bool) {
  // The first four words are fixed fields and whatever is left is the site name, for example "SFTP
  // host:22 me pw My Site" gives the name "My Site".
  std::string rest = args, mode = nextword(rest), hostport = nextword(rest), user = nextword(rest),
              pwd = nextword(rest);
  size_t colon = hostport.find(':');
  std::string host = hostport.substr(0, colon);
  // A missing ":PORT" gives 0, and atoi turns a non-number into 0 as well; only the range 0-65535
  // is checked.
  int port = colon == std::string::npos ? 0 : atoi(hostport.c_str() + colon + 1);
  int m = -1;
  for (int i = 0; i < 3; i++)
    if (strcasecmp(mode.c_str(), ftpmodenames[i]) == 0) m = i;
  SiteRec s{};
  // Mode must be one of the three mode names, a name and password must be present, and each text
  // must fit its field with room for the terminating NUL.
  if (m < 0 || rest.empty() || pwd.empty() || port < 0 || port > 65535 ||
      host.size() >= sizeof s.login.host || user.size() >= sizeof s.login.user ||
      rest.size() >= sizeof s.name) {
    out = "usage: add site FTP|FTPS|SFTP HOST[:PORT] USER PASSWORD NAME\n";
    return CMD_UNKNOWN;
  }
  // pwdkeep returns a reason when the password cannot be stored, and the site is then not added.
  if (const char *why = pwdkeep(pwd.c_str(), s.login.pwd, sizeof s.login.pwd)) {
    out = std::string("refused: ") + why + "\n";
    return CMD_OK;
  }
  copytext(s.name, sizeof s.name, rest.c_str());
  copytext(s.login.host, sizeof s.login.host, host.c_str());
  copytext(s.login.user, sizeof s.login.user, user.c_str());
  s.login.port = (uint16_t)port;
  s.mode = (uint8_t)m;
  // checksite runs before g_sites.lock is taken; its reasons go to the console.
  if (checksite(s) != 0) {
    out = "not added (see the console)\n";
    return CMD_OK;
  }
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    // Duplicate names are compared case-insensitively under the lock, so two requests cannot both
    // add the same name.
    for (const SiteRec &o : g_sites.sites)
      if (strcasecmp(o.name, s.name) == 0) {
        out = "refused: there is a site named " + rest + "\n";
        return CMD_OK;
      }
    // A new id is one above the highest ever issued, so ids are not reused after a site is
    // removed.
    s.id = (int16_t)++g_sites.maxsiteid;
    g_sites.sites.push_back(s);
    g_sites.siteschanged = true;
  }
  // Saved after the lock is released.
  saveftp();
  out = "site " + rest + " added\n";
  return CMD_OK;
}

// A program of a site (named last, blanks allowed), checked as the site
// manager checks it, on every air day; stored at once, its checks timed.
// FREQUENCY is a name of freqname's ("hourly", "same_day", "daily+2",
// "daily+1", "daily", "Sundays" .. "Saturdays").
int addpgmcmd(const std::string &args, std::string &out, bool) {
  // Five fixed words come first and the rest is the site name, so "/in *.mp2 NEWS daily 06:30 My
  // Site" names the site "My Site".
  std::string rest = args, path = nextword(rest), pattern = nextword(rest), lcl = nextword(rest),
              freq = nextword(rest), when = nextword(rest);
  FtpPgm p{};
  // Blanks separate words here, so a frequency name with a blank is typed with '_' and compared
  // after the '_' become blanks.
  for (char &c : freq) // "same_day" for "same day"
    if (c == '_') c = ' ';
  int f = FREQ_HOURLY;
  // f walks the frequency values in order until a name matches case-insensitively; no match leaves
  // it past FREQ_SATURDAYS, which fails the check below.
  while (f <= FREQ_SATURDAYS && strcasecmp(freq.c_str(), freqname(f)) != 0)
    f++;
  int h = -1, mm = -1;
  // The time must read as two numbers, 0-23 and 0-59, so "6:30" passes and "25:00" or "6" fails;
  // path, pattern and local name must each fit with room for a NUL.
  if (rest.empty() || f > FREQ_SATURDAYS || sscanf(when.c_str(), "%d:%d", &h, &mm) != 2 || h < 0 ||
      h > 23 || mm < 0 || mm > 59 || path.size() >= sizeof p.rmtpath ||
      pattern.size() >= sizeof p.pattern || lcl.size() >= sizeof p.lclname) {
    out = "usage: add program PATH PATTERN LOCALNAME FREQUENCY hh:mm SITE\n";
    return CMD_UNKNOWN;
  }
  copytext(p.rmtpath, sizeof p.rmtpath, path.c_str());
  copytext(p.pattern, sizeof p.pattern, pattern.c_str());
  copytext(p.lclname, sizeof p.lclname, lcl.c_str());
  p.ckfreq = f;
  p.cktime = (int16_t)parsecktime(when.c_str());
  // All seven low bits set: the program is checked on every air day.
  p.airdays = 0x7f;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    SiteRec *s = nullptr;
    for (SiteRec &o : g_sites.sites)
      if (strcasecmp(o.name, rest.c_str()) == 0) s = &o;
    if (!s) {
      out = "refused: no site named " + rest + " (\"ftp status\" lists them)\n";
      return CMD_OK;
    }
    // Checked under the site lock after the site is found; a refused program leaves the site
    // unchanged.
    if (checkpgm(p) != 0) {
      out = "not added (see the console)\n";
      return CMD_OK;
    }
    addpgm(*s, p);
  }
  // After the lock is released, the hits are refreshed, the check timer rearmed and the sites
  // saved.
  refreshhits();
  ftpsettimer(0);
  saveftp();
  out = "program " + lcl + " added to " + rest + "\n";
  return CMD_OK;
}

void downended(DownReq *r, int rc) {
  // Runs when the download thread finishes the request; rc 0 is success.
  if (rc == 0)
    logline("downloaded %s to %s", r->remote, r->local);
  else
    logline("download of %s failed", r->remote);
}

// A file of a site copied to a local path on the download thread. The site
// name may hold blanks: the paths are the last two words.
int downloadcmd(const std::string &args, std::string &out, bool) {
  // The last two blank-separated words are the paths: in "My Site /a/x.mp2 /tmp/x.mp2", b is the
  // last blank, a the blank before it, and the name is "My Site".
  size_t b = args.find_last_of(' ');
  size_t a = b == std::string::npos ? b : args.find_last_of(' ', b - 1);
  std::string name = a == std::string::npos ? "" : args.substr(0, a);
  // Blanks between the name and the remote path are trimmed off the name.
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  std::string remote = a == std::string::npos ? "" : args.substr(a + 1, b - a - 1);
  std::string local = b == std::string::npos ? "" : args.substr(b + 1);
  SiteRec site{};
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    for (const SiteRec &s : g_sites.sites)
      if (!name.empty() && strcasecmp(s.name, name.c_str()) == 0) {
        // Only the id, login and mode are copied out under the lock; the login below uses the
        // copy, so the lock is not held during the connection.
        site.id = s.id;
        site.login = s.login;
        site.mode = s.mode;
        found = true;
      }
  }
  // Both paths must fit DownReq's fields with room for a NUL; an unknown site gets the usage text
  // too.
  if (!found || remote.empty() || local.empty() || remote.size() >= sizeof DownReq::remote ||
      local.size() >= sizeof DownReq::local) {
    out = "usage: download site file SITENAME REMOTEPATH LOCALPATH (\"ftp status\" lists the "
          "sites)\n";
    return CMD_UNKNOWN;
  }
  DownReq *r = new DownReq{};
  // The request is freed here only when the login fails; otherwise it is handed to queuedownload,
  // and downended is called when the download ends.
  if (ftpconnlogin(r->conn, site) != 0) {
    delete r;
    out = "login to " + name + " failed\n";
    return CMD_OK;
  }
  copytext(r->remote, sizeof r->remote, remote.c_str());
  copytext(r->local, sizeof r->local, local.c_str());
  r->ended = downended;
  queuedownload(r);
  out = "download queued\n";
  return CMD_OK;
}

// The "Manage status indicators" dialog's e-mail part: its flags by name and
// the addresses, saved with the thresholds it shows.
int stemailscmd(const std::string &args, std::string &out, bool) {
  // The order of names sets the bit numbers: names[i] is bit 1<<i, so "diskred,lanred" gives 4|16
  // = 20.
  static const char *const names[] = {"ebnored", "ebnoyellow", "diskred",  "diskyellow",
                                      "lanred",  "inetred",    "badblocks"};
  size_t sp = args.find(' ');
  std::string list = args.substr(0, sp);
  uint32_t flags = 0;
  bool bad = list.empty();
  // Splits the first word on commas; "none" skips the loop and leaves flags 0, and an empty piece,
  // as in "diskred,", matches no name and marks the list bad.
  for (size_t at = 0; !bad && at <= list.size() && list != "none";) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string one = list.substr(at, end - at);
    uint32_t bit = 0;
    for (int i = 0; i < 7; i++)
      if (strcasecmp(one.c_str(), names[i]) == 0) bit = 1u << i;
    bad = bit == 0;
    flags |= bit;
    at = end + 1;
  }
  if (bad) {
    out = "usage: Status emails none|FLAG[,FLAG...] [ADDRESS...] (FLAG: ebnored, ebnoyellow, "
          "diskred, diskyellow, lanred, inetred, badblocks)\n";
    return CMD_UNKNOWN;
  }
  StatusForm f = statusform();
  f.emailflags = flags;
  f.addrs.clear();
  // Each blank-separated word after the list becomes one address line, and the earlier addresses
  // are replaced, so no words clears them.
  for (size_t at = sp; at != std::string::npos && at < args.size();) {
    size_t from = args.find_first_not_of(' ', at);
    if (from == std::string::npos) break;
    at = args.find(' ', from);
    f.addrs += args.substr(from, at == std::string::npos ? std::string::npos : at - from) + "\n";
  }
  // Settings alone, as the dialog saves them: its question needs no table lock.
  if (savestatusform(f) != 0) {
    out = "refused: the No-email flag stays set\n";
    return CMD_OK;
  }
  // The count is read from g_set after the save, so it shows how many addresses were stored.
  out = "status e-mails " + list + " to " + std::to_string(g_set.stemails.size()) + " addresses\n";
  return CMD_OK;
}

int ckperformcmd(const std::string &, std::string &out, bool) {
  // ckperform runs the check now and returns the number of files missing.
  out = std::to_string(ckperform()) + " files missing\n";
  return CMD_OK;
}

// The destination clean-up dialog: lists the old files; "delete all" or
// "delete NAME" (the rest of the line, blanks included) deletes.
int cleandestcmd(const std::string &args, std::string &out, bool) {
  // File work in the destination: the clean-up takes the table lock only to
  // look up each name.
  std::vector<DestOld> old = destold();
  // With no argument nothing is deleted; the old files are only listed, one line each.
  if (args.empty()) {
    out = std::to_string(old.size()) + " files older than 7 days\n";
    for (const DestOld &d : old)
      out += d.line + "\n";
    return CMD_OK;
  }
  // The line is trimmed before it gets here, so "delete" alone is six characters, fails the
  // compare, and gets the usage text.
  if (args.compare(0, 7, "delete ") != 0 || args.size() == 7) {
    out = "usage: Cleanup dest folder [delete all|delete NAME]\n";
    return CMD_UNKNOWN;
  }
  std::vector<std::string> names;
  std::string which = args.substr(7);
  // "all" deletes every listed file; any other text is one file name, blanks included.
  if (which == "all")
    for (const DestOld &d : old)
      names.push_back(d.name);
  else
    names.push_back(which);
  // deldest returns the megabytes freed by the names it deleted.
  out = std::to_string(deldest(names)) + " Mb freed\n";
  return CMD_OK;
}

// The files of these commands are on the station machine; the copy that
// runs them has its own working folder, so only absolute paths are taken.
bool stationpath(const std::string &args, const char *usage, std::string &out) {
  // Only a leading '/' is checked; the path itself is left to the command.
  if (!args.empty() && args[0] == '/') return true;
  out = std::string("usage: ") + usage + " (an absolute path on the station machine)\n";
  return false;
}

int exportcmd(const std::string &args, std::string &out, bool) {
  if (!stationpath(args, "Export system info PATH", out)) return CMD_UNKNOWN;
  int rc = exportfile(args.c_str());
  // A negative result is a write error; the reply then names the path.
  out = rc < 0 ? args + " <<--ERROR writing export file\n" : "exported to " + args + "\n";
  return CMD_OK;
}

int importcmd(const std::string &args, std::string &out, bool) {
  if (!stationpath(args, "Import system info PATH", out)) return CMD_UNKNOWN;
  std::string report;
  // The import report comes first in the reply whether or not anything was imported.
  int rc = importfile(args.c_str(), &report);
  out = report + (rc < 0 ? "nothing imported\n" : "imported " + args + "\n");
  return CMD_OK;
}

// The list, or with a path "Save as file".
int approvedcmd(const std::string &args, std::string &out, bool) {
  if (args.empty()) {
    out = approvedtitle() + "\n";
    for (const std::string &l : approvedlines())
      out += l + "\n";
    return CMD_OK;
  }
  if (!stationpath(args, "Show approved programs [PATH]", out)) return CMD_UNKNOWN;
  // -1 means there is no base list; any other negative value is an error number, given back
  // positive.
  int rc = saveapproved(args.c_str());
  out = rc == -1 ? "no base list to save\n"
        : rc < 0 ? "Error " + std::to_string(-rc) + " creating " + args + "\n"
                 : "saved " + args + "\n";
  return CMD_OK;
}

// Only the program's own user reaches the control socket: the address
// with the access token goes to no one else.
int weburlcmd(const std::string &, std::string &out, bool) {
  // app_weburl may be null, and is then treated as an empty address, which gets the not-serving
  // reply.
  std::string url = app_weburl ? app_weburl() : "";
  out = url.empty() ? "the web interface is not serving\n" : url + "\n";
  return CMD_OK;
}

// The RSS window: "Rss feed" opens it (a read, the 15-minute timer) and
// shows its status line and list; the others are its menu and its item
// selection.
bool rssclosed(std::string &out) {
  // Fills out and returns true only when the window is closed, so callers can return at once.
  if (g_rss.open) return false;
  out = "the RSS window is not open (\"Rss feed\" opens it)\n";
  return true;
}

int rssfeedcmd(const std::string &, std::string &out, bool) {
  rssopen();
  {
    // The status text is read under g_rss.lock; the interval is read after it and 0 is shown as
    // "Off".
    std::lock_guard<std::mutex> lk(g_rss.lock);
    out = g_rss.status + "\n";
  }
  out += "Refresh interval: " +
         (g_rss.minutes ? std::to_string(g_rss.minutes) + " min" : std::string("Off")) + "\n";
  out += rsslist();
  return CMD_OK;
}

int rssitemcmd(const std::string &args, std::string &out, bool) {
  char *end = nullptr;
  long n = strtol(args.c_str(), &end, 10);
  // Items are numbered from 1 here and from 0 in rssitemtext, so "Rss item 1" asks for index 0,
  // the newest.
  if (args.empty() || *end || n < 1) {
    out = "usage: Rss item N (1: the newest)\n";
    return CMD_UNKNOWN;
  }
  if (rssclosed(out)) return CMD_OK;
  std::string link, text = rssitemtext((int)n - 1, &link);
  out = text.empty() ? "no such item\n" : text + "\r\n\r\nOpen item's web page: " + link + "\n";
  return CMD_OK;
}

int rssintervalcmd(const std::string &args, std::string &out, bool) {
  char *end = nullptr;
  // "off" means 0 and never sets end; any other text is read as a number, and a trailing non-digit
  // or an empty text makes m -1.
  long m = strcasecmp(args.c_str(), "off") == 0 ? 0 : strtol(args.c_str(), &end, 10);
  if (end && (args.empty() || *end)) m = -1;
  // A closed window is reported before a bad interval, so an invalid value sent with the window
  // closed gets the not-open reply.
  if (rssclosed(out)) return CMD_OK;
  // rssinterval refuses values it does not take, and the usage text lists the ones it does.
  if (m < 0 || rssinterval((int)m) < 0) {
    out = "usage: Rss refresh interval off|5|10|15|20|30|45|60\n";
    return CMD_UNKNOWN;
  }
  out = m ? "Wait is now " + std::to_string(m) + " minutes\n" : "Automatic refresh is now off\n";
  return CMD_OK;
}

int rssrefreshcmd(bool rebuild, std::string &out) {
  if (rssclosed(out)) return CMD_OK;
  // A negative result means a read is still running, and no new read is started.
  out = rssrefresh(rebuild) < 0 ? "RSS read still running\n" : "RSS read started\n";
  return CMD_OK;
}
int rssnowcmd(const std::string &, std::string &out, bool) {
  return rssrefreshcmd(false, out);
}
int rssrebuildcmd(const std::string &, std::string &out, bool) {
  return rssrefreshcmd(true, out);
}

int rsslogcmd(const std::string &, std::string &out, bool) {
  if (rssclosed(out)) return CMD_OK;
  out = rssbox();
  return CMD_OK;
}

int rssclosecmd(const std::string &, std::string &out, bool) {
  if (rssclosed(out)) return CMD_OK;
  rssclose();
  out = "RSS window closed\n";
  return CMD_OK;
}

// The report entries and the other menu commands the request interpreter
// runs: handed to the request thread, which reports on the console.
int request(const std::string &text, std::string &out) {
  // The command only queues the text; its result shows on the console of the request thread, not
  // in this reply.
  queuerequest(text);
  out = "request queued: " + text + "\n";
  return CMD_OK;
}

// "NAME" or "NAME N" (activity and ftplog take a number when mailed).
template <size_t N>
int reportcmd(const char *verb, const char *const (&names)[N], const std::string &args,
              std::string &out) {
  // The kind is the first word and the rest is the text after it; only "email activity N" and
  // "email ftplog N" take a number.
  std::string kind = args.substr(0, args.find(' '));
  std::string rest = kind.size() < args.size() ? args.substr(kind.size() + 1) : "";
  bool known = false;
  for (const char *n : names)
    known = known || kind == n;
  bool numbered = !strcmp(verb, "email") && (kind == "activity" || kind == "ftplog");
  char *end = nullptr;
  // strtol is run only to set end; a trailing non-digit, as in "activity 3x", leaves *end nonzero
  // and the line is refused.
  if (!rest.empty()) strtol(rest.c_str(), &end, 10);
  // An unknown kind, or any extra words where no number is taken, gets the usage with the allowed
  // kinds.
  if (!known || (!rest.empty() && (!numbered || *end))) {
    out = std::string("usage: ") + verb + " report:";
    for (const char *n : names)
      out += std::string(" ") + n;
    // The hint about numbers is added only for the email report, the one verb that takes them.
    out += numbered || !strcmp(verb, "email") ? " (activity MONTHS, ftplog N)\n" : "\n";
    return CMD_UNKNOWN;
  }
  // The queued text is the verb followed by the line as given, number included.
  return request(std::string(verb) + " " + args, out);
}
int uploadrptcmd(const std::string &args, std::string &out, bool) {
  return reportcmd("upload", uploadkinds, args, out);
}
int emailrptcmd(const std::string &args, std::string &out, bool) {
  return reportcmd("email", emailkinds, args, out);
}

// "FTP file to support": with a receiver file name it is queued; the ring
// is shown either way.
int ftpsupportcmd(const std::string &args, std::string &out, bool) {
  // A refusal from ftpqueue means either a name too long for the queue or a full queue; the length
  // tells which.
  if (!args.empty() && ftpqueue(args.c_str()) < 0) {
    if (args.size() >= FTPQ_NAME) {
      out = "usage: FTP file to support [NAME] (a receiver file name, at most 31 characters)\n";
      return CMD_UNKNOWN;
    }
    dlg_message("FTP FULL", "FTP QUEUE FULL");
    out = "FTP QUEUE FULL\n";
  }
  // The queue is listed in both cases, even after a refusal.
  std::vector<std::string> q = ftpqueued();
  out += std::to_string(q.size()) + " files waiting for the support upload\n";
  for (const std::string &n : q)
    out += "  " + n + "\n";
  return CMD_OK;
}

int mp2mailcmd(const std::string &args, std::string &out, bool) {
  // A single word only: a name with a blank is refused here.
  if (args.empty() || args.find(' ') != std::string::npos) {
    out = "usage: mp2check a file NAME (a receiver file; the report is mailed)\n";
    return CMD_UNKNOWN;
  }
  conoutf("%s -- mp2check this file\r\n", args.c_str());
  return request("mp2check " + args, out);
}
int checkcustomcmd(const std::string &, std::string &out, bool) {
  return request("checkcustom", out);
}
int rptcustomcmd(const std::string &, std::string &out, bool) {
  return request("rptcustom", out);
}
int xdsrptcmd(const std::string &, std::string &out, bool) {
  return request("xds", out);
}

// The XDS receiver's status report, read on its own thread: "read" (or the
// first call) starts a read, the command shows the last report read.
int xdsreportcmd(const std::string &args, std::string &out, bool) {
  // Only "read" or nothing is taken.
  if (!args.empty() && args != "read") {
    out = "usage: XDS report [read]\n";
    return CMD_UNKNOWN;
  }
  // xdson fails either when the XDS option is off or when there is no receiver IP; the reply names
  // whichever applies.
  if (!xdson()) {
    out = !(g_set.flags & FL_XDS) ? "XDS is off (\"Option xds on\" and the XDS receiver IP)\n"
                                  : "no XDS receiver IP (System info)\n";
    return CMD_OK;
  }
  bool none;
  {
    std::lock_guard<std::mutex> lk(g_xds.lock);
    // The lock is released before xdsreportstart, so the start is not called with it held.
    none = g_xds.reportstatus.empty();
  }
  // A read starts when none has been read yet or when "read" is given; if none starts, the last
  // status and report are shown.
  bool started = (none || !args.empty()) && xdsreportstart();
  std::lock_guard<std::mutex> lk(g_xds.lock);
  out = (started ? std::string("XDS report started") : g_xds.reportstatus) + "\n" + g_xds.report;
  return CMD_OK;
}

// "XDS receiver's web page": where it is (the interface opens it).
int xdswebcmd(const std::string &, std::string &out, bool) {
  out = g_set.xdsip[0] ? std::string("http://") + g_set.xdsip + "\n"
                       : "Fill in your XDS receiver IP in the System info menu\n";
  return CMD_OK;
}

// Declared ahead because kCommands refers to it, and helpcmd in turn reads kCommands.
int helpcmd(const std::string &, std::string &out, bool);

// One row of the command table: the name is matched case-insensitively at the start of a line,
// args is only for display in help, and run receives the rest of the line.
struct Command {
  const char *name;
  const char *args;
  int (*run)(const std::string &args, std::string &out, bool confirmed);
};
// Order only matters for help and commandlist; runcommand takes the longest matching name wherever
// it is in the table.
const Command kCommands[] = {
    {"Refresh", "", refreshcmd},
    {"Total refresh", "", totalcmd},
    {"Exit", "", exitcmd},
    {"Edit queue", "", editqueuecmd},
    {"Start queue", "", startqueuecmd},
    {"Move to top", "LINE", movetopcmd},
    {"Enable misc transfers", "on|off", misccmd},
    {"Pause queue", "on|off", pausecmd},
    {"Destination dir", "FOLDER", destcmd},
    {"Show http headers", "", httpcmd},
    {"Rename", "KEY PATTERN", renamecmd},
    {"Transfer time", "KEY hh:mm [DAYOFFSET]", timecmd},
    {"accept hostkey", "HOST[:PORT]", hostkeycmd},
    {"Output type", "0-5|NAME", outtypecmd},
    {"Option", "NAME on|off", flagcmd},
    {"System errs", "", syserrscmd},
    {"Look up an error number", "N", errnumcmd},
    {"status", "", statuscmd},
    {"Deliveries", "[yyyy-mm-dd|yesterday|today|tomorrow]", deliveriescmd},
    {"Acknowledge failures", "[ID]", ackfailurescmd},
    {"Deliver now", "NAME", delivernowcmd},
    {"Retry delivery", "NAME", retrydeliverycmd},
    {"add site", "FTP|FTPS|SFTP HOST[:PORT] USER PASSWORD NAME", addsitecmd},
    {"add program", "PATH PATTERN LOCALNAME FREQUENCY hh:mm SITE", addpgmcmd},
    {"update site", "NAME", updatesitecmd},
    {"update all", "", updateallcmd},
    {"ftp status", "", ftpstatuscmd},
    {"ftp hourly", "", ftphourlycmd},
    {"download site file", "SITENAME REMOTEPATH LOCALPATH", downloadcmd},
    {"Status emails", "none|FLAG[,FLAG...] [ADDRESS...]", stemailscmd},
    {"Perform file check", "", ckperformcmd},
    {"Cleanup dest folder", "[delete all|delete NAME]", cleandestcmd},
    {"Export system info", "PATH", exportcmd},
    {"Import system info", "PATH", importcmd},
    {"Show approved programs", "[PATH]", approvedcmd},
    {"Upload a report to rcvr", "REPORT", uploadrptcmd},
    {"Email a report to support", "REPORT [N]", emailrptcmd},
    {"FTP file to support", "[NAME]", ftpsupportcmd},
    {"mp2check a file", "NAME", mp2mailcmd},
    {"Check custom files", "", checkcustomcmd},
    {"Report custom pgms", "", rptcustomcmd},
    {"Email XDS report", "", xdsrptcmd},
    {"Backup files to Telvox", "", backupcmd},
    {"UI updates", "[N]", uiupdatescmd},
    {"Update now", "", updatenowcmd},
    {"Update information", "", updateinfocmd},
    {"Re-load this revision", "", reloadcmd},
    {"web url", "", weburlcmd},
    {"Explore log files", "[NAME]", logscmd},
    {"View misc files on rcvr", "[N|NAME]", miscfilescmd},
    {"Receiver's web page", "", rcvrwebcmd},
    {"Receiver Manual (pdf)", "", manualcmd},
    {"Get baselist", "", baselistcmd},
    {"Rss feed", "", rssfeedcmd},
    {"Rss item", "N", rssitemcmd},
    {"Rss refresh interval", "off|5|10|15|20|30|45|60", rssintervalcmd},
    {"Rss refresh now", "", rssnowcmd},
    {"Rss rebuild data", "", rssrebuildcmd},
    {"Rss log", "", rsslogcmd},
    {"Rss close", "", rssclosecmd},
    {"XDS report", "[read]", xdsreportcmd},
    {"XDS receiver's web page", "", xdswebcmd},
    {"Playlist editor", "", playlistcmd},
    {"Playlist row", "N [LINE]", playlistrowcmd},
    {"Playlist save", "rcvr|PATH", playlistsavecmd},
    {"Recheck name changes", "", namechgcheckcmd},
    {"Name changes", "[Yes|No|Tomorrow|Much later|Close]", namechgcmd},
    {"Play any file / Edit Tmaps", "", pwcmd_open},
    {"Tmap", "1-9|A-G OUTPUT", pwcmd_tmap},
    {"Tmaps original", "", pwcmd_original},
    {"Tmaps default", "", pwcmd_default},
    {"Tmaps save", "", pwcmd_save},
    {"Tmaps html", "on|off", pwcmd_html},
    {"Play", "FILE T1|T1L|T1R|T2|T2L|T2R|TMAPn", pwcmd_play},
    {"Stop playing", "", pwcmd_stop},
    {"Tmaps close", "", pwcmd_close},
    {"Files/Transfers", "[All|Ok|Misc|Old|Timed|Errors|XDS]", fwcmd_open},
    {"Transfer file", "NAME", fwcmd_transfer},
    {"Save file as", "NAME PATH", fwcmd_saveas},
    {"Files close", "", fwcmd_close},
    {"help", "", helpcmd},
};

int helpcmd(const std::string &, std::string &out, bool) {
  // Each line is the name followed by its argument form, with the blank left out when the command
  // takes none.
  out = "commands:\n";
  for (const Command &c : kCommands)
    out += std::string("  ") + c.name + (c.args[0] ? " " : "") + c.args + "\n";
  return CMD_OK;
}

std::string trimmed(const std::string &s) {
  // Blanks, tabs, CR and LF are removed at both ends; a line of them alone gives "".
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
} // namespace

// The names and argument forms in table order, as help prints them.
std::vector<CommandInfo> commandlist() {
  std::vector<CommandInfo> v;
  for (const Command &c : kCommands)
    v.push_back({c.name, c.args});
  return v;
}

int runcommand(const std::string &text, std::string &out, bool confirmed) {
  // The line is trimmed first, so leading blanks or a trailing CR do not prevent a match.
  std::string line = trimmed(text);
  // The longest name the line begins with, followed by its end or a blank.
  const Command *best = nullptr;
  // "Play any file / Edit Tmaps" matches both "Play" (a blank follows it) and the longer name; the
  // longer name wins, and "Playlist" never matches "Play" because no blank follows it.
  for (const Command &c : kCommands) {
    size_t n = strlen(c.name);
    if (line.size() >= n && strncasecmp(line.c_str(), c.name, n) == 0 &&
        (line.size() == n || line[n] == ' ') && (!best || n > strlen(best->name)))
      best = &c;
  }
  if (!best) {
    out = "unknown command '" + line + "' (\"help\" lists them)\n";
    return CMD_UNKNOWN;
  }
  // The handler gets the text after the name, trimmed again, so "Pause queue   on" passes "on".
  return best->run(trimmed(line.substr(strlen(best->name))), out, confirmed);
}

std::string indicatortext() {
  static const char *const states[3] = {"red", "yellow", "green"};
  // Popups break lines with a lone CR; one line each here.
  auto oneline = [](std::string t) {
    // Every lone CR in a popup text becomes " | " so each indicator stays on one line.
    for (size_t at; (at = t.find('\r')) != std::string::npos;)
      t.replace(at, 1, " | ");
    return t;
  };
  std::string s = "Indicators:\n";
  // Before any contact with the receiver, an indicator not yet known is shown as grey; once
  // contact is made, its stored state is shown.
  bool contact = g_refresh.lastok != 0; // the main thread's own field
  std::lock_guard<std::mutex> lk(g_status.lock);
  for (int i = 0; i < NINDICATORS; i++) {
    const Indicator &d = g_status.ind[i];
    const char *state = d.known || contact ? states[d.state] : "grey (not judged yet)";
    s += std::string("  ") + indnames[i] + ": " + state + ", \"" + d.label + "\", " +
         oneline(d.popup) + "\n";
  }
  if (!g_status.ebnostats.empty()) s += "  " + g_status.ebnostats + "\n";
  const std::vector<EbnoPoint> &h = g_status.ebnohist;
  s += "EbNo readings this run: " + std::to_string(h.size()) + "\n";
  // Only the last EBNOSHOW readings are listed, the oldest first; with fewer, all of them are.
  size_t from = h.size() > EBNOSHOW ? h.size() - EBNOSHOW : 0;
  for (size_t i = from; i < h.size(); i++) {
    char line[64], when[32];
    time_t t = (time_t)h[i].when;
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(when, sizeof when, "%m/%d %H:%M:%S", &tm);
    // Each line fits in 64 bytes: the date and time take 14 characters, plus the reading in
    // hundredths.
    snprintf(line, sizeof line, "  %s %s\n", when, hundredths(h[i].ebno).c_str());
    s += line;
  }
  return s;
}

std::string healthproblems() {
  std::string s;
  int failed;
  int64_t lastok;
  {
    // Both refresh fields are read together under tablelock, which is then released before
    // g_status.lock is taken.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    failed = g_refresh.failedrun;
    lastok = g_refresh.lastok;
  }
  // A single failed refresh is not a health problem; two or more are. With none failed and no
  // refresh ever listed, "not reached yet" is reported.
  if (failed > 1)
    s += "  receiver not reached or not listed: the last " + std::to_string(failed) +
         " refreshes failed\n";
  else if (!lastok)
    s += "  receiver not reached yet: no refresh has listed it since the start\n";
  if (queuestarted && !queuerunning) s += "  transfer queue stopped\n";
  // A nonzero save error from either database is reported with its errno text.
  if (int e = filesdbsaveerr())
    s += "  files database not saved (ERR " + std::to_string(e) + " " + strerror(e) +
         "): deliveries wait for it\n";
  if (int e = ftpfilessaveerr())
    s += "  FTP files database not saved (ERR " + std::to_string(e) + " " + strerror(e) +
         "): site deliveries wait for it\n";
  QueueView q = queue_view();
  // The queue counts as stuck only when a file is in progress and has made no progress for
  // QUEUE_STUCK_MS; the seconds shown are rounded down.
  if (!q.current.empty() && q.stillms >= QUEUE_STUCK_MS)
    s += "  transfer queue stuck on " + q.current + ": no progress for " +
         std::to_string(q.stillms / 1000) + " s\n";
  std::lock_guard<std::mutex> lk(g_status.lock);
  // Every indicator in red is listed except the LAN one.
  for (int i = 0; i < NINDICATORS; i++)
    if (i != IND_LAN && g_status.ind[i].state == IND_RED)
      s += std::string("  indicator ") + indnames[i] + " red: \"" + g_status.ind[i].label + "\"\n";
  return s;
}

std::string statustext() {
  std::string s;
  char buf[600];
  // tablelock is held for the whole report, and showlock and then g_status.lock (in indicatortext)
  // are taken inside it, always in that order.
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  {
    std::lock_guard<std::mutex> sl(g_win.showlock);
    // The fixed lines are written into a 600-byte buffer; snprintf cuts off longer text rather
    // than overrunning it.
    snprintf(buf, sizeof buf, "receiver %s port %d sn %s, mode %d (%s)\nRcvr FW %s\n%s\n",
             g_set.rcvrip, rcvrport.load(), g_set.sn, g_win.mode.load(), modename(g_win.mode),
             g_win.rcvrfw.empty() ? "unknown" : g_win.rcvrfw.c_str(), capsline(g_caps).c_str());
    s += buf;
    s += "Lan " + (g_win.lan.empty() ? std::string("(no refresh yet)") : g_win.lan) + "\n";
    if (!g_win.timeping.empty()) s += "time ping " + g_win.timeping + "\n";
    s += "Next refresh " + g_win.nextrefresh + "\n";
  }
  s += "Next backup " + nextbackup() + (backuprunning() ? " (a backup is running)" : "") +
       "\nLast backup " + (g_set.bkstatus[0] ? g_set.bkstatus : "none yet") + "\n";
  std::string up = update_state();
  if (!up.empty()) s += "Update: " + up + "\n";
  // The last refresh line shows the failure text for a negative result, and otherwise the
  // receiver's file count.
  if (g_refresh.lastwhen.empty())
    s += "last refresh: none yet\n";
  else
    s += "last refresh: " + g_refresh.lastwhen +
         (g_refresh.lastresult < 0
              ? std::string(" FAILED (") + refreshfailure(g_refresh.lastresult) + ")\n"
              : " ok, " + std::to_string(g_refresh.files) + " files on rcvr\n");
  QueueView q = queue_view();
  // "paused" and "not started" are added only when they apply; a running queue with no pause adds
  // nothing.
  snprintf(buf, sizeof buf, "Transfer queue: %d files, %d kb%s%s\n", q.files, q.kb,
           pausequeue ? ", paused" : "", queuerunning ? "" : ", not started");
  s += buf;
  if (!q.current.empty()) s += "  in progress: " + q.current + "\n";
  for (const std::string &l : q.lines)
    s += "  " + l + "\n";
  std::vector<std::string> timed = timedlist();
  s += "Timed transfers: " + std::to_string(timed.size()) + "\n";
  for (const std::string &l : timed)
    s += "  " + l + "\n";
  // The indicator report closes the status, while tablelock is still held.
  s += indicatortext();
  return s;
}
