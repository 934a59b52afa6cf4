// Chunk operations on RIFF/WAVE files: the live-capture wrap, the MPEG
// chunks for MP2 deliveries, cart carrying and the small chunk look-ups.
#include "audio/riff.h"

#include "audio/mp2frame.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Joined with PGMVERSION as "<product> <version>" into the cart's application field by livecart,
// where snprintf cuts the pair at CART_TEXTW characters.
static const char PRODUCT[] = "QRV-100/200 User Interface";
static const char PGMVERSION[] = "1.36.6";

// The largest RIFF size the writers here accept. addmp2chunks compares its whole total against it
// and insertcart compares total - 8; both fail rather than write a size field that would wrap.
uint64_t riffmax = UINT32_MAX;

// Needs at least RIFF_HDR bytes and checks only the "RIFF" and "WAVE" tags, not the size field at
// offset 4.
bool isriffwave(const uint8_t *blk, size_t len) {
  return len >= RIFF_HDR && memcmp(blk, "RIFF", 4) == 0 && memcmp(blk + 8, "WAVE", 4) == 0;
}

// Reads the header at *pos inside the first len bytes of blk and moves *pos past the body, with no
// pad byte for odd sizes. The body need not lie in blk, so callers that read it clip it
// themselves. A walk stops at the end of the block, not the file.
bool nextchunk(const uint8_t *blk, size_t len, uint64_t *pos, Chunk *ck) {
  // The first test keeps len - *pos from wrapping when an earlier chunk's size carried *pos beyond
  // the block.
  if (*pos > len || len - *pos < CHUNK_HDR) return false;
  const uint8_t *h = blk + *pos;
  memcpy(ck->id, h, 4);
  ck->id[4] = 0;
  ck->size = get_le32(h + 4);
  ck->at = *pos;
  *pos += CHUNK_HDR + (uint64_t)ck->size;
  return true;
}

// The maxxfer setting capped at COPY_BLOCK_MAX, never below FINDCHUNKS_SCAN, so a zero or negative
// setting still gives FINDCHUNKS_SCAN bytes.
size_t copyblock() {
  size_t n = std::min<size_t>(g_set.maxxfer > 0 ? (size_t)g_set.maxxfer : 0, COPY_BLOCK_MAX);
  return std::max<size_t>(n, FINDCHUNKS_SCAN);
}

// Copy len bytes of src from offset off to the end of dst, in blocks of buf.
// Returns 0, -1 on a read failure or a source that ends early (errno EIO),
// -2 on a write failure.
static int copyrange(int src, int64_t off, uint64_t len, int dst, std::vector<uint8_t> &buf) {
  // Reads go to explicit offsets while writes carry none, so successive calls place their ranges
  // in dst one after another in call order.
  while (len > 0) {
    size_t want = len < buf.size() ? (size_t)len : buf.size();
    long n = readfull(src, buf.data(), want, off);
    if (n < 0) return -1;
    // A short read means the source holds less than its chunk header declared; errno is set here
    // because readfull reported no error.
    if ((size_t)n < want) {
      errno = EIO;
      return -1;
    }
    if (writefull(dst, buf.data(), want) < 0) return -2;
    off += (int64_t)want;
    len -= want;
  }
  return 0;
}

// Takes mm-dd-yy from the characters starting at index 10 of name, year 2000 + yy. The day is only
// checked against 1..31, so a day past the month's end is accepted and left for adddays to
// normalize.
bool airdate(const char *name, int *y, int *m, int *d) {
  if (strnlen(name, 11) < 11) return false;
  int mm, dd, yy;
  if (sscanf(name + 10, "%2d-%2d-%2d", &mm, &dd, &yy) != 3) return false;
  if (mm < 1 || mm > 12 || dd < 1 || dd > 31 || yy < 0) return false;
  *y = 2000 + yy;
  *m = mm;
  *d = dd;
  return true;
}

// timegm normalizes an out-of-range day of month, so adding days crosses month and year ends. Only
// the date is read back.
void adddays(int *y, int *m, int *d, int days) {
  struct tm t = {};
  t.tm_year = *y - 1900;
  t.tm_mon = *m - 1;
  t.tm_mday = *d + days;
  t.tm_hour = 12;
  time_t s = timegm(&t);
  gmtime_r(&s, &t);
  *y = t.tm_year + 1900;
  *m = t.tm_mon + 1;
  *d = t.tm_mday;
}

// Writes yyyy-mm-dd into the field without a terminator.
static void putdate(uint8_t *field, int y, int m, int d) {
  char t[32];
  snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
  memcpy(field, t, CART_DATEW);
}

// Lays out a LIVE_HDR-byte header: RIFF, WAVE, a cart chunk of CART_BODY bytes with version
// "0100", then a data header for len bytes, with no fmt chunk. The RIFF size counts all after its
// own 8 bytes, hence len + LIVE_HDR - 8. Returns the cart body for the caller to fill.
uint8_t *cartwrap(uint8_t *hdr, uint32_t len) {
  // Zeroing first leaves every cart text field NUL-padded and any field nobody sets empty.
  memset(hdr, 0, LIVE_HDR);
  memcpy(hdr, "RIFF", 4);
  put_le32(hdr + 4, len + (LIVE_HDR - 8));
  memcpy(hdr + 8, "WAVEcart", 8);
  put_le32(hdr + 16, CART_BODY);
  uint8_t *c = hdr + RIFF_HDR + CHUNK_HDR;
  memcpy(c + CART_VERSION, "0100", 4);
  memcpy(hdr + RIFF_HDR + CHUNK_HDR + CART_BODY, "data", 4);
  put_le32(hdr + LIVE_HDR - 4, len);
  return c;
}

// Title and artist both get text, cut at CART_TEXTW bytes. The CutID gets up to 9 bytes of key.
// The start and end dates are set only when the receiver name carries an air date, and the end
// date is five days after the start.
void livecart(uint8_t *hdr, const char *rcvrname, const char *key, const char *text, uint32_t len) {
  uint8_t *c = cartwrap(hdr, len);
  size_t tl = strnlen(text, CART_TEXTW);
  memcpy(c + CART_TITLE, text, tl);
  memcpy(c + CART_ARTIST, text, tl);
  memcpy(c + CART_CUTID, key, strnlen(key, 9));
  int y, m, d;
  if (airdate(rcvrname, &y, &m, &d)) {
    putdate(c + CART_STARTDATE, y, m, d);
    adddays(&y, &m, &d, 5);
    putdate(c + CART_ENDDATE, y, m, d);
  }
  char ver[CART_TEXTW + 1];
  snprintf(ver, sizeof ver, "%s %s", PRODUCT, PGMVERSION);
  memcpy(c + CART_APPVER, ver, strlen(ver));

  // The %.64s and %.10s bounds keep the prints inside fields that need not end in a NUL.
  conout("------------------- adding cartchunk --------------\r\n");
  conoutf("%.64s (title)\r\n", (const char *)c + CART_TITLE);
  conoutf("%.64s (artist)\r\n", (const char *)c + CART_ARTIST);
  conoutf("%.64s (cutid)\r\n", (const char *)c + CART_CUTID);
  conoutf("%.10s (startdate)\r\n", (const char *)c + CART_STARTDATE);
  conoutf("%.10s (enddate)\r\n", (const char *)c + CART_ENDDATE);
  conoutf("%.64s (version)\r\n", (const char *)c + CART_APPVER);
}

// A chunk of the source remembered by the walk: where its header is.
struct SrcChunk {
  bool found = false;
  uint64_t at = 0;
  uint32_t size = 0;
};

// Only the first chunk of each kind is kept, so addmp2chunks never copies a later duplicate.
static void remember(SrcChunk &s, const Chunk &ck) {
  if (s.found) return;
  s.found = true;
  s.at = ck.at;
  s.size = ck.size;
}

// Compares device and inode, so another name or link to the same file also counts. Returns false
// when path does not exist yet, because stat fails.
static bool samefile(int fd, const char *path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Build the bext, mext and MPEG fmt bodies from the first frame header.
// Returns false (after a console line) when the header cannot describe
// the stream.
static bool mpegchunks(const uint8_t *b, const uint8_t *cart, size_t cartlen, uint64_t captime,
                       std::vector<uint8_t> &bext, uint8_t *mext, uint8_t *fmt) {
  // The general 11-bit sync is tested first and MPEG-1 Layer II next, so the console tells a
  // non-MPEG start apart from another MPEG version or layer.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) {
    conoutf("%02x %02x %02x %02x bad mp2 head\r\n", b[0], b[1], b[2], b[3]);
    return false;
  }
  if ((b[1] & 0xFE) != 0xFC) {
    conoutf("%02x %02x %02x %02x was expecting ver1layer2\r\n", 0xff, b[1], b[2], b[3]);
    return false;
  }
  Mp2Head h;
  // Free-format or reserved rates give no frame size. mp2head still fills in the rates, so the
  // message can print them.
  if (mp2head(b, &h) != MP2_OK) {
    conoutf("%02x %02x %02x %02x mp2 head has no frame size (bit rate %d, sampling rate %d)\r\n",
            b[0], b[1], b[2], b[3], h.bitrate, h.samplerate);
    return false;
  }
  // Bytes per second from 1152 samples per frame. At 48000 Hz and 256 kbit/s the frame size is
  // 256*144000/48000 = 768 bytes, and 48000*768/1152 gives 32000 bytes/s, the bit rate divided by
  // 8.
  int avgbytes = (int)((int64_t)h.samplerate * h.framesize / 1152);
  conoutf("mp2 frame: sr=%d, bitrate=%d, mode=%d, ", h.samplerate, h.bitrate, h.modeval);
  conoutf("protect=%d, orig=%d copyright=%d, ", h.protection, h.original, h.copyright);
  conoutf("framesize=%d bytes/sec=%d\r\n", h.framesize, avgbytes);

  // The coding history written after the BEXT_FIXED fixed part. n is its length without the NUL.
  char hist[128];
  int n = snprintf(hist, sizeof hist, "A=MPEG1L2,F=%d,B=%d,W=16,M=%s,T=PTL\r\n", h.samplerate,
                   h.bitrate, mp2modename(h.mode));
  conout("bext.codehistory: ");
  conout(hist);

  // The history ends with a NUL, and with a second one when that leaves the
  // body odd: readers that keep to RIFF's even alignment (ffmpeg) would
  // otherwise look for the next chunk one byte too far, since we write no
  // pad byte.
  size_t bsize = BEXT_FIXED + n + 1;
  bsize += bsize % 2;
  // Assigned zeroed, so every bext field not set below stays NUL-filled and the history keeps its
  // trailing NUL or NULs.
  bext.assign(CHUNK_HDR + bsize, 0);
  memcpy(bext.data(), "bext", 4);
  put_le32(bext.data() + 4, (uint32_t)bsize);
  uint8_t *e = bext.data() + CHUNK_HDR;
  if (cart) {
    // Title up to its NUL (at most 64), Artist cut to 31 and terminated.
    if (cartlen > CART_TITLE)
      memcpy(e, cart + CART_TITLE, strnlen((const char *)cart + CART_TITLE, CART_TEXTW));
    if (cartlen > CART_ARTIST)
      memcpy(e + 256, cart + CART_ARTIST, strnlen((const char *)cart + CART_ARTIST, 31));
  } else {
    memcpy(e, "Unknown", 7);
    memcpy(e + 256, "Unknown", 7);
  }
  // The capture time is written in UTC, the date at 320 and the time at 330, with no terminators.
  time_t t = (time_t)filetime_to_unix(captime);
  struct tm tm;
  gmtime_r(&t, &tm);
  char dt[32];
  snprintf(dt, sizeof dt, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  memcpy(e + 320, dt, 10);
  snprintf(dt, sizeof dt, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  memcpy(e + 330, dt, 8);
  memcpy(e + BEXT_FIXED, hist, n);

  // mext body: a first word of 1, then the frame size without the padding byte; the rest stays
  // zero.
  memset(mext, 0, CHUNK_HDR + MEXT_BODY);
  memcpy(mext, "mext", 4);
  put_le32(mext + 4, MEXT_BODY);
  put_le16(mext + 8, 1);
  put_le16(mext + 10, (uint16_t)h.framesize);

  static const uint16_t headmode[4] = {1, 2, 4, 8};
  memset(fmt, 0, CHUNK_HDR + MPEGFMT_BODY);
  memcpy(fmt, "fmt ", 4);
  put_le32(fmt + 4, MPEGFMT_BODY);
  uint8_t *f = fmt + CHUNK_HDR;
  // MPEG WAVE format tag 0x0050 with a 22-byte extension. The block align is the frame size and
  // bits per sample is left 0; then come head layer 2, the bit rate in bit/s, the
  // one-bit-per-value mode, mode extension, emphasis and flags.
  put_le16(f, 0x0050);
  put_le16(f + 2, (uint16_t)h.chans);
  put_le32(f + 4, (uint32_t)h.samplerate);
  put_le32(f + 8, (uint32_t)avgbytes);
  put_le16(f + 12, (uint16_t)h.framesize);
  put_le16(f + 16, 22);
  put_le16(f + 18, 2);
  put_le32(f + 20, (uint32_t)h.bitrate * 1000);
  put_le16(f + 24, headmode[h.mode]);
  put_le16(f + 26, (uint16_t)h.modeext);
  put_le16(f + 28, (uint16_t)h.emphasis);
  // 0x10 marks MPEG-1, true of every header that reaches this point. 0x08 marks CRC protection,
  // which the header signals with protection bit 0.
  uint16_t flags = 0x10;
  if (h.protection == 0) flags |= 0x08;
  if (h.copyright) flags |= 0x02;
  if (h.priv) flags |= 0x01;
  if (h.original) flags |= 0x04;
  put_le16(f + 30, flags);
  return true;
}

// Writes dst as the RIFF header, then bext, mext, fmt, an optional cart, then everything from the
// data header to the end of src. Chunks that src already has are kept and missing ones are built
// from the first frame. Other chunks ahead of data are left out. src is removed only on success.
int addmp2chunks(const char *src, const char *dst, uint64_t captime) {
  int in = open(src, O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> blk(copyblock());
  long len = in < 0 ? -1 : readfull(in, blk.data(), blk.size());
  if (len < 0) {
    logline("ERR  %d moving %s", errno, src);
    if (in >= 0) close(in);
    return -1;
  }
  struct stat st;
  // A dst that is src itself is refused, since opening it with O_TRUNC would empty the source
  // before it is read.
  if (fstat(in, &st) != 0 || samefile(in, dst)) {
    logline("ERR  %d moving %s", samefile(in, dst) ? EINVAL : errno, src);
    close(in);
    return -1;
  }
  int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    logline("ERR %d moving temp to %s", errno, dst);
    close(in);
    return -1;
  }

  SrcChunk bext, mext, cart, fmt, data;
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  // The walk sees only the first copyblock() bytes, so a non-RIFF source or a data header beyond
  // them fails below.
  if (isriffwave(blk.data(), (size_t)len)) {
    while (!data.found && nextchunk(blk.data(), (size_t)len, &pos, &ck)) {
      if (!memcmp(ck.id, "bext", 4))
        remember(bext, ck);
      else if (!memcmp(ck.id, "mext", 4))
        remember(mext, ck);
      else if (!memcmp(ck.id, "cart", 4))
        remember(cart, ck);
      else if (!memcmp(ck.id, "fmt ", 4))
        remember(fmt, ck); // kept in place of ours
      else if (!memcmp(ck.id, "data", 4))
        remember(data, ck);
    }
  }
  if (!data.found) {
    conoutf("%s: no data chunk in its first %ld bytes\r\n", src, len);
    close(in);
    close(out);
    return -1;
  }

  uint8_t head[4] = {0, 0, 0, 0};
  uint8_t cartbody[CART_BODY] = {};
  // At most CART_BODY bytes of the cart body are read; a shorter chunk leaves the rest of cartbody
  // zero.
  long cartlen = cart.found ? readfull(in, cartbody, std::min<size_t>(cart.size, CART_BODY),
                                       (int64_t)cart.at + CHUNK_HDR)
                            : 0;
  std::vector<uint8_t> newbext;
  uint8_t newmext[CHUNK_HDR + MEXT_BODY], newfmt[CHUNK_HDR + MPEGFMT_BODY];
  // The first four bytes of the data body must be a Layer II header that mpegchunks accepts.
  if (readfull(in, head, 4, (int64_t)data.at + CHUNK_HDR) < 0 || cartlen < 0 ||
      !mpegchunks(head, cart.found ? cartbody : nullptr, (size_t)cartlen, captime, newbext, newmext,
                  newfmt)) {
    close(in);
    close(out);
    return -1;
  }

  // The RIFF size is that of what we write: the chunks kept or added, then
  // everything from the "data" header to the end of the source.
  uint64_t total = 4 + (uint64_t)st.st_size - data.at;
  // The 4 counts "WAVE". A kept chunk counts its header plus declared size, exactly what copyrange
  // copies for it; a built one counts its whole buffer.
  total += bext.found ? CHUNK_HDR + (uint64_t)bext.size : newbext.size();
  total += mext.found ? CHUNK_HDR + (uint64_t)mext.size : sizeof newmext;
  total += fmt.found ? CHUNK_HDR + (uint64_t)fmt.size : sizeof newfmt;
  if (cart.found) total += CHUNK_HDR + (uint64_t)cart.size;
  if (total > riffmax) {
    conoutf("%s: too large for a RIFF file\r\n", src);
    close(in);
    close(out);
    return -1;
  }
  // The source's own first block supplies "RIFF" and "WAVE"; only the size field changes.
  put_le32(blk.data() + 4, (uint32_t)total);

  // rc is 0, -1 for a source read failure or -2 for a write failure. Each step runs only while rc
  // is 0, so the first failure chooses the log line.
  int rc = writefull(out, blk.data(), RIFF_HDR) < 0 ? -2 : 0;
  if (rc == 0 && bext.found)
    rc = copyrange(in, (int64_t)bext.at, CHUNK_HDR + bext.size, out, blk);
  else if (rc == 0) {
    conout("adding bext, ");
    rc = writefull(out, newbext.data(), newbext.size()) < 0 ? -2 : 0;
  }
  if (rc == 0 && mext.found)
    rc = copyrange(in, (int64_t)mext.at, CHUNK_HDR + mext.size, out, blk);
  else if (rc == 0) {
    conout("mext, ");
    rc = writefull(out, newmext, sizeof newmext) < 0 ? -2 : 0;
  }
  if (rc == 0 && fmt.found)
    rc = copyrange(in, (int64_t)fmt.at, CHUNK_HDR + fmt.size, out, blk);
  else if (rc == 0) {
    conoutf("fmt chunk %d bytes\r\n", MPEGFMT_BODY);
    rc = writefull(out, newfmt, sizeof newfmt) < 0 ? -2 : 0;
  }
  if (rc == 0 && cart.found) rc = copyrange(in, (int64_t)cart.at, CHUNK_HDR + cart.size, out, blk);
  if (rc == 0) rc = copyrange(in, (int64_t)data.at, (uint64_t)st.st_size - data.at, out, blk);
  // A failing close counts as a write failure. On an earlier failure errno is saved around close
  // so the log shows the failing call's code.
  if (rc == 0 && close(out) != 0)
    rc = -2;
  else if (rc != 0) {
    int e = errno;
    close(out);
    errno = e;
  }
  if (rc == -1) logline("ERR  %d moving %s", errno, src);
  if (rc == -2) logline("ERR  %d writing %s", errno, dst);
  close(in);
  if (rc != 0) return -1;
  removefile(src);
  return 0;
}

// Open the cart source exclusively. Another program holding it gets three
// tries a second apart. Returns the descriptor or -1 (logged).
static int opencartsrc(const char *path) {
  // Takes a non-blocking exclusive flock. EWOULDBLOCK means another holder and gets a retry; any
  // other error fails at once. The file is reopened on each try, so three tries give two
  // one-second waits.
  for (int tries = 1;; tries++) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      logline("ERR  %d %s cart insertion", errno, path);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int e = errno;
    close(fd);
    if (e != EWOULDBLOCK) {
      logline("ERR  %d %s cart insertion", e, path);
      return -1;
    }
    if (tries == 3) {
      logline("ERR  %d %s 3 tries cart insertion", e, path);
      return -1;
    }
    logline("%s: retrying cart insertion", path);
    clk::sleep_ms(1000);
  }
}

// Walk the chunks of an open file from offset 12 by their headers, calling
// f(id, size, header offset) until it returns false. Stops at the end of the
// file. Returns the file size, or -1 on a read failure.
template <class F> static int64_t walkfile(int fd, F f) {
  // Unlike nextchunk this reads each header from the file itself, so chunks anywhere in the file
  // are reached. No pad byte is added, and a size running past the end ends the loop at the next
  // test.
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  uint64_t pos = RIFF_HDR;
  uint8_t h[CHUNK_HDR];
  while (pos + CHUNK_HDR <= (uint64_t)st.st_size) {
    if (readfull(fd, h, CHUNK_HDR, (int64_t)pos) != CHUNK_HDR) return -1;
    uint32_t size = get_le32(h + 4);
    if (!f((const char *)h, size, pos)) break;
    pos += CHUNK_HDR + (uint64_t)size;
  }
  return st.st_size;
}

// Copies the first cart chunk of cartfile into dst just before each data chunk, through a
// temporary file renamed over dst. cartfile is removed only on success.
int insertcart(const char *cartfile, const char *dst) {
  int c = opencartsrc(cartfile);
  if (c < 0) return -1;
  uint8_t hdr[RIFF_HDR];
  std::vector<uint8_t> cart;
  bool found = false;
  struct stat st;
  if (fstat(c, &st) == 0 && readfull(c, hdr, RIFF_HDR, 0) == RIFF_HDR &&
      isriffwave(hdr, RIFF_HDR)) {
    walkfile(c, [&](const char *id, uint32_t size, uint64_t at) {
      // Returning true goes on to the next chunk. The first cart stops the walk whether or not it
      // could be read.
      if (memcmp(id, "cart", 4)) return true;
      // A cart body is carried whole, however long, as long as the file
      // really holds it.
      if (at + CHUNK_HDR + size > (uint64_t)st.st_size) return false;
      cart.resize(CHUNK_HDR + (size_t)size);
      // found only when the whole header and body were read.
      found = readfull(c, cart.data(), cart.size(), (int64_t)at) == (long)cart.size();
      return false;
    });
  }
  close(c);
  if (!found) {
    conout("NO CART chunk in src file\r\n");
    return -1;
  }

  int d = open(dst, O_RDONLY | O_CLOEXEC);
  bool ok = d >= 0 && readfull(d, hdr, RIFF_HDR, 0) == RIFF_HDR && isriffwave(hdr, RIFF_HDR);
  // Refused when dst is cartfile itself, since cartfile is removed at the end.
  if (!ok || samefile(d, cartfile)) {
    conoutf("%s -- ERROR READING dest file for cart insertion\r\n", dst);
    if (d >= 0) close(d);
    return -1;
  }
  // Plan the copy first so a bad destination fails before anything is
  // written: each chunk of D in order, the body cut at D's end. A cart chunk
  // of D's own (a converter that kept every chunk) gives way to the carried
  // one: two cart chunks leave the automation system to pick either.
  struct Piece {
    uint64_t at, len;
    bool data;
  };
  std::vector<Piece> plan;
  bool hasdata = false;
  int64_t dsize = walkfile(d, [&](const char *id, uint32_t size, uint64_t at) {
    bool isdata = !memcmp(id, "data", 4);
    hasdata |= isdata;
    // Every chunk but cart is planned with its header; data is flagged so the carried cart is
    // written just before it.
    if (memcmp(id, "cart", 4)) plan.push_back({at, CHUNK_HDR + (uint64_t)size, isdata});
    return true;
  });
  if (dsize < 0 || !hasdata) {
    conoutf("%s -- ERROR READING dest file for cart insertion\r\n", dst);
    close(d);
    return -1;
  }
  uint64_t total = RIFF_HDR;
  for (Piece &p : plan) {
    // A chunk running past the file is clipped: a data chunk at 36 claiming 1000 bytes in a
    // 500-byte file copies 500 - 36 = 464 bytes, header included.
    if (p.at + p.len > (uint64_t)dsize) p.len = (uint64_t)dsize - p.at;
    // The cart is counted once per data chunk, as the write loop below inserts it.
    total += p.len + (p.data ? cart.size() : 0);
  }
  // total - 8 is the RIFF size field written next.
  if (total - 8 > riffmax) {
    logline("ERR %d %s too large for a cart chunk", EFBIG, dst);
    close(d);
    return -1;
  }
  put_le32(hdr + 4, (uint32_t)(total - 8));

  // Written beside D and moved over it: a failure leaves both files as they were.
  std::string tmp = std::string(dst) + ".cart";
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint8_t> buf(copyblock());
  int rc = out < 0 ? -2 : writefull(out, hdr, RIFF_HDR) < 0 ? -2 : 0;
  for (size_t i = 0; rc == 0 && i < plan.size(); i++) {
    if (plan[i].data && writefull(out, cart.data(), cart.size()) < 0) rc = -2;
    if (rc == 0) rc = copyrange(d, (int64_t)plan[i].at, plan[i].len, out, buf);
  }
  // fsync puts the data on disk before the rename replaces dst.
  if (rc == 0 && fsync(out) != 0) rc = -2;
  // Kept so the log reports the failing step's error rather than a later call's.
  int e = errno;
  if (out >= 0 && close(out) != 0 && rc == 0) {
    rc = -2;
    e = errno;
  }
  close(d);
  if (rc == 0 && rename(tmp.c_str(), dst) != 0) {
    rc = -2;
    e = errno;
  }
  if (rc != 0) {
    logline("ERR  %d %s cart insertion", e, dst);
    // The temporary file goes; dst and cartfile are untouched.
    unlink(tmp.c_str());
    return -1;
  }
  removefile(cartfile);
  return 0;
}

// Returns 1 with the cart CutID in out when a cart header lies in the first CARTCUTID_SCAN bytes,
// else 0 with out empty. A readable file that is not RIFF/WAVE is deleted.
int cartcutid(const char *path, char *out) {
  out[0] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    conoutf("%s not on local drive\r\n", path);
    return 0;
  }
  std::vector<uint8_t> blk(CARTCUTID_SCAN);
  long len = readfull(fd, blk.data(), blk.size());
  close(fd);
  if (len <= 0) return 0;
  if (!isriffwave(blk.data(), (size_t)len)) {
    conoutf("%s---NOT RIFF\r\n", path);
    removefile(path);
    return 0;
  }
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  while (nextchunk(blk.data(), (size_t)len, &pos, &ck)) {
    if (memcmp(ck.id, "cart", 4)) continue;
    // The CutID as far as the body and the block both reach.
    uint64_t from = ck.at + CHUNK_HDR + CART_CUTID;
    uint64_t end = ck.at + CHUNK_HDR + ck.size;
    if (end > (uint64_t)len) end = (uint64_t)len;
    // A CutID field beyond the body or the block gives n = 0.
    size_t n = from < end ? (size_t)(end - from) : 0;
    get_text(out, CART_TEXTW + 1, blk.data() + from, std::min<size_t>(n, CART_TEXTW));
    return 1;
  }
  return 0;
}

// Looks only at FINDCHUNKS_SCAN bytes read from f's current position. Returns the data size with
// its body offset, 0 when no data header is within them, or -1 on a read error or non-RIFF input.
// The fmt bytes are zero-filled to 16.
int64_t findchunks(FILE *f, uint8_t *fmt16, int64_t *dataoffset) {
  *dataoffset = 0;
  uint8_t blk[FINDCHUNKS_SCAN];
  size_t len = fread(blk, 1, sizeof blk, f);
  if (ferror(f)) return -1;
  if (!isriffwave(blk, len)) {
    conout("FILE NOT RIFF\r\n");
    return -1;
  }
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  while (nextchunk(blk, len, &pos, &ck)) {
    if (!memcmp(ck.id, "fmt ", 4)) {
      // Cannot wrap: nextchunk only returns headers lying inside the block, so ck.at + CHUNK_HDR
      // is at most len.
      uint64_t avail = len - (ck.at + CHUNK_HDR);
      if (avail > ck.size) avail = ck.size;
      memset(fmt16, 0, 16);
      memcpy(fmt16, blk + ck.at + CHUNK_HDR, avail < 16 ? (size_t)avail : 16);
      conout("found fmt\r\n");
    } else if (!memcmp(ck.id, "cart", 4)) {
      conout("found cartchunk\r\n");
    } else if (!memcmp(ck.id, "data", 4)) {
      *dataoffset = (int64_t)ck.at + CHUNK_HDR;
      conout("found data chunk\r\n");
      return ck.size;
    }
  }
  return 0;
}

// Reads headers from the file itself, keeping the first fmt and cart and stopping at the first
// data. Returns 0 also when there is no data chunk, -1 on an I/O error and -2 when the file is not
// RIFF/WAVE.
int walkwav(int fd, WavChunks *w, bool show) {
  *w = WavChunks();
  struct stat st;
  uint8_t h[RIFF_HDR];
  if (fstat(fd, &st) != 0) return -1;
  w->filesize = st.st_size;
  long n = readfull(fd, h, RIFF_HDR, 0);
  if (n < 0) return -1;
  if (!isriffwave(h, (size_t)n)) return -2;
  for (int64_t pos = RIFF_HDR; pos + CHUNK_HDR <= w->filesize;) {
    if (readfull(fd, h, CHUNK_HDR, pos) != CHUNK_HDR) return -1;
    uint32_t size = get_le32(h + 4);
    int64_t body = pos + CHUNK_HDR;
    if (show) conoutf("%.4s %u\r\n", (const char *)h, size);
    if (!memcmp(h, "fmt ", 4) && !w->fmt) {
      w->fmt = true;
      if (readfull(fd, w->fmt16, std::min<uint32_t>(size, 16), body) < 0) return -1;
    } else if (!memcmp(h, "cart", 4) && !w->cart) {
      w->cart = true;
      if (readfull(fd, w->cartbody, std::min<uint32_t>(size, CART_BODY), body) < 0) return -1;
    } else if (!memcmp(h, "data", 4)) {
      w->dataat = body;
      w->datasize = size;
      // The declared size clipped to the file: a body at 44 with size 1000 in a 544-byte file
      // gives datalen 500.
      w->datalen = std::min<uint64_t>(size, (uint64_t)(w->filesize - body));
      return 0;
    }
    // No pad byte is skipped after an odd-sized body.
    pos = body + size;
  }
  return 0;
}

// The first 16 bytes of a fmt body as little-endian fields: tag, channels, rate, byte rate, block
// align and bits.
PcmFormat pcmformat(const uint8_t *f) {
  return {get_le16(f),          get_le16(f + 2),  (int)get_le32(f + 4),
          (int)get_le32(f + 8), get_le16(f + 12), get_le16(f + 14)};
}

// Stereo needs block align 4 and mono 2; the byte rate is not checked.
bool ispcm16(const PcmFormat &f) {
  return f.tag == 1 && f.bits == 16 && (f.chans == 1 || f.chans == 2) && f.rate > 0 &&
         f.align == f.chans * 2;
}
