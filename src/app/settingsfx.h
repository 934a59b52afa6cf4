// What the settings screens set in motion beyond core: the effects of a
// "System Information" save on the files database, the queue and timed
// lists and the rename table, and the debug options that act on the queue
// and the files database.
#pragma once
#include <string>

// Sets the hooks of core/sysinfo to the functions below, the destination
// clean-up, the UDP command, the watch restart and the status poll.
void settingsfx_init();
// The destination clean-up a changed "Daily dest dir cleanup" asks for is
// file work: a save made under the table lock leaves it pending, and runs it
// here once the lock is let go.
void settingsfx_after();

// xds switched off: every XDS record is dropped (a timed one's timer killed
// first) and the database saved. A record on the queue is left to the queue:
// its slot must not be taken by a new record while the ring still names it.
// Returns the number dropped.
int dropxds();

// New local-name extensions by the naming rules. all: every record (output
// type or special extension changed); otherwise only the custom programs
// with an overlay (allcustmp2 changed). The file in process keeps its name.
// The queue's alternate copies and list lines follow; with all, the timed
// list and the rename table too. The database is saved. Returns the number
// of local names changed.
int newextensions(bool all);

// Debug options ("Save filesdb" is savefilesdb() itself).
std::string queueinfo();        // the "Print queue" text
void debug_printqueue();        // queueinfo() to the console
const char *queuelabel();       // "Queue is paused" or "Queue is running"
const char *debug_pausequeue(); // pause or resume doqueue; the new label
