/*
 * Runs FTP over TLS on OpenSSL: explicit (AUTH TLS after a clear greeting), implicit on
 * g_ftp.implicit_port, or, with no password, EHLO and STARTTLS, after which the caller gets the
 * upgraded connection. tlslogin builds one SSL_CTX per connection whose session callback keeps the
 * newest ticket, logs the certificate fingerprint and logs in. tlspasv then opens each data
 * connection from a PASV reply and resumes that ticket on it. tlsretr and tlsstor copy through
 * copystream, close the data connection and only then read the control reply, so both channels
 * stay in step. Replies are split by readreply, which keeps bytes past a reply's final line in
 * t->carry for the next call.
 */
#include "ftp/tls.h"

#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Also the size of each read readreply makes; once unsearched text grows past it, the middle of a
// long multi-line reply is dropped.
const size_t kWorkMax = 2048; // an unfinished reply keeps at most this much

// Run once per process through std::call_once in tlslogin, before the first context is made.
void initlib() {
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// "PASS x" shows as "PASS ********".
void echocmd(tls *t, const char *cmd) {
  if (strncmp(cmd, "PASS ", 5) == 0)
    echof(t->log, "PASS %s\r\n", kPwdMask);
  else
    echo(t->log, cmd);
}

// Raw SSL_read for readreply, which treats any result of 0 or less as the end, so no error is
// decoded here.
long sslread(void *ctx, char *buf, int len) {
  return SSL_read((SSL *)ctx, buf, len);
}

// The final line of a reply whose code is code: its start in text (from
// 'from' on), or npos.
size_t finalline(const std::string &text, const char *code, size_t from) {
  // A line is final where it starts the text or follows a newline and has the three code digits
  // then a space; p + 4 <= size keeps that space inside the text. Example: in "150-a\r\n150 b\r\n"
  // with code "150" the result is 7.
  for (size_t p = from; p + 4 <= text.size(); p++) {
    if ((p == 0 || text[p - 1] == '\n') && memcmp(&text[p], code, 3) == 0 && text[p + 3] == ' ')
      return p;
  }
  return std::string::npos;
}

// The server certificate's SHA-256 fingerprint, logged at every login;
// without tls_verify also in the activity log, once per server.
void logfingerprint(tls *t, int port) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_digest(t->cert, EVP_sha256(), md, &len)) return;
  char hex[EVP_MAX_MD_SIZE * 3 + 1];
  // Three characters per byte, two hex digits and a colon, the last byte without colon: 32 SHA-256
  // bytes give 95 characters.
  for (unsigned i = 0; i < len; i++)
    snprintf(hex + 3 * i, 4, "%02X%s", md[i], i + 1 < len ? ":" : "");
  char line[400];
  snprintf(line, sizeof line, "TLS certificate of %s sha256 %s\r\n", t->host, hex);
  echo(t->log, line);
  toftplog(line);
  if (confbool("tls_verify")) return;
  std::string server = std::string(t->host) + ":" + std::to_string(port);
  {
    std::lock_guard<std::mutex> lk(g_ftp.unverifiedlock);
    // Keyed by host:port and shared by all connections, so only a server's first login reaches the
    // activity log.
    if (!g_ftp.unverified.insert(server).second) return;
  }
  actlogf("TLS certificate of %s not verified (tls_verify is off): sha256 %s", server.c_str(), hex);
}

// With tls_verify: the system's store (and tls_cafile) and the peer's name
// or address. 0, or -1.
int setverify(tls *t, const char *name) {
  // With tls_verify off no verify mode is set, so the handshake takes any certificate and only the
  // fingerprint is logged.
  if (!confbool("tls_verify")) return 0;
  const std::string &ca = confstr("tls_cafile");
  if (SSL_CTX_set_default_verify_paths(t->ctx) != 1 ||
      (!ca.empty() && SSL_CTX_load_verify_locations(t->ctx, ca.c_str(), nullptr) != 1)) {
    echof(t->log, "ERROR loading the trusted certificates %s\r\n", ca.c_str());
    return -1;
  }
  // On the context, so that a data connection that is not resumed is
  // verified as well.
  SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM *vp = SSL_CTX_get0_param(t->ctx);
  in_addr a;
  // An IPv4 literal is checked against the certificate's addresses, anything else as a host name;
  // t->host holds the ip when no host name was given.
  if (inet_pton(AF_INET, name, &a) == 1)
    return X509_VERIFY_PARAM_set1_ip_asc(vp, name) == 1 ? 0 : -1;
  return X509_VERIFY_PARAM_set1_host(vp, name, 0) == 1 ? 0 : -1;
}

// Every session ticket the server sends, kept for the next data connection.
int newsession(SSL *ssl, SSL_SESSION *sess) {
  // tlslogin sets the context's app data to t before any stream is made, so tickets from the
  // control and every data stream land here.
  tls *t = (tls *)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl));
  if (!t) return 0;
  // The previous ticket is released first, so only the newest is held until tlsfree.
  SSL_SESSION_free(t->reuse);
  t->reuse = sess;
  return 1; // the reference is ours
}

// The end of every record: streams, context and socket closed and freed.
void tlsfree(tls *t) {
  // OpenSSL's free functions accept null, so members a failed login never made need no checks.
  if (t->ssl) {
    SSL_shutdown(t->ssl);
    SSL_free(t->ssl);
  }
  X509_free(t->cert);
  SSL_SESSION_free(t->reuse);
  SSL_CTX_free(t->ctx);
  shutdown(t->soc, SHUT_RDWR);
  sockclose(t->soc);
  delete t;
}

// Step 9 of a failed login.
tls *loginfail(tls *t) {
  echo(t->log, "TLS ERROR\r\n");
  if (t->ssl) SSL_get_error(t->ssl, 0);
  tlsfree(t);
  return nullptr;
}

// One command of the FTPS login: 0, or -1 when it could not be sent, no
// reply came or the reply refuses.
int logincmd(tls *t, const char *cmd) {
  char reply[1024];
  echocmd(t, cmd);
  if (tlssend(t, cmd) != 0) return -1;
  int r = tlsreply(t, reply, sizeof reply);
  echo(t->log, reply);
  // Only a 5xx reply refuses; a 4xx or other code lets the login go on.
  return r <= 0 || reply[0] == '5' ? -1 : 0;
}

// Read end for copystream: a close_notify and a peer that just drops the connection both count as
// the end of data (0), any other failure as -1.
long sslrd(void *ctx, void *buf, size_t len) {
  int r = SSL_read((SSL *)ctx, buf, (int)len);
  if (r > 0) return r;
  int e = SSL_get_error((SSL *)ctx, r);
  return e == SSL_ERROR_ZERO_RETURN ||
                 (e == SSL_ERROR_SSL &&
                  ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
             ? 0
             : -1;
}
// One SSL_write may take fewer bytes than asked, so it loops; the result is the whole length or
// -1, never a partial count.
long sslwr(void *ctx, const void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    int r = SSL_write((SSL *)ctx, (const char *)buf + done, (int)(len - done));
    if (r <= 0) return -1;
    done += (size_t)r;
  }
  return (long)len;
}

// The control reply after a data transfer: 0 when it says complete.
int transferreply(tls *t) {
  char reply[256];
  if (tlsreply(t, reply, sizeof reply) <= 0) {
    echo(t->log, "TLS read err after download\r\n");
    return -1;
  }
  echo(t->log, reply);
  // Only the first character counts: 2xx is success, anything else failure.
  return reply[0] == '2' ? 0 : -1;
}
} // namespace

int readreply(long (*rd)(void *ctx, char *buf, int len), void *ctx, std::string &carry, char *buf,
              int n) {
  // Bytes left past the previous reply come first, so a reply that arrived with the last one needs
  // no read.
  std::string text;
  text.swap(carry);
  char piece[kWorkMax];
  size_t from = 0; // where the search for the final line goes on
  size_t fin = std::string::npos;
  bool cut = false; // the middle of an endless reply was dropped
  for (;;) {
    // The code to look for is the text's own first three characters, so the search waits for four
    // bytes.
    if (fin == std::string::npos && text.size() >= 4) {
      fin = finalline(text, text.data(), from);
      if (fin == std::string::npos) {
        // Every start before size - 3 was tested (a match needs four bytes), so the next search
        // begins at the first untested one.
        from = text.size() - 3;
        // Keep the first line (the code) and the part not searched yet.
        if (text.size() > kWorkMax) {
          // Example: a 3000-byte text with a 10-byte first line and from 2997 keeps the first line
          // plus old bytes 2996..2999, 14 bytes, and from becomes 11; the byte before from stays
          // so the newline test still works.
          size_t keep = text.find('\n');
          keep = keep == std::string::npos ? 4 : keep + 1;
          if (from - 1 > keep) {
            text.erase(keep, from - 1 - keep);
            from = keep + 1;
            cut = true;
          }
        }
      }
    }
    if (fin != std::string::npos) {
      size_t eol = text.find('\n', fin);
      if (eol != std::string::npos) {
        // What follows the final line belongs to the next reply.
        carry = text.substr(eol + 1);
        size_t at = 0, len = eol + 1;
        // When the middle was dropped or the whole reply would not fit in n - 1 bytes, only the
        // final line is returned, itself cut to n - 1, so buf always ends with a 0.
        if (cut || len > (size_t)n - 1) { // the final line alone, cut to fit
          at = fin;
          len = eol + 1 - fin;
          if (len > (size_t)n - 1) len = (size_t)n - 1;
        }
        memcpy(buf, text.data() + at, len);
        buf[len] = 0;
        return (int)len;
      }
    }
    long r = rd(ctx, piece, (int)sizeof piece);
    // A closed or failed read gives "NO REPLY" in buf and 0 or the negative result; everything
    // gathered, the carry included, is dropped.
    if (r <= 0) {
      copytext(buf, (size_t)n, "NO REPLY\r\n");
      return r < 0 ? (int)r : 0;
    }
    text.append(piece, (size_t)r);
  }
}

int tlspasvaddr(const char *reply, char *addr, size_t size, int *port) {
  const char *p = strlen(reply) > 4 ? strchr(reply + 4, '(') : nullptr;
  unsigned n[6];
  // Six numbers of at most 255 each, or the reply is refused.
  if (!p || sscanf(p + 1, "%3u,%3u,%3u,%3u,%3u,%3u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
    return -1;
  for (unsigned v : n)
    if (v > 255) return -1;
  *port = (int)(n[4] * 256 + n[5]);
  snprintf(addr, size, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
  return 0;
}

int tlswrite(tls *t, const void *data, size_t len) {
  // With no control stream this fails; sslwr writes everything or fails, so there is no short
  // write.
  return t->ssl && sslwr(t->ssl, data, len) >= 0 ? 0 : -1;
}

int tlssend(tls *t, const char *text) {
  if (tlswrite(t, text, strlen(text)) == 0) return 0;
  echo(t->log, "ERROR sending request...\r\n");
  echocmd(t, text);
  echo(t->log, "\r\n");
  return -1;
}

int tlsreply(tls *t, char *buf, int n) {
  // The control connection's leftovers live in t->carry, so successive replies on it split
  // correctly.
  return readreply(sslread, t->ssl, t->carry, buf, n);
}

tls *tlslogin(const char *host, const char *ip, const char *user, const char *pwd, char *reply,
              size_t size, int port) {
  reply[0] = 0;
  int soc = myconnect(host, ip, port, true);
  if (soc < 0) {
    conoutf("ERROR %d connecting(%s,%s,%d)\r\n", errno, host ? host : "", ip ? ip : "", port);
    return nullptr;
  }
  tls *t = new tls;
  t->soc = soc;
  copytext(t->host, sizeof t->host, host && *host ? host : ip ? ip : "");
  // Any port but the implicit one speaks clear text first and upgrades the same socket: with a
  // password AUTH TLS must give 234; without one the user is sent as the EHLO name and STARTTLS
  // must give 250.
  if (port != g_ftp.implicit_port) {
    echof(t->log, "connect(%s,%s,%d %s %s)\r\n", host ? host : "", ip ? ip : "", port,
          user ? user : "", pwd ? kPwdMask : "(null)");
    echo(t->log, "waiting for 220 a\r\n");
    bool ok = ftpreply(soc, nullptr, 220, reply, size) == 1;
    const char *fail = nullptr;
    if (!ok) {
      echo(t->log, reply);
    } else if (pwd) {
      echo(t->log, "AUTH TLS\r\n");
      if (ftpreply(soc, "AUTH TLS\r\n", 234, reply, size) != 1)
        fail = "**************\r\nTLS FAILED\r\nTRY REGULAR FTP\r\n**************\r\n";
    } else {
      char cmd[300];
      snprintf(cmd, sizeof cmd, "EHLO %s\r\n", user);
      echo(t->log, cmd);
      if (ftpreply(soc, cmd, 250, reply, size) != 1)
        fail = "**************\r\nEHLO FAILED\r\n";
      else {
        echo(t->log, "STARTTLS\r\n");
        if (ftpreply(soc, "STARTTLS\r\n", 250, reply, size) != 1)
          fail = "**************\r\nSTARTTLS FAILED\r\n";
      }
    }
    if (fail) {
      echo(t->log, reply);
      echo(t->log, fail);
    }
    // No context exists yet, so socket and record are freed here instead of through loginfail.
    if (!ok || fail) {
      sockclose(soc);
      delete t;
      return nullptr;
    }
  }
  std::call_once(g_ftp.tlsinit, initlib);
  t->ctx = SSL_CTX_new(TLS_client_method());
  if (!t->ctx) {
    echo(t->log, "ERROR 'SSL_CTX_new'\r\n");
    return loginfail(t);
  }
  SSL_CTX_set_options(t->ctx, SSL_OP_ALL | SSL_OP_NO_SSLv3);
  // Client-side caching hands each new session to newsession, which finds this record through the
  // app data set next.
  SSL_CTX_set_session_cache_mode(t->ctx, SSL_SESS_CACHE_CLIENT);
  SSL_CTX_set_app_data(t->ctx, t);
  SSL_CTX_sess_set_new_cb(t->ctx, newsession);
  if (setverify(t, t->host) != 0) return loginfail(t);
  t->ssl = SSL_new(t->ctx);
  if (!t->ssl) {
    echo(t->log, "ERROR 'SSL_new'\r\n");
    return loginfail(t);
  }
  if (SSL_set_fd(t->ssl, soc) != 1) {
    echo(t->log, "ERROR 'SSL_set_fd'\r\n");
    return loginfail(t);
  }
  if (SSL_connect(t->ssl) != 1) {
    echo(t->log, "ERROR 'SSL_connect'\r\n");
    // The verify result tells a refused certificate apart from other handshake failures.
    long v = SSL_get_verify_result(t->ssl);
    if (v != X509_V_OK)
      echof(t->log, "certificate refused: %s\r\n", X509_verify_cert_error_string(v));
    return loginfail(t);
  }
  // A borrowed pointer, not a reference; tlspasv falls back to it when no ticket has come.
  t->session = SSL_get_session(t->ssl);
  echo(t->log, t->session ? "ssl session is ok\r\n" : "session is NULL\r\n");
  t->cert = SSL_get1_peer_certificate(t->ssl);
  if (!t->cert) {
    echof(t->log, "Error: Could not get a certificate from %s.\n", t->host);
    return loginfail(t);
  }
  echo(t->log, "Retrieved the server's certificate\r\n");
  logfingerprint(t, port);
  if (!pwd) return t;

  // FTPS: the greeting of implicit TLS comes over TLS.
  char buf[1024];
  // Explicit connections read their greeting in clear above; on the implicit port it comes only
  // after the handshake.
  if (port == g_ftp.implicit_port) {
    echo(t->log, "waiting for 220 b\r\n");
    int r = tlsreply(t, buf, sizeof buf);
    echo(t->log, buf);
    if (r <= 0 || buf[0] != '2') return loginfail(t);
  }
  char cmd[300];
  const char *steps[] = {"USER %s\r\n", "PASS %s\r\n", "PBSZ 0\r\n", "PROT P\r\n", "TYPE I\r\n"};
  for (const char *s : steps) {
    // Only "USER" has 'S' second, so it gets the user and "PASS" the password; the other three
    // have no %s and ignore the argument.
    snprintf(cmd, sizeof cmd, s, s[1] == 'S' ? user : pwd);
    int r = logincmd(t, cmd);
    // Wiped after every step so the password does not stay on the stack.
    memset(cmd, 0, sizeof cmd);
    if (r != 0) return loginfail(t);
  }
  return t;
}

int tlsfeat(tls *t) {
  int mlsd = 0;
  echo(t->log, "FEAT\r\n");
  if (tlssend(t, "FEAT\r\n") == 0) {
    // The reply goes through the reader so that nothing of it is left over
    // for the next command.
    char buf[4096];
    int r = tlsreply(t, buf, sizeof buf);
    echo(t->log, buf);
    // 500 means FEAT is unknown; otherwise any mention of MLST turns MLSD on.
    if (r > 0 && strncmp(buf, "500 ", 4) != 0 && strstr(buf, "MLST")) mlsd = 1;
  }
  echo(t->log, mlsd ? "using MLSD\r\n" : "no MLSD\r\n");
  return mlsd;
}

int tlspasv(tls *t, const char *cmd, int n) {
  if (n < 64) n = 64;
  char *reply = new char[(size_t)n];
  int data = -1;
  char addr[INET_ADDRSTRLEN];
  int port, r, err;
  SSL_SESSION *sess;
  echo(t->log, "PASV\r\n");
  if (tlssend(t, "PASV\r\n") != 0) goto done;
  tlsreply(t, reply, n);
  echo(t->log, reply);
  if (reply[0] == '5') goto done;
  // A reply that is neither 5xx nor 227 is logged and the next reply, up to 256 bytes, is parsed
  // in its place.
  if (strncmp(reply, "227 ", 4) != 0) {
    echo(t->log, "--BAD PASV response, reading\r\n");
    if (tlsreply(t, reply, n < 256 ? n : 256) <= 0) goto done;
    echo(t->log, reply);
  }
  if (tlspasvaddr(reply, addr, sizeof addr, &port) != 0) {
    echo(t->log, reply);
    echo(t->log, "--BAD PASV response\r\n");
    goto done;
  }
  echof(t->log, "pasv adr'%s' port=%d\r\n", addr, port);
  // The data connection goes to the address from the reply and is opened before the command is
  // sent, as passive mode expects.
  data = myconnect(nullptr, addr, port, true);
  if (data < 0) {
    echof(t->log, "ERROR %d myconnect(data)\r\n", errno);
    goto done;
  }
  if ((err = setsocktimeout(data, g_ftp.datarecv_ms)) != 0)
    echof(t->log, "ERR %d setsockopt timeout\r\n", err);
  echo(t->log, cmd);
  // A refused command opens no data connection: the handshake on it would
  // only wait for the time-out.
  if (tlssend(t, cmd) != 0 || tlsreply(t, reply, n) <= 0 || reply[0] == '4' || reply[0] == '5') {
    echo(t->log, reply);
    sockclose(data);
    // -2 marks a permanent 5xx refusal, -1 anything else, so callers can tell the two apart.
    data = reply[0] == '5' ? -2 : -1;
    goto done;
  }
  echo(t->log, reply);
  t->datasoc = data;
  // Made from the control context, so its verify settings and session callback apply to the data
  // stream too.
  t->ssldata = SSL_new(t->ctx);
  if (!t->ssldata) {
    echo(t->log, "ERROR 'SSL_new data'\r\n");
    r = 0;
    goto sslfail;
  }
  echof(t->log, "tls->ssldata=%08x\r\n", (unsigned)(uintptr_t)t->ssldata);
  if (SSL_set_fd(t->ssldata, data) != 1) {
    echo(t->log, "ERROR 'SSL_set_fd data'\r\n");
    r = 0;
    goto sslfail;
  }
  // The newest session is offered for reuse: servers may insist on it.
  if (!SSL_get_session(t->ssl)) {
    echo(t->log, "session is null\r\n");
    r = 0;
    goto sslfail;
  }
  // The newest ticket from newsession wins over the control connection's own session.
  sess = t->reuse ? t->reuse : SSL_get_session(t->ssl);
  echof(t->log, "session=%0x\r\n", (unsigned)(uintptr_t)sess);
  SSL_set_session(t->ssldata, sess);
  r = SSL_connect(t->ssldata);
  if (r != 1) {
    echo(t->log, "ERROR 'SSL_connect data'\r\n");
    goto sslfail;
  }
  if (SSL_session_reused(t->ssldata)) echo(t->log, "session was reused\r\n");
  goto done;
sslfail : {
  char line[120];
  // r is 0 for the steps before SSL_connect, so no handshake result is passed to SSL_get_error.
  snprintf(line, sizeof line, "SSL ERROR %d from ret %d errno %d\r\n",
           t->ssldata ? SSL_get_error(t->ssldata, r) : 0, r, errno);
  toftplog(line);
  echo(t->log, line);
  // Frees the data stream and socket, leaving the record ready for the next PASV.
  tlsdataclose(t);
  data = -1;
}
done:
  delete[] reply;
  return data;
}

long tlsdatarecv(tls *t, void *buf, size_t len) {
  return sslrd(t->ssldata, buf, len);
}

// Safe to repeat: the stream and socket are reset to null and -1 once closed, so tlsretr, tlsstor
// and tlsquit may each call it.
void tlsdataclose(tls *t) {
  if (t->ssldata) {
    // Read to the end: the server's ticket for the next data connection
    // comes in ahead of whatever is left (an upload reads nothing else).
    SSL_shutdown(t->ssldata);
    char b[4096];
    while (SSL_read(t->ssldata, b, sizeof b) > 0) {
    }
    SSL_free(t->ssldata);
    t->ssldata = nullptr;
  }
  if (t->datasoc >= 0) {
    shutdown(t->datasoc, SHUT_RDWR);
    sockclose(t->datasoc);
    t->datasoc = -1;
  }
}

int tlsretr(tls *t, const char *remote, const char *local, const Progress *pg) {
  echof(t->log, "TLSSRC:  %s\r\nTLSDEST: %s\r\n", remote, local);
  char cmd[600];
  snprintf(cmd, sizeof cmd, "RETR %s\r\n", remote);
  // A negative result, -1 or the -2 of a 5xx refusal, is passed on as it is.
  int data = tlspasv(t, cmd, 1024);
  if (data < 0) {
    echof(t->log, "ERR %d opening data connection\r\n", errno);
    return data;
  }
  SafeFile sf;
  int err = safe_begin(sf, local);
  if (err) {
    echof(t->log, "ERR %d opening %s\r\n", -err, local);
    // The control reply is still read, so the next command does not receive this transfer's reply.
    tlsdataclose(t);
    transferreply(t);
    return -1;
  }
  CopyEnds ends{sslrd, t->ssldata, safewr, &sf};
  // -1 as the total: the remote size is not known here.
  int64_t got = copystream(ends, -1, pg);
  tlsdataclose(t);
  // Complete only when the server says so: a broken transfer leaves no file.
  if (transferreply(t) != 0 || got < 0 || (err = safe_commit(sf)) != 0) {
    // err is set only by a failed safe_commit here, so a refused transfer or broken stream aborts
    // without this message.
    if (err) echof(t->log, "ERR %d writing %s\r\n", -err, local);
    safe_abort(sf);
    return -1;
  }
  // A last report with the received count as both done and total.
  if (pg) pg->tell(pg->ctx, got, got);
  return 0;
}

int tlsstor(tls *t, const char *local, const char *remote, const Progress *pg) {
  int fd = open(local, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    echof(t->log, "ERR %d opening %s\r\n", errno, local);
    return -1;
  }
  char cmd[600];
  snprintf(cmd, sizeof cmd, "STOR %s\r\n", remote);
  int data = tlspasv(t, cmd, 1024);
  if (data < 0) {
    echof(t->log, "ERR %d opening data connection\r\n", errno);
    close(fd);
    return data;
  }
  CopyEnds ends{filerd, &fd, sslwr, t->ssldata};
  // The local file's size is the total for progress.
  int64_t sent = copystream(ends, file_size(local), pg);
  close(fd);
  // Closing the data connection ends the upload for the server, so it must come before waiting for
  // the transfer reply.
  tlsdataclose(t);
  if (transferreply(t) != 0 || sent < 0) return -1;
  if (pg) pg->tell(pg->ctx, sent, sent);
  return 0;
}

void tlsquit(tls *t) {
  // A null record is accepted, so callers may quit without checking.
  if (!t) return;
  tlsdataclose(t);
  echo(t->log, "QUIT\r\n");
  // The reply to QUIT is logged but not checked; the record is freed either way.
  if (tlssend(t, "QUIT\r\n") == 0) {
    char reply[256];
    tlsreply(t, reply, sizeof reply);
    echo(t->log, reply);
  }
  tlsfree(t);
}
