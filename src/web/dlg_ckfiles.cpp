// "Manage file checker": the programs of the base list, the ignore and
// special-time lists, the main check time, the check addresses and the
// e-mail flag. Each change is saved at once (the browser has no "Close
// window" to wait for) and the timers follow it.
#include "app/mainwin.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "notify/ckfiles.h"
#include "schedule/playlist.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
// STEM is the width of a program stem at the start of list lines and check times; CKTIME_LEN caps
// the time text.
enum { STEM = 9, CKTIME_LEN = 15 };

// Example: 545 minutes give " 9:05"; the hour is space-padded to two places, and % 100 keeps it at
// two digits.
std::string hhmm(int minutes) {
  char t[16];
  snprintf(t, sizeof t, "%2d:%02d", minutes / 60 % 100, minutes % 60);
  return t;
}

int ckget(const Json &, Json &out, std::string &) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  out["title"] = dlgtitle("Manage file checker");
  out["programs"] = ckprogramlist();
  out["ignores"] = g_set.ckignores;
  out["times"] = g_set.cktimes;
  out["maintime"] = hhmm(g_set.ckmaintime);
  std::string addrs;
  // Each address ends with CRLF, the last one too, for the page's text box.
  for (const std::string &a : g_set.ckemails)
    addrs += a + "\r\n";
  out["addrs"] = addrs;
  bool on = g_set.flags & FL_CKFILESEMAIL, noemail = g_set.flags & FL_NOEMAIL;
  out["email"] = on;
  // The test button is usable only while the e-mail flag is on and the No-email flag is off, the
  // same test cktestpost makes.
  out["testok"] = on && !noemail;
  return 0;
}

// The stems chosen from the program list: each one of its lines' stems.
bool stems(const Json &in, std::vector<std::string> &out, std::string &err) {
  // Up to 10000 stems of at most 64 characters each are read.
  if (!webtexts(in, "stems", 10000, 64, out, err)) return false;
  if (out.empty()) {
    err = "select one or more programs first";
    return false;
  }
  std::vector<std::string> list = ckprogramlist();
  for (std::string &s : out) {
    // Each choice is cut to its stem and must match the first STEM characters of a list line
    // longer than STEM; e.g. a line "ABCDEFGHI rest" accepts "ABCDEFGHI", and anything shorter
    // than STEM is refused.
    s = s.substr(0, STEM);
    bool known = std::any_of(list.begin(), list.end(), [&](const std::string &l) {
      return l.size() > STEM && l.compare(0, STEM, s) == 0;
    });
    if (s.size() < STEM || !known) {
      err = "stems: not a program of the list: " + s;
      return false;
    }
  }
  return true;
}

// The lists changed: base file marks again, special timers re-armed.
void listschanged() {
  // Base file marks are redone before the timers are re-armed.
  markbasefiles();
  armckfiles();
}

int ckignorepost(const Json &in, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::vector<std::string> s;
  if (!stems(in, s, err)) return 400;
  // added is ckignore's count for the given stems.
  out["added"] = ckignore(s);
  listschanged();
  return 0;
}

int ckspecialpost(const Json &in, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::vector<std::string> s;
  std::string time;
  int h, m;
  // h and m serve only to check the time; ckspecial is given the text as sent.
  if (!stems(in, s, err) || !webtext(in, "time", CKTIME_LEN, time, err)) return 400;
  if (!parsehhmm(time.c_str(), &h, &m)) {
    err = "need time in hh:mm format";
    return 400;
  }
  out["added"] = ckspecial(s, time.c_str());
  listschanged();
  return 0;
}

// "Delete selected" under either list.
int ckdeletepost(const Json &in, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::string which;
  std::vector<std::string> entries;
  if (!webtext(in, "list", 8, which, err) || !webtexts(in, "entries", 10000, 64, entries, err))
    return 400;
  // Only these two lists can be edited; any other name is refused before a change.
  if (which != "ignores" && which != "times") {
    err = "list: \"ignores\" or \"times\"";
    return 400;
  }
  std::vector<std::string> &list = which == "ignores" ? g_set.ckignores : g_set.cktimes;
  int n = 0;
  for (const std::string &e : entries) {
    // Each entry removes one equal line, so an entry sent twice removes two copies when the list
    // holds two.
    auto it = std::find(list.begin(), list.end(), e);
    if (it != list.end()) list.erase(it), n++;
  }
  // Settings are saved and the lists re-marked only when something was removed.
  if (n) {
    savesettings(SAVE_STRINGS);
    listschanged();
  }
  out["deleted"] = n;
  return 0;
}

// "Edit filecheck time".
int ckeditpost(const Json &in, Json &, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::string old, text;
  if (!webtext(in, "old", 64, old, err) || !webtext(in, "text", 64, text, err)) return 400;
  // 404 when the old line is gone, as when the list changed after the page loaded.
  if (std::find(g_set.cktimes.begin(), g_set.cktimes.end(), old) == g_set.cktimes.end()) {
    err = "old: no such check time (the list has changed?)";
    return 404;
  }
  int h, m;
  // The stem and the character after it must stay as they were; e.g. "ABCDEFGHI 06:00" may become
  // "ABCDEFGHI 07:30" but not "ABCDEFGHJ 06:00".
  if (text.compare(0, STEM + 1, old, 0, STEM + 1) != 0) {
    err = "sorry, don't change the pgm name";
    return 400;
  }
  // The time is what follows the stem and its separator, and must parse as hh:mm.
  if (text.size() <= STEM + 1 || !parsehhmm(text.c_str() + STEM + 1, &h, &m)) {
    err = "sorry, strange time";
    return 400;
  }
  ckedittime(old, text);
  listschanged();
  return 0;
}

// "Save new time".
int ckmainpost(const Json &in, Json &out, std::string &err) {
  // No table lock is taken here; cksetmain and armckfiles are called without it.
  std::string time;
  int h, m;
  if (!webtext(in, "time", CKTIME_LEN, time, err)) return 400;
  if (!parsehhmm(time.c_str(), &h, &m)) {
    err = "sorry. bad time. need hh:mm";
    return 400;
  }
  cksetmain(time.c_str());
  armckfiles();
  // The main time is read back after cksetmain, as the saved minutes show it.
  out["maintime"] = hhmm(g_set.ckmaintime);
  return 0;
}

// "Send email if files are missing".
int ckemailpost(const Json &in, Json &out, std::string &err) {
  bool on;
  if (!webbool(in, "on", on, err)) return 400;
  // Switching on fails while the No-email flag is set; the answer is then 409.
  if (!ckemailflag(on)) {
    err = "not switched on: the No-email flag stays set";
    return 409;
  }
  armckfiles();
  out["email"] = (bool)(g_set.flags & FL_CKFILESEMAIL);
  out["testok"] = (g_set.flags & FL_CKFILESEMAIL) && !(g_set.flags & FL_NOEMAIL);
  return 0;
}

// "Save addrs".
int ckaddrspost(const Json &in, Json &out, std::string &err) {
  std::string text;
  std::vector<std::string> lines;
  // The cap allows every address its CRLF plus 64 characters of slack; weblines then checks the
  // count of lines and each line's length.
  if (!webtext(in, "addrs", MAXCKEMAILS * (CKEMAIL_MAX + 2) + 64, text, err, true) ||
      !weblines(text, "addrs", MAXCKEMAILS, CKEMAIL_MAX, lines, err))
    return 400;
  // cksetaddrs receives the checked text as a whole, not the split lines.
  cksetaddrs(text);
  out["count"] = g_set.ckemails.size();
  return 0;
}

int cktestpost(const Json &, Json &, std::string &err) {
  if (!(g_set.flags & FL_CKFILESEMAIL) || (g_set.flags & FL_NOEMAIL)) {
    err = "Send test email: switch \"Send email if files are missing\" on first";
    return 409;
  }
  // A negative result means there was no address to send to.
  if (cktestemail() < 0) {
    err = "no check addresses to send to";
    return 409;
  }
  return 0;
}

int ckperformpost(const Json &, Json &out, std::string &) {
  out["missing"] = ckperform(); // takes the table lock for the lists it reads
  return 0;
}
} // namespace

void ckfiles_routes() {
  web_get("ckfiles", ckget);
  web_post("ckfiles/ignore", ckignorepost);
  web_post("ckfiles/special", ckspecialpost);
  web_post("ckfiles/delete", ckdeletepost);
  web_post("ckfiles/edittime", ckeditpost);
  web_post("ckfiles/maintime", ckmainpost);
  web_post("ckfiles/email", ckemailpost);
  web_post("ckfiles/addrs", ckaddrspost);
  web_post("ckfiles/test", cktestpost);
  web_post("ckfiles/perform", ckperformpost);
}
