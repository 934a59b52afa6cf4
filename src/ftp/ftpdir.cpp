/*
 * Turns FTP, FTPS and SFTP directory listings into one entry at a time. The open functions send
 * CWD when a directory is given and start MLSD or LIST on a passive data connection, or wrap an
 * SFTP directory handle, and return a heap ftpdir. tlsdirread refills that ftpdir's buffer from
 * the data socket or TLS stream and hands the bytes to dirfeed, whose dirparse state carries a
 * line across receives. LIST lines are walked field by field by listfield, with odd states for
 * fields and even states for the gaps between them; MLSD lines are kept whole and read by
 * mlsdentry. At the end of the stream listingend closes the data side, reads the transfer reply
 * and frees the ftpdir, so a caller must not touch it after 0 or -1.
 */
#include "ftp/ftpdir.h"

#include "core/bytes.h"
#include "core/log.h"
#include "ftp/sftp.h"
#include "ftp/tls.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libssh/sftp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A month token matches only in exactly this case; anything else leaves the month 0.
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Up to width decimal digits (0: up to 18) at s, advancing s; -1 when s
// does not start with a digit.
int64_t digits(const char *&s, int width = 0) {
  // -1 only for a non-digit first character, so callers can tell "no number" from a zero.
  if (*s < '0' || *s > '9') return -1;
  int64_t v = 0;
  // The 18-digit cap keeps v below 10^18, inside int64. For example, "20240115" with width 4 gives
  // 2024 and leaves s at "0115".
  for (int i = 0; *s >= '0' && *s <= '9' && (width ? i < width : i < 18); i++)
    v = v * 10 + (*s++ - '0');
  return v;
}

int64_t number(const char *s) {
  // A missing number counts as 0.
  int64_t v = digits(s);
  return v < 0 ? 0 : v;
}

// A DOS listing's date "MM-DD-YY": the count of numbers read.
int dosdate(const char *s, int n[3]) {
  int got = 0;
  for (; got < 3; got++) {
    // Each number after the first must follow a '-'. "12-05-23" fills n with 12, 5 and 23 and
    // returns 3; "12-05" returns 2.
    if (got > 0 && *s++ != '-') break;
    int64_t v = digits(s, 9);
    if (v < 0) break;
    n[got] = (int)v;
  }
  return got;
}

// The token of field p.state is complete.
void listfield(dirparse &p) {
  // The token is terminated here so that strcmp and strstr see only it.
  p.tok[p.toklen] = 0;
  const char *t = p.tok;
  switch (p.state) {
  case 17:
    p.state = 16;
    // The first byte of the permissions decides the kind: 'l' link, 'd' directory, '-' plain file.
    // Any other byte means the line is DOS style and this token is its date.
    if (t[0] == 'l')
      p.link = true, p.size = -1;
    else if (t[0] == 'd')
      p.dir = true, p.size = -1;
    else if (t[0] != '-') { // a DOS listing starts with its date
      int n[3] = {0, 0, 0};
      int got = dosdate(t, n);
      // Only a full date gets 2000 added: "03-14-21" gives year 2021. With fewer numbers the year
      // stays n[2], which is 0.
      p.month = n[0], p.day = n[1], p.year = got == 3 ? n[2] + 2000 : n[2];
      // After 26, the next non-space byte drops the state to 25, the DOS time.
      p.state = 26;
    }
    break;
  case 15:
    // The link count token sets how many columns follow. "0" goes to 12 (the group next, with no
    // owner), "folder" goes to 10 (the size next), and anything else goes to 14 (owner, then
    // group).
    p.state = strcmp(t, "0") == 0 ? 12 : strcmp(t, "folder") == 0 ? 10 : 14;
    break;
  case 9:
    // Only plain files take a size, so directories and links keep -1.
    if (!p.dir && !p.link) p.size = number(t);
    p.state = 8;
    break;
  case 7:
    p.month = 0;
    for (int m = 0; m < 12; m++)
      if (strcmp(t, kMonths[m]) == 0) p.month = m + 1;
    p.state = 6;
    break;
  case 5:
    p.day = (int)number(t) & 0xffff;
    p.state = 4;
    break;
  case 3:
    // A time is recognised only with ':' at index 2. "14:05" gives 14 and 5 (the minute read from
    // t + 3), while "2019" is taken as the year with the time 0.
    if (p.toklen > 2 && t[2] == ':') {
      p.hour = (int)number(t) & 0xffff;
      p.minute = p.toklen > 3 ? (int)number(t + 3) & 0xffff : 0;
      p.year = 2013;
    } else {
      p.year = (int)number(t) & 0xffff;
      p.hour = p.minute = 0;
    }
    p.state = 2;
    break;
  case 25: { // "02:07PM"
    const char *s = t;
    // "02:07PM" gives hour 2; s then skips to t + 3 for minute 7. Twelve becomes 0 and a 'P' at
    // index 5 adds 12, so 12:30AM is 0:30, 12:30PM is 12:30 and 02:07PM is 14:07.
    p.hour = (int)(digits(s, 2) & 0xff);
    s = p.toklen > 3 ? t + 3 : t + p.toklen;
    int64_t m = digits(s, 2);
    p.minute = m < 0 ? 0 : (int)m;
    if (p.hour == 12) p.hour = 0;
    if (p.toklen > 5 && t[5] == 'P') p.hour += 12;
    p.state = 24;
    break;
  }
  case 23:
    // "<DIR" anywhere in the token marks a directory; otherwise the token is the size.
    if (strstr(t, "<DIR"))
      p.dir = true, p.size = -1;
    else
      p.size = number(t);
    // From state 2, the next non-space byte drops the state to 1 and starts the name.
    p.state = 2;
    break;
  default: // owner, group: only their place counts
    // Owner and group (13 and 11) only step to their gap.
    p.state--;
    break;
  }
  // Cleared so that the next field starts an empty token.
  p.toklen = 0;
}

// The facts of an MLSD line ("type=file;size=2048;modify=2024...; name").
// False when the name does not fit.
bool mlsdentry(dirparse &p, ftpentry &e, logwin log) {
  // The first space splits the facts from the name. A name longer than FTPNAME_MAX returns false,
  // and dirfeed then skips the line.
  p.line[p.linelen] = 0;
  char *sp = strchr(p.line, ' ');
  if (sp && strlen(sp + 1) > FTPNAME_MAX) return false;
  copytext(e.name, sizeof e.name, sp ? sp + 1 : "");
  if (sp) *sp = 0; // the facts alone: a name never passes for a fact
  // "ype=" catches both "type=" and "Type="; "TYPE=" needs its own test.
  e.isfile = strstr(p.line, "ype=file") || strstr(p.line, "TYPE=file");
  const char *f = strstr(p.line, "ize=");
  if (!f) f = strstr(p.line, "IZE=");
  // A missing size fact gives 0.
  e.size = f ? number(f + 4) : 0;
  f = strstr(p.line, "odify=");
  if (!f) f = strstr(p.line, "ODIFY=");
  e.mtime = 0;
  if (f) {
    const char *s = f + 6;
    int v[5] = {0, 0, 0, 0, 0};
    static const int width[5] = {4, 2, 2, 2, 2};
    // "20240115123000" gives 2024, 1, 15, 12 and 30; seconds are dropped. A short value leaves the
    // later parts 0.
    for (int i = 0; i < 5; i++) {
      int64_t n = digits(s, width[i]);
      if (n < 0) break;
      v[i] = (int)n;
    }
    e.date = packdate(v[0], v[1], v[2], v[3], v[4]);
  } else {
    e.date = 0;
    // The space is put back so that the echoed line shows the name beside its facts.
    if (sp) *sp = ' ';
    echo(log, p.line);
    echo(log, "---ERROR\r\n");
  }
  return true;
}

void listentry(dirparse &p, ftpentry &e) {
  // Finishes a field that the end of the line cut off, for a line that never reached the name
  // state.
  if ((p.state & 1) && p.state != 1 && p.toklen > 0) listfield(p);
  p.line[p.linelen] = 0;
  if (p.link) {
    // A link's name is cut at " -> ", so "lib -> usr/lib" gives "lib".
    char *arrow = strstr(p.line, " -> ");
    if (arrow) *arrow = 0;
  }
  copytext(e.name, sizeof e.name, p.line);
  e.size = p.size;
  // The kind comes from the size: -1 marks directories and links.
  e.isfile = p.size >= 0;
  e.date = packdate(p.year, p.month, p.day, p.hour, p.minute);
  e.mtime = 0;
}
} // namespace

// Returns at each '\n'. The parse state stays in p, so a partly fed line carries on in the next
// call.
int dirfeed(dirparse &p, const char *buf, size_t len, size_t *used, ftpentry &e, logwin log) {
  for (size_t i = 0; i < len; i++) {
    char c = buf[i];
    if (c == '\n') {
      // The line is skipped when its name or MLSD line overflowed, or when mlsdentry rejects a
      // name that does not fit.
      bool skip = p.toolong || (p.mlsd && !mlsdentry(p, e, log));
      if (skip) {
        p.line[p.linelen] = 0;
        echof(log, "listing entry too long, skipped: %.60s...\r\n", p.line);
      } else if (!p.mlsd) {
        listentry(p, e);
      }
      bool mlsd = p.mlsd;
      // The parser is reset for the next line but keeps MLSD mode, which the default would turn
      // back to LIST.
      p = dirparse();
      p.mlsd = mlsd;
      // A skipped line does not return; feeding goes on within the same buffer.
      if (skip) continue;
      *used = i + 1;
      return 1;
    }
    if (p.mlsd) {
      // One byte is kept for the terminator. A '\r' is stored as 0, which ends the string that
      // mlsdentry searches.
      if (p.linelen + 1 < sizeof p.line)
        p.line[p.linelen++] = c == '\r' ? 0 : c;
      else
        p.toolong = true;
      continue;
    }
    if (c == '\r') continue;
    if (p.state == 1) {
      // The name is capped at FTPNAME_MAX so that it fits e.name; a longer name only sets toolong.
      if (p.linelen < FTPNAME_MAX)
        p.line[p.linelen++] = c;
      else
        p.toolong = true;
      continue;
    }
    // Spaces end a field only when a token is pending, so runs of spaces count once. Spaces inside
    // the name are kept, because state 1 returns above.
    if (c == ' ') {
      if ((p.state & 1) && p.toklen > 0) listfield(p);
      continue;
    }
    // The first non-space byte of a gap moves on to the next field.
    if (!(p.state & 1)) p.state--;
    if (p.state == 1)
      p.line[p.linelen++] = c;
    else if (p.toklen < sizeof p.tok - 1)
      p.tok[p.toklen++] = c;
  }
  *used = len;
  return 0;
}

ftpdir *ftpopendir(int soc, const char *dir, bool mlsd, logwin log) {
  char line[700], reply[1300];
  if (dir) {
    snprintf(line, sizeof line, "ftpopendir %s soc=%d\r\n", dir, soc);
    toftplog(line);
    conout(line);
    snprintf(line, sizeof line, "CWD %s\r\n", dir);
    // Only a 250 reply lets the listing go on; otherwise the reply is echoed and null returned.
    if (ftpreply(soc, line, 250, reply, sizeof reply) != 1) {
      echo(log, reply);
      return nullptr;
    }
  } else {
    toftplog("ftpopendir current dir\r\n");
  }
  // The passive data connection is opened before the listing command is sent.
  int data = ftppasv(soc);
  if (data < 0) return nullptr;
  // A listing command needs 150. On failure the data socket is closed here so that it does not
  // outlive the call.
  if (ftpreply(soc, mlsd ? "MLSD\r\n" : "LIST\r\n", 150, reply, sizeof reply) != 1) {
    echo(log, reply);
    echo(log, "QUITTING\r\n");
    shutdown(data, SHUT_RDWR);
    close(data);
    return nullptr;
  }
  // The ftpdir holds the data socket, which listingend closes; the control socket stays the
  // caller's.
  ftpdir *d = new ftpdir;
  d->soc = soc;
  d->datasoc = data;
  // Copied into the parser as well, because dirfeed reads p.mlsd and keeps it across line resets.
  d->mlsd = d->parse.mlsd = mlsd;
  d->log = log;
  return d;
}

ftpdir *tlsopendir(tls *t, const char *dir, bool mlsd, logwin log) {
  char line[700];
  echof(t->log, "%s --tlsopendir\r\n", dir ? dir : "");
  if (dir) {
    snprintf(line, sizeof line, "tlsopendir %s %p %d\r\n", dir, (void *)t, t->soc);
    toftplog(line);
    conout(line);
    snprintf(line, sizeof line, "CWD %s\r\n", dir);
    echo(t->log, line);
    // Stops only on a failed send or an empty reply; the reply is echoed whatever its code.
    if (tlssend(t, line) != 0 || tlsreply(t, line, sizeof line) <= 0) return nullptr;
    echo(t->log, line);
  } else {
    toftplog("tlsopendir current dir\r\n");
  }
  // tlspasv opens the data connection and sends the listing command; its data socket is then
  // copied into the ftpdir.
  if (tlspasv(t, mlsd ? "MLSD\r\n" : "LIST\r\n", 1024) < 0) {
    echo(log, "ERR opening data connection\r\n");
    return nullptr;
  }
  ftpdir *d = new ftpdir;
  d->t = t;
  d->datasoc = t->datasoc;
  d->mlsd = d->parse.mlsd = mlsd;
  d->log = log;
  return d;
}

ftpdir *sftpdirreader(sftp_session sftp, sftp_dir dir, logwin log) {
  // With no data socket, tlsdirread takes its SFTP branch because d->sftp is set.
  ftpdir *d = new ftpdir;
  d->sftp = sftp;
  d->sdir = dir;
  d->log = log;
  return d;
}

namespace {
// The end of a listing: data connection closed, transfer reply read. A
// listing is complete only when all of it came (ok) and the server's reply
// says so: 0, else -1.
int listingend(ftpdir *d, bool ok) {
  char reply[1300];
  // FTPS: the data side is closed first, then any reply starting with '2' counts as complete.
  if (d->t) {
    tlsdataclose(d->t);
    ok = tlsreply(d->t, reply, sizeof reply) > 0 && reply[0] == '2' && ok;
    echo(d->log, reply);
  } else {
    // Plain FTP needs 226. The reply is read before the data socket is closed, and the control
    // socket stays open.
    shutdown(d->datasoc, SHUT_WR);
    ok = ftpreply(d->soc, nullptr, 226, reply, sizeof reply) == 1 && ok;
    echo(d->log, reply);
    close(d->datasoc);
  }
  delete d;
  return ok ? 0 : -1;
}
} // namespace

int tlsdirread(ftpdir *d) {
  if (d->sftp) {
    sftp_attributes a;
    {
      // The watch bounds this call by the data receive time-out.
      SshWatch w(d->sftp);
      a = sftp_readdir(d->sftp, d->sdir);
    }
    if (!a) {
      // The end of the directory, or a listing cut short.
      int r = sftp_dir_eof(d->sdir) ? 0 : -1;
      if (r < 0) echof(d->log, "ERR %d reading sftp dir\r\n", sftp_get_error(d->sftp));
      delete d;
      return r;
    }
    copytext(d->e.name, sizeof d->e.name, a->name ? a->name : "");
    d->e.isfile = a->type == SSH_FILEXFER_TYPE_REGULAR;
    d->e.size = (int64_t)a->size;
    // The 64-bit time is used when the server set it, else the 32-bit one.
    d->e.mtime = a->mtime64 ? (int64_t)a->mtime64 : (int64_t)a->mtime;
    d->e.date = 0;
    sftp_attributes_free(a);
    return 1;
  }
  for (;;) {
    if (d->rpos == d->end) {
      size_t want = d->mlsd ? sizeof d->buf : sizeof d->buf - 1;
      if (!d->mlsd)
        echof(d->log, "tls=%p state=%d data=%d out=%zu end=%zu\r\n", (void *)d->t, d->parse.state,
              d->datasoc, d->rpos, d->end);
      long n;
      if (d->t) {
        n = tlsdatarecv(d->t, d->buf, want);
        if (d->mlsd) echof(d->log, "tlsdirread %ld\r\n", n);
      } else {
        n = recvsome(d->datasoc, d->buf, want);
      }
      if (n < 0 && !d->mlsd) echof(d->log, "FTP ERROR in recv = %d\r\n", d->t ? (int)n : errno);
      // 0 is an orderly end of the stream and may complete the listing; a negative count makes
      // listingend return -1.
      if (n <= 0) // a last line without its '\n' is dropped
        return listingend(d, n == 0);
      d->rpos = 0;
      d->end = (size_t)n;
    }
    size_t used = 0;
    int r = dirfeed(d->parse, d->buf + d->rpos, d->end - d->rpos, &used, d->e, d->log);
    // dirfeed may take only part of the buffer; rpos lets the next call resume in the middle of
    // it.
    d->rpos += used;
    if (r) return 1;
  }
}
