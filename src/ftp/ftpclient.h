// The FTP client over plain control connections: logins (the station's
// sites and the network's accounts), passive data connections, the listing
// to memory and whole-file copies. The control connection is a socket from
// myconnect and its replies are read with ftpreply (receiver/tcpclient.h).
// Everything blocks on the calling thread; connections belong to the thread
// that opened them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

// Where a connection's echo lines go: a window's log, or the main console
// when null.
typedef void (*logwin)(const char *text);
void echo(logwin log, const char *text);
void echof(logwin log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The FTP log (set by whoever owns it, ftploghook); nothing when unset.
void toftplog(const char *text);
// Shown in place of a password in every echoed or logged line.
extern const char *const kPwdMask; // "********"

// Shared state of the FTP, FTPS and SFTP clients.
struct FtpState {
  std::once_flag tlsinit;              // the TLS library, once per process
  std::atomic<int> datarecv_ms{15000}; // receive time-out of FTP data connections
  std::atomic<int> implicit_port{990}; // FTPS on this port starts with the handshake
  std::atomic<int> account_port{21};   // the network's FTP accounts
  std::mutex unverifiedlock;
  std::set<std::string> unverified; // TLS servers already reported as not verified
};
extern FtpState g_ftp;

// The fields of a site that a login reads and sets (the sites database
// record holds these among others).
struct FtpSite {
  char host[64];
  char user[63];
  bool mlsd;     // the server offers MLST: set at each login
  char pwd[63];  // the password in stored form (pwdstore)
  uint16_t port; // 0 is taken as 21
};

// Stored password form: two bytes per character and a 0 byte (so at most 31
// characters in the 63-byte field). pwdstore returns 0, or -1 when the
// stored form does not fit size. pwdrecover always ends out with a 0 byte.
int pwdstore(const char *pwd, char *out, size_t size);
void pwdrecover(const char *stored, char *out, size_t size);
// pwdstore for a password a person gives: null when it is stored and comes
// back whole, else why not (the site manager's words).
const char *pwdkeep(const char *pwd, char *out, size_t size);

// Packed date: ((((year x 16 + month) x 32 + day) x 32 + hour) x 64 + minute),
// 0 meaning unknown.
uint32_t packdate(int year, int month, int day, int hour, int minute);

// A copy's progress: told (0, size) first, then (done, size) each time done
// passes the threshold it returned last, and (size, size) at the end.
struct Progress {
  int64_t (*tell)(void *ctx, int64_t done, int64_t size);
  void *ctx;
};

// Plain login to a station's site with feature detection (sets site->mlsd).
// Returns the control socket or -1.
int ftplogin(FtpSite *site, logwin log);
// Login to one of the network's accounts on port 21 (host, or ip when the
// name cannot be looked up) with the password as tvx-xfer.conf gives it
// With a socket, closes that session instead and
// returns 0. Returns the control socket or -1.
int ftpopen(int soc, const char *host, const char *ip, const char *user, const char *pwd);
// The end of a control connection: QUIT, then close once the server has.
void ftpquit(int soc);
// Passive data connection: the data socket (with the data receive
// time-out), -1 on failure, -2 when the control connection was lost.
int ftppasv(int soc);
// Where a PASV reply sends the data connection: six numbers of at most 255
// from its first digit after the code; a private address (10/8,
// 172.16/12, 192.168/16) is replaced by peer, the control connection's
// peer. 0 with the address text in addr, or -1 for a bad reply.
int pasvaddr(const char *reply, const char *peer, char *addr, size_t size, unsigned *port);

enum { FTPLIST_SIZE = 65536 };
// LIST of a path or pattern into out (FTPLIST_SIZE bytes, NUL-terminated):
// 0, or -1 with the error text in out.
int ftplist(int soc, const char *path, char *out);

// Whole-file copies over a passive data connection: RETR into the local
// path (written under a temporary name, renamed when complete) or STOR from
// it. 0, or -1 (the local file is left as it was); -2 when the server
// refused the command with a 5xx reply.
int ftpretr(int soc, const char *remote, const char *local, const Progress *pg, logwin log);
int ftpstor(int soc, const char *local, const char *remote, const Progress *pg, logwin log);

// RETR of a small file into memory: at most max bytes are kept (a longer
// file is cut there, which the caller sees by its size). 0; -1 when no data
// connection could be opened; -2 when the server refused the command or the
// transfer, with its reply in reply (rsize bytes).
int ftpgetmem(int soc, const char *remote, size_t max, std::string &out, char *reply, size_t rsize);

// Internal to the FTP clients: one copy loop for every kind of data stream.
// rd and wr move up to len bytes and return the count, 0 at the end, or -1.
struct CopyEnds {
  long (*rd)(void *ctx, void *buf, size_t len);
  void *rctx;
  long (*wr)(void *ctx, const void *buf, size_t len);
  void *wctx;
};
// Copies until the reading end reports its end: the total, -1 when reading
// failed, -2 when writing did.
int64_t copystream(const CopyEnds &ends, int64_t size, const Progress *pg);
// Ends over a file descriptor (ctx: int *) and a SafeFile (ctx: SafeFile *).
long filerd(void *ctx, void *buf, size_t len);
long safewr(void *ctx, const void *buf, size_t len);
