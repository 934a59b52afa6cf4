/*
 * Builds the approved-programs listing from the base list, pairing each BasePgm with its BaseFile
 * (the file's name and its run time in seconds) and formatting the pair as a window line or a CSV
 * row. approvedlines feeds the window. approvedtext and saveapproved choose the format from the
 * file name's extension and write the whole text. Every read of basepgms and basefiles is made
 * under tablelock.
 */
#include "schedule/approved.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "schedule/playlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

std::string approvedtitle() {
  std::string t = "Approved programs";
  if (altui || (g_set.flags & FL_SHOWSN)) t += std::string(" ") + g_set.sn;
  return t;
}

// Worked example: "X.MP2" at 125 seconds gives the CSV row "X.MP2",2:05,"prog" followed by CRLF.
// The window form pads the name to 28 columns and shows 2:05. Only CSV rows carry their own line
// end.
std::string approvedline(const char *filename, int seconds, const char *program, bool csv) {
  char line[256];
  // The pseudo-sources (legacy channel, live program) have no run time.
  if (filename[0] == '(')
    snprintf(line, sizeof line, csv ? "\"%s\",,\"%s\"\r\n" : "%-35s  %s", filename, program);
  else if (csv)
    snprintf(line, sizeof line, "\"%s\",%d:%02d,\"%s\"\r\n", filename, seconds / 60, seconds % 60,
             program);
  else
    snprintf(line, sizeof line, "%-28s  %2d:%02d  %s", filename, seconds / 60, seconds % 60,
             program);
  return line;
}

namespace {
// The lock is held for the whole loop, so the program table and the file table are read as one
// consistent state.
std::vector<std::string> programlines(bool csv) {
  std::vector<std::string> out;
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  for (const BasePgm &p : basepgms) {
    const BaseFile &f = basefiles[(size_t)p.file];
    out.push_back(approvedline(f.name, f.value, p.name, csv));
  }
  return out;
}

// The extension of the file's own name, not of a folder above it.
const char *extension(const char *name) {
  // The dot is searched only after the last '/'. "dir.v/x" gives "", and "out/list.CSV" gives
  // "CSV".
  const char *slash = strrchr(name, '/');
  const char *dot = strrchr(slash ? slash : name, '.');
  return dot ? dot + 1 : "";
}

bool havebaselist() {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  return !basepgms.empty();
}
} // namespace

std::vector<std::string> approvedlines() {
  if (!havebaselist())
    return {"BASELIST.TXT file not present on receiver.",
            "Please ask the network's programs department to send one to the receiver."};
  return programlines(false);
}

int approvedtext(const char *name, std::string &text) {
  const char *ext = extension(name);
  // The name and its extension go to the console before the base-list check, so they are logged
  // even when the call fails.
  conoutf("%s %s\r\n", name, ext);
  if (!havebaselist()) return -1;
  bool csv = strcasecmp(ext, "csv") == 0;
  text.clear();
  for (const std::string &l : programlines(csv))
    text += csv ? l : l + "\r\n";
  return 0;
}

int saveapproved(const char *path) {
  std::string text;
  if (approvedtext(path, text) != 0) return -1;
  int rc = writewhole(path, text.data(), text.size());
  // A negative result is -errno, so the dialog shows it negated as a positive error number.
  if (rc < 0) {
    char msg[1200];
    snprintf(msg, sizeof msg, "Error %d creating %s", -rc, path);
    dlg_message("Error creating file", msg);
  }
  return rc;
}
