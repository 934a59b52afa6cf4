// The playlist editor (the receiver's PLAYLIST.TXT as rows) and the
// name-change window.
#include "app/namechgwin.h"
#include "core/log.h"
#include "platform/clock.h"
#include "schedule/playlist.h"
#include "schedule/rcvrplaylist.h"
#include "web/dlgcheck.h"
#include "web/dlgfields.h"
#include "web/routes.h"

#include <cstring>
#include <ctime>

namespace {
// ROWS_MAX caps the rows one save may send; NAME_MAX and REST_MAX are the longest Source and Liner
// fields that rowline takes.
enum { ROWS_MAX = 4096, NAME_MAX = 64, REST_MAX = 64 };

// Turns g_rpl.listing, as the last parse or save left it, into the editor's rows. A line that
// splitlisting cannot split gets no row, so it never reaches the page.
Json rows_json() {
  Json rows = Json::array();
  for (const std::string &l : g_rpl.listing) {
    ListingParts p;
    if (!splitlisting(l, &p)) continue;
    rows.push_back({{"days", p.days},
                    {"time", p.time},
                    {"name", p.name},
                    {"d", p.d},
                    {"port", p.port},
                    {"window", p.window},
                    {"rest", p.rest}});
  }
  return rows;
}

// True for a non-empty string with no blank, comma or double quote. The source name, the port and
// the liner are each held to it.
bool oneword(const std::string &s) {
  return !s.empty() && s.find_first_of(" ,\"") == std::string::npos;
}

// One row as the editor sends it, checked; its listing line in line.
bool rowline(const Json &j, std::string &line, std::string &err) {
  if (!j.is_object()) {
    err = "rows must be a list of {days, time, name, d, port, window, rest}";
    return false;
  }
  ListingParts p;
  if (!textfield(j, "days", "Days", 7, p.days, err) ||
      !textfield(j, "time", "Time", 8, p.time, err) ||
      !textfield(j, "name", "Source", NAME_MAX, p.name, err) ||
      !textfield(j, "d", "D", 6, p.d, err) || !textfield(j, "port", "Port", 8, p.port, err) ||
      !textfield(j, "window", "Window", 8, p.window, err) ||
      !textfield(j, "rest", "Liner", REST_MAX, p.rest, err))
    return false;
  // Days "*" marks a continuation row: it skips the day-letter and time checks and is written with
  // "*" as its time. Otherwise each of the seven characters must be its weekday's letter or '-',
  // as in "-mtwtf-".
  bool cont = p.days == "*";
  bool daysok = cont || p.days.size() == 7;
  for (size_t i = 0; !cont && daysok && i < 7; i++)
    daysok = p.days[i] == '-' || p.days[i] == "smtwtfs"[i];
  // sscanf must fill exactly h, m and s. A trailing character also fills extra and returns 4, so
  // "08:00:00x" is refused, and "8h" stops after one field.
  unsigned h, m, s;
  char extra;
  if (!daysok) {
    err = "Days: seven letters of smtwtfs, '-' for a day off, or '*' for one more source of the "
          "row above";
  } else if (!cont && sscanf(p.time.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &extra) != 3) {
    err = "Time: hh:mm:ss";
  } else if (!oneword(p.name)) {
    err = "Source: a name without blanks, commas or quotes";
  } else if (p.d.empty() || p.d.find_first_not_of("0123456789") != std::string::npos) {
    err = "D: a number";
  } else if (p.port != "*" && !(p.port.size() >= 7 && p.port.compare(0, 4, "Port") == 0 &&
                                p.port[5] == '-' && oneword(p.port))) {
    // "Port1-ST" passes: it has seven characters, "Port" at 0 and '-' at 5, and no blank, comma or
    // quote.
    err = "Port: \"*\" or Port<c>-<c> (Port1-ST when there is no second port)";
  } else if (p.window != "*" && !(p.window.size() > 2 && p.window[0] >= '1' && p.window[0] <= '6' &&
                                  (p.window.compare(1, std::string::npos, "-start") == 0 ||
                                   p.window.compare(1, std::string::npos, "-end") == 0 ||
                                   p.window.compare(1, std::string::npos, "-closed") == 0))) {
    // A digit 1-6 followed by exactly -start, -end or -closed passes, as in "2-closed"; "7-end"
    // and "2-ends" are refused.
    err = "Window: \"*\" or <port 1-6>-start, -end or -closed";
  } else if (!p.rest.empty() && (p.rest[0] != 'L' || !oneword(p.rest))) {
    // Only the leading 'L' and the oneword rule are tested; the characters after the 'L' are not
    // checked here.
    err = "Liner: empty or L<number>";
  } else if (!cont && p.port == "*" && p.rest.empty()) {
    // The receiver's schedule line needs a port or a liner besides its
    // program: without either it is not read back.
    err = "Port: a schedule without a liner needs its port";
  } else {
    // Continuation rows get "*" as their time, whatever the time field held.
    line = listingline(p.days, cont ? "*" : p.time, p.name, p.d, p.port, p.window, p.rest);
    return true;
  }
  return false;
}

// Fetches the file fresh and parses it into g_rpl, so the editor starts from what the receiver
// holds. The reply is 502 when the fetch fails and 400 when the text is longer than RPL_MAX.
int playlist_get(const Json &, Json &out, std::string &err) {
  // Asked with no lock held: the editor's own request.
  RcvrFile f = fetchrcvrfile("PLAYLIST.TXT");
  if (!f.ok) {
    err = "PLAYLIST.TXT cannot be read from the receiver";
    return 502;
  }
  if (parseplaylist(f.text.data(), f.text.size()) < 0) {
    err = "PLAYLIST.TXT is " + std::to_string(f.text.size()) + " bytes, more than " +
          std::to_string(int(RPL_MAX));
    return 400;
  }
  out = {{"aval", g_rpl.aval}, {"rows", rows_json()}, {"skipped", g_rpl.skipped}};
  return 0;
}

// A value, target and every row are checked before g_rpl is touched. The first bad row stops the
// request and is reported by its 1-based number, as in "row 3: Time: hh:mm:ss", and g_rpl is left
// as it was.
int playlist_post(const Json &in, Json &out, std::string &err) {
  long aval = 0;
  std::string target;
  if (!intfield(in, "aval", "A value", 0, 999999, aval, err) ||
      !textfield(in, "target", "target", 8, target, err))
    return 400;
  if (target != "rcvr" && target != "download") {
    err = "target: rcvr or download";
    return 400;
  }
  auto rows = in.find("rows");
  if (rows == in.end() || !rows->is_array() || rows->size() > ROWS_MAX) {
    err = "rows must be a list of {days, time, name, d, port, window, rest}";
    return 400;
  }
  std::vector<std::string> lines;
  for (const Json &j : *rows) {
    std::string line;
    if (!rowline(j, line, err)) {
      err = "row " + std::to_string(lines.size() + 1) + ": " + err;
      return 400;
    }
    lines.push_back(line);
  }
  // buildplaylist and writeplaylist read g_rpl, so the new rows go into it first. The copy in was
  // restores it after a download, which only builds text, and after a failed upload, so only a
  // successful upload keeps the edit.
  RcvrPlaylist was = g_rpl;
  g_rpl.listing = lines;
  g_rpl.aval = int(aval);
  if (target == "download") {
    std::string text;
    struct tm tm;
    clk::localnow(&tm);
    // timegm of the local broken-down time counts the local wall clock as if it were UTC.
    int rc = buildplaylist(int64_t(timegm(&tm)), &text);
    g_rpl = was;
    if (rc < 0) {
      err = "The playlist would be more than " + std::to_string(int(RPL_MAX)) + " bytes";
      return 400;
    }
    out = {{"name", "PLAYLIST.TXT"}, {"data", tobase64(text)}};
    return 0;
  }
  if (writeplaylist("rcvr") < 0) {
    g_rpl = was;
    err = "The playlist was not uploaded: the receiver cannot be reached, or the playlist would "
          "be more than " +
          std::to_string(int(RPL_MAX)) + " bytes (see the console)";
    return 502;
  }
  // The rows are rebuilt from the listing just written, so the editor shows the lines as they were
  // saved.
  out = {{"aval", g_rpl.aval}, {"rows", rows_json()}, {"uploaded", true}};
  return 0;
}

// Indexed by namechgwin's return value, which must stay within 0-3.
const char *const kStates[] = {"closed", "asking", "working", "done"};

Json namechg_json() {
  std::string title, text;
  int st = namechgwin(&title, &text);
  return {{"state", kStates[st]}, {"title", title}, {"text", text}};
}

int namechg_get(const Json &, Json &out, std::string &) {
  out = namechg_json();
  return 0;
}

// Returns 409 when namechganswer refuses the button; otherwise it returns the window's state after
// the answer.
int namechg_post(const Json &in, Json &out, std::string &err) {
  std::string b;
  if (!textfield(in, "button", "button", 16, b, err)) return 400;
  if (namechganswer(b) < 0) {
    err = "The name-change window does not offer \"" + b + "\" now";
    return 409;
  }
  out = namechg_json();
  return 0;
}

// The window's lines reach the pages as they come.
void pushnamechg(const char *what, const std::string &line) {
  // A "line" event carries only the new line. Any other event resends the whole window, with open
  // set true only for "open".
  if (strcmp(what, "line") == 0) {
    web_event("namechg", Json{{"line", line}});
    return;
  }
  std::string title, text;
  int st = namechgwin(&title, &text);
  web_event("namechg", Json{{"state", kStates[st]},
                            {"title", title},
                            {"text", text},
                            {"open", strcmp(what, "open") == 0}});
}
} // namespace

void rcvrlists_routes() {
  // From here on, each change to the name-change window is pushed to the pages as a "namechg"
  // event.
  namechgwin_hook = pushnamechg;
  web_get("rcvrplaylist", playlist_get);
  web_post("rcvrplaylist", playlist_post);
  web_get("namechg", namechg_get);
  web_post("namechg", namechg_post);
}
