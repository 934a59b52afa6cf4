// Process start, start-up of every subsystem in order, and the orderly
// shutdown. main() only calls app_main.
#pragma once
#include <cstddef>
#include <string>

struct StartOpts {
  std::string cmdline; // a receiver serial number (second copy), or empty
  std::string data;    // --data: the data folder instead of the usual one
  bool console = false;
  // Values for a fresh installation (no valid info.bin).
  std::string sn, ip, dest;
  // --import: an export file to set the installation up from (--sn and --ip
  // then replace the file's); --yes: import without asking.
  std::string importpath;
  bool yes = false;
  // --import-from-receiver: EXPORT.TXT of the receiver at --sn/--ip;
  // --import-from-backup: an export file of --sn on the backup site, the
  // newest or the one --backup names.
  bool fromrcvr = false, frombackup = false;
  std::string backupname;
  // --command: hand this command to the running copy instead of starting.
  std::string command;
  bool hascommand = false;
};

// Returns APP_RUN to go on, or the exit status (0 after --help/--version,
// 2 for a bad command line).
enum { APP_RUN = -1 };
int parse_cmdline(int argc, char **argv, StartOpts &o);
extern const char *const kUsage;

// The data folder by the usual rules (override, else $ProgramData, else
// $ALLUSERSPROFILE/Application Data, else $XDG_DATA_HOME; an empty variable
// counts as unset), without creating anything; why names the rule's
// console line ("" for the override and XDG).
std::string datafolderbase(const char *override, const char **why);
// Sets pgmdata from override or the environment, creating the folder; falls
// back to the working directory. Returns 0, or -1 when the fallback was used.
int finddatafolder(const char *override);
// The copy's own data folder for a command line: the base, or base/SERIAL for
// a second copy's serial number argument.
std::string datafolderfor(const StartOpts &o);

// A fresh installation from the command line: the values typed in, checked
// as the manual entry checks them, or an export file (on disk, from the
// receiver, from the backup site) shown and imported. Returns 0 (values
// typed in) or 1 (imported) with them in the settings, or -1 (the reason on
// the console and in msg; the settings back at their defaults). Nothing is
// saved. (firststart.cpp)
int firststart(const StartOpts &o, std::string &msg);
// path made absolute against the working directory.
std::string abspath(const char *path);

// With an XDS receiver: the first "_Promo" of every rename and timed-transfer
// key becomes "_PROMO"; when any did, the table is sorted again and
// rename.bin saved. Returns 1 when anything changed.
int promorenames();

// The events every subsystem may send to the main thread.
enum { EV_SHUTDOWN = 0x400 + 14 }; // parameter nonzero skips the 3-second wait

// Runs the start-up steps; APP_RUN when the program is up, else the exit
// status (start-up already undone).
int app_start(const StartOpts &o);
// The shutdown steps, on the main thread. Settings are saved only after a
// complete start-up.
void app_shutdown(bool skipwait);
// The "Exit" command: asks the main loop for the shutdown.
void app_exit(bool skipwait);
// Timers: a timed-transfer timer (id = files database index) goes to the
// timed transfers, the requeue timer to requeue(); the main loop's timer
// procedure chains here.
void app_timerproc(int id);
// Worker events: EV_SHUTDOWN, the queue thread's end (QUEUE_ENDED_MSG: the
// thread is joined) and a finished mp2 check (WM_MP2CHECK). The main loop's
// message procedure chains here.
long app_msgproc(unsigned msg, long wparam, long lparam);
// The whole process: returns the exit status.
int app_main(int argc, char **argv);

// The web interface, which the app knows only through these (main() sets
// them before app_main): started as start-up's last step, told when the
// shutdown begins (it refuses requests from then on), stopped after the
// main loop has ended.
extern int (*app_webstart)();
extern void (*app_webclosing)();
extern void (*app_webstop)();
// The address to open it at, with its access token ("" when not serving).
extern std::string (*app_weburl)();
