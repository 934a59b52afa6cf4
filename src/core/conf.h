// tvx-xfer.conf: the station's own values for what the program cannot know
// by itself (the receiver's command port, mail relay, accounts...). One
// "key = value" per line in the data folder, '#' starts a comment, blanks
// around keys and values are trimmed, no quoting. Read at start-up, never
// written by the program.
//
// Every key is a row of one table (conf.cpp) with its kind and default; a
// key not in the table, or a value its kind refuses, gives one console and
// activity-log line naming the file, the line and the key, and the default
// stays.
#pragma once
#include <string>

// Reads "<data folder>/tvx-xfer.conf" over the defaults (a missing file is
// no error). Returns the number of lines refused, or -errno when the file
// exists but cannot be read. Warns when others may read the file.
int loadconf();
// Back to the defaults (tests, and loadconf before it reads).
void conf_defaults();

// The value of a key of the table; an unknown key is a programming error
// and gives "" (or 0).
const std::string &confstr(const char *key);
long confint(const char *key);
// A value the station must supply: the text, or null after a console and
// activity-log line "<what>: set <key> in tvx-xfer.conf" when it is empty.
const char *confneed(const char *key, const char *what);
bool confbool(const char *key);

// Sets a value as if read from the file (tests, the command line). Returns
// 0, or -1 for an unknown key or a value its kind refuses.
int confset(const char *key, const char *value);

// The table for the README and "--help": "key = default  # what it is" lines.
std::string confkeys();
