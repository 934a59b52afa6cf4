// SFTP over SSH (libssh): an authenticated session with the server's key
// checked against the known-hosts file, SFTP on it, and the file copies.
// A server never seen before is learned; a server whose key has changed (or
// that shows a key of another type than the one known) is refused until the
// new key is accepted by hand (accepthostkey).
#pragma once
#include "ftp/ftpclient.h"

#include <cstddef>
#include <cstdint>

typedef struct ssh_session_struct *ssh_session;
typedef struct sftp_session_struct *sftp_session;

// Password login. The session (end it with ssh_disconnect and ssh_free),
// or null.
ssh_session open_session(int verbose, const char *user, const char *host, const char *password,
                         int port);
sftp_session sftpstart(ssh_session session);
// Local file to remote file, memory to remote file, remote file to local
// file (written under a temporary name, renamed when complete). 0 or -1;
// sftpget gives SFTPGET_NOOPEN when the remote file cannot be opened.
enum { SFTPGET_NOOPEN = -2 };
int sftpput(ssh_session session, sftp_session sftp, const char *local, const char *remote);
int sftpwrite(ssh_session session, sftp_session sftp, const char *remote, const void *buf,
              size_t len);
int sftpget(ssh_session session, sftp_session sftp, const char *remote, const char *local,
            const Progress *pg);

// Every SFTP call that waits on the server runs under an SshWatch: a call
// that has not returned after the data time-out (g_ftp.datarecv_ms) fails,
// the session's connection shut, so a server that stops sending never holds
// a thread; after sftpabort(true) every watched call fails at once, and so
// does open_session (until sftpabort(false)).
class SshWatch {
public:
  explicit SshWatch(sftp_session sftp);
  ~SshWatch();
  SshWatch(const SshWatch &) = delete;
  SshWatch &operator=(const SshWatch &) = delete;

private:
  uint64_t id_;
};
void sftpabort(bool on);

// The "accept hostkey HOST[:PORT]" command: replaces what the known-hosts
// file holds for the host with the key the server offers now. 0, or -1 (the
// reason on the console and in the activity log).
int accepthostkey(const char *hostport);
