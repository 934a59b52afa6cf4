// Running as a systemd service: the manager hears when start-up is done,
// gets keep-alives from the main loop while it turns, and hears when the
// shutdown begins. Without NOTIFY_SOCKET in the environment every call does
// nothing, so a copy started by hand behaves as before.
#pragma once
#include "transfer/filesdb.h"

// The keep-alive timer: an id above every files database index.
enum { SERVICE_TIMER = MAXFILES + 40, SERVICE_WAITTIMER = MAXFILES + 41 };

// After a complete start-up (settings loaded): "READY=1", and, when the
// manager set a watchdog (WATCHDOG_USEC), the keep-alive timer at half its
// limit. The keep-alives come from a timer of the main loop, never from a
// thread of their own: a main loop that is stuck sends none and the manager
// restarts the program.
void service_ready();
// Start-up waits for a person (the first-start page): the manager gets the
// status and, every half minute, a start time-out extended by two minutes,
// so a wait of any length is not taken for a start that hangs.
void service_waiting(const char *status);
void service_waitdone();
// The main loop's timer procedure chains here; true when the id was ours.
bool service_timer(int id);
// First step of the shutdown: "STOPPING=1".
void service_stopping();
