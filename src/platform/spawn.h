// Running other programs (the sample-rate converters, a new program version).
#pragma once

// Results below this mean the program was ended by signal
// SPAWN_SIGNALED - result.
const int SPAWN_SIGNALED = -1000;

// Runs path with argv (argv[0] first, null-terminated), the current
// environment and only the standard input, output and error open, waits for it and returns its exit
// status (0-255); -errno when it could not be started; SPAWN_SIGNALED - signo when a signal ended
// it.
int spawn_wait(const char *path, const char *const argv[]);

// Starts it without waiting: returns its process id, or -errno.
int spawn_start(const char *path, const char *const argv[]);
