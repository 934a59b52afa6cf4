// The rename editor and refresh renames.
#include "core/bytes.h"
#include "core/settings.h"
#include "core/tables.h"
#include "schedule/names.h"
#include "schedule/refreshren.h"
#include "transfer/filesdb.h"
#include "web/dlg1.h"
#include "web/dlgfields.h"

#include <cstring>
#include <set>

namespace {
// Rename keys are matched against the files database's key field.
const size_t kKeyMax = sizeof(FileRec::renkey) - 1;
// These are the longest pattern and time a row may carry: each record array's size less its
// terminating byte.
const size_t kPatMax = sizeof(RenameRec::pat) - 1;
const size_t kTimeMax = sizeof(TimesRec::time) - 1;

// A capture is any used record whose kind is not 'F' or 'f'. Both the capture list and the preview
// search use this test.
bool iscapture(const FileRec &r) {
  return getstat(&r) != ST_EMPTY && r.kind != 'F' && r.kind != 'f';
}

// The editor's rows, then a row for every rename or time whose program is
// no longer listed, so that it can be changed or deleted too.
Json rows_json() {
  Json rows = Json::array();
  // keys holds every key that already has a row. A duplicate from renamerows is dropped, and the
  // first row for that key is kept.
  std::set<std::string> keys;
  for (const RenameRow &r : renamerows()) {
    if (!keys.insert(r.key).second) continue;
    rows.push_back({{"pgm", r.pgm}, {"key", r.key}, {"pat", r.pat}, {"time", r.time}});
  }
  // Adds a row with no program for a key not yet seen. Its rename and its time are looked up
  // separately, so a key with only a transfer time gets an empty pattern.
  auto extra = [&](const char *key) {
    if (!keys.insert(key).second) return;
    int i = findrename(key), t = findtimes(key);
    rows.push_back({{"pgm", ""},
                    {"key", key},
                    {"pat", i >= 0 ? g_renames[size_t(i)].pat : ""},
                    {"time", t >= 0 ? g_times[size_t(t)].time : ""}});
  };
  // Renames go first, then times; a key found in both tables gets one row, from the first loop.
  for (const RenameRec &r : g_renames)
    extra(r.key);
  for (const TimesRec &t : g_times)
    extra(t.key);
  return rows;
}

Json captures_json() {
  Json caps = Json::array();
  int n = nfiles;
  for (int i = 0; i < n; i++) {
    const FileRec &r = filesdb[i];
    if (!iscapture(r)) continue;
    char key[sizeof r.renkey];
    // Records of kind 'X' carry their key in renkey. The others have theirs derived from the name,
    // in a buffer sized like renkey.
    if (r.kind == 'X')
      copytext(key, sizeof key, r.renkey);
    else
      renamekey(r.name, key, sizeof key);
    caps.push_back({{"name", r.name}, {"key", key}, {"lclname", r.lclname}});
  }
  return caps;
}

Json editor_json() {
  return {{"rows", rows_json()}, {"captures", captures_json()}};
}

// A pattern as the editor checks it (code letters lower-cased in place);
// false with err set when refused.
bool checkedpattern(std::string &pat, std::string &err) {
  // The destination test runs first and has its own message. Only after it is the pattern checked,
  // in a buffer the size of RenameRec::pat, and the checked buffer is then copied back into pat.
  if (leavesdest(pat)) {
    err = kLeavesDest;
    return false;
  }
  char p[sizeof RenameRec::pat];
  copytext(p, sizeof p, pat.c_str());
  MsgCatch msgs;
  // The wording of checkpattern's refusal comes from msgs.text.
  if (checkpattern(p) < 0) {
    err = msgs.text;
    return false;
  }
  pat = p;
  return true;
}

// One changed row of a save. The flags record which of its two fields differ from the tables, and
// saverenamerow receives them with the row.
struct Row {
  std::string key, pat, time;
  bool patchanged, timechanged;
};
} // namespace

int renames_get(const Json &in, Json &out, std::string &) {
  // Opening the editor retires the renames of programs the receiver no
  // longer lists (fetched with the table lock free).
  auto open = in.find("open");
  // Only the string "1" retires renames, and the retiring runs before the table lock is taken.
  if (open != in.end() && open->is_string() && *open == "1") retirefromrcvr();
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  out = editor_json();
  return 0;
}

// Shows the local name a capture would get under a pattern, without changing anything. The first
// capture with that name is copied, and only the copy is renamed.
int renamepreview_post(const Json &in, Json &out, std::string &err) {
  std::string name, pat;
  if (!textfield(in, "capture", "Capture", sizeof(FileRec::name) - 1, name, err) ||
      !textfield(in, "pattern", "Local pattern", kPatMax, pat, err))
    return 400;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  const FileRec *r = nullptr;
  int n = nfiles;
  for (int i = 0; i < n && !r; i++)
    if (iscapture(filesdb[i]) && name == filesdb[i].name) r = &filesdb[i];
  if (!r) {
    err = "No capture named '" + name + "' in the files database";
    return 404;
  }
  if (!pat.empty() && !checkedpattern(pat, err)) return 400;
  FileRec c = *r;
  const char *note = "";
  // An empty pattern and x/X both give the receiver's name with the local extension. Any other
  // pattern is written into the copy's lclname, where altlocalname works on it.
  if (pat.empty() || pat == "x" || pat == "X") {
    // No rename, or never transferred: the receiver's own name.
    char buf[256];
    copytext(buf, sizeof buf, c.name);
    setlocalext(&c, buf, sizeof buf);
    copytext(c.lclname, sizeof c.lclname, buf);
    note = pat.empty() ? "no rename: the receiver's name" : "x: never transferred";
  } else {
    copytext(c.lclname, sizeof c.lclname, pat.c_str());
    altlocalname(&c);
  }
  out = {{"capture", name}, {"pattern", pat}, {"lclname", c.lclname}, {"note", note}};
  return 0;
}

int renamesave_post(const Json &in, Json &out, std::string &err) {
  auto rows = in.find("rows");
  bool retro = false;
  if (rows == in.end() || !rows->is_array()) {
    err = "rows must be a list of {key, pat, time}";
    return 400;
  }
  // A save may hold at most one row for each rename slot plus one for each time slot.
  if (rows->size() > MAXRENAMES + MAXTIMES) {
    err = "too many rows";
    return 400;
  }
  if (!boolfield(in, "retro", "Make changes retroactive", retro, err)) return 400;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::vector<Row> changed;
  std::set<std::string> seen;
  // nren and ntimes start at the table sizes and grow only for keys new to a table. Clearing a
  // field does not lower them, so a full rename table refuses one new pattern even when the same
  // save empties another.
  size_t nren = g_renames.size(), ntimes = g_times.size();
  // Every row is checked before any is taken over.
  for (const Json &j : *rows) {
    if (!j.is_object()) {
      err = "rows must be a list of {key, pat, time}";
      return 400;
    }
    Row r;
    if (!textfield(j, "key", "Rcvr pattern", kKeyMax, r.key, err) ||
        !textfield(j, "pat", "Local pattern", kPatMax, r.pat, err) ||
        !textfield(j, "time", "Xfer time", kTimeMax, r.time, err))
      return 400;
    // "none" empties a field, as the Rename and Transfer time commands take it.
    if (r.pat == "none") r.pat.clear();
    if (r.time == "none") r.time.clear();
    if (r.key.empty() || r.key.find(' ') != std::string::npos) {
      err = "Rcvr pattern cannot be blank or hold blanks";
      return 400;
    }
    if (!seen.insert(r.key).second) {
      err = "Rcvr pattern " + r.key + " is listed twice";
      return 400;
    }
    int i = findrename(r.key.c_str()), t = findtimes(r.key.c_str());
    r.patchanged = r.pat != (i >= 0 ? g_renames[size_t(i)].pat : "");
    r.timechanged = r.time != (t >= 0 ? g_times[size_t(t)].time : "");
    // Rows that match the tables are neither checked further nor saved. An emptied field is not
    // checked either.
    if (!r.patchanged && !r.timechanged) continue;
    if (r.patchanged && !r.pat.empty() && !checkedpattern(r.pat, err)) return 400;
    if (r.timechanged && !r.time.empty()) {
      MsgCatch msgs;
      if (checktime(r.time.c_str()) < 0) {
        err = msgs.text;
        return 400;
      }
    }
    nren += r.patchanged && i < 0 && !r.pat.empty();
    ntimes += r.timechanged && t < 0 && !r.time.empty();
    changed.push_back(r);
  }
  // The size check runs after every row has passed, and nothing is saved before it, so a refused
  // save leaves both tables unchanged.
  if (nren > MAXRENAMES || ntimes > MAXTIMES) {
    err = "The rename table holds at most " + std::to_string(int(MAXRENAMES)) + " renames and " +
          std::to_string(int(MAXTIMES)) + " transfer times";
    return 400;
  }
  for (const Row &r : changed)
    saverenamerow(r.key.c_str(), r.pat.c_str(), r.patchanged, r.time.c_str(), r.timechanged, retro);
  // finishrenames runs once for the whole save, and only when some row changed.
  if (!changed.empty()) finishrenames();
  out = editor_json();
  out["changed"] = changed.size();
  return 0;
}

int refreshrenames_get(const Json &, Json &out, std::string &) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  out = {{"lines", Json::array()}};
  for (const RefreshLine &l : refreshrenames())
    out["lines"].push_back({{"ref", l.ref}, {"name", l.name}, {"line", l.line}});
  return 0;
}

// Each selected line comes as a ref from 0 to MAXFILES-1 plus a name, with the line text left
// empty. The table lock is taken only after every line has been parsed.
int refreshrenames_post(const Json &in, Json &out, std::string &err) {
  auto lines = in.find("lines");
  if (lines == in.end() || !lines->is_array() || lines->size() > MAXFILES) {
    err = "lines must be a list of {ref, name} as listed";
    return 400;
  }
  std::vector<RefreshLine> sel;
  for (const Json &j : *lines) {
    long ref = -1;
    std::string name;
    if (!j.is_object()) {
      err = "lines must be a list of {ref, name} as listed";
      return 400;
    }
    if (!intfield(j, "ref", "ref", 0, MAXFILES - 1, ref, err) ||
        !textfield(j, "name", "name", sizeof(FileRec::name) - 1, name, err))
      return 400;
    sel.push_back(RefreshLine{int(ref), name, ""});
  }
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  out = {{"done", processrefresh(sel)}};
  return 0;
}

void renames_routes() {
  web_get("renames", renames_get);
  web_post("renamepreview", renamepreview_post);
  web_post("renamesave", renamesave_post);
  web_get("refreshrenames", refreshrenames_get);
  web_post("refreshrenames", refreshrenames_post);
}
