// System information, debug options and system errors.
#include "app/settingsfx.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "core/tables.h"
#include "platform/files.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"
#include "web/dlg1.h"
#include "web/dlgfields.h"

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstring>

namespace {
// The flags the dialog sets, with their controls' labels; the other bits
// belong to other screens and requests and pass through a save unchanged.
struct Option {
  // Must be a single bit, because bitno takes its position to find its name in flagnames.
  uint32_t bit;
  const char *label;
};
// These are the options the dialog may set by name; takeoptions refuses any name not listed here.
const Option kOptions[] = {
    {FL_SHOWSN, "Show SN in window title"},
    {FL_KEEPCART, "keep cartchunk"},
    {FL_NOCUTID, "cutID clear (for A.V.)"},
    {FL_FILEISCUTID, "cutID is lcl filename"},
    {FL_ALWAYSCUTID, "cutID from telvox name"},
    {FL_CATCUTID, "lcl filename is CAT+cutID"},
    {FL_VERIFYMP2, "Verify mp2 transfer"},
    {FL_NORMALIZE, "Normalize to "},
    {FL_PRESILENCE, "pre-silence"},
    {FL_1SECPRESILENCE, "1sec"},
    {FL_FMTCHUNK, "Insert fmt chunk in mp2"},
    {FL_5DAYCARTEND, "5-day min expire date"},
    {FL_NOBKUPS, "Do not backup to FTP"},
    {FL_CLEANDEST, "Daily dest dir cleanup"},
    {FL_NOEMAIL, "Do not send email"},
    {FL_EARLYSTART, "start date = xfer date"},
    {FL_XDS, "Enable XDS"},
    {FL_ALLCUSTMP2, "Xfer early custom pgms as mp2"},
    {FL_TMAPEDIT, "Enable Tmap editing"},
    {FL_CAPTURECART, "Add cartchunk to livecaptures"},
};
// At most one of these cutID flags may be on; with none, the default cutID is used.
const uint32_t kCutids = FL_NOCUTID | FL_FILEISCUTID | FL_ALWAYSCUTID | FL_CATCUTID;
// Indexed by outchans, which a save limits to 0-2.
const char *const kChannels[3] = {"same as input", "always mono", "always stereo"};

// Gives the position of the lowest set bit, so 0x8 gives 3. The bit passed must not be zero.
int bitno(uint32_t bit) {
  return __builtin_ctz(bit);
}

Json sysinfo_json() {
  Json o;
  o["rcvrip"] = g_set.rcvrip;
  o["xdsip"] = g_set.xdsip;
  o["sn"] = g_set.sn;
  o["specext"] = g_set.specext;
  o["tempdir"] = g_set.tempdir;
  o["lcldir"] = g_set.lcldir;
  o["outtype"] = g_set.outtype;
  o["outchans"] = g_set.outchans;
  o["normpct"] = g_set.normpct;
  o["webport"] = g_set.webport;
  o["title"] = wintitle();
  o["outtypes"] = Json::array();
  for (const char *n : outtypenames)
    o["outtypes"].push_back(n);
  o["channels"] = Json::array();
  for (const char *n : kChannels)
    o["channels"].push_back(n);
  // Every flag by name, for the controls of the commands that set one.
  o["flags"] = Json::object();
  // flagnames is read for all 32 bits, so it needs a name for each one.
  for (int i = 0; i < 32; i++)
    o["flags"][flagnames[i]] = (g_set.flags & (1u << i)) != 0;
  o["options"] = Json::array();
  // The dialog's own controls, in kOptions order, each with its label and current state.
  for (const Option &op : kOptions)
    o["options"].push_back({{"name", flagnames[bitno(op.bit)]},
                            {"label", op.label},
                            {"on", (g_set.flags & op.bit) != 0}});
  return o;
}

// True for digits and dots only. An empty string passes, so the XDS IP can be cleared.
bool digitsdots(const std::string &s) {
  for (char c : s)
    if (!isdigit((unsigned char)c) && c != '.') return false;
  return true;
}

// An empty serial number passes this test too.
bool alnum(const std::string &s) {
  for (char c : s)
    if (!isalnum((unsigned char)c)) return false;
  return true;
}

// The dialog's flag controls, over the current flags word.
bool takeoptions(const Json &in, uint32_t &flags, std::string &err) {
  auto it = in.find("options");
  if (it == in.end()) return true;
  if (!it->is_object()) {
    err = "options must be an object of names and true/false";
    return false;
  }
  for (auto &kv : it->items()) {
    const Option *op = nullptr;
    for (const Option &o : kOptions)
      if (kv.key() == flagnames[bitno(o.bit)]) op = &o;
    if (!op) {
      // The unknown name is cut to 40 characters in the message.
      err = "no option named '" + kv.key().substr(0, 40) + "'";
      return false;
    }
    if (!kv.value().is_boolean()) {
      err = std::string("option ") + kv.key() + " must be true or false";
      return false;
    }
    flags = kv.value().get<bool>() ? flags | op->bit : flags & ~op->bit;
  }
  // The check is made on the resulting flags, not on the request. Turning on FL_CATCUTID while
  // FL_NOCUTID is already set is refused unless the same request turns FL_NOCUTID off.
  if (__builtin_popcount(flags & kCutids) > 1) {
    err = "Choose one cutID option (or none for the default cutID)";
    return false;
  }
  return true;
}
} // namespace

int sysinfo_get(const Json &, Json &out, std::string &) {
  out = sysinfo_json();
  return 0;
}

// Every field starts from the current form, so a request may send only what it changes; normpct
// starts from g_set.normpct. All checks run before the form is written, and the whole save holds
// the table lock.
static int sysinfo_locked(const Json &in, Json &out, std::string &err) {
  std::lock_guard<std::recursive_mutex> lk(tablelock);
  SysInfoForm f = sysinfo_form();
  std::string rcvrip = f.rcvrip, xdsip = f.xdsip, sn = f.sn, specext = f.specext,
              tempdir = f.tempdir;
  long outtype = f.outtype, outchans = f.outchans, webport = f.webport, normpct = g_set.normpct;
  uint32_t flags = f.flags;
  if (!textfield(in, "rcvrip", "Receiver IP", sizeof f.rcvrip - 1, rcvrip, err) ||
      !textfield(in, "xdsip", "XDS receiver IP", sizeof f.xdsip - 1, xdsip, err) ||
      !textfield(in, "sn", "Serial number", sizeof f.sn - 1, sn, err) ||
      !textfield(in, "specext", "Special extension", sizeof f.specext - 1, specext, err) ||
      !textfield(in, "tempdir", "Temporary folder", sizeof f.tempdir - 1, tempdir, err) ||
      !intfield(in, "outtype", "Output type", OUT_MP2, OUT_WAV48KSCOT, outtype, err) ||
      !intfield(in, "outchans", "Output channels", 0, 2, outchans, err) ||
      !intfield(in, "webport", "Web port", 0, 65535, webport, err) ||
      // Any percentage is taken and brought into 10-100, as the field always was.
      !intfield(in, "normpct", "Normalize percent", -99999, 99999, normpct, err) ||
      !takeoptions(in, flags, err))
    return 400;
  // inet_pton with AF_INET takes only dotted-decimal IPv4. An empty receiver IP is allowed.
  in_addr a;
  if (!rcvrip.empty() && inet_pton(AF_INET, rcvrip.c_str(), &a) != 1)
    err = "Receiver IP must be a dotted IPv4 address (like 192.0.2.10)";
  else if (!digitsdots(xdsip))
    err = "XDS receiver IP: digits and dots only";
  else if (!alnum(sn))
    err = "Serial number: letters and digits only";
  // The extension ends every local name: a folder separator would move the
  // files out of the destination folder.
  else if (specext.find_first_of("/\\ ") != std::string::npos)
    err = "Special extension cannot contain '/', '\\' or blanks";
  else if (!specext.empty() && specext[0] != '.' && specext.size() + 1 >= sizeof f.specext)
    err = "Special extension has at most " + std::to_string(sizeof f.specext - 1) +
          " characters with its '.'";
  else if (tempdir.empty() || tempdir[0] != '/' || !dir_exists(tempdir.c_str()))
    err = "Temporary folder must be an existing folder (a full path)";
  else if (tempdir.back() != '/' && tempdir.size() + 1 >= sizeof f.tempdir)
    err = "Temporary folder has at most " + std::to_string(sizeof f.tempdir - 2) + " characters";
  // The length tests leave one spare byte when specext lacks a leading '.' or tempdir a trailing
  // '/'. With an 8-byte specext field, for example, "abcdefg" (7 characters, no '.') is refused,
  // while ".abcdef" is taken.
  if (!err.empty()) return 400;
  copytext(f.rcvrip, sizeof f.rcvrip, rcvrip.c_str());
  copytext(f.xdsip, sizeof f.xdsip, xdsip.c_str());
  copytext(f.sn, sizeof f.sn, sn.c_str());
  copytext(f.specext, sizeof f.specext, specext.c_str());
  copytext(f.tempdir, sizeof f.tempdir, tempdir.c_str());
  f.outtype = int(outtype);
  f.outchans = int(outchans);
  f.webport = int(webport);
  f.flags = flags;
  // f.normpct points into pct, so pct must outlive sysinfo_save.
  std::string pct = std::to_string(normpct);
  f.normpct = pct.c_str();
  MsgCatch msgs;
  // A negative result refuses the save with the messages caught during it. Otherwise saved is true
  // for any non-zero result.
  int rc = sysinfo_save(f);
  if (rc < 0) {
    err = msgs.text;
    return 400;
  }
  out = sysinfo_json();
  out["saved"] = rc != 0;
  return 0;
}

int sysinfo_post(const Json &in, Json &out, std::string &err) {
  // The result is returned only after settingsfx_after has run, whether or not the save succeeded.
  int rc = sysinfo_locked(in, out, err);
  settingsfx_after(); // the clean-up it may ask for, with the lock free
  return rc;
}

int debug_get(const Json &, Json &out, std::string &) {
  // The time-out goes out as text, the same form that debug_post accepts.
  out = {{"timeout", std::to_string(g_debugopts.updtimeout_min)},
         {"fromnow", g_debugopts.updfromnow},
         {"hourly", g_debugopts.hourlyclean},
         {"continuity", (g_set.emailflags & EM_CONTINUITY) != 0},
         {"queuelabel", queuelabel()}};
  return 0;
}

// Each field defaults to its current value. parse_timeout only validates the time-out here; the
// text itself is handed to debug_save.
int debug_post(const Json &in, Json &out, std::string &err) {
  std::string timeout = std::to_string(g_debugopts.updtimeout_min);
  bool fromnow = g_debugopts.updfromnow, hourly = g_debugopts.hourlyclean,
       continuity = (g_set.emailflags & EM_CONTINUITY) != 0;
  if (!textfield(in, "timeout", "Update time-out", 15, timeout, err) ||
      !boolfield(in, "fromnow", "now", fromnow, err) ||
      !boolfield(in, "hourly", "Hourly", hourly, err) ||
      !boolfield(in, "continuity", "Continuity errors", continuity, err))
    return 400;
  if (parse_timeout(timeout.c_str()) < 0) {
    err = "Update time-out needs a number: minutes, or hours with an 'h'";
    return 400;
  }
  // before is read ahead of debug_continuity, which may change emailflags, so debug_save gets the
  // flags as they were before the change.
  uint32_t before = g_set.emailflags;
  debug_continuity(continuity);
  debug_save(timeout.c_str(), fromnow, hourly, before);
  // The reply is the state read back after the save.
  return debug_get(in, out, err);
}

// Runs one named debug action. An unknown name gives 400, and a failed filesdb write gives 500.
int debugaction_post(const Json &in, Json &out, std::string &err) {
  std::string action;
  if (!textfield(in, "action", "action", 20, action, err)) return 400;
  out = Json::object();
  // printqueue returns the queue text and also calls debug_printqueue.
  if (action == "printqueue") {
    out["text"] = queueinfo();
    debug_printqueue();
  } else if (action == "pausequeue") {
    // The new queue label is returned to the page, and wakequeue is called after the toggle.
    out["queuelabel"] = debug_pausequeue();
    wakequeue();
  } else if (action == "toneon" || action == "toneoff") {
    debug_tone(action == "toneon");
  } else if (action == "resetruntimes") {
    debug_resetruntimes();
  } else if (action == "previous") {
    debug_previous();
  } else if (action == "reload") {
    debug_reload();
  } else if (action == "makeerror") {
    debug_makeerror();
  } else if (action == "savefilesdb") {
    if (savefilesdb() != 0) { // copies the records under the table lock, writes without
      err = "filesdb4 could not be written (see the console)";
      return 500;
    }
  } else {
    err = "no debug action '" + action + "'";
    return 400;
  }
  return 0;
}

int syserrs_get(const Json &, Json &out, std::string &) {
  out = {{"count", syserrs_count()}, {"text", syserrs_text()}};
  return 0;
}

int errlookup_get(const Json &in, Json &out, std::string &err) {
  // num starts at -1, so if intfield leaves it untouched, the check below refuses the request.
  long num = -1;
  if (!intfield(in, "num", "Error number", 0, INT_MAX, num, err)) return 400;
  if (num < 0) {
    err = "Error number must be a whole number from 0 to " + std::to_string(INT_MAX);
    return 400;
  }
  // The looked-up text comes before the accumulated system-error text.
  out = {{"count", syserrs_count()}, {"text", lookup_error(int(num)) + syserrs_text()}};
  return 0;
}

int syserrsclear_post(const Json &, Json &out, std::string &) {
  // The reply gives the count and text as they stand after clearing.
  syserrs_clear();
  out = {{"count", syserrs_count()}, {"text", syserrs_text()}};
  return 0;
}

void sysinfo_routes() {
  web_get("sysinfo", sysinfo_get);
  web_post("sysinfo", sysinfo_post);
  web_get("debug", debug_get);
  web_post("debug", debug_post);
  web_post("debugaction", debugaction_post);
  web_get("syserrs", syserrs_get);
  web_get("errlookup", errlookup_get);
  web_post("syserrsclear", syserrsclear_post);
}
