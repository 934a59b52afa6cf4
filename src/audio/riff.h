// RIFF/WAVE files as the receiver writes them and as we deliver them.
//
// Layout: "RIFF", uint32 size (file length - 8), "WAVE", then chunks. A chunk
// is a 4-byte id, a uint32 body size and the body. The next chunk header
// follows the body directly: no pad byte is written after an odd-sized body
// and none is skipped when walking. Every reader and writer here agrees on
// that, and so do the stations' automation systems that read our files.
//
// Cart body (AES46 layout; we write 1024 bytes, longer bodies are carried
// whole but only their first 1024 bytes are read or edited):
//   0 Version 4 | 4 Title 64 | 68 Artist 64 | 132 CutID 64 | 196 ClientID 64
//   260 Category 64 | 324 Classification 64 | 388 OutCue 64
//   452 StartDate 10 | 462 StartTime 8 | 470 EndDate 10 | 480 EndTime 8
//   488 ProducerAppID 64 | 552 ProducerAppVersion 64 | 616 UserDef 64
//   680 level reference, post timers, reserved: 344
// Text fields are ASCII padded with NULs, not terminated when full.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
  RIFF_HDR = 12, // "RIFF", size, "WAVE"
  CHUNK_HDR = 8, // id, body size
  CART_BODY = 1024,
  // Header we put before a bare live capture: RIFF header, cart, "data" header.
  LIVE_HDR = RIFF_HDR + CHUNK_HDR + CART_BODY + CHUNK_HDR, // 1052
  BEXT_FIXED = 602,                                        // bext body before the coding history
  MEXT_BODY = 12,
  MPEGFMT_BODY = 40,
  CARTCUTID_SCAN = 8192, // cartcutid looks at this much of the file
  FINDCHUNKS_SCAN = 4096,
  COPY_BLOCK_MAX = 32768,
};

enum {
  CART_VERSION = 0,
  CART_TITLE = 4,
  CART_ARTIST = 68,
  CART_CUTID = 132,
  CART_CLIENTID = 196,
  CART_CATEGORY = 260,
  CART_CLASS = 324,
  CART_OUTCUE = 388,
  CART_STARTDATE = 452,
  CART_STARTTIME = 462,
  CART_ENDDATE = 470,
  CART_ENDTIME = 480,
  CART_APPID = 488,
  CART_APPVER = 552,
  CART_USERDEF = 616,
  CART_TEXTW = 64, // width of the 64-byte text fields
  CART_DATEW = 10,
  CART_TIMEW = 8,
};

// The largest RIFF size (file length - 8) a file we write may have. The size
// fields are 32 bits: past this a header would wrap and the delivery would
// play as garbage, so writers refuse instead. Tests lower it.
extern uint64_t riffmax;

// One chunk found in an in-memory block.
struct Chunk {
  char id[5];    // NUL-terminated copy of the 4-byte id
  uint32_t size; // body size
  uint64_t at;   // offset of the chunk header in the block
};

// True when the block starts with "RIFF" .... "WAVE".
bool isriffwave(const uint8_t *blk, size_t len);

// Walk the chunks of a block: start with *pos = RIFF_HDR. Returns true and
// the chunk at *pos when its 8-byte header lies wholly inside the block, and
// moves *pos to the next header (8 + size on, no pad byte); false at the end.
// The body may reach past the block: callers check ck.at + 8 + size.
bool nextchunk(const uint8_t *blk, size_t len, uint64_t *pos, Chunk *ck);

// Block size for chunk copies: the transfer block size, at most 32768.
size_t copyblock();

// The air date of a receiver name: month, day and two-digit year from its
// 11th character on ("MM-DD-YY"), the year 2000 + YY. False when it has none.
bool airdate(const char *name, int *y, int *m, int *d);
// A calendar date moved on by days (month and year ends carried).
void adddays(int *y, int *m, int *d, int days);

// The wrap of bare MPEG data: fill hdr (LIVE_HDR bytes) with the RIFF header
// (size len + 1044), a zeroed cart chunk of version "0100" and the "data"
// header (size len). Returns the cart body for the caller's fields.
uint8_t *cartwrap(uint8_t *hdr, uint32_t len);

// Live-capture wrap: fill hdr (LIVE_HDR bytes) with the RIFF header (size
// len + 1044), a 1024-byte cart chunk and the "data" header (size len) that
// go before the len bytes of bare MPEG data of a live capture. key is the live
// cart key, text its cart text (both read up to a NUL or their field width).
// The air date comes from the receiver name; without one the dates stay empty.
// Shows the fields on the console.
void livecart(uint8_t *hdr, const char *rcvrname, const char *key, const char *text, uint32_t len);

// Give an MP2-in-RIFF file "bext", "mext" and an MPEG "fmt " chunk, writing
// src to dst; captime is a FILETIME for the bext origination date and time.
// The bext coding history ends with one NUL, or two when one would leave the
// chunk an odd size. Returns 0 (src deleted) or -1 (dst may be left
// incomplete).
int addmp2chunks(const char *src, const char *dst, uint64_t captime);

// Carry the cart chunk of cartfile into dst, placed right before its "data"
// chunk; a cart chunk dst already has is replaced, never doubled. Returns 0
// (dst replaced, cartfile gone) or -1.
int insertcart(const char *cartfile, const char *dst);

// The CutID of a local file's cart chunk (within its first 8192 bytes) into
// out (at least 65 bytes). Returns 1, or 0 with out empty. A file that is not
// RIFF/WAVE is deleted.
int cartcutid(const char *path, char *out);

// Locate "fmt " and "data" in the first 4096 bytes of f (positioned at its
// start). Copies the first 16 bytes of the fmt body to fmt16 (left alone when
// there is none) and sets *dataoffset to the file offset of the data body.
// Returns the data body size, 0 when no "data" header is there, -1 when the
// read fails or the file is not RIFF/WAVE.
int64_t findchunks(FILE *f, uint8_t *fmt16, int64_t *dataoffset);

// A WAV file's "fmt " and "data" chunks (and its cart), found by reading the
// chunk headers through the whole file, so that long chunks before "data"
// never hide it.
struct WavChunks {
  bool fmt = false;
  uint8_t fmt16[16] = {}; // the first 16 bytes of the fmt body
  bool cart = false;
  uint8_t cartbody[CART_BODY] = {}; // its first 1024 bytes, zero-filled
  int64_t dataat = 0;               // file offset of the data body, 0 without "data"
  uint32_t datasize = 0;            // as its header says
  uint64_t datalen = 0;             // the part of it the file holds
  int64_t filesize = 0;
};
// Returns 0, -1 when a read fails (errno set) or -2 when the file is not
// RIFF/WAVE. With show, each chunk up to "data" is shown ("%.4s %d").
int walkwav(int fd, WavChunks *w, bool show);

// Fields of a 16-byte PCM fmt body.
struct PcmFormat {
  int tag, chans, rate, bytespersec, align, bits;
};
PcmFormat pcmformat(const uint8_t *fmt16);
// True for 16-bit PCM, one or two channels, a rate and a matching block align.
bool ispcm16(const PcmFormat &f);
