// Single-instance lock: an exclusive flock on "<name>.lock" in
// $XDG_RUNTIME_DIR (or "/tmp/<name>-<uid>.lock" without it). The lock lasts
// until instlock_release or the end of the process; programs this process
// starts do not inherit it.
#pragma once

// Returns a handle (>= 0) when this process now holds the lock, -EAGAIN when
// another process holds it, -EINVAL for a name that is not a plain file name
// (letters, digits, '.', '-', '_'), or another -errno when the lock file
// cannot be made.
int instlock_acquire(const char *name);
void instlock_release(int handle);

// The same on a file of the caller's choosing (a "running" marker): created
// when missing. A marker left behind by a copy that crashed is not locked,
// so it does not stop the next start. Returns a handle, -EAGAIN or -errno.
int instlock_file(const char *path);
// Does another process hold the lock of this file right now? The file is
// neither made nor locked.
bool instlock_held(const char *path);
// Deletes the marker, then releases it.
void instlock_drop(int handle, const char *path);
