// "Files/Transfers": the files on receiver window. The list comes with each
// answer; a double-click and "Save as" name the record by its reference and
// its name, so a list the page holds from before a change is never taken
// for another record.
#include "app/fileswin.h"
#include "core/settings.h"
#include "transfer/filesdb.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <cstring>

namespace {
const char kBusy[] = "The files window is waiting for the receiver: try again";

Json state() {
  const FilesWin &w = g_fileswin;
  Json o = {{"open", w.open},
            {"title", w.title},
            {"filter", filternames[w.filter]},
            {"filters", Json::array()},
            {"hint", fileshint(w.filter)},
            {"defext", savedefext()},
            {"dest", g_set.lcldir},
            {"lines", Json::array()}};
  for (const char *f : filternames)
    o["filters"].push_back(f);
  for (int ref : w.refs)
    o["lines"].push_back({{"ref", ref},
                          {"name", filesdb[ref].name},
                          {"lclname", filesdb[ref].lclname},
                          {"text", filesline(ref)}});
  return o;
}

// The record named by ref and name as the page listed it; false with the
// refusal set.
bool listedrec(const Json &in, long &ref, std::string &err, int &status) {
  std::string name;
  status = 400;
  if (!webint(in, "ref", 0, MAXFILES - 1, ref, err) ||
      !webtext(in, "name", sizeof(FileRec::name) - 1, name, err))
    return false;
  status = 409;
  if (g_fileswin.busy) {
    err = kBusy;
    return false;
  }
  if (!g_fileswin.open) {
    err = "The files window is not open: open it again";
    return false;
  }
  if (ref >= nfiles || name != filesdb[ref].name) {
    err = "That line is no longer listed: reopen the list";
    return false;
  }
  return true;
}

int filesget(const Json &in, Json &out, std::string &err) {
  std::string filter = "All";
  bool reopen = in.contains("open") && in["open"] == "1";
  if (in.contains("filter") && !webtext(in, "filter", 8, filter, err)) return 400;
  int f = -1;
  for (int i = 0; i < NFILTERS; i++)
    if (filter == filternames[i]) f = i;
  if (f < 0) {
    err = "filter: one of All, Ok, Misc, Old, Timed, Errors, XDS";
    return 400;
  }
  if (g_fileswin.busy) {
    err = kBusy;
    return 409;
  }
  bool wasopen = g_fileswin.open && !reopen;
  if (!wasopen && filesopen() != 0) {
    err = kBusy;
    return 409;
  }
  if (wasopen || f != g_fileswin.filter) filesfilter(f);
  out = state();
  return 0;
}

int transferpost(const Json &in, Json &out, std::string &err) {
  long ref;
  int status;
  if (!listedrec(in, ref, err, status)) return status;
  int queued = filestransfer(int(ref));
  out = state();
  out["queued"] = queued == 1;
  return 0;
}

int saveaspost(const Json &in, Json &out, std::string &err) {
  long ref;
  int status;
  std::string path;
  if (!webtext(in, "path", 1023, path, err)) return 400;
  if (!listedrec(in, ref, err, status)) return status;
  // Its messages (name too long, no such folder) become the refusal.
  MsgCatch msg;
  if (filessaveas(int(ref), path.c_str()) != 0) {
    err = msg.text.empty() ? "Not saved (see the console)" : msg.text;
    return 400;
  }
  out = state();
  return 0;
}

int closepost(const Json &, Json &out, std::string &) {
  filesclose();
  out = state();
  return 0;
}
} // namespace

void files_routes() {
  web_get("files", filesget);
  web_post("filestransfer", transferpost);
  web_post("filessaveas", saveaspost);
  web_post("filesclose", closepost);
}
