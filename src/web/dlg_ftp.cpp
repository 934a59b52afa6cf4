// The FTP site manager (sites and their programs, with the rules the
// manager enforces), the FTP status window and the hourly window.
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>

namespace {
// PWD_MAX bounds the password text taken from the page, CKTIME_LEN bounds the check-time text
// before it is parsed, and PATH_LEN bounds the import path.
enum { PWD_MAX = 31, CKTIME_LEN = 15, PATH_LEN = 1023 };
// The sites lock is a recursive mutex, so a thread that already holds it can lock it again without
// blocking itself.
typedef std::lock_guard<std::recursive_mutex> SitesLock;

// Turns one program into the page's JSON. For any frequency but hourly, cktime is shown as hours
// and minutes, so 605 gives "10:05". For an hourly program only cktime % 60 is shown, after a
// fixed "00:", so 5 gives "00:05".
Json pgmjson(const FtpPgm &p) {
  char t[16];
  if (p.ckfreq == FREQ_HOURLY)
    snprintf(t, sizeof t, "00:%02d", p.cktime % 60);
  else
    snprintf(t, sizeof t, "%d:%02d", p.cktime / 60, p.cktime % 60);
  return {{"id", p.id},           {"rmtpath", p.rmtpath},   {"airdays", p.airdays},
          {"title", p.title},     {"ministry", p.ministry}, {"pattern", p.pattern},
          {"lclname", p.lclname}, {"ckfreq", p.ckfreq},     {"cktime", t}};
}

// Builds the whole site manager page under the sites lock: the mode names, one choice for each
// frequency from FREQ_HOURLY to FREQ_SATURDAYS with its name, the inhibit flag, and every site
// with its programs. For the password, only whether one is set goes to the page.
int sitesget(const Json &, Json &out, std::string &) {
  SitesLock lk(g_sites.lock);
  out["title"] = dlgtitle("FTP sites");
  out["modes"] = {"FTP", "SFTP", "FTPS (tls)"};
  Json freqs = Json::array();
  for (int f = FREQ_HOURLY; f <= FREQ_SATURDAYS; f++)
    freqs.push_back({{"value", f}, {"name", freqname(f)}});
  out["freqs"] = freqs;
  out["inhibit"] = (bool)(g_set.flags & FL_NOFTP);
  Json sites = Json::array();
  for (const SiteRec &s : g_sites.sites) {
    Json pgms = Json::array();
    for (const FtpPgm &p : s.pgms)
      pgms.push_back(pgmjson(p));
    // The password stays here: the page can only replace it.
    sites.push_back({{"id", s.id},
                     {"name", s.name},
                     {"host", s.login.host},
                     {"user", s.login.user},
                     {"port", s.login.port},
                     {"mode", s.mode},
                     {"startdir", s.startdir},
                     {"haspwd", s.login.pwd[0] != 0},
                     {"pgms", pgms}});
  }
  out["sites"] = sites;
  return 0;
}

// After every change: the status table, the timer, the files.
int changed(std::string &err) {
  refreshhits();
  ftpsettimer(0);
  int rc = saveftp();
  // A failed save still answers 500, but the change is already in memory and in the refreshed
  // table, so the page must not send it again.
  if (rc != 0) {
    err = "ERR " + std::to_string(-rc) + " saving ftpdata (the change is kept and saved later)";
    return 500;
  }
  return 0;
}

// "Save" of a site: id 0 adds one.
int sitepost(const Json &in, Json &out, std::string &err) {
  long id, port, mode;
  std::string name, host, user, pwd, startdir;
  // s starts zero-filled, so fields the page never sends (the id, mlsd and the program list) begin
  // empty.
  SiteRec s{};
  // Each text limit is its field's size less one for the terminating zero, so the copytext calls
  // below never cut a value that passed here.
  if (!webint(in, "id", 0, 32767, id, err) || !webtext(in, "name", sizeof s.name - 1, name, err) ||
      !webtext(in, "host", sizeof s.login.host - 1, host, err) ||
      !webtext(in, "user", sizeof s.login.user - 1, user, err) ||
      !webtext(in, "startdir", sizeof s.startdir - 1, startdir, err) ||
      !webint(in, "port", 0, 65535, port, err) || !webint(in, "mode", 0, 2, mode, err))
    return 400;
  // A password is taken when the page sends one, or when the site is new. A new site with no
  // password field gets an empty one, and an edit with no field keeps the stored password.
  bool newpwd = in.contains("password") || id == 0;
  if (newpwd && in.contains("password") && !webtext(in, "password", PWD_MAX, pwd, err)) return 400;
  if (newpwd && pwdstore(pwd.c_str(), s.login.pwd, sizeof s.login.pwd) != 0) {
    err = "password: too long (at most 31 characters)";
    return 400;
  }
  // Some bytes outside ASCII store as a 0 byte, which would cut the
  // password short at every login: only a password that comes back whole
  // is taken.
  char back[sizeof s.login.pwd];
  pwdrecover(s.login.pwd, back, sizeof back);
  if (newpwd && pwd != back) {
    err = "password: characters that cannot be stored (use letters, digits and ASCII signs)";
    return 400;
  }
  copytext(s.name, sizeof s.name, name.c_str());
  copytext(s.login.host, sizeof s.login.host, host.c_str());
  copytext(s.login.user, sizeof s.login.user, user.c_str());
  copytext(s.startdir, sizeof s.startdir, startdir.c_str());
  s.login.port = (uint16_t)port;
  s.mode = (uint8_t)mode;
  SiteMsg m;
  // siterules checks the assembled record before the lock is taken, and its message goes to the
  // page as it is.
  if (siterules(s, &m) != 0) {
    err = m.text;
    return 400;
  }
  {
    SitesLock lk(g_sites.lock);
    // The id is looked up again under the lock, because the site may have gone since the page
    // loaded it.
    SiteRec *old = id ? findsite((int)id) : nullptr;
    if (id && !old) {
      err = "no such site (deleted meanwhile?)";
      return 404;
    }
    // Names must be unique regardless of case. The site being edited is skipped, so saving it
    // without renaming passes.
    for (const SiteRec &o : g_sites.sites)
      if (&o != old && strcasecmp(o.name, s.name) == 0) {
        err = "name: there is a site named " + name;
        return 400;
      }
    if (old) {
      copytext(old->name, sizeof old->name, s.name);
      // The page never sends mlsd, so its stored value survives the copy of the login. When no new
      // password came, the old one is first copied into s for the same reason.
      bool mlsd = old->login.mlsd;
      if (!newpwd) copytext(s.login.pwd, sizeof s.login.pwd, old->login.pwd);
      old->login = s.login;
      old->login.mlsd = mlsd;
      old->mode = s.mode;
      copytext(old->startdir, sizeof old->startdir, s.startdir);
    } else {
      // A new id is maxsiteid plus one, so 7 gives 8. Deleting a site does not lower maxsiteid
      // here.
      s.id = (int16_t)++g_sites.maxsiteid;
      g_sites.sites.push_back(s);
      id = s.id;
    }
    g_sites.siteschanged = true;
  }
  out["id"] = id;
  return changed(err);
}

int sitedelpost(const Json &in, Json &, std::string &err) {
  long id;
  if (!webint(in, "id", 1, 32767, id, err)) return 400;
  std::string name;
  int npgms;
  {
    // The name and program count are read under the lock, which is then released while the yes/no
    // dialog waits. If the site goes in the meantime, the erase loop finds nothing, and
    // siteschanged is still set.
    SitesLock lk(g_sites.lock);
    SiteRec *s = findsite((int)id);
    if (!s) {
      err = "no such site (deleted meanwhile?)";
      return 404;
    }
    name = s->name;
    npgms = (int)s->pgms.size();
  }
  char q[200];
  snprintf(q, sizeof q, "Delete site %s and %d programs?\r\n", name.c_str(), npgms);
  if (dlg_yesno("Really delete this site?", q) != DLG_YES) {
    err = "not deleted";
    return 409;
  }
  {
    SitesLock lk(g_sites.lock);
    for (auto it = g_sites.sites.begin(); it != g_sites.sites.end(); ++it)
      if (it->id == id) {
        g_sites.sites.erase(it);
        break;
      }
    g_sites.siteschanged = true;
  }
  return changed(err);
}

// "Save" of a program: id 0 adds one to the site.
int pgmpost(const Json &in, Json &out, std::string &err) {
  long siteid, id, airdays, freq;
  std::string rmtpath, title, ministry, pattern, lclname, cktime;
  FtpPgm p{};
  // Apart from site and program ids, these are the same text and number limits as sitepost, each
  // sized from the FtpPgm field it fills.
  if (!webint(in, "siteid", 1, 32767, siteid, err) || !webint(in, "id", 0, 32767, id, err) ||
      !webtext(in, "rmtpath", sizeof p.rmtpath - 1, rmtpath, err) ||
      !webtext(in, "title", sizeof p.title - 1, title, err) ||
      !webtext(in, "ministry", sizeof p.ministry - 1, ministry, err) ||
      !webtext(in, "pattern", sizeof p.pattern - 1, pattern, err) ||
      !webtext(in, "lclname", sizeof p.lclname - 1, lclname, err) ||
      !webint(in, "airdays", 0, 0x7F, airdays, err) ||
      !webint(in, "ckfreq", FREQ_HOURLY, FREQ_SATURDAYS, freq, err) ||
      !webtext(in, "cktime", CKTIME_LEN, cktime, err))
    return 400;
  int h, mm;
  // The range check runs only when the text parses as two numbers. "24:00" is refused and "7:30"
  // passes, while other forms go to parsecktime unchecked.
  if (sscanf(cktime.c_str(), "%d:%d", &h, &mm) == 2 && (h < 0 || h > 23 || mm < 0 || mm > 59)) {
    err = "cktime: hh:mm with the hour 0-23 and the minute 0-59";
    return 400;
  }
  copytext(p.rmtpath, sizeof p.rmtpath, rmtpath.c_str());
  copytext(p.title, sizeof p.title, title.c_str());
  copytext(p.ministry, sizeof p.ministry, ministry.c_str());
  copytext(p.pattern, sizeof p.pattern, pattern.c_str());
  copytext(p.lclname, sizeof p.lclname, lclname.c_str());
  p.airdays = (uint8_t)airdays;
  p.ckfreq = (int32_t)freq;
  p.cktime = (int16_t)parsecktime(cktime.c_str());
  SiteMsg m;
  // pgmrules either refuses with a nonzero result or accepts, possibly with a notice in m.title
  // and m.text. The notice goes back beside the saved program.
  if (pgmrules(p, &m) != 0) {
    err = m.text;
    return 400;
  }
  if (!m.title.empty()) out["notice"] = m.title + ": " + m.text;
  {
    SitesLock lk(g_sites.lock);
    SiteRec *s = findsite((int)siteid), *owner = nullptr;
    FtpPgm *old = id ? findpgm((int)id, &owner) : nullptr;
    // Answers 404 when the site is gone, or, for an edit, when the program is gone or belongs to
    // another site. An edit therefore cannot move a program between sites.
    if (!s || (id && (!old || owner != s))) {
      err = "no such site or program (deleted meanwhile?)";
      return 404;
    }
    if (old) {
      renamepgm(old->id, p.lclname); // its files records follow the new name
      // The page's fields replace the old ones, but the id, site, row, hourly counters, link and
      // reserved bytes carry over, so an edit does not reset them.
      p.id = old->id;
      p.siteid = old->siteid;
      p.row = old->row;
      p.hqueued = old->hqueued, p.hdone = old->hdone, p.hfailed = old->hfailed;
      p.hsize = old->hsize;
      p.link = old->link;
      memcpy(p.reserved, old->reserved, sizeof p.reserved);
      *old = p;
      g_sites.pgmschanged = true;
    } else {
      // addpgm returns the new program's index in s->pgms, and its id is read from there.
      id = s->pgms[addpgm(*s, p)].id;
    }
    // The program is looked up again by id, so the answer shows the record as it is stored.
    out["pgm"] = pgmjson(*findpgm((int)id));
  }
  return changed(err);
}

int pgmdelpost(const Json &in, Json &, std::string &err) {
  long id;
  if (!webint(in, "id", 1, 32767, id, err)) return 400;
  {
    SitesLock lk(g_sites.lock);
    SiteRec *s = nullptr;
    FtpPgm *p = findpgm((int)id, &s);
    if (!p) {
      err = "no such program (deleted meanwhile?)";
      return 404;
    }
    // The element index is the pointer's offset from the start of the vector. npgms is then set to
    // the new size so the two stay equal.
    s->pgms.erase(s->pgms.begin() + (p - s->pgms.data()));
    s->npgms = (int16_t)s->pgms.size();
    g_sites.pgmschanged = true;
  }
  return changed(err);
}

// "Inhibit FTP".
int inhibitpost(const Json &in, Json &out, std::string &err) {
  bool on;
  // Only the FL_NOFTP bit of the settings flags changes, and the settings are saved at once.
  if (!webbool(in, "on", on, err)) return 400;
  if (on)
    g_set.flags |= FL_NOFTP;
  else
    g_set.flags &= ~FL_NOFTP;
  savesettings(SAVE_INFO);
  out["inhibit"] = on;
  return 0;
}

bool pathfield(const Json &in, std::string &path, std::string &err) {
  if (!webtext(in, "path", PATH_LEN, path, err)) return false;
  // Only text that starts with '/' passes, such as "/home/u/ftp.txt". An empty or relative path is
  // refused.
  if (path.empty() || path[0] != '/') {
    err = "path: a full path is needed";
    return false;
  }
  return true;
}

// "Export": the file goes to the browser, which saves it where its user
// says; nothing is written on this machine. In base64: a name may be
// Latin-1, which JSON text would not carry.
int exportget(const Json &, Json &out, std::string &) {
  out = {{"name", "ftpexport.txt"}, {"data", tobase64(exporttext())}};
  return 0;
}

int importpost(const Json &in, Json &out, std::string &err) {
  std::string path;
  if (!pathfield(in, path, err)) return 400;
  bool have;
  {
    SitesLock lk(g_sites.lock);
    // Whether sites exist is read under the lock, the question is asked outside it, and the import
    // runs under it again. A negative count from importftp means the file could not be read;
    // otherwise the count goes back as "sites".
    have = !g_sites.sites.empty();
  }
  if (have && dlg_yesno("\"Some assembly required\"",
                        "You already have FTP sites set up. Importing will append the new entries "
                        "to your current list. You will want to go back and delete any duplicate "
                        "entries.") != DLG_YES) {
    err = "not imported";
    return 409;
  }
  int n;
  {
    SitesLock lk(g_sites.lock);
    n = importftp(path.c_str(), have, false);
  }
  if (n < 0) {
    err = "cannot read " + path;
    return 400;
  }
  out["sites"] = n;
  return changed(err);
}

// ---- FTP status window ----

int statusget(const Json &in, Json &out, std::string &) {
  // Only a request with open set to "1" rebuilds the hits table first. Later polls read the table
  // as it stands.
  if (in.value("open", "") == "1") {
    refreshhits();
    conout("refreshed hits\r\n");
  }
  FtpWindow w;
  ftpwindow(w);
  SitesLock lk(g_sites.lock);
  char t[16] = "";
  // nextcheck counts minutes, so 605 shows "10:05". A negative value leaves "next" empty.
  if (g_upd.nextcheck >= 0)
    snprintf(t, sizeof t, "%02d:%02d", g_upd.nextcheck / 60, g_upd.nextcheck % 60);
  out["next"] = t;
  Json days = Json::array();
  // Each day is packed into bits 5-8 and bits 0-4, shown as "a/b". For example, (3<<5)|14 = 110
  // shows "3/14".
  for (int d : w.days)
    days.push_back(std::to_string((d >> 5) & 15) + "/" + std::to_string(d & 31));
  out["days"] = days;
  Json rows = Json::array();
  // Only the first nhits entries are rows. Each row copies all NHITDAYS cells together with its
  // site and program ids.
  for (int i = 0; i < g_sites.nhits; i++) {
    const HitRow &h = g_sites.hits[i];
    rows.push_back({{"text", h.text},
                    {"cells", std::vector<int>(h.cells, h.cells + NHITDAYS)},
                    {"siteid", h.siteid},
                    {"pgmid", h.pgmid}});
  }
  out["rows"] = rows;
  Json sites = Json::array();
  for (const SiteRec &s : g_sites.sites)
    sites.push_back({{"id", s.id}, {"name", s.name}});
  out["sites"] = sites;
  out["inhibit"] = (bool)(g_set.flags & FL_NOFTP);
  return 0;
}

// "All sites" (siteid 0) or a site's button.
int updatepost(const Json &in, Json &, std::string &err) {
  long id;
  bool downloads;
  if (!webint(in, "siteid", 0, 32767, id, err) || !webbool(in, "downloads", downloads, err))
    return 400;
  // Every update is refused while FTP is inhibited. Siteid 0 updates all sites through
  // ftpupdateall, without any site lookup.
  if (g_set.flags & FL_NOFTP) {
    err = "FTP IS INHIBITED";
    return 409;
  }
  if (id == 0) {
    ftpupdateall(downloads);
    return 0;
  }
  {
    // The site is checked under the lock, but the request is queued after the lock is released.
    SitesLock lk(g_sites.lock);
    if (!findsite((int)id)) {
      err = "no such site (deleted meanwhile?)";
      return 404;
    }
  }
  requestupdate({(int)id, 0, downloads});
  return 0;
}

int resettimerpost(const Json &, Json &, std::string &) {
  ftpsettimer(0);
  return 0;
}

int datepost(const Json &in, Json &out, std::string &err) {
  long slot;
  // A slot is one column of the status table, 0 to NHITDAYS-1. ftpclickdate's result goes back as
  // "queued".
  if (!webint(in, "slot", 0, NHITDAYS - 1, slot, err)) return 400;
  out["queued"] = ftpclickdate((int)slot);
  return 0;
}

int cellpost(const Json &in, Json &, std::string &err) {
  long row, slot;
  if (!webint(in, "row", 0, MAXHITS - 1, row, err) ||
      !webint(in, "slot", 0, NHITDAYS - 1, slot, err))
    return 400;
  // Row and slot are bounded by MAXHITS and NHITDAYS before the click. A nonzero result answers
  // 409.
  if (ftpclickcell((int)row, (int)slot) != 0) {
    err = "nothing to transfer there (see the console)";
    return 409;
  }
  return 0;
}

// ---- FTP hourly window ----

int hourlyget(const Json &, Json &out, std::string &) {
  struct tm tm;
  clk::localnow(&tm);
  out["hour"] = tm.tm_hour;
  SitesLock lk(g_sites.lock);
  Json rows = Json::array();
  for (const SiteRec &s : g_sites.sites)
    for (const FtpPgm &p : s.pgms)
      if (p.ckfreq == FREQ_HOURLY) {
        char label[160];
        // The label prints cktime as a two-digit minute, so 5 shows ":05" before the local name.
        snprintf(label, sizeof label, ":%02d %s", p.cktime, p.lclname);
        rows.push_back({{"pgmid", p.id},
                        {"label", label},
                        {"queued", p.hqueued},
                        {"done", p.hdone},
                        {"failed", p.hfailed}});
      }
  out["rows"] = rows;
  return 0;
}

// A row (pgmid), or every hourly program (0), for the current hour.
int hourlyxferpost(const Json &in, Json &out, std::string &err) {
  long id;
  if (!webint(in, "pgmid", 0, 32767, id, err)) return 400;
  struct tm tm;
  clk::localnow(&tm);
  std::vector<int> ids;
  {
    // The ids are gathered under the lock, and the transfers start after it is released. Each
    // hourlyxfer that returns 0 counts as queued, so "queued" can be less than the number of ids.
    // Pgmid 0 with no hourly programs answers 0 without an error.
    SitesLock lk(g_sites.lock);
    for (const SiteRec &s : g_sites.sites)
      for (const FtpPgm &p : s.pgms)
        if (p.ckfreq == FREQ_HOURLY && (id == 0 || p.id == id)) ids.push_back(p.id);
  }
  if (id && ids.empty()) {
    err = "no such hourly program";
    return 404;
  }
  int n = 0;
  for (int one : ids)
    n += hourlyxfer(one, tm.tm_hour) == 0;
  out["queued"] = n;
  return 0;
}
} // namespace

// Binds each handler to its path: GET paths only read, and POST paths change data or act.
void ftp_routes() {
  web_get("ftpsites", sitesget);
  web_post("ftpsites/site", sitepost);
  web_post("ftpsites/deletesite", sitedelpost);
  web_post("ftpsites/pgm", pgmpost);
  web_post("ftpsites/deletepgm", pgmdelpost);
  web_post("ftpsites/inhibit", inhibitpost);
  web_get("ftpsites/export", exportget);
  web_post("ftpsites/import", importpost);
  web_get("ftpstatus", statusget);
  web_post("ftpstatus/update", updatepost);
  web_post("ftpstatus/resettimer", resettimerpost);
  web_post("ftpstatus/date", datepost);
  web_post("ftpstatus/cell", cellpost);
  web_get("ftphourly", hourlyget);
  web_post("ftphourly/xfer", hourlyxferpost);
}
