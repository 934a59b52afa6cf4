// The file checker: at the main check time and at the special times the
// station names, every program the base list expects today is looked for in
// the files database; the missing ones are listed on the console and mailed
// to the check addresses.
#pragma once
#include <ctime>
#include <string>
#include <vector>

enum { CKMISSING_MAX = 1984, MAXCKEMAILS = 16, CKEMAIL_MAX = 63, CKBASEID_MAX = 4800 };

// One check. special: the current time as "%2d:%02d" when a special timer
// fired, null for the main check. force: mail even without the ckfilesEmail
// flag ("Perform file check"). Returns the number of missing files.
int ckfiles(const char *special, bool force);
// The expected receiver name of a base file name for the date in tm, or ""
// when the name has no date placeholder.
std::string expectedname(const char *basename, const struct tm &tm);

// Timer delays from the local time tm, in ms; -1 when the timer is to be
// killed (flag off, or no special times).
long ckmaindelay(const struct tm &tm);
long ckspecdelay(const struct tm &tm);

// "Manage file checker" logic. Times are "hh:mm", hour 0-23, minute 0-59.
bool parsehhmm(const char *text, int *h, int *m);
// Insert into a sorted list; false when it was there already.
bool ckinsert(std::vector<std::string> &list, const std::string &text);
// The program list lines ("%.9s  %2d:%02d %d"), one per base file stem.
std::vector<std::string> ckprogramlist();
// "Ignore" and "Special time" for the chosen stems; -1 for a bad time
// (message "need time in hh:mm format"). Return the entries added.
int ckignore(const std::vector<std::string> &stems);
int ckspecial(const std::vector<std::string> &stems, const char *time);
// "Edit filecheck time": entry old becomes text; -1 refused (the stem part
// changed, or a bad time).
int ckedittime(const std::string &old, const std::string &text);
// "Save new time" for the main check; -1 for a bad time.
int cksetmain(const char *time);
// "Save addrs": one address a line (CR removed); 0, or the lines refused
// (more than 16, or longer than 63 characters).
int cksetaddrs(const std::string &text);
// "Send email if files are missing" switched on or off; false when the
// no-email question was answered No (the flag stays off).
bool ckemailflag(bool on);
// "Send test email" and "Perform file check".
int cktestemail();
int ckperform();
