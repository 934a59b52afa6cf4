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

// The flags word: every worker thread reads its bits while the main thread
// may change one, so each access is a single atomic load or store.
class FlagsWord {
public:
  FlagsWord(uint32_t v = 0) : v_(v) {}
  FlagsWord(const FlagsWord &o) : v_(o.load()) {}
  FlagsWord &operator=(const FlagsWord &o) {
    store(o.load());
    return *this;
  }
  FlagsWord &operator=(uint32_t v) {
    store(v);
    return *this;
  }
  operator uint32_t() const { return load(); }
  FlagsWord &operator|=(uint32_t bits) {
    __atomic_fetch_or(&v_, bits, __ATOMIC_RELAXED);
    return *this;
  }
  FlagsWord &operator&=(uint32_t bits) {
    __atomic_fetch_and(&v_, bits, __ATOMIC_RELAXED);
    return *this;
  }
  FlagsWord &operator^=(uint32_t bits) {
    __atomic_fetch_xor(&v_, bits, __ATOMIC_RELAXED);
    return *this;
  }
  uint32_t load() const { return __atomic_load_n(&v_, __ATOMIC_RELAXED); }
  void store(uint32_t v) { __atomic_store_n(&v_, v, __ATOMIC_RELAXED); }

private:
  uint32_t v_;
};

struct Settings {
  FlagsWord flags = 0;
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

// Stored sizes.
enum {
  INFOBIN_SIZE = 3696,
  INFOBIN_OLDSIZE = 3692, // before the main file-check time was added
  STRINGSBIN_MAX = 65536,
  NORMPCT_MIN = 10,
  NORMPCT_MAX = 100,
};
// Save mask: which files savesettings() writes.
enum { SAVE_INFO = 1, SAVE_RENAMES = 2, SAVE_STRINGS = 4, SAVE_ALL = 7 };

extern const char *const flagnames[32]; // "showsn" .. "future", bit 0 first
extern const char *const outtypenames[6];
const char *outtypename(int outtype); // "?" outside 0-5
// " %s" for each set bit from bit 0 up.
std::string flagstext(uint32_t flags);
int clampnormpct(int pct);

// Settings to their defaults (everything above; tables emptied).
void settings_defaults();

// info.bin: encode into INFOBIN_SIZE bytes; decode len bytes (a shorter file
// from an older version reads as zero-filled). decode returns 1 and takes
// the fields over when the record is valid, 0 (settings untouched) when not.
void encode_info(const Settings &s, uint8_t *out);
int decode_info(const uint8_t *in, size_t len, Settings &s);
// strings.bin.
std::vector<uint8_t> encode_strings(const Settings &s);
void decode_strings(const uint8_t *in, size_t len, Settings &s);
// rename.bin: int32 byte length of the rename records, the rename records,
// then the times records to the end. decode returns 0, or -1 when the length
// word runs past the file (tables left empty).
std::vector<uint8_t> encode_renames(const std::vector<RenameRec> &r,
                                    const std::vector<TimesRec> &t);
int decode_renames(const uint8_t *in, size_t len, std::vector<RenameRec> &r,
                   std::vector<TimesRec> &t);

// Load the three files from the data folder: 1 when info.bin held valid
// settings (first start otherwise), 0 when not.
int loadsettings();
// The rename and timed-transfer tables and the lists of strings.bin alone
// (loadsettings reads them after a valid info.bin).
void loadtables();
// Write the files the mask names (SAVE_*). Errors go to the console; the
// settings in memory stay valid. Returns 0, or the first -errno.
int savesettings(int mask);

// Remote "set"-style request: argument "1"/"on..." sets the bit, "0"/"off..."
// clears it. Returns 1 when changed (info.bin saved), 0 when already so,
// -1 for a bad argument.
int setclrflag(const char *name, const char *arg, uint32_t bit);

extern const char *const kVersionText; // "1.36.6"
extern Settings g_set;
extern std::vector<RenameRec> g_renames;
extern std::vector<TimesRec> g_times;
extern char pgmdata[513];               // data folder, no trailing '/'
extern bool altui;                      // this copy serves a second receiver
extern bool xdsconfigured;              // a valid XDS receiver address is set
std::string datapath(const char *name); // a file of the data folder
// Built at start-up: the resampler programs beside tvx-xfer, and whether they
// are there; the help file in the data folder.
extern char ssrcpath[1024], ssrchppath[1024];
extern bool hasssrc, hasssrchp;
extern char helpfile[1024];
