/*
 * Finds the programs the base list expects today that the files database lacks, and reports them.
 * ckfiles walks the base list under the table lock and keeps the base files due on today's weekday
 * and at this check, main or special. It turns each name's date placeholder into today's date with
 * expectedname and looks that name up by its first 24 characters. The missing names go to the
 * console and, when mail is enabled, into one message to the check addresses. The delay functions
 * give the main and special timers their next wait. The dialog helpers edit the sorted
 * special-time entries (the stem's first nine characters, a blank and the time), the ignore list,
 * the main time and the addresses, and save the settings.
 */
#include "notify/ckfiles.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Each address ends in a NUL and the list ends in one more, so {"a","b"} gives "a\0b\0\0", the
// NUL-ended list that sendemail measures with listlen.
std::string addrlist(const std::vector<std::string> &addrs) {
  std::string list;
  for (const std::string &a : addrs)
    list += a + '\0';
  return list + '\0';
}

// A record whose name begins with the expected name's first 24 characters.
bool present(const std::string &expected) {
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    const FileRec &r = filesdb[i];
    // Only the first 24 characters take part, so a longer expected name matches a record that
    // differs after them; the first match decides.
    if (strncmp(r.name, expected.c_str(), 24) != 0) continue;
    // An empty record with the name still counts as present; it is only reported.
    if (getstat(&r) == ST_EMPTY) conoutf("%s status %s\r\n", r.name, statname(ST_EMPTY));
    return true;
  }
  return false;
}

bool badtime(int h, int m) {
  return h < 0 || h > 23 || m < 0 || m > 59;
}
} // namespace

std::string expectedname(const char *basename, const struct tm &tm) {
  std::string name = basename;
  // Without the "##-##-##" placeholder the result is "", which ckfiles skips.
  size_t at = name.find("##-##-##");
  if (at == std::string::npos) return "";
  char date[32];
  // Month, day and year modulo 100, two digits each: tm_mon 2 gives 03 and tm_year 124 gives 24. A
  // name whose ninth character is 'M' always gets day 01.
  snprintf(date, sizeof date, "%02d-%02d-%02d", tm.tm_mon + 1,
           name.size() > 8 && name[8] == 'M' ? 1 : tm.tm_mday, tm.tm_year % 100);
  name.replace(at, 8, date);
  return name;
}

int ckfiles(const char *special, bool force) {
  conout("**********  ckfiles()  *******************\r\n");
  if (special)
    conoutf("%s -- specific time\r\n", special);
  else
    conout("all times\r\n");
  struct tm tm;
  clk::localnow(&tm);
  // Bit 0 is Sunday; a base file is due today when its qval has this bit.
  int daybit = 1 << tm.tm_wday;
  std::string missing;
  int nmissing = 0;
  bool more = false;
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    markbasefiles();
    for (const BaseFile &b : basefiles) {
      // Skipped: ids from CKBASEID_MAX (4800) up, files not due on this weekday, and files marked
      // ignored or renamed.
      if (b.id >= CKBASEID_MAX || !(b.qval & daybit) || (b.marks & (BASE_CKIGNORE | BASE_RENAMED)))
        continue;
      // Base files with special times are checked only by a special check whose time one of their
      // entries names; all others only by the main check.
      if (b.marks & BASE_CKTIMES) {
        if (!special) continue;
        char key[40];
        // The key is the stem's first nine characters, a blank and special, the same shape
        // ckspecial stores, so an entry made for 7:05 matches a special of " 7:05" by prefix.
        snprintf(key, sizeof key, "%.9s %s", b.name, special);
        bool due = false;
        for (const std::string &t : g_set.cktimes)
          due = due || t.compare(0, strlen(key), key) == 0;
        if (!due) continue;
        conoutf("%s --checking\r\n", key);
      } else if (special) {
        continue;
      }
      // Names starting with SPCL are never checked.
      if (strncmp(b.name, "SPCL", 4) == 0) continue;
      std::string want = expectedname(b.name, tm);
      if (want.empty() || present(want)) continue;
      conoutf("%s MISSING\r\n", want.c_str());
      nmissing++;
      // The list grows until it reaches CKMISSING_MAX (1984) characters; then a single "...AND
      // MORE!!" line ends it, while nmissing still counts every missing file.
      if (missing.size() < CKMISSING_MAX) {
        missing += want + "\r\n";
      } else if (!more) {
        missing += "...AND MORE!!\r\n";
        more = true;
      }
    }
  }
  if (!nmissing) {
    conout("checkfiles: no missing files\r\n");
    return 0;
  }
  // force mails even with the flag off, but never when there are no addresses.
  if ((force || (g_set.flags & FL_CKFILESEMAIL)) && !g_set.ckemails.empty()) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string body(missing.size() + 600, '\0');
    int n =
        snprintf(&body[0], body.size(),
                 "The following files were missing when checked at %d:%02d on %d/%d\r\n\r\n%s"
                 "\r\nComputer: %s\r\nTelvox SN: %s\r\nChange settings in UI Tools menu, "
                 "Manage file checker\r\n",
                 tm.tm_hour, tm.tm_min, tm.tm_mon + 1, tm.tm_mday, missing.c_str(), host, g_set.sn);
    // snprintf returns the length it wanted, so a truncated body is cut to the buffer less its
    // NUL, and a negative result leaves it empty.
    body.resize(size_t(std::max(0, std::min(n, (int)body.size() - 1))));
    sendemail(addrlist(g_set.ckemails).data(), nullptr, "Telvox missing files", MAIL_TEXT,
              body.c_str());
  }
  return nmissing;
}

long ckmaindelay(const struct tm &tm) {
  if (!(g_set.flags & FL_CKFILESEMAIL)) return -1;
  // Minutes until the main time. Less than three minutes ahead, or already past, moves it a day
  // on: main time 360 at 5:58 (358) gives 2, so 1442 minutes.
  int minutes = g_set.ckmaintime - (tm.tm_hour * 60 + tm.tm_min);
  if (minutes < 3) minutes += 1440;
  conoutf("**************** next main ckfile timer in %d minutes for %d:%02d\r\n", minutes,
          g_set.ckmaintime / 60, g_set.ckmaintime % 60);
  return minutes * 60000L;
}

long ckspecdelay(const struct tm &tm) {
  if (!(g_set.flags & FL_CKFILESEMAIL) || g_set.cktimes.empty()) return -1;
  int now = tm.tm_hour * 60 + tm.tm_min;
  int next = -1;
  for (const std::string &e : g_set.cktimes) {
    int h, m;
    // An entry's time starts at its eleventh character, after the nine-character stem and the
    // blank; entries that are short, malformed or out of range are skipped.
    if (e.size() < 11 || sscanf(e.c_str() + 10, "%d:%d", &h, &m) != 2 || badtime(h, m)) continue;
    // A time at or before the current minute counts for tomorrow, so a time equal to the current
    // minute fires a day later.
    int t = h * 60 + m + (now >= h * 60 + m ? 1440 : 0);
    if (next < 0 || t < next) next = t;
  }
  if (next < 0) return -1;
  conoutf("***********(%d:%02d:%02d) next special timer in %d minutes for %d:%02d\r\n", tm.tm_hour,
          tm.tm_min, tm.tm_sec, next - now, (next / 60) % 24, next % 60);
  long d = (next - now) * 60L;
  // The seconds move the wake-up into seconds 10 to 19 of the target minute. At 8:00:40 with next
  // 8:30, 1800 s less 25 gives 1775 s, landing at 8:30:15; at second 3 it adds 10, landing at
  // second 13.
  if (tm.tm_sec > 15)
    d += 15 - tm.tm_sec;
  else if (tm.tm_sec < 10)
    d += 10;
  conoutf("%ld seconds\r\n", d);
  return d * 1000;
}

bool parsehhmm(const char *text, int *h, int *m) {
  char tail;
  // The extra %c makes trailing text fail: "7:05" converts two fields, "7:05x" three.
  return sscanf(text, "%d:%d%c", h, m, &tail) == 2 && !badtime(*h, *m);
}

bool ckinsert(std::vector<std::string> &list, const std::string &text) {
  // The list must already be sorted; lower_bound finds the insertion point, and an equal element
  // there is the duplicate.
  auto at = std::lower_bound(list.begin(), list.end(), text);
  if (at != list.end() && *at == text) return false;
  list.insert(at, text);
  return true;
}

std::vector<std::string> ckprogramlist() {
  std::vector<std::string> out;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  // An empty base list yields two notice lines in place of programs.
  if (basefiles.empty()) return {"NO BASELIST FOUND", "please rquest one in Tools menu"};
  struct tm tm;
  clk::localnow(&tm);
  // tm_gmtoff is in seconds east of UTC: local time five hours behind UTC has -18000, so bias 300.
  int bias = (int)(-tm.tm_gmtoff / 60); // UTC minus local, minutes
  std::vector<std::string> seen;
  for (const BaseFile &b : basefiles) {
    // Skipped: ids above 9999, names starting with '(' and SPCL_ names.
    if (b.id > 9999 || b.name[0] == '(' || strncmp(b.name, "SPCL_", 5) == 0) continue;
    std::string stem(b.name, strnlen(b.name, 9));
    // Only the first base file of each nine-character stem gives a line; seen stays sorted for
    // ckinsert.
    if (!ckinsert(seen, stem)) continue;
    if (b.qtime < 0) {
      conoutf("%s id %d -- no quetime\r\n", b.name, b.id);
      continue;
    }
    // Queue time: minute bits 0-5, hour bits 6-10, day offset from bit 11.
    int t = (b.qtime >> 11) * 1440 + ((b.qtime >> 6) & 31) * 60 + (b.qtime & 63) - bias;
    // Floor division keeps t in 0-1439 with day as the offset. qtime (1<<11)|(5<<6)|30 is day 1 at
    // 5:30, 1770 minutes; with bias 300 that is 1470, day 1 at 0:30. A t of -30 gives day -1 at
    // 23:30.
    int day = t >= 0 ? t / 1440 : -((-t + 1439) / 1440);
    t -= day * 1440;
    char line[64];
    snprintf(line, sizeof line, "%.9s  %2d:%02d %d", b.name, t / 60, t % 60, day);
    out.push_back(line);
  }
  return out;
}

int ckignore(const std::vector<std::string> &stems) {
  int n = 0;
  for (const std::string &s : stems)
    n += ckinsert(g_set.ckignores, s.substr(0, 9));
  savesettings(SAVE_STRINGS);
  return n;
}

int ckspecial(const std::vector<std::string> &stems, const char *time) {
  int h, m;
  if (!parsehhmm(time, &h, &m)) {
    dlg_message("sorry. bad time string", "need time in hh:mm format");
    return -1;
  }
  int n = 0;
  char t[16];
  // A blank, then the hour padded to two characters: the shape that ckfiles' key and ckspecdelay's
  // offset 10 expect.
  snprintf(t, sizeof t, " %2d:%02d", h, m);
  for (const std::string &s : stems)
    n += ckinsert(g_set.cktimes, s.substr(0, 9) + t);
  savesettings(SAVE_STRINGS);
  return n;
}

int ckedittime(const std::string &old, const std::string &text) {
  auto it = std::find(g_set.cktimes.begin(), g_set.cktimes.end(), old);
  if (it == g_set.cktimes.end()) return -1;
  // The first ten characters, the stem and its blank, must stay as they are; only the time after
  // them may change.
  if (text.compare(0, 10, old, 0, 10) != 0) {
    dlg_message("sorry, don't change the pgm name", text.c_str());
    return -1;
  }
  int h, m;
  if (text.size() < 11 || !parsehhmm(text.c_str() + 10, &h, &m)) {
    dlg_message("sorry, strange time", text.c_str());
    return -1;
  }
  // The old entry is removed before the new one goes in, so if the new entry already existed only
  // one copy remains.
  g_set.cktimes.erase(it);
  char t[16];
  snprintf(t, sizeof t, "%2d:%02d", h, m);
  ckinsert(g_set.cktimes, old.substr(0, 10) + t);
  savesettings(SAVE_STRINGS);
  return 0;
}

int cksetmain(const char *time) {
  int h, m;
  if (!parsehhmm(time, &h, &m)) {
    dlg_message("sorry. bad time. need hh:mm", time);
    return -1;
  }
  // Stored as minutes of the day, the unit ckmaindelay compares with.
  g_set.ckmaintime = h * 60 + m;
  savesettings(SAVE_INFO);
  return 0;
}

int cksetaddrs(const std::string &text) {
  std::vector<std::string> addrs;
  int refused = 0;
  size_t pos = 0;
  // pos <= size lets a last line without a newline be read; after a final newline the empty
  // remainder is skipped. Blank lines are dropped, and the old list is replaced whole even when
  // lines were refused.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string a = text.substr(pos, eol - pos);
    a.erase(std::remove(a.begin(), a.end(), '\r'), a.end());
    pos = eol + 1;
    if (a.empty()) continue;
    if (a.size() > CKEMAIL_MAX || addrs.size() >= MAXCKEMAILS) {
      conoutf("check address refused: %.80s\r\n", a.c_str());
      refused++;
      continue;
    }
    addrs.push_back(a);
  }
  g_set.ckemails = addrs;
  savesettings(SAVE_STRINGS);
  return refused;
}

bool ckemailflag(bool on) {
  if (!on) {
    g_set.flags &= ~FL_CKFILESEMAIL;
  } else {
    // Switching on needs the no-email flag cleared, since sendemail refuses all mail while it is
    // set. A No leaves both flags and the saved settings unchanged.
    if ((g_set.flags & FL_NOEMAIL) &&
        dlg_yesno("Is it ok to clear the No-email flag?",
                  "The 'Do not send email' flag is set in the System info menu\rI need to clear "
                  "this flag to send Check-files emailsIs that ok?") != DLG_YES)
      return false;
    g_set.flags = (g_set.flags & ~FL_NOEMAIL) | FL_CKFILESEMAIL;
  }
  savesettings(SAVE_INFO);
  return true;
}

int cktestemail() {
  // The no-email flag is cleared first because sendemail refuses any mail while it is set.
  if (g_set.flags & FL_NOEMAIL) {
    g_set.flags &= ~FL_NOEMAIL;
    savesettings(SAVE_INFO);
  }
  // With no addresses this returns -1 without trying; otherwise it returns sendemail's result, 0
  // once the message is queued.
  if (g_set.ckemails.empty()) return -1;
  return sendemail(addrlist(g_set.ckemails).data(), nullptr, "UI check-files test email", MAIL_TEXT,
                   "Test email from check-files\r\nHope all is well there\r\n");
}

int ckperform() {
  if (g_set.flags & FL_NOEMAIL) {
    g_set.flags &= ~FL_NOEMAIL;
    savesettings(SAVE_INFO);
  }
  // A forced check: it mails whenever files are missing and addresses exist, whether or not the
  // ckfilesEmail flag is set.
  return ckfiles(nullptr, true);
}
