// The "Files on receiver" window: every record of the files database as a
// line with its status, run time and local name, filtered by status. A
// double-click transfers a listed file by hand; "Save as" transfers one file
// once to a path of the station's choosing, the listed record keeping its
// own local name.
//
// One window at a time, shared by the pages and the control socket, on the
// main thread; the run times it asks the receiver for are fetched off it.
#pragma once
#include <string>
#include <vector>

enum { FILT_ALL, FILT_OK, FILT_MISC, FILT_OLD, FILT_TIMED, FILT_ERRORS, FILT_XDS, NFILTERS };
extern const char *const filternames[NFILTERS]; // "All", "Ok", ... as the buttons say

enum { SAVEAS_MAX = 127 }; // a save-as path must be shorter

struct FilesWin {
  bool open = false;
  bool busy = false; // run times are being fetched from the receiver
  int filter = FILT_ALL;
  std::string title;
  std::vector<int> refs; // listed records, sorted by name
};
extern FilesWin g_fileswin;

// Opening: the title, every record with a status, the missing run times
// worked out (and stored). 0, or -1 while the window is busy.
int filesopen();
// A filter chosen: the list rebuilt. The hint line it shows.
void filesfilter(int filter);
const char *fileshint(int filter);
// The list line of a record in the format of the newruntimes setting.
std::string filesline(int ref);
// A double-click on a listed record: queued (its timer cancelled when it was
// timed) and its line removed. 1 when queued, 0 when its status does nothing.
int filestransfer(int ref);
// "Save as" of a listed record to path (on this machine): the default
// extension added when the name has none; a copy queued under that path.
// 0 when queued, -1 when refused (the message has been shown).
int filessaveas(int ref, const char *path);
// The default extension without its '.': the special extension, else "mp2"
// or "wav" by the output type.
std::string savedefext();
void filesclose();

// Commands of the command table ("Files/Transfers" and its list's actions).
int fwcmd_open(const std::string &args, std::string &out, bool confirmed);
int fwcmd_transfer(const std::string &args, std::string &out, bool confirmed);
int fwcmd_saveas(const std::string &args, std::string &out, bool confirmed);
int fwcmd_close(const std::string &args, std::string &out, bool confirmed);
