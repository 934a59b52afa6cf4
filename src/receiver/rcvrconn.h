// The receiver's command connection: connect and log in, send one command,
// read a reply framed by header lines. Every request opens its own connection
// unless the caller passes one in (soc >= 0); a connection opened here is
// shut down and closed here.
//
// Reply shape: header lines ending "\r\n", an empty line, then content bytes.
// The header keys read are "TIMESTAMP:", "DATE:", "CONTENT-LENGTH:" and
// "Content-length:", each only at the start of a line.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The receiver's command port. Tests point it at the stand-in receiver.
extern std::atomic<int> rcvrport;
enum { RCVRPORT = 49850, RCVR_TRIES = 9 };

// Firmware capabilities, set by the watch stream from the version reply;
// all 0 until the version is known.
struct RcvrCaps {
  std::atomic<uint8_t> is200{0}, fullsvi{0}, svrstats{0}, bindir{0}, extdir{0}, custdir{0};
  std::atomic<uint8_t> tmaps{0};
};
extern RcvrCaps g_caps;

// Set by the watch stream while it handles a block it received; downloads and
// refreshes hold off while it is set. The last block is kept for their report.
extern std::atomic<bool> watchbusy;
void watchlast_set(const char *text, size_t len);
std::string watchlast();

// Set at shutdown: a connect that is still retrying gives up at its next
// attempt instead of keeping the program waiting, and no new one is made.
extern std::atomic<bool> rcvrcancel;
// Shutdown: sets rcvrcancel and shuts every open receiver connection, so a
// download or listing waiting on a receiver that stopped sending ends now.
void rcvrcancelall();

// Connect to the receiver at g_set.rcvrip and log in. timeout: receive
// time-out in seconds (0: none). tries: connection attempts, 3 s apart.
// Returns the socket or -1 (no address configured: -1 without a message).
int rcvrconnect(int timeout, int tries = RCVR_TRIES);

// The login answer to a challenge read most significant byte first.
uint32_t loginkey(uint32_t challenge, uint32_t serial);

// Shut the sending side down and close (every connection rcvrconnect made).
void rcvrclose(int soc);

// Parse a reply header at buf[0..n). buf must have room for n + 1 bytes.
// count: the consecutive CR/LF count to start with (2 examines the first line
// as a header line, 0 does not). The content that came with the header is
// copied into content (at most contsize bytes) and buf is cut with a NUL where
// the content began. contlen gets the content length (0 when none); ts, when
// given, the time stamp (TIMESTAMP, else DATE through rcvrtime, else 0).
// Returns the number of content bytes that came with the header (only the first
// contsize of them are copied), or -1 when the header has no end within n bytes
// (contlen and ts are still filled in).
int rdhdr(char *buf, int n, char *content, int contsize, int64_t *contlen, uint32_t *ts,
          int count = 2);

// Receive the start of a reply into buf (at most lim bytes; buf holds
// lim + 1, NUL-terminated). A header split over several packets is gathered
// until its end has arrived, unless the reply begins "FILE_NOT_FOUND" or
// "INVALID-REQUEST". Returns the byte count, 0 when the peer closed at once,
// -1 on a receive error with nothing received.
int rcvrhead(int soc, char *buf, int lim);

// Send a command and read its one-line reply into reply (size bytes) with the
// line end cut off. Returns 0, or -1 (connect or receive failure, or a reply
// beginning "INVALID-REQUEST").
int quickcmd(const char *cmd, char *reply, int size, int soc = -1);

// Fetch a receiver file (sent as "DOWNLOAD name") or a listing (a request
// beginning "DIR", "EXTDIR" or "CUSTDIR", sent as it stands) into buf. At most
// size - 1 bytes are kept and NUL-terminated; the rest is read and dropped.
// Returns the byte count or -1.
int rcvrfetch(const char *req, char *buf, int size, int soc = -1, uint32_t *ts = nullptr);

// The same into a new buffer of size + 1 bytes (NUL-terminated; free() it).
// Returns nullptr on any failure, a reply cut short included.
char *rcvrgetmem(const char *req, int soc = -1, int64_t *size = nullptr, uint32_t *ts = nullptr);
enum : int64_t { RCVR_MEMMAX = 64 << 20 };

// Upload a local file under the receiver name (upper-cased). *soc < 0: a
// connection is opened and left in *soc for the caller. 0 on success: the
// receiver answered, and not with "INVALID-REQUEST".
int rcvrupload(int *soc, const char *path, const char *rname);

// Upload len bytes from memory under rname as given. 0 on success, as above.
int rcvrputmem(const void *data, const char *rname, int64_t len, int soc = -1);

// Ask whether this copy owns the remote requests: 0 when the receiver answers
// "NO", 1 otherwise (always 1 without the custdir capability).
int askunique(int soc = -1);

// Wait while the watch stream is busy, 1 s at a time, at most maxsec seconds;
// what is "download" or "refresh". Returns the seconds waited.
int watchhold(const char *what, int maxsec);
