// The tables the main, refresh, watch and queue threads all change: the
// files database records, the schedule model (playlist, overlays, chains)
// and the settings fields the refresh keeps. Whoever works on them in more
// than one step holds this lock, so a listing never meets a record half
// updated.
//
// Everything else stops behind a holder: the main loop (control commands,
// pages, the service watchdog), the refresh, the watch stream and the queue.
// So nothing that waits runs while it is held: no receiver or network
// traffic, no question or dialog (its nested event-loop turn can last for
// hours), no child process, no wait for another thread (a join, an event
// sent to the main thread, a busy flag), no file work beyond saving one
// record. Take what is needed under the lock, do the slow work outside it,
// then take the lock again, check that the record is still what it was, and
// commit. A question is asked before the lock is taken.
#pragma once
#include <mutex>

extern std::recursive_mutex tablelock;
