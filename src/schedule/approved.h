// The approved programs: the base list's programs, one line each in its
// table order, for the window and for a text or CSV file.
#pragma once
#include <string>
#include <vector>

// "Approved programs", followed by the serial number in a second copy or
// when showsn is set.
std::string approvedtitle();
// The window's lines; without a base list the two lines that say so.
std::vector<std::string> approvedlines();
// One program in the window's format, or in CSV.
std::string approvedline(const char *filename, int seconds, const char *program, bool csv);
// "Save as file": CSV when the name's last '.' is followed by "csv" (any
// case), text otherwise. Returns 0, -1 without a base list, or -errno (the
// message has been shown).
// The file's text for a file of that name, by the same rule (the name and
// its extension go to the console): 0, or -1 without a base list.
int approvedtext(const char *name, std::string &text);
int saveapproved(const char *path);
