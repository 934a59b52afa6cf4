// What the settings screens do: the "System Information" save, the debug
// options, window positions and the serial number check. The screens
// themselves belong to the interface, which calls these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Receiver serial number: 7 digits from 2000000 to 2003000, or up to 2099999
// when typed in by hand. Returns 1 when acceptable.
int cksn(const char *sn, bool manual);

// Window title: "QRV-100/200 User Interface", or "%s -- %s" with the serial
// number in a second copy or when showsn is set.
extern const char *const kMainTitle;
std::string wintitle();

// Window positions kept in the key-value store (sub-store of the serial
// number in a second copy), one 16-byte value per window: left, top, right,
// bottom. readwinpos fits the position into the work area; returns 0, or -1
// ("none": use the default position).
struct WorkArea {
  int left, top, width, height;
};
int readwinpos(const char *name, const WorkArea &wa, int *x, int *y, int *w, int *h);
int savewinpos(const char *name, int left, int top, int right, int bottom);

// "System Information" save. The form's values; returns -1 when refused (the
// message has been shown and nothing changed), otherwise the save mask that
// was written (0: nothing changed).
struct SysInfoForm {
  char rcvrip[16];
  char xdsip[16];
  char sn[32];
  char specext[32];
  char tempdir[1024];
  uint32_t flags;
  int outtype, outchans, webport;
  const char *normpct; // the text typed
};
SysInfoForm sysinfo_form(); // filled from the current settings
// What changed in the last accepted save (for the subsystems that act on it).
enum {
  SI_RCVRIP = 0x1,
  SI_SN = 0x2,
  SI_XDSIP = 0x4,
  SI_FLAGS = 0x8,
  SI_OUTPUT = 0x10, // output type or special extension
  SI_WEBPORT = 0x20,
  SI_TEMPDIR = 0x40,
  SI_OTHER = 0x80, // output channels, normalize percent
};
extern int sysinfo_changed;
int sysinfo_save(const SysInfoForm &f);
// The form's own checks (receiver IP and serial number, the XDS IP when
// XDS is on), each refusal shown in a message: 0 or -1. sysinfo_save makes
// them too; a caller that saves under the table lock makes them first,
// with the lock free.
int sysinfo_check(const SysInfoForm &f);
// What an accepted save sets in motion in the subsystems above core; the app
// sets them at start-up, and each left unset is skipped. They run after the
// new values are taken over and before info.bin is written.
extern void (*xdsoff_hook)();    // xds switched off: drop every XDS record
extern void (*outputext_hook)(); // output type or special extension changed
extern void (*custext_hook)();   // allcustmp2 changed with no special extension
extern void (*cleandest_hook)(); // cleandest switched on: clean the destination now
extern void (*newsn_hook)();     // serial number changed: a new watch stream
extern void (*webport_hook)();   // web port changed: the status poll follows it
// After an accepted save that changed anything, once the files are written:
// the request "upload export", so the receiver holds the new settings.
extern void (*saved_hook)();
// "Play tone": the command to the receiver's UDP port ("TONE ON", "TONE OFF").
extern int (*tone_hook)(const char *cmd);

// Debug options.
struct DebugOpts {
  int updtimeout_min; // self-update time-out
  bool updfromnow;    // counted from now, else from the update file's time
  bool hourlyclean;   // temporary-file clean-up hourly, else daily
};
extern DebugOpts g_debugopts;
// Time-out text: minutes, or hours when it contains 'h'. -1 when no number.
int parse_timeout(const char *text);
void debug_continuity(bool on); // e-mail flags bit 0x10000
void debug_tone(bool on);       // console line, then tone_hook
void debug_resetruntimes();
void debug_previous();
void debug_reload();
void debug_makeerror();
// "Save": takes over the time-out and the clean-up choice; saves the
// settings when the e-mail flags differ from emailflags_before. Returns 0,
// or -1 for a time-out without a number (nothing taken over).
int debug_save(const char *timeout, bool fromnow, bool hourly, uint32_t emailflags_before);
enum { EM_CONTINUITY = 0x10000 };
