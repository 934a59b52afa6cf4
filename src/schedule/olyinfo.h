// The station's copies of the receiver's overlays ("olys": short audio
// elements mixed into custom programs): the olyinfo list (olyinfo3.bin), the
// alternate uses (altuses.bin), and the local files in the data folder's
// "olys" folder.
//
// olyinfo3.bin: 120-byte records, no header, little-endian.
//   off size field
//     0   4 olyid      int32, the liner id
//     4   4 baseid     int32, the liner's base; -1 not known
//     8  19 reserved   zero
//    27   1 present    1 when the overlay file is on the receiver
//    28  32 cutid      NUL-terminated, the CutID of the overlay's cart chunk
//    60  16 olyname    NUL-terminated
//    76  36 fname      the overlay's receiver file name, NUL-terminated
//   112   4 timestamp  uint32, receiver time of the file when last copied
//   116   4 link       written 0, ignored on read
// olyinfo2.bin had the same records (without a meaningful baseid);
// olyinfo.bin had 116-byte records: the date text of the copy at 4..26
// (read with rcvrtime) in place of baseid and reserved, no timestamp field.
//
// altuses.bin: 160-byte records sorted by stem then olyid, at most 64.
//   off size field
//     0   4 olyid      int32
//     4  10 stem       first 9 characters of the overlay's receiver name, NUL at 13
//    14   2 zero
//    16  16 olyname    NUL-terminated
//    32 128 lclname    local name for programs carrying this alternate, NUL-terminated
// altlclnames.bin had 132-byte records: olyid, then the 128-byte local name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
  OLYREC_SIZE = 120,
  OLYREC1_SIZE = 116,
  ALTREC_SIZE = 160,
  ALTLCL_SIZE = 132,
  MAXALTS = 64,
  ALTFILE_MAX = MAXALTS * ALTREC_SIZE, // 10240
};

struct OlyInfo {
  int32_t olyid;
  int32_t baseid;
  uint8_t present;
  char cutid[32];
  char olyname[16];
  char fname[36];
  uint32_t timestamp;
};
struct AltUse {
  int32_t olyid;
  char stem[10];
  char olyname[16];
  char lclname[128];
};

extern std::vector<OlyInfo> olyinfo;
extern std::vector<AltUse> altuses;
extern bool olydirty; // olyinfo changed since the last save
extern bool altsmenu; // the alternate-transfers command is available

void encodeoly(const OlyInfo &o, uint8_t *out); // OLYREC_SIZE bytes
void decodeoly(const uint8_t *in, OlyInfo *o);
void encodealt(const AltUse &a, uint8_t *out); // ALTREC_SIZE bytes
void decodealt(const uint8_t *in, AltUse *a);

int findoly(int32_t olyid); // index into olyinfo, or -1
void linkolys();            // each liner's oly index, after olyinfo changed
// The olyname from a cut id: its characters from the 14th up to the first
// '_' or '.' (or the end).
void olynamefrom(const char *cutid, char *olyname, size_t sz);

// Start-up and after a playlist change: olyinfo3.bin (translating the
// older files), keeping records whose liner still exists, then altuses.bin
// (or altlclnames.bin). Returns the number of olyinfo records. Called
// without the table lock, like getoverlay, which it uses.
int loadolyinfo();
int saveolyinfo(); // 0 or -errno
int savealtuses(); // 0 or -errno; the file is deleted when the table is empty
// Add an alternate use unless one with the same stem and olyname exists,
// with its multi-use copies. Returns 1 when added, 0 when it existed, -1
// when the table is full.
int addalt(const char *lclname, const OlyInfo &o);

// The receiver side: list the overlays on the receiver and rebuild the
// list; make the local copy of one overlay current (ts 0: ask the receiver
// for the file's time). getoverlay returns whether the WAV copy exists and
// fills the cut id (64 bytes) and the WAV path. It takes the table lock for
// its table steps and copies the file with the lock free: call it without.
int listolys();
bool getoverlay(int32_t olyid, uint32_t ts, char *cutid, char *wavpath, size_t wavsz);
// Watch events: a new overlay arrived on the receiver (a task on a thread of
// its own, without the table lock, as getoverlay); overlay files matching
// pattern ('?' one character, '*' up to the text that follows it) were
// removed: their chain spots are cleared and their local copies deleted.
void onnewoly(const char *name, uint32_t ts);
void ondeletedoly(const char *pattern);
