// The self-update as the main window runs it: the choice of a version, the
// mandatory-update question, the queue stopped before the installer is
// copied, and the hand-over to the copy (or, where the program cannot
// replace its own files, the command an administrator runs).
#pragma once
#include "services/update.h"

#include <string>
#include <vector>

enum { EV_UPDATEASK = 0x400 + 10 }; // the mandatory-update question is due

// The refresh found a newer installer: remembered, and when mandatory the
// question is asked (once).
void update_offered(const std::string &file, bool mandatory);
// The mandatory-update question (EV_UPDATEASK); Yes begins the update.
void update_ask();
// "Update now": 0 when the update began (the queue is stopping), -1 when no
// update is pending or one runs already.
int update_now();
// A chosen receiver file ("UI updates", "Re-load this revision"): pending,
// then Update now.
int update_choose(const std::string &file);
// The queue thread ended: the copy starts when an update waits for it.
void update_queuestopped();
// The copy thread's end (EV_UPDATEDONE).
void update_copied(long result);
// Shutdown: waits for a running copy (its connection is cut by the shutdown).
void update_join();
// The installers on offer (the receiver asked while the main loop turns).
int update_list(std::vector<UpdateChoice> &out);
// The pending receiver installer, or "".
std::string update_pending();
// For the status text: what waits, or "".
std::string update_state();
