// TLS connections: FTPS with explicit ("AUTH TLS") or implicit (port 990)
// TLS and TLS data connections, and SMTP STARTTLS for the e-mail sender.
// Peers are not verified unless tls_verify is set in tvx-xfer.conf (then
// against the system's store and tls_cafile); the server certificate's
// SHA-256 fingerprint is logged at every login either way.
#pragma once
#include "ftp/ftpclient.h"

#include <cstddef>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;
typedef struct x509_st X509;

// One FTPS or SMTP-over-TLS session, from tlslogin to tlsquit.
struct tls {
  logwin log = nullptr;
  int soc = -1;     // control socket
  int datasoc = -1; // -1 when no data connection is open
  SSL_CTX *ctx = nullptr;
  SSL *ssl = nullptr;             // control stream
  SSL *ssldata = nullptr;         // data stream, null when none is open
  SSL_SESSION *session = nullptr; // the control stream's, after the handshake
  // The newest session the server handed out, on any stream (owned): what
  // the next data connection offers for resumption. TLS 1.3 tickets are
  // good for one resumption each.
  SSL_SESSION *reuse = nullptr;
  X509 *cert = nullptr; // the peer's
  char msg[256] = "";
  char host[64] = "";
  std::string carry; // reply text received after the end of the last reply
};

// Connects to host (or ip) on port and logs in: FTPS when a password is
// given (explicit TLS, or implicit on port 990), else SMTP: EHLO with user as
// the domain and STARTTLS. reply gets the last plain-text reply. The record,
// or null.
tls *tlslogin(const char *host, const char *ip, const char *user, const char *pwd, char *reply,
              size_t size, int port);
// FEAT over TLS: 1 when the server lists MLST.
int tlsfeat(tls *t);
// Sends len bytes over the control stream: 0, or -1.
int tlswrite(tls *t, const void *data, size_t len);
// Sends text over the control stream: 0, or -1 (echoing the failure).
int tlssend(tls *t, const char *text);
// One numbered reply into buf (NUL-terminated): its length, or 0 or less
// with "NO REPLY\r\n" in buf.
int tlsreply(tls *t, char *buf, int n);
// PASV and a data connection with its own TLS stream for cmd ("RETR x\r\n",
// "LIST\r\n"...). The data socket, or -1; -2 when the command was refused
// with a 5xx reply.
int tlspasv(tls *t, const char *cmd, int n);
// Where a PASV reply over TLS sends the data connection: the six numbers
// after '(' as given. 0 with the address text in addr, or -1.
int tlspasvaddr(const char *reply, char *addr, size_t size, int *port);
// Reads up to len bytes from the data stream: the count, 0 at its end, or
// -1 when it failed (a time-out included).
long tlsdatarecv(tls *t, void *buf, size_t len);
// Ends the data stream and connection opened by tlspasv.
void tlsdataclose(tls *t);
// Whole-file copies over a TLS data connection, as ftpretr and ftpstor
// (-2 when the command was refused with a 5xx reply).
int tlsretr(tls *t, const char *remote, const char *local, const Progress *pg = nullptr);
int tlsstor(tls *t, const char *local, const char *remote, const Progress *pg = nullptr);
// QUIT, then everything closed and freed.
void tlsquit(tls *t);

// The reply reader itself, over any byte source (tests, fuzzing): rd reads
// up to len bytes and returns the count, or 0 or less when nothing comes.
// carry holds text received after the end of a reply for the next call.
int readreply(long (*rd)(void *ctx, char *buf, int len), void *ctx, std::string &carry, char *buf,
              int n);
