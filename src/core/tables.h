// The tables the main, refresh, watch and queue threads all change: the
// files database records, the schedule model (playlist, overlays, chains)
// and the settings fields the refresh keeps. Whoever works on them in more
// than one step holds this lock, so a listing never meets a record half
// updated. It is never held while waiting for another thread (a join, a
// message sent to the main thread).
#pragma once
#include <mutex>

extern std::recursive_mutex tablelock;
