// The files database: one 308-byte record for every file the station
// receives (receiver capture, FTP item, XDS capture), kept in "filesdb4" in
// the data folder, records back to back with no header.
//
// Record layout on disk (little-endian):
//   off size field
//     0   64 name        receiver or site file name, NUL-terminated
//    64   32 renkey      rename key (rename and times tables), NUL-terminated
//    96  127 lclname     local name or path, NUL-terminated (<= 126 chars)
//   223    1 kind        0 capture, 'F'/'f' FTP item, 'X' XDS capture, 'L'
//   224   31 datetext    refresh data: the listing's date text
//   255    1 combparts   parts to combine (0 = none)
//   256    4 status      uint32, FileStatus below
//   260    4 size        int32, bytes
//   264    1 custom      custom program taking an overlay
//   265    1 temp        temporary record: 1 one alternate transfer, 2 one
//                        "Save as" (its local name is a full path)
//   266    1 slot        FTP items: site program slot (< 18)
//   267    1 spare
//   268    4 sortq       queue sort key: y*512 + m*32 + d (full year),
//                        or the hour (0-23) of an hourly FTP program
//   272    8 ftime       FILETIME (100 ns since 1601)
//   280    4 runtime     captures: runtime in ms; FTP items: program entry
//   284    2 chainid     int16 chain program id; FTP items: site id
//   286    2 olyid       int16 overlay id; FTP items: program id
//   288    8 rmttime     refresh data: receiver time, seconds since 1970
//   296    4 olystart    int32 overlay insert point in ms
//   300    4 rflag       refresh data: refresh (combine) flag
//   304    2 siteidx     int16 FTP status-table row (< 512)
//   306    2 zero
// The older "filesdb3" held the first 296 bytes of the same layout.
#pragma once
#include <atomic>
#include <cstdint>

enum {
  FILEREC_SIZE = 308,
  FILEREC3_SIZE = 296,
  MAXFILES = 4096,              // records in the database; timed-transfer timer ids are indexes
  MAXTEMPS = 4096,              // temporary records (alternate transfers) outstanding at once
  MAXFTPFILES = 1024,           // records of the FTP files database ("ftpfiles4")
  FTPREF = MAXFILES + MAXTEMPS, // reference of FTP files record 0 (filerec())
};

enum FileStatus : uint32_t {
  ST_EMPTY = 0,
  ST_MISC = 1,
  ST_ERROR = 2,
  ST_IGNORE = 3,
  ST_TIMED = 4,
  ST_UNK = 5,
  ST_OLD = 6,
  ST_REQUEUE = 7,
  ST_QUEUED = 8,
  ST_NEW = 9,
  ST_OK = 10,
  ST_CONVERTING = 11,
  ST_PARTOK = 12,
  ST_COMBINED = 13,
  ST_REPLACED = 14,
  ST_RETIME = 15,
};
enum { NSTATUS = 16 };

// "empty" .. "retime"; "?" for a value of NSTATUS or above (callers that
// show the number instead test st >= NSTATUS themselves).
const char *statname(uint32_t st);

// A decoded record. Text fields keep their on-disk width and are always
// NUL-terminated (a full field read from disk loses its last character).
struct FileRec {
  char name[64];
  char renkey[32];
  char lclname[127];
  uint8_t kind;
  char datetext[31];
  uint8_t combparts;
  uint32_t status; // read and write with getstat/setstat: other threads look
  int32_t size;
  uint8_t custom;
  uint8_t temp;
  uint8_t slot;
  uint8_t spare;
  int32_t sortq;
  uint64_t ftime;
  int32_t runtime;
  int16_t chainid;
  int16_t olyid;
  int64_t rmttime;
  int32_t olystart;
  int32_t rflag;
  int16_t siteidx;
  uint16_t zero;
};

// The record's status is written by the queue thread without a lock while
// the main and refresh threads read it (and the other way round).
inline uint32_t getstat(const FileRec *r) {
  return __atomic_load_n(&r->status, __ATOMIC_RELAXED);
}
inline void setstat(FileRec *r, uint32_t st) {
  __atomic_store_n(&r->status, st, __ATOMIC_RELAXED);
}

void encoderec(const FileRec &r, uint8_t *out); // writes FILEREC_SIZE bytes
void decoderec(const uint8_t *in, FileRec *r);  // reads FILEREC_SIZE bytes; NUL-terminates texts

// The database: records 0 .. nfiles-1 of filesdb[] (slots with status 0 are
// free). Owned by the main thread; the refresh, watch and queue threads change
// records in place. Records never move, so an index stays valid.
extern FileRec filesdb[MAXFILES];
extern std::atomic<int> nfiles;
// A new record (name and status set, the rest zero) in the first free slot,
// or at the end; returns its index, or -1 when all MAXFILES are in use.
int newfilerec(const char *name, uint32_t st);

// The FTP files database: one record for every file found or fetched for a
// site program, changed by the site update, queue and main threads under
// the FTP lock (ftp/sites.h); records 0 .. nftpfiles-1 (status 0 = free).
extern FileRec ftpfiles[MAXFTPFILES];
extern std::atomic<int> nftpfiles;

// Records are named by a reference: 0 .. MAXFILES-1 is a database index,
// MAXFILES .. FTPREF-1 a temporary record (a copy made for one alternate
// transfer or one hourly site file, freed by the queue once processed),
// FTPREF and above an FTP files record. Null for a bad reference.
FileRec *filerec(int ref);
int newtemprec(const FileRec &src); // copy with temp set; reference or -1 when none is free
void freetemprec(int ref);
bool istemprec(int ref);

// The temp field of a temporary record.
enum { TEMP_ALT = 1, TEMP_SAVEAS = 2 };

// Packed dates and queue sort keys.
inline int packdate(int year, int month, int day) {
  return year * 512 + month * 32 + day;
}
int todaykey(); // today's packed date (full year), local time
// Sort key from a capture name or a "-YYYY-MM-DD" name; 0 when it has none.
int namesortkey(const char *name);

// Start-up, in this order (after the settings and the activity log):
void queue_init(); // empty queue ring, counters, lines and the queue lock (queue.cpp)
// "filesdb4", or when it is missing converts "filesdb3"; returns the records
// loaded, or -1 when "filesdb4" exists but cannot be read (it is then kept:
// saves are refused until a load succeeds).
int loadfilesdb();
int convertrmttimes(); // without the uxtime flag: receiver times from file times, database
                       // and settings saved; returns the count, or -1 when the flag was set
void repairfilesdb();  // per-record repair and the status summary
int deloldxds();       // drop XDS records older than a month; returns the count
int rebuildqueue();    // queue ring from "queued"/"requeue" records (and "misc" ones with misc
                       // transfers on); returns the count
// Shutdown, and whenever the database must reach the disk.
int savefilesdb();    // 0, or -errno (the previous file is then left as it was)
int filesdbsaveerr(); // the errno of the last save when it failed, else 0
