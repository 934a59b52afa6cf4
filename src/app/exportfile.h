// The export file: the station's settings, renames, timed transfers,
// alternate uses and lists as "#Telvox export" text, and its two readers.
#pragma once
#include <cstddef>
#include <string>

enum { EXPORT_MAX = 65536, EXPORT_MAXADDRS = 16 };

// The system's temporary folder, ending in '/'.
std::string systemtemp();
// The export text of the current settings and tables.
std::string writeexport();
// 1 when the text begins with the export header.
int isexport(const char *buf, size_t len);
// "Export system info" to path, replacing the file: 0 or -errno.
int exportfile(const char *path);
// "Import system info" from path: merges the file into the settings and
// saves them. Returns 0, or -1 when the file was refused (nothing changed).
// The console lines it wrote are appended to report when given.
int importfile(const char *path, std::string *report = nullptr);
// The same for a file's bytes read elsewhere (a browser's upload); name
// stands for the path in the messages.
int importtext(const char *name, const char *buf, size_t len, std::string *report = nullptr);
// What the first start shows of an export text before it imports: the
// date and the writer (its second and third lines without the '#'), the
// serial number and IP it would take, and its renames. 1 when the text is
// an export file that may be imported, 0 otherwise.
struct ExportInfo {
  std::string date, savedby, sn, ip;
  std::string dest;    // its destination folder when that exists here, else ""
  std::string renames; // "%-11s %s\r\n" per rename
  int nrenames = 0;
};
int exportinfo(const char *buf, size_t len, ExportInfo &info);
// First start: takes the export text over without the protective checks,
// saving nothing. Returns 1 when the text was an export file, 0 otherwise
// (nothing changed).
int importfirst(const char *buf, size_t len);
