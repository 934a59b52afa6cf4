// Station settings: one set of globals owned by the main thread, kept in
// info.bin, strings.bin and rename.bin in the data folder. Worker threads
// read them without locking.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Flags word bits.
enum : uint32_t {
  FL_SHOWSN = 0x1,
  FL_ENABLEMISC = 0x2,
  FL_KEEPCART = 0x4,
  FL_NOCUTID = 0x8,
  FL_FILEISCUTID = 0x10,
  FL_ALWAYSCUTID = 0x20,
  FL_VERIFYMP2 = 0x40,
  FL_CATCUTID = 0x80,
  FL_LATEOK = 0x100,
  FL_SHOWOLD = 0x200,
  FL_NORMALIZE = 0x400,
  FL_PRESILENCE = 0x800,
  FL_POSTSILENCE = 0x1000,
  FL_FMTCHUNK = 0x2000,
  FL_5DAYCARTEND = 0x4000,
  FL_NOBKUPS = 0x8000,
  FL_TESTING = 0x10000,
  FL_CLEANDEST = 0x20000,
  FL_NOEMAIL = 0x40000,
  FL_EARLYSTART = 0x80000,
  FL_CKFILESEMAIL = 0x100000,
  FL_1SECPRESILENCE = 0x200000,
  FL_SHOWHTTP = 0x400000,
  FL_XDS = 0x800000,
  FL_NEWRUNTIMES = 0x1000000,
  FL_ALLCUSTMP2 = 0x2000000,
  FL_TMAPEDIT = 0x4000000,
  FL_HTML4PLAYANY = 0x8000000,
  FL_UXTIME = 0x10000000,
  FL_CAPTURECART = 0x20000000,
  FL_NOFTP = 0x40000000,
  FL_FUTURE = 0x80000000,
};

// Output types.
enum { OUT_MP2 = 0, OUT_WAV48K, OUT_WAV44100, OUT_WAV44100HQ, OUT_WAV44100SS32, OUT_WAV48KSCOT };

struct Settings {
  uint32_t flags = 0;
  int outtype = 0;
  int outchans = 0; // 0 same as input, 1 mono, 2 stereo
  int normpct = 100;
  int winx = 0, winy = 0, winw = 0, winh = 0;
  int webport = 0;
  char rcvrip[16] = "";
  char xdsip[16] = "";
  char sn[32] = "";
  char specext[32] = "";
  char bkstatus[32] = "";
  char lcldir[1024] = "";
  char oldlog[1024] = "";
  char tempdir[1024] = ""; // ends with '/'
  int ebnored = 200, ebnoyellow = 700, ebnodrop = 200;
  int diskred = 200, diskyellow = 1000;
  uint32_t emailflags = 0;
  int popupdelay = 2994;
  uint64_t helpfiletime = 0; // FILETIME
  uint32_t namechgbits = 0;
  char namechgdate[20] = "";
  char resv1[20] = "", resv2[20] = "";
  int ckmaintime = 60;
  std::vector<std::string> ckignores, cktimes, ckemails, stemails;
  int maxxfer = 65536; // not stored
};

// rename.bin records: the rename table (sorted by key, byte-wise) and the
// timed-transfer table. Text fields are NUL-terminated within their width.
struct RenameRec {
  char key[64];  // rename key: first 9 characters of a capture name (+ part marker)
  char pat[160]; // local name pattern
};
struct TimesRec {
  char key[64];  // rename key
  char time[32]; // "hh:mm [dayoffset]", optionally with '*'
};
enum { RENAMEREC_SIZE = 224, TIMESREC_SIZE = 96, MAXRENAMES = 2048, MAXTIMES = 2048 };
static_assert(sizeof(RenameRec) == RENAMEREC_SIZE, "rename record layout");
static_assert(sizeof(TimesRec) == TIMESREC_SIZE, "times record layout");

extern Settings g_set;
extern std::vector<RenameRec> g_renames;
extern std::vector<TimesRec> g_times;
extern char pgmdata[513]; // data folder, no trailing '/'
extern bool altui;        // this copy serves a second receiver
