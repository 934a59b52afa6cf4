// The status indicators ("EbNo", "Lan", "Rcvr inet", "Temp", "Dest"): the
// reception quality and free disk space judged against the station's
// thresholds, the texts and colours the indicators show, and the alarm
// e-mails a change to red or yellow sends. The indicators are plain data
// owned by the main thread; readers on other threads take the lock, and a
// change calls the notification hook (the interface's event stream).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum { IND_RED = 0, IND_YELLOW = 1, IND_GREEN = 2 };
enum { IND_EBNO, IND_LAN, IND_INET, IND_TEMP, IND_DEST, NINDICATORS };
// E-mail flags (settings); the last three are kept and shown but send nothing.
enum : uint32_t {
  EM_EBNORED = 1,
  EM_EBNOYELLOW = 2,
  EM_DISKRED = 4,
  EM_DISKYELLOW = 8,
  EM_LANRED = 16,
  EM_INETRED = 32,
  EM_BADBLOCKS = 64,
};
// Alert-sent bits: a mail of the kind has gone out in this run.
enum : uint32_t { SENT_EBNORED = 1, SENT_EBNOYELLOW = 2, SENT_DISKRED = 4, SENT_DISKYELLOW = 8 };
enum { MAXSTEMAILS = 16, STEMAIL_MAX = 64, EBNOHIST_MAX = 20160 }; // two weeks of minutes
enum { EV_SIGSTATUS = 0x400 + 13 }; // the signal status poll's end: wparam EbNo x 100

struct Indicator {
  int state = IND_GREEN;
  bool known = false; // a state has been set: until then (and before any
                      // contact with the receiver) the pages show it grey
  std::string label, popup;
};

// The receiver's signal summary, all x 100 where EbNo.
struct SigSummary {
  int ebno = 0, min = 0, max = 0, badblocks = 0, lostlocks = 0, conterrs = 0;
};

struct EbnoPoint {
  int64_t when; // seconds since 1970
  int ebno;     // x 100
};

struct StatusState {
  std::mutex lock; // everything shown: ind, ebnostats, ebnohist, version
  Indicator ind[NINDICATORS];
  std::string ebnostats;           // "EbNo recent %d.%02d - %d.%02d"
  std::vector<EbnoPoint> ebnohist; // the readings of this run, oldest first
  uint64_t version = 0;            // counts changes
  void (*changed)() = nullptr;     // called after a change, on the main thread

  uint32_t sent = 0; // alert-sent bits; main thread

  // The signal status poll: one thread at a time writes sig under siglock.
  std::mutex siglock;
  SigSummary sig;
  int lastcont = 0;
  std::atomic<bool> polling{false};
  std::thread pollth;
};
extern StatusState g_status;
extern const char *const indnames[NINDICATORS]; // "EbNo" .. "Dest"
extern const uint32_t indcolors[3];             // 0xRRGGBB: red, yellow, green

// Set one indicator (state < 0 keeps the state; a null text keeps it).
void setindicator(int which, int state, const char *label, const char *popup);
Indicator getindicator(int which);
// "%d.%02d" of a value x 100 (a negative value keeps its sign whole).
std::string hundredths(int v);

// The poll body (the signal status thread): asks the receiver for its
// signal summary; returns the EbNo x 100 to post.
int sigstatus();
// The main thread's handling of the poll's end: label, stats text, colour.
void sigstatusdone(int ebno);
// EbNo evaluation over g_status.sig: IND_RED, IND_YELLOW or IND_GREEN; may
// mail. extra (size bytes) gets the popup's extra line, or "".
int ebnoeval(char *extra, size_t size);
// The EbNo popup text (satellite mode).
std::string ebnopopup(const char *extra);
// Disk check of folder for the indicator which (IND_TEMP or IND_DEST) under
// label ("Temp", "Dest"); may mail. Returns the state.
int diskcheck(const char *folder, const char *label, int which);

// The "Manage status indicators" dialog's Save: each threshold as typed
// ("7.5"), the popup delay, the seven e-mail flags and the address text.
struct StatusForm {
  std::string ebnored, ebnoyellow, ebnodrop, diskred, diskyellow, popupdelay;
  uint32_t emailflags = 0;
  std::string addrs; // one address a line
};
// A typed threshold x 100, rounded: "7.456" -> 746. -1 when not a number.
int thresholdvalue(const char *text);
// Applies the form: 0 saved, -1 a field refused (nothing changed), -2 the
// no-email question answered No (the dialog stays open).
int savestatusform(const StatusForm &f);
// The form filled from the settings (the dialog opening).
StatusForm statusform();
