// One download through the program's own clients, for bench/net.sh to time
// against curl on the same server and file:
//   bench_net ftp|ftps|ftpsi|sftp PORT USER PASSWORD REMOTE LOCAL [KNOWN_HOSTS]
// ftpsi is implicit TLS (PORT is then the implicit port). The server is
// always 127.0.0.1. Prints the process's peak resident memory; exit status
// 0 when the file arrived.
#include "core/conf.h"
#include "core/log.h"
#include "ftp/ftpclient.h"
#include "ftp/sftp.h"
#include "ftp/tls.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void quiet(const char *) {}
} // namespace

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr,
            "usage: bench_net ftp|ftps|ftpsi|sftp PORT USER PASSWORD REMOTE LOCAL [KNOWN]\n");
    return 2;
  }
  const char *mode = argv[1], *user = argv[3], *pwd = argv[4], *remote = argv[5], *local = argv[6];
  int port = atoi(argv[2]);
  int r = -1;
  if (strcmp(mode, "ftp") == 0) {
    FtpSite s{};
    snprintf(s.host, sizeof s.host, "127.0.0.1");
    snprintf(s.user, sizeof s.user, "%s", user);
    pwdstore(pwd, s.pwd, sizeof s.pwd);
    s.port = (uint16_t)port;
    int soc = ftplogin(&s, quiet);
    if (soc >= 0) {
      r = ftpretr(soc, remote, local, nullptr, quiet);
      ftpquit(soc);
    }
  } else if (strncmp(mode, "ftps", 4) == 0) {
    if (mode[4] == 'i') g_ftp.implicit_port = port;
    char reply[512];
    tls *t = tlslogin("127.0.0.1", "", user, pwd, reply, sizeof reply, port);
    if (t) {
      t->log = quiet;
      r = tlsretr(t, remote, local);
      tlsquit(t);
    }
  } else if (strcmp(mode, "sftp") == 0) {
    if (argc > 7) confset("ssh_known_hosts", argv[7]);
    ssh_session s = open_session(0, user, "127.0.0.1", pwd, port);
    sftp_session f = s ? sftpstart(s) : nullptr;
    if (f) r = sftpget(s, f, remote, local, nullptr);
    if (f) sftp_free(f);
    if (s) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
  if (r != 0) fputs(console_text().c_str(), stderr);
  // The peak resident memory of this process alone (the copy is flat when
  // it does not grow with the file).
  FILE *st = fopen("/proc/self/status", "r");
  char line[256];
  while (st && fgets(line, sizeof line, st))
    if (strncmp(line, "VmHWM:", 6) == 0) printf("peak resident%s", line + 6);
  if (st) fclose(st);
  return r == 0 ? 0 : 1;
}
