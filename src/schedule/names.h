// Local names of received files: the rename key of a capture, the rename and
// times tables (g_renames, g_times of rename.bin), the pattern codes that turn a
// capture date into a local name, the rename editor's checks, and the two
// date-pattern languages used for FTP paths and remote file names.
//
// Capture names, by 1-based character position:
//   1-9 program code (9th = schedule class digit), 10 '_', 11-18 MM-DD-YY,
//   19 '_', 20-21 part number, 22 '-', 23-24 number of parts, 25-28 ".MP2"/".MP4"
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct FileRec;

// Naming results (returned by localname and decide).
enum { NAME_PATTERN = 0, NAME_MISC = 1, NAME_EXCLUDED = 3, NAME_TIMESONLY = 4 };

// Capture date from positions 11-18 ("%d-%d-%d", year 2000 + yy). 0, or -1
// when the name has no date there (the fields are then 0).
int capturedate(const char *name, int *y, int *m, int *d);
// A record's date: a capture's positions 11-18, an XDS name's "-YYYY-MM-DD",
// an FTP item's queue sort key. Fields 0 when there is none.
void recdate(const FileRec *r, int *y, int *m, int *d);
// Number of parts (the integer at position 23), 0 when the name is too short.
int captureparts(const char *name);
// First 9 characters, plus "%p" when the program has more than one part.
void renamekey(const char *name, char *key, size_t keysz);

// Rename table (sorted byte-wise by key) and times table (insertion order).
int findrename(const char *key); // index into g_renames, or -1
int findtimes(const char *key);  // index into g_times, or -1
void sortrenames();
int setrename(const char *key, const char *pat); // insert in key order or replace; -1 when full
int delrename(const char *key);                  // 0, or -1 when there was none
int settimes(const char *key, const char *time); // update or append; -1 when full
int deltimes(const char *key);

// Calendar date -> day of week (0 = Sunday; Sunday for an impossible date)
// and day of year (1 = January 1).
int dayofweek(int y, int m, int d);
int dayofyear(int y, int m, int d);

// Expand the pattern's %-codes for the date into out (bounded; always
// NUL-terminated) and append '.'. rname supplies the part number for %p and
// %1 (null: the file is taken as part 1). *dated is set when a day code was
// used, *partcoded when %p or %1 was.
void expandpat(const char *pat, int y, int m, int d, const char *rname, char *out, size_t outsz,
               bool *dated, bool *partcoded);

// The extension a record's local name gets (special extension, output type,
// source kind, custom overlay), written over the name's last '.' (or appended).
// The name is shortened, never the extension, when the field is too small.
void setlocalext(const FileRec *r, char *lname, size_t lsz);

// The extension a new output type / special extension setting gives.
const char *outputext();

// Naming of one record. Without a preview buffer the rename key (captures),
// the local name and the parts-to-combine count are written into the record
// (decide() then follows); with one only the buffer is written. Returns
// NAME_*. *dated (may be null) tells whether the name carries a day code.
int localname(FileRec *r, char *preview, size_t previewsz, bool *dated = nullptr);
// An alternate copy: its local name field holds the alternate's pattern;
// expand it with the record's date and give it its extension.
void altlocalname(FileRec *r);

// Rename editor rules. checkpattern lower-cases code letters in place;
// both return 0, or -1 after showing the message box.
int checkpattern(char *pat);
int checktime(const char *time);
// One changed editor row: apply the pattern and the time (empty deletes),
// then, when retro is set, decide again every files database record with
// this key. Returns 0, or -1 when a check refused the row (nothing of it saved).
int saverenamerow(const char *key, const char *pat, bool patchanged, const char *time,
                  bool timechanged, bool retro);
// After the editor's rows are saved: base file marks, table order, rename.bin.
void finishrenames();
// Retire renames and times whose program no longer appears in the
// receiver's FILENAMES.TXT text. Returns the number deleted.
int retirerenames(const char *filenames, size_t len);
// The same with the receiver's FILENAMES.TXT (when the editor opens); -1
// when it cannot be fetched. Fetches with the table lock free and takes it
// to retire: call it without.
int retirefromrcvr();
// The editor's rows: each base program (not "(...)" or "SPCL_") keyed like
// its capture, then each capture-file list entry.
struct RenameRow {
  std::string pgm, key, pat, time;
};
std::vector<RenameRow> renamerows();

// Month tokens of FTP paths: yyyy Mmmm Mmm Eeee Eee Qqq mm. Returns 1 when
// any token was replaced.
int fillmonth(char *pat, size_t sz, int year, int month);
// Packed date (y*512 + m*32 + d) found in name by the date token of pattern,
// or 0.
int matchdate(const char *name, const char *pat);
extern bool patterntrace; // debug: trace the date-pattern matching
