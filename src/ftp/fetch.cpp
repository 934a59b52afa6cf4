// Site file fetch: the cached session, SIZE before the copy over FTPS (a
// file changed since it was listed), the copy itself through the clients'
// whole-file copies, and the cart chunk for MP2 files.
#include "ftp/fetch.h"

#include "audio/riff.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"
#include "ftp/tls.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "receiver/tcpclient.h"
#include "schedule/names.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {
// The session of the last site fetched from (queue thread only).
FtpConn cache;
} // namespace

// Each part that is open is closed in turn. After that c is reset to its defaults, so siteid 0 and
// soc -1 mark the session as closed.
void ftpconnclose(FtpConn &c) {
  if (c.soc >= 0) ftpquit(c.soc);
  if (c.t) tlsquit(c.t);
  if (c.sftp) sftp_free(c.sftp);
  if (c.ssh) {
    ssh_disconnect(c.ssh);
    ssh_free(c.ssh);
  }
  // Clearing siteid here makes the next ftpgetfile log in again instead of reusing the old
  // session.
  c = FtpConn();
}

// Opens the session kind that the site's mode names. A failure part-way closes whatever was
// opened, so c is only ever fully logged in or empty.
int ftpconnlogin(FtpConn &c, const SiteRec &s) {
  conoutf("logging in '%s' as '%s'\r\n", s.login.host, s.login.user);
  char pwd[64];
  pwdrecover(s.login.pwd, pwd, sizeof pwd);
  int rc = 0;
  if (s.mode == FTPMODE_SFTP) {
    // A port of 0 means the default: 22 for SFTP here, 21 for FTPS and plain FTP.
    c.ssh = open_session(0, s.login.user, s.login.host, pwd, s.login.port ? s.login.port : 22);
    if (!c.ssh) {
      conout("ERROR logging in SFTP session\r\n");
      ftplog("ERROR logging in SFTP\r\n");
      rc = -1;
    } else if (!(c.sftp = sftpstart(c.ssh))) {
      ftpboth("ERROR opening SFTP\r\n");
      rc = -1;
    }
  } else if (s.mode == FTPMODE_FTPS) {
    int port = s.login.port ? s.login.port : 21;
    conoutf("tlslogin %s %s %s :%d\r\n", s.login.host, s.login.user, kPwdMask, port);
    char reply[512];
    c.t = tlslogin(s.login.host, "", s.login.user, pwd, reply, sizeof reply, port);
    if (!c.t) {
      ftpboth("ERROR opening FTPS/tls\r\n");
      rc = -1;
    } else {
      tlsfeat(c.t);
      conoutf("tls=%p ftpgetfile\r\n", (void *)c.t);
    }
  } else {
    // The plain login writes the MLSD flag into the site it is given, so it works on a copy and
    // the caller's record stays unchanged.
    FtpSite site = s.login;
    c.soc = ftplogin(&site, nullptr);
    if (c.soc < 0) {
      ftpboth("ERROR logging in\r\n");
      rc = -1;
    }
  }
  memset(pwd, 0, sizeof pwd);
  if (rc != 0) {
    ftpconnclose(c);
    return -1;
  }
  // siteid and mode are set only after a full login; ftpgetfile compares siteid to decide whether
  // the cached session can be reused.
  c.siteid = s.id;
  c.mode = s.mode;
  return 0;
}

// Over SFTP the size comes from a stat. Otherwise a SIZE command is sent and its 213 reply is
// parsed. Any 5xx reply counts as "not there" (-2).
int64_t ftpconnsize(FtpConn &c, const char *remote) {
  char cmd[700], reply[700];
  snprintf(cmd, sizeof cmd, "SIZE %s\r\n", remote);
  if (c.sftp) {
    SshWatch w(c.sftp);
    sftp_attributes a = sftp_stat(c.sftp, remote);
    if (!a) return sftp_get_error(c.sftp) == SSH_FX_NO_SUCH_FILE ? -2 : -1;
    int64_t size = (int64_t)a->size;
    sftp_attributes_free(a);
    return size;
  }
  conout(cmd);
  if (c.t) {
    if (tlssend(c.t, cmd) != 0 || tlsreply(c.t, reply, sizeof reply) <= 0) return -1;
  } else if (ftpreply(c.soc, cmd, 213, reply, sizeof reply) < 0) {
    return -1;
  }
  conout(reply);
  if (reply[0] == '5') return -2;
  if (strncmp(reply, "213", 3) != 0) return -1;
  // The number starts after "213 ". For example, "213 48213" gives 48213.
  return strtoll(reply + 4, nullptr, 10);
}

// The copy is chosen in this order: SFTP, then FTPS, then the plain control socket.
int ftpconnretr(FtpConn &c, const char *remote, const char *local, const Progress *pg) {
  return c.sftp ? sftpget(c.ssh, c.sftp, remote, local, pg)
         : c.t  ? tlsretr(c.t, remote, local, pg)
                : ftpretr(c.soc, remote, local, pg, nullptr);
}

namespace {
// Records how many bytes have arrived so far and nudges the queue on each call.
struct Count {
  int64_t total = 0;
  static int64_t tell(void *ctx, int64_t done, int64_t) {
    ((Count *)ctx)->total = done;
    queue_progress(); // the queue's file moves on
    // The next call comes after a further 1 MB. For example, after 3,145,728 bytes the next report
    // is due past 4,194,304.
    return done + (1 << 20);
  }
};

// Compares from the last dot, ignoring case, so "show.MP2" matches ".mp2" but "mp2" with no dot
// does not.
bool hasext(const char *name, const char *ext) {
  const char *dot = strrchr(name, '.');
  return dot && strcasecmp(dot, ext) == 0;
}

// Writes CART_DATEW bytes of "YYYY-MM-DD" with no terminating null, into a field of fixed width.
void putdate(uint8_t *f, int y, int m, int d) {
  char t[16];
  snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
  memcpy(f, t, CART_DATEW);
}
} // namespace

// Reads the start of the file to find where the audio begins, builds a RIFF header with a cart
// chunk in front of that audio, then rewrites path through a SafeFile.
int addftpcart(const char *path, const char *title, const char *artist, int airdate) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    conoutf("ERR %d opening %s\r\n", errno, path);
    return -1;
  }
  int64_t len = file_size(path);
  uint8_t head[65536];
  // Only the first 64 KB are read. Chunks that start beyond that point are never seen.
  long n = readfull(in, head, sizeof head, 0);
  int64_t start = 0, size = len;
  if (n >= RIFF_HDR && isriffwave(head, (size_t)n)) {
    conout("ftp file is riff\r\n");
    for (int64_t pos = RIFF_HDR; pos + CHUNK_HDR <= n;
         pos += CHUNK_HDR + get_le32(head + pos + 4)) {
      if (memcmp(head + pos, "cart", 4) == 0) {
        conout("ftp file had cartchunk\r\n");
        close(in);
        // A cart chunk already present leaves the file untouched and counts as success.
        return 0;
      }
      if (memcmp(head + pos, "data", 4) == 0) {
        start = pos + CHUNK_HDR;
        // The data size is capped at what the file actually holds past the chunk header.
        size = std::min<int64_t>(get_le32(head + pos + 4), len - start);
        break;
      }
    }
  } else if (n >= 10 && memcmp(head, "ID3", 3) == 0) {
    // The tag's size is held in four bytes of seven bits each.
    int64_t tag = (int64_t)(head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 |
                  (head[9] & 0x7f);
    conoutf("ID3 tag, size %d\r\n", (int)tag);
    start = std::min<int64_t>(10 + tag, len);
    size = len - start;
  }
  conout("adding cartchunk\r\n");
  // The zeroed header leaves every cart field that is not filled below blank.
  uint8_t hdr[LIVE_HDR] = {};
  memcpy(hdr, "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: the rest of the header plus the
  // audio.
  put_le32(hdr + 4, (uint32_t)(size + LIVE_HDR - 8));
  memcpy(hdr + 8, "WAVEcart", 8);
  put_le32(hdr + 16, CART_BODY);
  uint8_t *c = hdr + RIFF_HDR + CHUNK_HDR;
  memcpy(c + CART_VERSION, "0100", 4);
  memcpy(c + CART_TITLE, title, strnlen(title, CART_TEXTW));
  memcpy(c + CART_ARTIST, artist, strnlen(artist, CART_TEXTW));
  // Example: airdate 1031*512 + 6*32 + 15 decodes to year 1031, month 6, day 15. An airdate of 0
  // leaves both dates blank.
  int y = airdate >> 9, m = (airdate >> 5) & 15, d = airdate & 31;
  if (airdate) {
    putdate(c + CART_STARTDATE, y, m, d);
    adddays(&y, &m, &d, 5);
    putdate(c + CART_ENDDATE, y, m, d);
  }
  char ver[CART_TEXTW + 1];
  snprintf(ver, sizeof ver, "%s %s", "QRV-100/200 User Interface", kVersionText);
  // Copied without its null. snprintf into ver already caps the text at CART_TEXTW.
  memcpy(c + CART_APPVER, ver, strlen(ver));
  memcpy(hdr + LIVE_HDR - CHUNK_HDR, "data", 4);
  put_le32(hdr + LIVE_HDR - 4, (uint32_t)size);
  conoutf("%s %.64s %.64s %.10s %.10s\r\n", ver, c + CART_TITLE, c + CART_ARTIST,
          c + CART_STARTDATE, c + CART_ENDDATE);

  // The new header and the audio are written under a safe file for path, while in still reads the
  // old contents by offset.
  SafeFile sf;
  int rc = safe_begin(sf, path);
  if (rc == 0) rc = safe_write(sf, hdr, sizeof hdr);
  std::vector<uint8_t> buf(65536);
  for (int64_t pos = start, left = size; rc == 0 && left > 0;) {
    long got = readfull(in, buf.data(), (size_t)std::min<int64_t>(left, (int64_t)buf.size()), pos);
    // A read that ends early fails the whole rewrite, so a short file never replaces the original.
    if (got <= 0) {
      rc = -EIO;
      break;
    }
    rc = safe_write(sf, buf.data(), (size_t)got);
    pos += got;
    left -= got;
  }
  close(in);
  if (rc == 0) rc = safe_commit(sf);
  if (rc != 0) {
    safe_abort(sf);
    conoutf("ERR %d writing %s\r\n", -rc, path);
    return -1;
  }
  return 0;
}

// Copies the site's fields under g_sites.lock, then logs in and copies without that lock, reusing
// the cached session when the site is the same.
int ftpgetfile(FileRec *r, const char *path) {
  if (!r) {
    // A null record closes the cached session; it is used when the queue runs empty.
    if (cache.siteid) conout("closing ftp connection\r\n");
    ftpconnclose(cache);
    return 0;
  }
  SiteRec site;
  FtpPgm pgm;
  char name[sizeof r->name];
  int64_t listed;
  int airdate;
  {
    // Only this block holds g_sites.lock. The login and copy below can take long, so they run on
    // local copies.
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    copytext(name, sizeof name, r->name);
    listed = r->size;
    airdate = r->sortq;
    ftpboth("ftpget %s s%d p%d %s\r\n", name, r->chainid, r->olyid, path);
    // The record's chainid names the site and its olyid names the program, as the messages below
    // show.
    SiteRec *s = findsite(r->chainid);
    FtpPgm *p = findpgm(r->olyid);
    if (!s) {
      ftpboth("CANNOT FIND SITE ID %d\r\n", r->chainid);
      return -1;
    }
    if (!p) {
      ftpboth("CANNOT FIND PGM ID %d\r\n", r->olyid);
      return -1;
    }
    site.id = s->id;
    copytext(site.name, sizeof site.name, s->name);
    site.login = s->login;
    site.mode = s->mode;
    pgm = *p;
  }
  conoutf("site(%s) %s (%d) pgm %s (%d)\r\n", ftpmodename(site.mode), site.name, site.id,
          pgm.lclname, pgm.id);
  if (cache.siteid != site.id) {
    ftpconnclose(cache);
    if (ftpconnlogin(cache, site) != 0) return -1;
  }
  // The program's folder for the record's month, then the name.
  char dir[sizeof pgm.rmtpath + 64], remote[sizeof dir + sizeof name + 2];
  copytext(dir, sizeof dir, pgm.rmtpath);
  // Programs that are not hourly keep their files in a folder per month, and that folder is filled
  // in from the air date.
  if (pgm.ckfreq != FREQ_HOURLY && airdate > 0)
    fillmonth(dir, sizeof dir, airdate >> 9, (airdate >> 5) & 15);
  // A root folder of "/" gets no second slash: "/" + "a.mp2" gives "/a.mp2".
  snprintf(remote, sizeof remote, "%s%s%s", dir, strcmp(dir, "/") == 0 ? "" : "/", name);
  conoutf("%s--rmt src\r\n", remote);

  // The size the copy must come to: the listing's, or over FTPS the one
  // SIZE gives now. A server without SIZE leaves the listing's.
  int64_t size = listed;
  // The size is asked again only over FTPS. The other kinds are checked against the listed size.
  if (cache.t) {
    int64_t now = ftpconnsize(cache, remote);
    if (now == -1) {
      ftpboth("ERR opening data connection\r\n");
      // -1 can mean the control connection is gone, so the session is dropped and the next file
      // logs in fresh.
      ftpconnclose(cache); // the control connection may be gone
      return -1;
    }
    if (now >= 0 && now != listed) {
      conoutf("CORRECTING rmtsize %d to %d\r\n", (int)listed, (int)now);
      // The record is shared, so the corrected size is written under the sites lock.
      std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
      r->size = (int32_t)now;
    }
    if (now >= 0) size = now;
  }
  Count count;
  Progress pg{Count::tell, &count};
  uint64_t t0 = clk::tick_ms();
  int rc = ftpconnretr(cache, remote, path, &pg);
  // A refusal over SFTP is kept as -2 only when the server itself said "no such file" or
  // "permission denied".
  if (rc == -2 && cache.sftp) {
    ftpboth("ERROR opening sftp file %s\r\n", remote);
    // Only the server's answer is final, not a session that went away.
    int e = sftp_get_error(cache.sftp);
    if (e != SSH_FX_NO_SUCH_FILE && e != SSH_FX_PERMISSION_DENIED) rc = -1;
  }
  if (rc == -2) {
    // Refused by the site (not there, not readable): another try cannot help.
    conout("ftpgetfile returning with errs\r\n");
    return -2;
  }
  if (rc != 0) {
    ftpboth("ERR %d receiving file\r\n", errno);
    ftpconnclose(cache);
  } else if (count.total == 0) {
    ftpboth("ERR ZERO bytes received\r\n");
    rc = -1;
  } else if (count.total != size) {
    // Short of the size asked just before, or grown since: not the whole
    // file either way; the next update tries again.
    ftpboth("ERR %d received %lld bytes of %lld\r\n", EIO, (long long)count.total, (long long)size);
    rc = -1;
  }
  // Only a whole, checked copy of an ".mp2" file gets a cart chunk. If adding it fails, the fetch
  // fails.
  if (rc == 0 && hasext(name, ".mp2") && addftpcart(path, pgm.title, pgm.ministry, airdate) != 0)
    rc = -1;
  if (rc == 0) {
    // At least 1 ms keeps the division safe. Bytes per millisecond is about kB per second:
    // 5,000,000 bytes in 2,000 ms shows 2500.
    uint64_t ms = std::max<uint64_t>(clk::tick_ms() - t0, 1);
    ftpboth("downloaded %d bytes in %dms, %dkB/sec\r\n", (int)count.total, (int)ms,
            (int)(count.total / (int64_t)ms));
    return 0;
  }
  // On any -1 path, whatever is at path is removed before returning.
  unlink(path);
  conout("ftpgetfile returning with errs\r\n");
  return -1;
}
