/*
 * Backs the system-settings dialog and some debug commands on top of the shared settings.
 * sysinfo_form copies current values into a form, and sysinfo_save checks it, takes changed fields
 * into g_set, records which groups changed in sysinfo_changed, calls the optional hooks that
 * follow those changes, then writes info.bin. Window positions are four little-endian words in the
 * key-value store, under a subkey named by the serial number when altui is set.
 */
#include "core/sysinfo.h"

#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/dialogs.h"
#include "platform/kvstore.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *const kMainTitle = "QRV-100/200 User Interface";
int sysinfo_changed = 0;
DebugOpts g_debugopts = {0, false, false};
void (*xdsoff_hook)();
void (*outputext_hook)();
void (*custext_hook)();
void (*cleandest_hook)();
void (*newsn_hook)();
void (*webport_hook)();
void (*saved_hook)();
int (*tone_hook)(const char *cmd);

// Seven digits from 2000000 up to 2003000, or up to 2099999 when manual: "2001234" passes both
// ways, "2050000" only when manual, "200123" never.
int cksn(const char *sn, bool manual) {
  if (strlen(sn) != 7) return 0;
  for (const char *p = sn; *p; p++)
    if (!isdigit((unsigned char)*p)) return 0;
  long v = strtol(sn, nullptr, 10);
  return v >= 2000000 && v <= (manual ? 2099999 : 2003000);
}

std::string wintitle() {
  // The serial number joins the title when FL_SHOWSN is set, and always when altui is set.
  if (!altui && !(g_set.flags & FL_SHOWSN)) return kMainTitle;
  char t[128];
  snprintf(t, sizeof t, "%s -- %s", kMainTitle, g_set.sn);
  return t;
}

namespace {
const char *winsub() {
  return altui ? g_set.sn : nullptr;
}
} // namespace

int readwinpos(const char *name, const WorkArea &wa, int *x, int *y, int *w, int *h) {
  conoutf("Software\\Veltrax\\tvx-xfer%s%s--keyname\r\n", altui ? "\\" : "", altui ? g_set.sn : "");
  uint8_t v[16];
  int rc = kv_get(winsub(), name, v, sizeof v);
  // No value, one too large for the buffer, or one of any length but 16 all mean no saved
  // position; other errors are reported as such.
  if (rc == KV_NOVALUE || rc == -EMSGSIZE || (rc >= 0 && rc != 16)) {
    conout("no position in registry, using default\r\n");
    return -1;
  }
  if (rc < 0) {
    conoutf("ERR %d opening registry key for position\r\n", -rc);
    return -1;
  }
  // Width and height are cut to the work area, then the corner is moved so the window fits: on a
  // 1920-wide area, saved left 1800 and right 2200 give w 400 and x 1520.
  int left = (int32_t)get_le32(v), top = (int32_t)get_le32(v + 4);
  int right = (int32_t)get_le32(v + 8), bottom = (int32_t)get_le32(v + 12);
  *w = right - left < wa.width ? right - left : wa.width;
  *h = bottom - top < wa.height ? bottom - top : wa.height;
  *x = left < 0 ? 0 : (left + *w > wa.width ? wa.width - *w : left);
  // y is measured from the work area's top, so the result is relative to it rather than to the
  // screen.
  int top0 = top - wa.top;
  *y = top0 < 0 ? 0 : (top0 + *h > wa.height ? wa.height - *h : top0);
  return 0;
}

int savewinpos(const char *name, int left, int top, int right, int bottom) {
  uint8_t v[16];
  put_le32(v, (uint32_t)left);
  put_le32(v + 4, (uint32_t)top);
  put_le32(v + 8, (uint32_t)right);
  put_le32(v + 12, (uint32_t)bottom);
  int rc = kv_set(winsub(), name, v, sizeof v);
  if (rc < 0) conoutf("ERR %d saving registry value for %s\r\n", -rc, name);
  return rc;
}

SysInfoForm sysinfo_form() {
  SysInfoForm f = {};
  copytext(f.rcvrip, sizeof f.rcvrip, g_set.rcvrip);
  copytext(f.xdsip, sizeof f.xdsip, g_set.xdsip);
  copytext(f.sn, sizeof f.sn, g_set.sn);
  copytext(f.specext, sizeof f.specext, g_set.specext);
  copytext(f.tempdir, sizeof f.tempdir, g_set.tempdir);
  f.flags = g_set.flags;
  f.outtype = g_set.outtype;
  f.outchans = g_set.outchans;
  f.webport = g_set.webport;
  // normpct stays null, so a save leaves the normalize percent alone unless the dialog supplies
  // text for it.
  f.normpct = nullptr;
  return f;
}

int sysinfo_check(const SysInfoForm &f) {
  if (!f.rcvrip[0] || !f.sn[0]) {
    dlg_message("IP/SN error", "Values cannot be blank");
    return -1;
  }
  if ((f.flags & FL_XDS) && !f.xdsip[0]) {
    dlg_message("IP is blank", "IP address cannot be blank");
    return -1;
  }
  return 0;
}

int sysinfo_save(const SysInfoForm &f) {
  if (sysinfo_check(f) < 0) return -1;
  int ch = 0;
  auto take = [&](char *dst, size_t size, const char *src, int bit) {
    if (strcmp(dst, src) == 0) return;
    copytext(dst, size, src);
    ch |= bit;
  };
  take(g_set.rcvrip, sizeof g_set.rcvrip, f.rcvrip, SI_RCVRIP);
  take(g_set.sn, sizeof g_set.sn, f.sn, SI_SN);
  take(g_set.xdsip, sizeof g_set.xdsip, f.xdsip, SI_XDSIP);
  if (ch & SI_XDSIP) xdsconfigured = g_set.xdsip[0] != 0;
  // flipped holds every bit that differs and on only the newly set ones, both taken before
  // g_set.flags is replaced.
  uint32_t flipped = f.flags ^ g_set.flags;
  if (flipped) {
    uint32_t on = f.flags & ~g_set.flags;
    g_set.flags = f.flags;
    ch |= SI_FLAGS;
    if (on & FL_NOBKUPS) {
      char msg[32] = "bkup INHIBITED";
      actlog(msg);
    }
    if ((flipped & FL_XDS) && !(f.flags & FL_XDS) && xdsoff_hook) xdsoff_hook();
    if ((on & FL_CLEANDEST) && cleandest_hook) cleandest_hook();
  }
  // A special extension without a leading dot gets one: "mp3" becomes ".mp3"; an empty one stays
  // empty.
  char ext[40];
  if (f.specext[0] && f.specext[0] != '.')
    snprintf(ext, sizeof ext, ".%s", f.specext);
  else
    copytext(ext, sizeof ext, f.specext);
  if (f.outtype != g_set.outtype || strcmp(ext, g_set.specext) != 0) ch |= SI_OUTPUT;
  g_set.outtype = f.outtype;
  copytext(g_set.specext, sizeof g_set.specext, ext); // at most 31 characters
  // A new output extension re-derives every local name, the custom
  // programs' included.
  if (ch & SI_OUTPUT) {
    if (outputext_hook) outputext_hook();
  } else if ((flipped & FL_ALLCUSTMP2) && !g_set.specext[0] && custext_hook) {
    custext_hook();
  }
  if (f.outchans != g_set.outchans) ch |= SI_OTHER;
  g_set.outchans = f.outchans;
  if (f.normpct) {
    int pct = clampnormpct(atoi(f.normpct));
    if (pct != g_set.normpct) ch |= SI_OTHER;
    g_set.normpct = pct;
  }
  if (f.webport != g_set.webport) ch |= SI_WEBPORT;
  g_set.webport = f.webport;
  if ((ch & SI_SN) && newsn_hook) newsn_hook();
  if ((ch & SI_WEBPORT) && webport_hook) webport_hook();
  // The temporary folder is stored with a trailing '/', so "tmp" and "tmp/" both match a stored
  // "tmp/" and count as no change.
  std::string temp = f.tempdir;
  if (!temp.empty() && temp.back() != '/') temp += '/';
  take(g_set.tempdir, sizeof g_set.tempdir, temp.c_str(), SI_TEMPDIR);
  // sysinfo_changed is set even when it is zero; then nothing is written and 0 is returned.
  sysinfo_changed = ch;
  if (!ch) return 0;
  savesettings(SAVE_INFO);
  if (saved_hook) saved_hook();
  return SAVE_INFO;
}

// Reads the first number in the text, capped at 1000000, and counts it as hours when an 'h' or 'H'
// appears anywhere: "2h" gives 120, "90 min" gives 90, "none" gives -1.
int parse_timeout(const char *text) {
  const char *p = text;
  while (*p && !isdigit((unsigned char)*p))
    p++;
  if (!*p) return -1;
  long v = strtol(p, nullptr, 10);
  if (v > 1000000) v = 1000000;
  return strpbrk(text, "hH") ? (int)v * 60 : (int)v;
}

void debug_continuity(bool on) {
  if (on)
    g_set.emailflags |= EM_CONTINUITY;
  else
    g_set.emailflags &= ~(uint32_t)EM_CONTINUITY;
}

void debug_tone(bool on) {
  conout(on ? "tone on\r\n" : "tone off\r\n");
  if (tone_hook) tone_hook(on ? "TONE ON" : "TONE OFF");
}
void debug_resetruntimes() {
  g_set.flags &= ~(uint32_t)FL_NEWRUNTIMES;
}
void debug_previous() {
  conout("previous please\r\n");
}
void debug_reload() {
  conout("reload please\r\n");
}

void debug_makeerror() {
  char msg[64];
  snprintf(msg, sizeof msg, "ERR %d creating a fake error", ENOENT);
  actlog(msg);
  conout(msg);
}

// A text with no number leaves the debug options unchanged and returns -1; info.bin is written
// only when emailflags differ from the caller's earlier copy, as after debug_continuity.
int debug_save(const char *timeout, bool fromnow, bool hourly, uint32_t emailflags_before) {
  int t = parse_timeout(timeout);
  if (t < 0) return -1;
  g_debugopts.updtimeout_min = t;
  g_debugopts.updfromnow = fromnow;
  g_debugopts.hourlyclean = hourly;
  if (g_set.emailflags != emailflags_before) savesettings(SAVE_INFO);
  return 0;
}
