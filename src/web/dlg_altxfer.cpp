// Alternate custom transfers.
#include "core/tables.h"
#include "schedule/altxfer.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"
#include "web/dlg1.h"
#include "web/dlgfields.h"

#include <cstring>

namespace {
// Longest local name accepted, one byte under the field to leave room for its terminator.
const size_t kLclMax = sizeof(AltUse::lclname) - 1;

// Alternates exist when the alternates menu is set or any liner has a positive base.
bool havealts() {
  if (altsmenu) return true;
  for (const Liner &l : liners)
    if (l.base > 0) return true;
  return false;
}

Json altxfer_json() {
  Json o = {{"entries", Json::array()}, {"alternates", Json::array()}};
  // Each listed entry indexes altuses by alt, filesdb by ref and olyinfo by oly, so the listing
  // and these tables are read together under the table lock.
  for (const AltEntry &e : listaltxfers()) {
    const AltUse &a = altuses[size_t(e.alt)];
    o["entries"].push_back({{"ref", e.ref},
                            {"oly", e.oly},
                            {"alt", e.alt},
                            {"name", filesdb[e.ref].name},
                            {"overlay", olyinfo[size_t(e.oly)].fname},
                            {"olyname", a.olyname},
                            {"lclname", a.lclname}});
  }
  // Every alternate is listed, its index in altuses given as alt for the save requests.
  for (size_t k = 0; k < altuses.size(); k++)
    o["alternates"].push_back({{"alt", k},
                               {"stem", altuses[k].stem},
                               {"olyname", altuses[k].olyname},
                               {"lclname", altuses[k].lclname}});
  return o;
}
} // namespace

int altxfer_get(const Json &, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  if (!havealts()) {
    err = "No alternate custom liners: There are no alternate custom liners installed on this "
          "receiver. If you expected some, please contact Telvox support.";
    // 409 rather than an empty list, so the page can show the message.
    return 409;
  }
  out = altxfer_json();
  return 0;
}

namespace {
// The changed local names of the form, each checked; false with err set.
bool changednames(const Json &in, std::vector<std::pair<int, std::string>> &changes,
                  std::string &err) {
  auto names = in.find("names");
  // More rows than MAXALTS are refused before any is read.
  if (names == in.end() || !names->is_array() || names->size() > MAXALTS) {
    err = "names must be a list of {alt, lclname}";
    return false;
  }
  // With no alternates the alt range would be empty, so a non-empty list is refused here; an empty
  // list passes and changes nothing.
  if (!names->empty() && altuses.empty()) {
    err = "There are no alternate local names to change";
    return false;
  }
  for (const Json &j : *names) {
    long alt = -1;
    std::string lcl;
    if (!j.is_object()) {
      err = "names must be a list of {alt, lclname}";
      return false;
    }
    // alt must index altuses and the name must fit in kLclMax characters.
    if (!intfield(j, "alt", "alt", 0, long(altuses.size()) - 1, alt, err) ||
        !textfield(j, "lclname", "Local name", kLclMax, lcl, err))
      return false;
    // An alt still at its -1 start is refused like a malformed row.
    if (alt < 0) {
      err = "names must be a list of {alt, lclname}";
      return false;
    }
    // Names that leavesdest flags are refused with kLeavesDest.
    if (leavesdest(lcl)) {
      err = kLeavesDest;
      return false;
    }
    // Only names that differ from the stored ones are collected, so an unchanged form writes
    // nothing.
    if (lcl != altuses[size_t(alt)].lclname) changes.emplace_back(int(alt), lcl);
  }
  return true;
}
} // namespace

int altxfersave_post(const Json &in, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  std::vector<std::pair<int, std::string>> changes;
  // Any bad row refuses the whole form; no name is saved.
  if (!changednames(in, changes, err)) return 400;
  // The file is written only when a name changed; a failed write answers 500.
  if (!changes.empty() && savealtnames(changes) != 0) {
    err = "altuses.bin could not be written (see the console)";
    return 500;
  }
  out = altxfer_json();
  // The fresh listing goes back with how many names changed.
  out["changed"] = changes.size();
  return 0;
}

int altxferclose_post(const Json &in, Json &out, std::string &err) {
  std::vector<std::pair<int, std::string>> changes;
  {
    // The lock covers only the checking, and is released before closealtnames runs.
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    if (!changednames(in, changes, err)) return 400;
  }
  // saved is true only when closealtnames returns 1.
  out = {{"saved", closealtnames(changes) == 1}}; // asks with the table lock free
  return 0;
}

int altxfertransfer_post(const Json &in, Json &out, std::string &err) {
  auto sel = in.find("entries");
  // The size cap is checked before the table lock is taken.
  if (sel == in.end() || !sel->is_array() || sel->size() > MAXFILES) {
    err = "entries must be a list of {ref, oly, alt} as listed";
    return 400;
  }
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  // The selection is matched against a listing made now under the lock, not the one the page
  // showed.
  std::vector<AltEntry> listed = listaltxfers(), chosen;
  for (const Json &j : *sel) {
    AltEntry e{-1, -1, -1};
    bool found = false;
    // Each of ref, oly and alt must be an integer; a row missing any is treated as not listed.
    if (j.is_object() && j.contains("ref") && j["ref"].is_number_integer() && j.contains("oly") &&
        j["oly"].is_number_integer() && j.contains("alt") && j["alt"].is_number_integer()) {
      for (const AltEntry &l : listed)
        if (l.ref == j["ref"].get<long>() && l.oly == j["oly"].get<long>() &&
            l.alt == j["alt"].get<long>())
          e = l, found = true;
    }
    // One stale or malformed row refuses the whole request, so nothing is queued.
    if (!found) {
      err = "An entry is no longer listed: reopen the list";
      return 400;
    }
    chosen.push_back(e);
  }
  // queued is whatever transferalts returns for the chosen entries.
  out = {{"queued", transferalts(chosen)}};
  return 0;
}

void altxfer_routes() {
  web_get("altxfer", altxfer_get);
  web_post("altxfersave", altxfersave_post);
  web_post("altxferclose", altxferclose_post);
  web_post("altxfertransfer", altxfertransfer_post);
}
