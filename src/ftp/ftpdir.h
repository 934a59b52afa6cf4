// The directory reader: one entry at a time from an FTP or FTPS listing
// (MLSD facts or LIST lines, Unix or DOS style) or from an SFTP directory.
#pragma once
#include "ftp/ftpclient.h"

#include <cstddef>
#include <cstdint>

struct tls;
typedef struct sftp_session_struct *sftp_session;
typedef struct sftp_dir_struct *sftp_dir;

enum { FTPNAME_MAX = 126 };

// One listing entry.
struct ftpentry {
  char name[FTPNAME_MAX + 1];
  bool isfile;
  int64_t size;  // -1 for a directory or a symbolic link
  uint32_t date; // packdate(), 0 when unknown
  int64_t mtime; // seconds since 1970 (SFTP only, else 0)
};

// The line parser, fed byte by byte across receives. LIST lines go through
// a field state: 17 permissions, 15 link count, 13 owner, 11 group, 9 size,
// 7 month, 5 day, 3 time or year, 1 name (an even state is the gap before
// the next field); a DOS line goes from its date to 25 time and 23 size or
// "<DIR>", then the name.
struct dirparse {
  bool mlsd = false;
  int state = 17;
  char tok[256] = "";
  size_t toklen = 0;
  char line[1024] = ""; // an MLSD line, or the name of a LIST line
  size_t linelen = 0;
  bool toolong = false; // the line or name did not fit: the entry is skipped
  bool link = false, dir = false;
  int64_t size = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
// Takes bytes from buf until an entry is complete: returns 1 with it in e
// and *used set to the bytes taken, or 0 when all len bytes were taken
// without completing one. An entry whose name (or MLSD line) does not fit
// is skipped with a console line.
int dirfeed(dirparse &p, const char *buf, size_t len, size_t *used, ftpentry &e, logwin log);

// One open listing: from ftpopendir / tlsopendir / sftpdirreader until
// tlsdirread returns 0.
struct ftpdir {
  int soc = -1;     // control socket (plain FTP)
  int datasoc = -1; // data socket
  sftp_session sftp = nullptr;
  sftp_dir sdir = nullptr;
  tls *t = nullptr; // FTPS
  char buf[16384];
  size_t rpos = 0, end = 0;
  bool mlsd = false;
  logwin log = nullptr;
  dirparse parse;
  ftpentry e{}; // the current entry
};

// Opens a listing of dir (null: the current directory) with MLSD or LIST.
ftpdir *ftpopendir(int soc, const char *dir, bool mlsd, logwin log);
ftpdir *tlsopendir(tls *t, const char *dir, bool mlsd, logwin log);
// A reader over an SFTP directory the caller opened (and closes).
ftpdir *sftpdirreader(sftp_session sftp, sftp_dir dir, logwin log);
// 1 with the next entry in d->e; at the end of the listing, when the data
// connection has been closed, the transfer reply read and d freed, 0 when
// the listing is complete (its 2xx reply, or the end of the SFTP directory)
// and -1 when it was cut short (a failed receive, any other reply).
int tlsdirread(ftpdir *d);
