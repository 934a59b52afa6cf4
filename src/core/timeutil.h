// Date and time helpers shared by every subsystem. Receiver times are seconds
// since 1970 of the receiver's wall clock, taken as they stand (no zone shift).
#pragma once
#include <cstddef>
#include <cstdint>

// "month/day/year hour:minute[:second]" to seconds since 1970. Years from
// 2000 up may be written with two digits. Bad text: console line, result 0.
int64_t rcvrtime(const char *text);

// The inverse: "MM/DD/YYYY hh:mm:ss" into out (at least 20 bytes); any time
// up to 2000-01-01 00:00:00 gives "--/--/---- 00:00:00". Returns out.
char *fmttime(int64_t secs, char *out, size_t size);

// A moment (seconds since 1970 UTC, such as the last server connect) as
// local "MM/DD/YYYY hh:mm:ss" into out (at least 20 bytes). Returns out.
char *fmtlocal(int64_t secs, char *out, size_t size);

// Week of the year in Sunday-based weeks (the backup folders are named by
// it). month 1-12. weekno_today() uses the local date.
int weekno(int year, int month, int day);
int weekno_today();

// "%2d:%02d:%02d" in one of two slots (0 or 1), so that two results can
// appear in one message. Valid until the same slot is used again on the
// same thread.
const char *hms(int slot, int64_t secs);

// Current zone bias in minutes (UTC minus local, daylight saving included)
// and the zone's abbreviation ("UNK" when unknown) into abbr.
int tzabbrev(char *abbr, size_t size);
// The abbreviation rule on its own: first letter of the name plus the first
// letter of every further word.
void abbreviate_zone(const char *name, char *abbr, size_t size);
