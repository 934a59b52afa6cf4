// What the network sends, from the receiver's own lists:
//   PLAYLIST9.TXT     liners and overlays, multi-use stems, chain sources and
//                     chain programs
//   BASELIST.TXT      base files (sources) and the programs built from them
//   LIVECARTINFO.TXT  cart texts of live programs
//   PLAYLIST*.TXT     other playlists: the capture-file list
// Tables are owned by the main thread and rebuilt wholesale by their readers.
// Each reader has a parse step over a text buffer (what the tests feed) and
// a fetch from the receiver around it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A receiver file fetched whole (outside the table lock); the use functions
// below read it into the tables (under the lock).
struct RcvrFile {
  bool ok = false; // fetched
  std::string text;
  uint32_t ts = 0; // the receiver's time stamp
};
RcvrFile fetchrcvrfile(const char *name);

// ---- PLAYLIST9.TXT ----
//   # comment
//   sources=N
//   [MULTIUSE]           stem,alias
//   [SOURCES]            9id,"overlay file name"[,base]   (liners: base > 0 alt, < 0 obsolete)
//   [SOURCES]            9id,"source name"[,Rseconds][,Ssubid]   (chain sources)
//   [PROGRAMS]           9id,"program name",S9id,S9id...        (chain programs)
enum { MAXSEGS = 16 };

struct Liner {
  int32_t id;
  int32_t base; // 0 none, > 0 the base source of an alternate overlay
  char name[32];
  int oly; // index into olyinfo, or -1
};
struct MultiUse {
  char name[12];
  char alias[12];
};
struct ChainSrc {
  int32_t id;
  int32_t sub;      // substitute source id, 0 none
  int32_t duration; // ms
  int32_t pres[2];  // set by the new-spot event; both 0 = not on the receiver
  char name[32];
};
struct ChainPgm {
  int32_t id;
  int32_t count;
  int32_t substituted;
  int32_t total;         // ms
  int seg[MAXSEGS];      // indexes into chainsrcs
  int replaced[MAXSEGS]; // the segment's own source while a substitute stands in, else -1
};

extern std::vector<Liner> liners; // sorted by id as listed
extern std::vector<MultiUse> multiuses;
extern std::vector<ChainSrc> chainsrcs;
extern std::vector<ChainPgm> chainpgms;
extern uint32_t play9time; // receiver time stamp of the PLAYLIST9.TXT read

// Parse the file's text (len bytes); returns the liner count (0 for an
// old-format file, which has no "sources=").
int parseplaylist9(const char *text, size_t len);
// Fetch and parse; -1 when it cannot be fetched (the tables are then empty).
int readplaylist9();
int useplaylist9(const RcvrFile &f); // the parse step of readplaylist9
int findliner(int32_t id);           // index or -1 (binary search)
int findlinername(const char *name); // index or -1
int findchainsrc(int32_t id);
int findchainsrcname(const char *name);
int findchainpgm(int32_t id);

// ---- BASELIST.TXT ----
//   [SOURCES]    id,name,Xseconds,...   (name: a "..._01-nn" first-part capture,
//                                         "0x..." legacy channel, "http:" or an
//                                         address: live program)
//   [PROGRAMS]   pgmid,program name,Xid,Xid...
enum { BASE_RENAMED = 1, BASE_CKIGNORE = 2, BASE_CKTIMES = 4 };
struct BaseFile {
  char name[40];
  uint8_t marks;
  int32_t id;
  int32_t value; // run time in seconds
  int16_t qtime; // from QUETIMES.BIN, -1 none
  int16_t qval;
};
struct BasePgm {
  char name[80];
  int32_t pgmid;
  int32_t work;
  int file; // index into basefiles
};
extern std::vector<BaseFile> basefiles; // sorted by id
extern std::vector<BasePgm> basepgms;   // sorted by their base file's name
extern uint32_t basetime;               // receiver time stamp of the BASELIST.TXT read

// Parse BASELIST.TXT text; returns the number of lines.
int parsebaselist(const char *text, size_t len);
// Fetch (into 65536 bytes), parse, load the queue times and the marks.
// ts: the time stamp to keep, or 0 for the one the fetch returned. 0 or -1.
int readbaselist(uint32_t ts);
// Its two steps: the fetch of both files, then their use.
struct BaseFetch {
  RcvrFile list, quetimes;
};
BaseFetch fetchbaselist();
int usebaselist(const BaseFetch &b, uint32_t ts);
// Queue times of every base file from a QUETIMES.BIN image.
void applyquetimes(const uint8_t *buf, size_t len);
int findbasefile(int32_t id);
// Marks: renames (not "x"), the file checker's ignore and special-times lists.
void markbasefiles();

// ---- LIVECARTINFO.TXT ----
struct LiveCart {
  char key[10];
  char text[68];
};
extern std::vector<LiveCart> livecarts;
extern uint32_t livecarttime;
int parselivecarts(const char *text, size_t len); // entries
int readlivecarts();                              // entries or -1
int uselivecarts(const RcvrFile &f);              // the parse step of readlivecarts
const char *findlivecart(const char *key);        // cart text, or null

// ---- capture-file list ----
struct CaptureFile {
  char pgm[70];
  char name[30]; // "TALTS_..." capture name, at most 29 characters
};
extern std::vector<CaptureFile> capturefiles;
// Entries from one playlist file's text.
void parsecapturefiles(const char *text);
// Build the list once per run from the receiver's PLAYLIST*.TXT files.
int listcapturefiles();
// A playlist file changed on the receiver: the list is built again when next asked.
void freecaptures();
