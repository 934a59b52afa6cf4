/*
 * Opens SSH sessions with password login and known-hosts checking, starts SFTP on them, copies
 * files in both directions and writes buffers up. Every blocking libssh call is wrapped in an
 * SshWatch, which registers the session's socket with one detached watcher thread. When a call
 * outlives the data receive time-out, or while sftpabort is on, the watcher shuts that socket down
 * so the call fails instead of waiting. Unknown hosts are added to the known-hosts file; changed
 * keys are refused and logged with the command that accepts them. accepthostkey rewrites the file
 * without the host's old lines and then adds the key it offers.
 */
#include "ftp/sftp.h"

#include "core/conf.h"
#include "core/log.h"
#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Every message goes to the main console (the SFTP log window).
namespace {
// Seconds, passed to SSH_OPTIONS_TIMEOUT for the session.
const long kTimeoutSecs = 20;
// The length of every read request and of every local read in sftpput.
const size_t kPiece = 65536;
const size_t kInFlight = 64; // read requests on their way at once

// A new session with host, port and the known-hosts file set. Null after
// a failed option (the session freed).
ssh_session newsession(const char *user, const char *host, int port, int verbose) {
  ssh_session s = ssh_new();
  if (!s) return nullptr;
  long timeout = kTimeoutSecs;
  const std::string &known = confstr("ssh_known_hosts");
  // The user is set only when given. The known-hosts path is set only when configured, else libssh
  // uses its default.
  if ((user && ssh_options_set(s, SSH_OPTIONS_USER, user) < 0) ||
      ssh_options_set(s, SSH_OPTIONS_HOST, host) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbose) < 0 ||
      (!known.empty() && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str()) < 0)) {
    conoutf("Error: %s\r\n", ssh_get_error(s));
    // The session is freed here, so callers need only test for null.
    ssh_free(s);
    return nullptr;
  }
  return s;
}

// "SHA256:..." of a key, or "?".
std::string keyhash(ssh_key key) {
  unsigned char *hash = nullptr;
  size_t len = 0;
  // "?" when there is no key or its hash cannot be made.
  if (!key || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) < 0) return "?";
  char *fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = fp ? fp : "?";
  ssh_string_free_char(fp);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

void endsession(ssh_session s) {
  // The disconnect comes before the free, so the server sees the session end.
  ssh_disconnect(s);
  ssh_free(s);
}

// Base64 text to bytes (false for bad text).
bool unbase64(const std::string &in, std::vector<unsigned char> &out) {
  // Sized to the input, which is always at least the decoded length.
  out.assign(in.size(), 0);
  int n = EVP_DecodeBlock(out.data(), (const unsigned char *)in.data(), (int)in.size());
  if (n < 0) return false;
  size_t pad = 0;
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; i--)
    pad++;
  out.resize((size_t)n - pad);
  return true;
}

// Does the host field of a known-hosts line (comma list, or a hashed
// "|1|salt|hash") name this host?
bool hostmatches(const std::string &field, const std::string &name) {
  // The hashed form is "|1|", the base64 salt, '|', then the base64 HMAC-SHA1 of the name keyed
  // with the salt.
  if (field.compare(0, 3, "|1|") == 0) {
    size_t bar = field.find('|', 3);
    std::vector<unsigned char> salt, hash;
    if (bar == std::string::npos || !unbase64(field.substr(3, bar - 3), salt) ||
        !unbase64(field.substr(bar + 1), hash))
      return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), salt.data(), (int)salt.size(), (const unsigned char *)name.data(), name.size(),
         md, &len);
    // The lengths must agree before the bytes are compared.
    return len == hash.size() && memcmp(md, hash.data(), len) == 0;
  }
  size_t pos = 0;
  // Compares each comma-separated entry in turn: for "a,b" and name "b", "a" fails, pos moves to
  // 2, and "b" matches.
  while (pos <= field.size()) {
    size_t comma = field.find(',', pos);
    if (comma == std::string::npos) comma = field.size();
    if (field.compare(pos, comma - pos, name) == 0) return true;
    pos = comma + 1;
  }
  return false;
}
// The host's name in the known-hosts file.
std::string knownname(const std::string &host, int port) {
  // Port 22 uses the bare host; any other port is written as "[host]:2222".
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// The lines of the known-hosts file (its path into path), or -errno.
long knownlines(ssh_session s, std::string &path, std::vector<std::string> &lines) {
  char *p = nullptr;
  // -ENOENT when libssh gives no path.
  if (ssh_options_get(s, SSH_OPTIONS_KNOWNHOSTS, &p) != SSH_OK || !p) return -ENOENT;
  path = p;
  ssh_string_free_char(p);
  std::vector<uint8_t> data;
  long n = readwhole(path.c_str(), data, 16 << 20);
  std::string text(data.begin(), data.end());
  size_t pos = 0;
  // Splits on '\n'; a trailing newline adds no empty line.
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return n;
}

// The hashes of the keys the known-hosts file holds for the host.
std::string knownhashes(ssh_session s, const std::string &name) {
  std::string path, out;
  std::vector<std::string> lines;
  knownlines(s, path, lines);
  for (const std::string &l : lines) {
    // A line is "host type base64 [comment]". Lines with fewer than three fields, lines for other
    // hosts and keys that fail to import are all passed over.
    size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
    if (b == std::string::npos || !hostmatches(l.substr(0, a), name)) continue;
    size_t c = l.find(' ', b + 1);
    ssh_key key = nullptr;
    std::string type = l.substr(a + 1, b - a - 1);
    if (ssh_pki_import_pubkey_base64(
            l.substr(b + 1, c == std::string::npos ? c : c - b - 1).c_str(),
            ssh_key_type_from_name(type.c_str()), &key) != SSH_OK)
      continue;
    // Several keys for one host are joined with " or ".
    out += (out.empty() ? "" : " or ") + keyhash(key);
    ssh_key_free(key);
  }
  return out.empty() ? "?" : out;
}

// The known key of a host whose key changed: refused, with both hashes in
// the activity log and the command that accepts the new key.
void refusechanged(ssh_session s, ssh_key offered, const char *host, int port) {
  std::string known = knownhashes(s, knownname(host, port));
  conout("Server host key has changed.\r\n");
  char buf[900];
  snprintf(buf, sizeof buf - 2,
           "ERR host key of %s port %d has changed: known %s, offered %s; refused. If the change "
           "is expected: tvx-xfer --command \"accept hostkey %s:%d\"",
           host, port, known.c_str(), keyhash(offered).c_str(), host, port);
  // Both the activity log and the console get the message. open_session then fails, so the
  // connection is not used.
  actlog(buf);
  conout(buf);
}

// The watcher of SshWatch: one thread for the process, started with the
// first watched call, sleeping until the earliest deadline. Never freed: it
// outlives the program's static objects.
struct Watched {
  // Set to -1 once shut down, so each socket is shut only once.
  int fd;
  std::chrono::steady_clock::time_point due;
};
struct Watcher {
  std::mutex mu;
  std::condition_variable cv;
  // Keyed by the id from next, so each SshWatch erases only its own entry.
  std::map<uint64_t, Watched> calls;
  uint64_t next = 1;
  // Set under mu when the thread starts, so at most one watcher thread runs.
  bool running = false;
  bool abort = false;
};
Watcher &watcher() {
  // Heap-allocated and never deleted, so the detached thread can still use it during static
  // destruction.
  static Watcher *w = new Watcher;
  return *w;
}

// Holds mu except while waiting. Each pass shuts down due calls and sleeps until the earliest
// remaining deadline, or one hour. New watches and sftpabort notify cv, so a nearer deadline or an
// abort is seen at once.
void watchloop() {
  Watcher &w = watcher();
  std::unique_lock<std::mutex> lk(w.mu);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto wake = now + std::chrono::hours(1);
    for (auto &c : w.calls) {
      // An entry already shut stays skipped until its SshWatch erases it.
      if (c.second.fd < 0) continue;
      if (w.abort || c.second.due <= now) {
        // The call sees its connection end and fails.
        if (!w.abort)
          conoutf("ERR %d no answer from the SFTP server in %d ms\r\n", ETIMEDOUT,
                  g_ftp.datarecv_ms.load());
        // shutdown, not close: libssh keeps the descriptor, and only its pending and later I/O
        // fails.
        shutdown(c.second.fd, SHUT_RDWR);
        c.second.fd = -1;
      } else if (c.second.due < wake) {
        wake = c.second.due;
      }
    }
    w.cv.wait_until(lk, wake);
  }
}
} // namespace

SshWatch::SshWatch(sftp_session sftp) {
  Watcher &w = watcher();
  int fd = ssh_get_fd(sftp->session);
  // The deadline is the data receive time-out from now, by default 15000 ms.
  auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_ftp.datarecv_ms.load());
  std::lock_guard<std::mutex> lk(w.mu);
  id_ = w.next++;
  w.calls[id_] = {fd, due};
  if (!w.running) {
    w.running = true;
    // Started while mu is held, so two first watches cannot start two threads.
    std::thread(watchloop).detach();
  }
  // Wakes the loop so that it recomputes its sleep with this deadline.
  w.cv.notify_one();
}

SshWatch::~SshWatch() {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lk(w.mu);
  // After the erase the watcher no longer touches this descriptor.
  w.calls.erase(id_);
}

namespace {
bool aborted() {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lk(w.mu);
  return w.abort;
}
} // namespace

void sftpabort(bool on) {
  Watcher &w = watcher();
  std::lock_guard<std::mutex> lk(w.mu);
  // true makes the next pass shut every watched call and makes open_session refuse new sessions;
  // false lifts both.
  w.abort = on;
  w.cv.notify_one();
}

ssh_session open_session(int verbose, const char *user, const char *host, const char *password,
                         int port) {
  conoutf("open_session()port=%d\r\n", port);
  if (verbose) {
    conout("session=ssh_new()\r\n");
    conout(user);
    conout("--user\r\n");
    conout(host);
    conout("--host\r\n");
  }
  // Checked before any connection is made.
  if (aborted()) { // shutting down: no new session to wait on
    conout("Error: shutting down\r\n");
    return nullptr;
  }
  ssh_session s = newsession(user, host, port, verbose);
  if (!s) return nullptr;
  unsigned char *hash = nullptr;
  size_t hlen = 0;
  ssh_key key = nullptr;
  const char *learn = nullptr;
  if (verbose) conout("ssh_connect()\r\n");
  if (ssh_connect(s) != SSH_OK) goto fail;
  if (verbose) conout("connected\r\n");
  {
    // The known-hosts verdict is taken first; the server key is then fetched for the hash checks
    // and messages below.
    ssh_known_hosts_e state = ssh_session_is_known_server(s);
    if (ssh_get_server_publickey(s, &key) < 0) goto fail;
    int r = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA1, &hash, &hlen);
    if (r < 0) goto fail;
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_CHANGED:
    // Both the changed and the other-type cases are refused and logged.
    case SSH_KNOWN_HOSTS_OTHER: // a key of another type is a changed key too
      refusechanged(s, key, host, port);
      goto fail;
    case SSH_KNOWN_HOSTS_UNKNOWN:
      learn = "Server is unknown.";
      break;
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      learn = "Creating known host file.";
      break;
    default:
      goto fail;
    }
    if (learn) {
      conoutf("%s adding key to known hosts\r\n", learn);
      // Unknown hosts and a missing file both get the offered key written; a failed write ends the
      // login.
      if (ssh_session_update_known_hosts(s) != SSH_OK) goto fail;
    }
  }
  // The key and hash are freed before authentication, which no longer needs them.
  ssh_key_free(key);
  ssh_clean_pubkey_hash(&hash);
  conout("authenticating with pwd...\r\n");
  // Only password authentication is tried; any other result ends the session.
  if (ssh_userauth_password(s, nullptr, password) == SSH_AUTH_SUCCESS) {
    conout("we're in\r\n");
    return s;
  }
  conoutf("Error: %s\r\n", ssh_get_error(s));
  endsession(s);
  return nullptr;
fail:
  conoutf("Error: %s\r\n", ssh_get_error(s));
  ssh_key_free(key);
  // The hash is freed only if it was made; ssh_key_free accepts the null key.
  if (hash) ssh_clean_pubkey_hash(&hash);
  endsession(s);
  return nullptr;
}

sftp_session sftpstart(ssh_session session) {
  conout("sftp_new()\r\n");
  sftp_session sftp = sftp_new(session);
  if (!sftp) {
    conoutf("sftp_new err: %s\n", ssh_get_error(session));
    return nullptr;
  }
  conout("sftp_init()\r\n");
  int r;
  {
    // sftp_init waits on the server's reply, so it is watched. On failure only the SFTP session is
    // freed, and the SSH session stays with the caller.
    SshWatch w(sftp);
    r = sftp_init(sftp);
  }
  if (r != 0) {
    conoutf("sftp_init err: %s\n", ssh_get_error(session));
    sftp_free(sftp);
    return nullptr;
  }
  conout("sftp session open\r\n");
  return sftp;
}

namespace {
sftp_file openwatched(sftp_session sftp, const char *path, int flags, mode_t mode) {
  // Each wrapper watches exactly one libssh call.
  SshWatch w(sftp);
  return sftp_open(sftp, path, flags, mode);
}

int closewatched(sftp_file f) {
  SshWatch w(f->sftp);
  return sftp_close(f);
}

ssize_t writewatched(sftp_file f, const void *buf, size_t len) {
  SshWatch w(f->sftp);
  return sftp_write(f, buf, len);
}

// A read of len bytes at off on its way: its request id, or -1.
int readbegin(sftp_file f, uint64_t off, uint32_t len) {
  SshWatch w(f->sftp);
  // The seek sets the offset that the read request asks for.
  sftp_seek64(f, off);
  return sftp_async_read_begin(f, len);
}

// Waits for the reply to request id: a count of bytes, 0 at the end of the file, or negative on
// failure.
int readend(sftp_file f, void *buf, uint32_t len, int id) {
  SshWatch w(f->sftp);
  return sftp_async_read(f, buf, len, (uint32_t)id);
}
} // namespace

int sftpput(ssh_session session, sftp_session sftp, const char *local, const char *remote) {
  int fd = open(local, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    conoutf("ERROR opening %s\r\n", local);
    return -1;
  }
  sftp_file f = openwatched(sftp, remote, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!f) {
    conoutf("Error creating rmt file: %s\r\n", ssh_get_error(session));
    close(fd);
    return -1;
  }
  std::vector<char> buf(kPiece);
  int result = 0;
  for (;;) {
    long n = filerd(&fd, buf.data(), buf.size());
    if (n == 0) break;
    // A piece not read or not written whole fails the copy.
    if (n < 0 || writewatched(f, buf.data(), (size_t)n) != n) {
      if (n < 0)
        conoutf("ERROR reading %s\r\n", local);
      else
        conoutf("Error writing rmt file: %s\r\n", ssh_get_error(session));
      result = -1;
      break;
    }
  }
  close(fd);
  // The remote file is closed even after a failure; a failed close returns -1 whatever came
  // before.
  if (closewatched(f) != 0) {
    conoutf("Error closing rmt file: %s\r\n", ssh_get_error(session));
    return -1;
  }
  return result;
}

int sftpwrite(ssh_session session, sftp_session sftp, const char *remote, const void *buf,
              size_t len) {
  // what follows the last stage reached, so the message names the step that failed.
  const char *what = "Error creating file: ";
  sftp_file f = openwatched(sftp, remote, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (f) {
    what = "Error writing file: ";
    if (writewatched(f, buf, len) == (ssize_t)len) {
      what = "Error closing file: ";
      int r = closewatched(f);
      // Cleared after the close, so the shared error path does not close it again.
      f = nullptr;
      if (r == 0) return 0;
    }
  }
  conout(what);
  conoutf("SFTP ERR %d\r\n", sftp_get_error(sftp));
  conout(ssh_get_error(session));
  conout("\r\n");
  if (f) closewatched(f);
  return -1;
}

int sftpget(ssh_session session, sftp_session sftp, const char *remote, const char *local,
            const Progress *pg) {
  sftp_file f = openwatched(sftp, remote, O_RDONLY, 0);
  if (!f) {
    conoutf("Error opening rmt file: %s (%d)\r\n", remote, sftp_get_error(sftp));
    // A distinct code tells a remote file that could not be opened apart from other failures.
    return SFTPGET_NOOPEN;
  }
  SafeFile sf;
  // Any failure after this point aborts the SafeFile; it is committed only when every step
  // succeeded.
  if (safe_begin(sf, local) != 0) {
    conoutf("ERROR creating %s\r\n", local);
    closewatched(f);
    return -1;
  }
  int64_t size = 0, total = 0, next = 0;
  if (pg) {
    sftp_attributes a;
    {
      SshWatch w(sftp);
      a = sftp_fstat(f);
    }
    // A failed fstat leaves the size 0 for progress.
    size = a ? (int64_t)a->size : 0;
    sftp_attributes_free(a);
    next = pg->tell(pg->ctx, 0, size);
  }
  // Reads are pipelined: kInFlight requests are always on their way, each
  // for the next piece of the file. A server may send less than asked (it
  // caps its reads): the rest of that piece is asked for again before the
  // next piece is taken, and later requests ask for no more than it sent.
  // Only the end of the file ends the copy; data after it fails.
  struct Req {
    int id;
    uint64_t off;
    uint32_t len;
  };
  std::vector<char> buf(kPiece);
  std::deque<Req> reqs;
  uint64_t nextoff = 0;
  // piece is the length later requests ask for; first is what the first reply of the current
  // request carried.
  uint32_t piece = kPiece, first = 0;
  bool ended = false, requesting = true;
  int result = 0;
  auto failed = [&]() {
    conoutf("Error reading rmt file: %s (%d)\r\n", remote, sftp_get_error(sftp));
    result = -1;
  };
  while (result == 0) {
    // Keeps up to kInFlight requests queued at consecutive offsets, each piece bytes long.
    while (requesting && reqs.size() < kInFlight) {
      int id = readbegin(f, nextoff, piece);
      if (id < 0) {
        requesting = false;
        // A failed request with nothing queued fails the copy; otherwise no more requests are
        // sent.
        if (reqs.empty()) failed();
        break;
      }
      reqs.push_back({id, nextoff, piece});
      nextoff += piece;
    }
    if (reqs.empty()) break;
    // Replies are taken in the order their requests were sent, so bytes reach the file in file
    // order.
    Req q = reqs.front();
    reqs.pop_front();
    for (uint32_t got = 0; result == 0 && got < q.len;) {
      int id = q.id;
      // With piece 65536 and a first reply of 32768, the other 32768 at q.off + 32768 is asked for
      // and awaited here. Because first is below piece, piece then becomes 32768 for requests not
      // yet sent.
      if (got > 0 && (id = readbegin(f, q.off + got, q.len - got)) < 0) {
        failed();
        break;
      }
      int n = readend(f, buf.data(), q.len - got, id);
      if (n < 0 || (n > 0 && ended)) { // a failed read is not the end of the file
        failed();
        break;
      }
      // Once the end is seen no more requests are sent; those already queued are drained below.
      if (n == 0) {
        ended = true, requesting = false;
        break;
      }
      if (got == 0)
        first = (uint32_t)n;
      else if (first < piece)
        piece = first; // not the end: the server's cap
      got += (uint32_t)n;
      if (safewr(&sf, buf.data(), (size_t)n) != n) {
        conoutf("Error writing lcl file: %s\r\n", local);
        result = -1;
        break;
      }
      total += n;
      // Progress is told only when total passes the threshold it last returned.
      if (pg && total > next) {
        next = pg->tell(pg->ctx, total, size);
        conoutf("%u next=%u\r\n", (unsigned)total, (unsigned)next);
      }
    }
  }
  // Replies still on their way are taken before the file is closed.
  while (!reqs.empty()) {
    readend(f, buf.data(), reqs.front().len, reqs.front().id);
    reqs.pop_front();
  }
  // A failed close fails the copy even when all the data came.
  if (closewatched(f) != 0) {
    conoutf("Error closing rmt file: %s (%d)\r\n", remote, sftp_get_error(sftp));
    result = -1;
  }
  if (result == 0 && safe_commit(sf) != 0) {
    conoutf("Error writing lcl file: %s\r\n", local);
    result = -1;
  }
  if (result != 0) {
    safe_abort(sf);
    return -1;
  }
  // The closing (size, size) call comes only after a commit.
  if (pg) pg->tell(pg->ctx, size, size);
  (void)session;
  return 0;
}

int accepthostkey(const char *hostport) {
  std::string host = hostport ? hostport : "";
  int port = 22;
  // The last colon splits off the port: "host:2222" gives port 2222. With no colon the port is 22,
  // and a non-numeric port reads as 0 and gets the usage line.
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    port = atoi(host.c_str() + colon + 1);
    host.erase(colon);
  }
  char buf[700];
  if (host.empty() || port <= 0 || port > 65535) {
    conout("accept hostkey HOST[:PORT]\r\n");
    return -1;
  }
  ssh_session s = newsession(nullptr, host.c_str(), port, 0);
  if (!s) return -1;
  if (ssh_connect(s) != SSH_OK) {
    snprintf(buf, sizeof buf - 2, "accept hostkey %s:%d: %s", host.c_str(), port, ssh_get_error(s));
    actlog(buf);
    conout(buf);
    ssh_free(s);
    return -1;
  }
  ssh_key key = nullptr;
  // The key is fetched only to report its hash.
  ssh_get_server_publickey(s, &key);
  std::string offered = keyhash(key);
  ssh_key_free(key);
  // An already known key leaves the file untouched and counts as success.
  if (ssh_session_is_known_server(s) == SSH_KNOWN_HOSTS_OK) {
    snprintf(buf, sizeof buf - 2, "host key of %s port %d is already known (%s)", host.c_str(),
             port, offered.c_str());
    conout(buf);
    conout("\r\n");
    endsession(s);
    return 0;
  }
  // Drop every line for the host, then add the key it offers now.
  std::string path, kept;
  std::vector<std::string> lines;
  long n = knownlines(s, path, lines);
  std::string name = knownname(host, port);
  for (const std::string &l : lines)
    if (!hostmatches(l.substr(0, l.find(' ')), name)) kept += l + "\n";
  int result = -1;
  // A missing file counts as empty. The file is rewritten first, then libssh appends the key the
  // server offers now.
  if ((n >= 0 || n == -ENOENT) && !path.empty() &&
      writewhole(path.c_str(), kept.data(), kept.size()) == 0 &&
      ssh_session_update_known_hosts(s) == SSH_OK)
    result = 0;
  if (result == 0)
    snprintf(buf, sizeof buf - 2, "host key of %s port %d accepted: %s", host.c_str(), port,
             offered.c_str());
  else
    snprintf(buf, sizeof buf - 2, "accept hostkey %s:%d: the known-hosts file %s was not changed",
             host.c_str(), port, path.c_str());
  actlog(buf);
  conout(buf);
  endsession(s);
  return result;
}
