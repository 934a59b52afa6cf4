// The FTP sites database: the station's FTP, FTPS and SFTP sites, each with
// the programs fetched from it ("ftpdata", mirrored as text in
// "ftpexport.txt"), the FTP files database ("ftpfiles4", the records of
// transfer/filesdb.h), the FTP status table and the FTP log.
//
// Site record on disk (332 bytes, little-endian):
//   off size field
//     0    4 link to the next site (written as found, ignored when read)
//     4   64 site name
//    68   64 host
//   132   63 user
//   195    1 MLSD flag
//   196   63 password, stored form (pwdstore)
//   259    1 mode: 0 FTP, 1 SFTP, 2 FTPS
//   260    2 program count, int16
//   262    2 site id, int16
//   264    4 link to the first program
//   268    2 port, uint16 (0 = 21)
//   270   62 start directory
// Program record (528 bytes):
//     0    4 link to the next program
//     4  126 remote path
//   130    1 air days (bit 0 Sunday .. bit 6 Saturday)
//   131    1 cleared when read
//   132   64 cart title
//   196   64 ministry
//   260   64 pattern
//   324  128 local name
//   452    4 check frequency, int32 (FREQ_*)
//   456    2 check time, int16 (minutes; hourly: the minute past each hour)
//   458    2 program id, int16
//   460    4 hourly: queued bits      464 4 fetched bits      468 4 failed bits
//   472    4 hourly: size of the current hour's remote file, int32
//   476    2 site id, int16
//   478    2 status-table row, int16
//   480   48 reserved
// "ftpdata": int16 332, int16 528, then each site followed by its programs.
//
// Locking: the main thread owns the lists; the site update thread, the queue
// thread and the command thread read them and change programs' hourly bits,
// the FTP files records and the status table. All of that is done holding
// g_sites.lock, never across network waits.
#pragma once
#include "ftp/ftpclient.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum {
  SITEREC_SIZE = 332,
  PGMREC_SIZE = 528,
  FTPFILES_BYTES = 315392, // MAXFTPFILES records of 308 bytes
  NHITDAYS = 18,           // the window: two days back, today, fifteen ahead
  MAXHITS = 512,           // status-table rows
};
enum { FTPMODE_FTP = 0, FTPMODE_SFTP = 1, FTPMODE_FTPS = 2 };
enum {
  FREQ_HOURLY = -2,
  FREQ_SAMEDAY = -1,
  FREQ_DAILY2 = 0,
  FREQ_DAILY1 = 1,
  FREQ_DAILY = 2,
  FREQ_SUNDAYS = 3, // .. FREQ_SATURDAYS, weekly
  FREQ_MONDAYS = 4,
  FREQ_SATURDAYS = 9,
};
// Status-table cells.
enum { CELL_NONE = 0, CELL_ERROR, CELL_LATE, CELL_OK, CELL_FOUND, CELL_QUEUED = 6, CELL_TIMED };

struct FtpPgm {
  uint32_t link;
  char rmtpath[126];
  uint8_t airdays;
  char title[64];
  char ministry[64];
  char pattern[64];
  char lclname[128];
  int32_t ckfreq;
  int16_t cktime;
  int16_t id;
  uint32_t hqueued, hdone, hfailed; // hourly bits by hour
  int32_t hsize;
  int16_t siteid;
  int16_t row;
  uint8_t reserved[48];
};

struct SiteRec {
  uint32_t link;
  char name[64];
  FtpSite login; // host, user, MLSD flag, stored password, port
  uint8_t mode;
  int16_t npgms; // as read; the programs are pgms
  int16_t id;
  uint32_t pgmlink;
  char startdir[62];
  std::vector<FtpPgm> pgms;
};

// One status-table row: a non-hourly program's 18 day cells.
struct HitRow {
  char text[128];
  uint8_t cells[NHITDAYS];
  int16_t siteid, pgmid;
};

struct FtpDb {
  std::recursive_mutex lock;
  std::vector<SiteRec> sites;
  int maxsiteid = 0, maxpgmid = 0;
  bool siteschanged = false, pgmschanged = false;
  HitRow hits[MAXHITS];
  int nhits = 0;
};
extern FtpDb g_sites;

extern const char *const ftpmodenames[3]; // "FTP", "SFTP", "FTPS"
const char *ftpmodename(int mode);        // "?" outside 0-2
const char *freqname(int freq);           // "hourly" .. "Saturdays", "?" otherwise

// Record encoding (the in-memory links are kept as read).
void encodesite(const SiteRec &s, uint8_t *out); // SITEREC_SIZE bytes
void decodesite(const uint8_t *in, SiteRec *s);
void encodepgm(const FtpPgm &p, uint8_t *out); // PGMREC_SIZE bytes
void decodepgm(const uint8_t *in, FtpPgm *p);  // clears byte 131

// Start-up: "ftpdata" (or "ftpexport.txt" when it is missing or of other
// record sizes), "ftpfiles4", the id check, and the FTP timer armed for 30 s.
// The number of sites, or -1.
int readftpdb();
// "ftpdata" and "ftpexport.txt" when anything changed: 0, or -errno.
int saveftp();
// The text form to path: 0, or -1.
int exportftp(const char *path);
std::string exporttext(); // the same text
// Appends the sites of a text export: the number read, or -1 when the file
// cannot be read.
int importftp(const char *path, bool newids, bool quiet);
// "ftpfiles4": 0, or -errno.
int saveftpfiles();
// The errno of the last save of "ftpfiles4" when it failed, else 0: a site
// file's delivery waits for that save.
int ftpfilessaveerr();
// Loads "ftpfiles4" (or converts "ftpfiles3") and repairs it; the records.
int loadftpfiles();
void ckftpids();

// Site manager rules. The rules alone: 0, or -1 with the message box's
// title and text in m; pgmrules may also pass with a notice in m (an hourly
// minute 0 becomes 1) and may change the check time.
struct SiteMsg {
  std::string title, text;
};
int siterules(const SiteRec &s, SiteMsg *m);
int pgmrules(FtpPgm &p, SiteMsg *m);
// The same with the message box shown: 0, or -1.
int checksite(const SiteRec &s);
int checkpgm(FtpPgm &p);
// The check time field "%d:%d" as minutes (0 when unreadable).
int parsecktime(const char *text);
// Adds a new program to the site (ids handed out): its index, or -1.
int addpgm(SiteRec &s, const FtpPgm &p);
// A program's local name changed: its files records follow.
void renamepgm(int pgmid, const char *newname);

// Site and program by id: null when there is none (under g_sites.lock).
SiteRec *findsite(int id);
FtpPgm *findpgm(int id, SiteRec **site = nullptr);

// The FTP log: "<data>/logs/ftplogMMMon.txt". A null text closes it; the
// text "rotate ftplog\r\n" closes it so the next line opens this month's.
void ftplog(const char *text);
void ftplogf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Console and FTP log.
void ftpboth(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The 18-day window from the clock: day codes (y*512 + m*32 + d) from two
// days before today, today's weekday (0 = Sunday).
struct FtpWindow {
  int days[NHITDAYS];
  int today;
  int dow;
  int minute; // minute of the day
  int second;
};
void ftpwindow(FtpWindow &w);
int windowslot(const FtpWindow &w, int day); // index of day, NHITDAYS when outside
