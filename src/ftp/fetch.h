// The site file fetch: the transfer queue thread copies a queued site file
// from its FTP, FTPS or SFTP site into a local file, keeping one logged-in
// session between files of the same site until the queue runs empty.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileRec;
struct SiteRec;
struct Progress;
struct tls;
typedef struct ssh_session_struct *ssh_session;
typedef struct sftp_session_struct *sftp_session;

// One logged-in session with a site, of whatever kind: a plain control
// socket, a tls record, or an SSH session with its SFTP session.
struct FtpConn {
  int siteid = 0;
  int mode = 0;
  int soc = -1;
  tls *t = nullptr;
  ssh_session ssh = nullptr;
  sftp_session sftp = nullptr;
};
// Logs in to the site (console and FTP log say why not): 0, or -1 with
// nothing left open.
int ftpconnlogin(FtpConn &c, const SiteRec &s);
// Ends the session (nothing when none is open) and clears c.
void ftpconnclose(FtpConn &c);
// The remote file's size now: the size, -2 when the site says it is not
// there, -1 when the question failed (the session may be gone).
int64_t ftpconnsize(FtpConn &c, const char *remote);
// RETR (or the SFTP read) into local, written under a temporary name and
// renamed when whole: 0, or -1 with local left as it was; -2 when the site
// refused the file (RETR answered with 5xx, the SFTP file not opened).
int ftpconnretr(FtpConn &c, const char *remote, const char *local, const Progress *pg);

// The record's remote file into path (written under a temporary name and
// renamed when whole). An ".mp2" file without a cart chunk gets one made
// from its program. 0; -1 on failure; -2 when the site refuses the file
// (not there, not readable: another try cannot help). A null record closes
// the cached session.
int ftpgetfile(FileRec *r, const char *path);

// A plain MP2 file (or one behind an ID3 tag, or a RIFF file without a cart
// chunk) at path rewritten as RIFF with a cart chunk of title, artist and
// the air date (y*512 + m*32 + d) to five days later. 0, or -1.
int addftpcart(const char *path, const char *title, const char *artist, int airdate);
