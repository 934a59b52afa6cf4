/*
 * Writes a copy of a 16-bit PCM WAV file behind a fixed 512-style header that carries a "scot"
 * chunk built from a cart record, and prints such chunks back. scotout checks the source's chunks
 * with walkwav and takes the run time from its caller in milliseconds, else from the cart's "RT="
 * text, else from the data size. It fills the scot body with fillscot, lays out the whole header
 * with putscothdr, then streams the data chunk after it through a SafeFile. scotlook compares the
 * RIFF size with the file size, walks the chunks, decodes any scot body with showscot and flags a
 * data chunk whose length differs from the rest of the file.
 */
#include "audio/scot.h"

#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The header is 68 bytes before the scot body (12 RIFF/WAVE, 8 fmt header, 40 fmt body, 8 scot
// header), then 8 + 4 for the fact chunk and 8 for the data chunk header, matching the offsets
// putscothdr writes.
static_assert(68 + SCOT_BODY + 8 + 4 + 8 == SCOT_HDR, "scot file layout");

namespace {

// Body offsets of the fields scotout fills and scotlook shows.
enum {
  S_ALTER = 0,
  S_ATTRIB = 1,
  S_ARTNUM = 2,
  S_NAME = 4,
  S_COPY = 47,
  S_ASCLEN = 52,
  S_STARTSEC = 57,
  S_ENDSEC = 61,
  S_STARTDATE = 65,
  S_KILLDATE = 71,
  S_STARTHOUR = 77,
  S_KILLHOUR = 78,
  S_DIGITAL = 79,
  S_RATE = 80,
  S_STEREO = 82,
  S_COMPRESS = 83,
  S_EOMSTART = 84,
  S_EOMLEN = 88,
  S_ATTRIB2 = 90,
  S_VTSTART = 118,
  S_PRIORCAT = 122,
  S_PRIORCOPY = 125,
  S_POSTCAT = 130,
  S_POSTCOPY = 133,
  S_HRCANPLAY = 138,
  S_ARTIST = 267,
  S_TRIVIA = 301,
  S_INTRO = 335,
  S_END = 337,
  S_YEAR = 338,
  S_RECHR = 343,
  S_RDATE = 344,
  S_MPEGBITRATE = 350,
  S_PITCH = 352,
  S_PLAYLEVEL = 354,
  S_LENVALID = 356,
  S_FILELEN = 357,
  S_CHOPSIZE = 363,
  S_DESIREDLEN = 371,
  HRCANPLAY_LEN = 21,
};

// A blank-padded text field from up to n characters of src (up to a NUL).
void puttext(uint8_t *field, size_t width, const char *src, size_t n) {
  // Blanks go in first so a short source leaves the rest padded; no NUL is written, and strnlen
  // stops at n even if src has none.
  memset(field, ' ', width);
  memcpy(field, src, std::min(width, strnlen(src, n)));
}

// "MMDDYY" from a cart date "YYYY-MM-DD"; a missing character is a blank.
void mmddyy(uint8_t *field, const uint8_t *date) {
  // Positions 5–6 are the month, 8–9 the day and 2–3 the last two digits of the year.
  static const int from[6] = {5, 6, 8, 9, 2, 3};
  for (int i = 0; i < 6; i++)
    field[i] = date[from[i]] ? date[from[i]] : ' ';
}

// The four characters after a leading "SP" in the file's name.
bool spnumber(const char *path, uint8_t *field) {
  const char *name = basename_of(path);
  if (strncmp(name, "SP", 2) != 0) return false;
  // Fewer than four characters after "SP" leave the rest of the field blank.
  puttext(field, 4, name + 2, 4);
  return true;
}

// Run time in seconds from the cart's UserDef "RT=" value; 0 without one.
double cartruntime(const uint8_t *cart) {
  char text[CART_TEXTW + 1];
  get_text(text, sizeof text, cart + CART_USERDEF, CART_TEXTW);
  const char *rt = strstr(text, "RT=");
  if (!rt) return 0;
  // Text that does not parse gives 0, which like a negative value means no run time, so the caller
  // falls back.
  double v = strtod(rt + 3, nullptr);
  if (v <= 0) return 0;
  conout(text);
  conout("----runtime from cart\r\n");
  return v;
}

void fillscot(uint8_t *b, const uint8_t *cart, double rt, const PcmFormat &f, uint32_t d,
              const char *src, const char *dst) {
  memset(b, 0, SCOT_BODY);
  // Same 6000-second threshold that picks the longer length format below.
  b[S_ATTRIB] = rt >= 6000 ? 4 : 0;
  puttext(b + S_NAME, 43, (const char *)cart + CART_TITLE, CART_TEXTW);
  // The destination's name is tried before the source's; neither starting with "SP" gives "9999".
  if (!spnumber(dst, b + S_COPY) && !spnumber(src, b + S_COPY)) memcpy(b + S_COPY, "9999", 4);
  b[S_COPY + 4] = ' ';
  // Rounded to whole seconds: 205.4 gives "03:25", and 7384 gives "20303" (hours, minutes,
  // seconds); puttext keeps at most five characters.
  long r = (long)(rt + 0.5);
  char len[32];
  if (r < 6000)
    snprintf(len, sizeof len, "%02ld:%02ld", r / 60, r % 60);
  else
    snprintf(len, sizeof len, "%ld%02ld%02ld", r / 3600, r / 60 % 60, r % 60);
  puttext(b + S_ASCLEN, 5, len, sizeof len);
  // The seconds field is 16 bits: a longer program shows the most it holds.
  put_le16(b + S_ENDSEC, (uint16_t)std::min(rt, 65535.0));
  // Hundredths of a second: 205.47 gives 20547 % 100 = 47.
  put_le16(b + S_ENDSEC + 2, (uint16_t)((long)(rt * 100) % 100));
  mmddyy(b + S_STARTDATE, cart + CART_STARTDATE);
  mmddyy(b + S_KILLDATE, cart + CART_ENDDATE);
  b[S_STARTHOUR] = 128;
  // Stored in hundreds of hertz, so 44100 becomes 441.
  put_le16(b + S_RATE, (uint16_t)(f.rate / 100));
  b[S_STEREO] = f.chans == 2 ? 'S' : 'M';
  b[S_COMPRESS] = 10;
  // Tenths of a second: 205.47 gives 2054.75, stored as 2054, which showscot prints as 205.4.
  uint32_t eom = (uint32_t)(rt * 10 + 0.05);
  put_le32(b + S_EOMSTART, eom);
  put_le16(b + S_EOMLEN, 10);
  // Bytes 122 to 137, sixteen blanks.
  memset(b + S_PRIORCAT, ' ', S_HRCANPLAY - S_PRIORCAT); // cats, copies and their pads
  puttext(b + S_ARTIST, 34, (const char *)cart + CART_ARTIST, CART_TEXTW);
  memset(b + S_TRIVIA, ' ', S_YEAR - S_TRIVIA); // trivia, intro, end
  // The year is the first four characters of the cart's start date.
  for (int i = 0; i < 4; i++)
    b[S_YEAR + i] = cart[CART_STARTDATE + i] ? cart[CART_STARTDATE + i] : ' ';
  b[S_RECHR] = 128;
  mmddyy(b + S_RDATE, cart + CART_STARTDATE);
  put_le16(b + S_PLAYLEVEL, 0xFFFF);
  b[S_LENVALID] = 128;
  // The whole output file: data plus the header.
  put_le32(b + S_FILELEN, d + SCOT_HDR);
  conoutf("eomstart %u eomlen %02d\r\n", eom, 10);
}

void putscothdr(uint8_t *h, const uint8_t *fmt16, const uint8_t *scot, uint32_t d) {
  // Zeroing first leaves the 24 fmt bytes after the source's 16 as zeros, since the fmt chunk
  // declares 40.
  memset(h, 0, SCOT_HDR);
  memcpy(h, "RIFF", 4);
  // RIFF size excludes the 8 bytes of "RIFF" and this field.
  put_le32(h + 4, d + SCOT_HDR - 8);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 40);
  memcpy(h + 20, fmt16, 16);
  memcpy(h + 60, "scot", 4);
  put_le32(h + 64, SCOT_BODY);
  memcpy(h + 68, scot, SCOT_BODY);
  memcpy(h + 492, "fact", 4);
  put_le32(h + 496, 4);
  // Count of 16-bit samples over all channels: 1000 data bytes give 500.
  put_le32(h + 500, d / 2);
  memcpy(h + 504, "data", 4);
  put_le32(h + 508, d);
}

// Time fields are pairs of 16-bit values, whole seconds then hundredths; eomstart is split from
// its tenths.
void showscot(const uint8_t *b) {
  conoutf("alter %d  attrib %u  artnum %d\r\nname '%.43s'\r\n", b[S_ALTER], b[S_ATTRIB],
          (int16_t)get_le16(b + S_ARTNUM), (const char *)b + S_NAME);
  conoutf("copy '%.4s' asclen '%.5s' startsec %d.%02d  endsec %d.%02d\r\n",
          (const char *)b + S_COPY, (const char *)b + S_ASCLEN, get_le16(b + S_STARTSEC),
          get_le16(b + S_STARTSEC + 2), get_le16(b + S_ENDSEC), get_le16(b + S_ENDSEC + 2));
  conoutf("startdate '%.6s' killdate '%.6s' starthour %u  killhour %u\r\n",
          (const char *)b + S_STARTDATE, (const char *)b + S_KILLDATE, b[S_STARTHOUR],
          b[S_KILLHOUR]);
  uint32_t eom = get_le32(b + S_EOMSTART);
  conoutf("digital %d  samplerate %d  stereo %c  compress %u  eomstart %u.%u\r\n", b[S_DIGITAL],
          get_le16(b + S_RATE), b[S_STEREO], b[S_COMPRESS], eom / 10, eom % 10);
  conoutf("eomlen .%02d  attrib2 0x%0x  vtstart %d.%02d\r\nartist '%.34s'\r\n",
          get_le16(b + S_EOMLEN), get_le32(b + S_ATTRIB2), get_le16(b + S_VTSTART),
          get_le16(b + S_VTSTART + 2), (const char *)b + S_ARTIST);
  conoutf("priorcat '%.3s' priorcopy '%.4s' postcat '%.3s' postcopy '%.4s'\r\n",
          (const char *)b + S_PRIORCAT, (const char *)b + S_PRIORCOPY, (const char *)b + S_POSTCAT,
          (const char *)b + S_POSTCOPY);
  conoutf("trivia '%.34s'\r\nintro '%.2s'  end %d  year '%.4s'  rec-hr %u(%d)  rdate '%.6s'\r\n",
          (const char *)b + S_TRIVIA, (const char *)b + S_INTRO, b[S_END], (const char *)b + S_YEAR,
          b[S_RECHR], b[S_RECHR] - 128, (const char *)b + S_RDATE);
  conoutf("mpegbitrate %d  pitch %d  playlevel %d(%x)  lenvalid %d  filelen %u\r\n",
          get_le16(b + S_MPEGBITRATE), (int16_t)get_le16(b + S_PITCH), get_le16(b + S_PLAYLEVEL),
          get_le16(b + S_PLAYLEVEL), b[S_LENVALID], get_le32(b + S_FILELEN));
  conoutf("chopsize %u  desiredlen %u\r\n", get_le32(b + S_CHOPSIZE), get_le32(b + S_DESIREDLEN));
  for (int i = 0; i < HRCANPLAY_LEN; i++)
    conoutf(" %02x", b[S_HRCANPLAY + i]);
  conout(" hrcanplay[]\r\n");
}

} // namespace

int scotout(const char *src, const char *dst, const uint8_t *cart, int runtime) {
  conoutf("scotout: %s to %s\r\n", src, dst);
  OpenFile in(open(src, O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    conoutf("ERR %d opening %s\r\n", errno, src);
    return -1;
  }
  WavChunks w;
  // walkwav's -1 is a read or open failure with errno set and -2 is not RIFF/WAVE; both are
  // reported before the cart is checked.
  int r = walkwav(in.fd, &w, true);
  if (r == -1) conoutf("ERR %d opening %s\r\n", errno, src);
  if (r == -2) conoutf("%s NOT RIFF FILE\r\n", src);
  if (r < 0) return -1;
  if (!cart) {
    conout("NO CARTCHUNK for SCOT chunk\r\n");
    return -1;
  }
  PcmFormat f = pcmformat(w.fmt16);
  // bytespersec must be positive because the data-size fallback divides by it.
  if (!w.fmt || !w.dataat || f.bytespersec <= 0 || f.rate <= 0) {
    conoutf("%s: no PCM fmt and data chunks\r\n", src);
    return -1;
  }
  // Checked before datalen is narrowed to 32 bits, so the RIFF size written into the header never
  // wraps.
  if (w.datalen + SCOT_HDR - 8 > riffmax) {
    conoutf("%s: too large for a RIFF file\r\n", src);
    return -1;
  }
  // What the source holds of its samples: a cut-off file is not padded out.
  uint32_t d = (uint32_t)w.datalen;
  conoutf("datasize %u filesize %u\r\n", d, d + SCOT_HDR);
  double rt = runtime > 0 ? runtime / 1000.0 : cartruntime(cart);
  if (rt <= 0) {
    // For example 1764000 bytes at 176400 bytes per second give 10 seconds.
    rt = (double)d / f.bytespersec;
    conout("runtime from datasize\r\n");
  }
  conoutf("runtime %.3f\r\n", rt);

  // Holds the header first, then is reused as the copy buffer.
  std::vector<uint8_t> buf(65536);
  uint8_t body[SCOT_BODY];
  fillscot(body, cart, rt, f, d, src, dst);
  putscothdr(buf.data(), w.fmt16, body, d);
  SafeFile out;
  int e = safe_begin(out, dst);
  if (e < 0) {
    conoutf("ERR %d creating %s\r\n", -e, dst);
    return -1;
  }
  e = safe_write(out, buf.data(), SCOT_HDR);
  // Stops at the first failed write; e then carries the error past the loop.
  for (uint64_t done = 0; e == 0 && done < d;) {
    size_t want = (size_t)std::min<uint64_t>(d - done, buf.size());
    // Reads at an absolute offset into the source's data chunk; a short read fails because d
    // counts only bytes the file holds.
    long n = readfull(in.fd, buf.data(), want, w.dataat + (int64_t)done);
    if (n != (long)want) {
      e = n < 0 ? -errno : -EIO;
      conoutf("ERR %d reading %s\r\n", -e, src);
      safe_abort(out);
      return -1;
    }
    e = safe_write(out, buf.data(), want);
    done += want;
  }
  // The file is committed only when the header and every data byte were written; otherwise it is
  // abandoned.
  if (e == 0) e = safe_commit(out);
  if (e < 0) {
    safe_abort(out);
    conoutf("ERR %d writing %s\r\n", -e, dst);
    return -1;
  }
  return 0;
}

void scotlook(const char *path) {
  conoutf("scotlook: %s\r\n", path);
  OpenFile f(open(path, O_RDONLY | O_CLOEXEC));
  uint8_t h[RIFF_HDR];
  struct stat st;
  // The open and fstat failures both leave errno for the message; n may be short of RIFF_HDR, and
  // isriffwave gets the real length.
  long n = f.fd < 0 || fstat(f.fd, &st) != 0 ? -1 : readfull(f.fd, h, RIFF_HDR, 0);
  if (n < 0) {
    conoutf("ERR %d reading %s\r\n", errno, path);
    return;
  }
  if (!isriffwave(h, (size_t)n)) {
    conoutf("%s NOT RIFF FILE\r\n", path);
    return;
  }
  int64_t size = st.st_size, riff = get_le32(h + 4);
  // A positive diff means bytes past what the RIFF size covers.
  if (size != riff + 8) {
    conout("RIFF SIZE ERROR: ");
    conoutf("file size %lld riff size %lld diff %lld\r\n", (long long)size, (long long)riff,
            (long long)(size - riff - 8));
  }
  // Walks while a whole chunk header fits; a length running past the end makes pos exceed size and
  // ends the loop.
  for (int64_t pos = RIFF_HDR; pos + CHUNK_HDR <= size;) {
    if (readfull(f.fd, h, CHUNK_HDR, pos) != CHUNK_HDR) {
      conoutf("ERR %d reading %s\r\n", errno ? errno : EIO, path);
      return;
    }
    uint32_t len = get_le32(h + 4);
    int64_t body = pos + CHUNK_HDR;
    conoutf("%.4s %u\r\n", (const char *)h, len);
    if (!memcmp(h, "scot", 4)) {
      // Zeroed so a scot chunk shorter than SCOT_BODY shows zeros for the missing fields.
      uint8_t b[SCOT_BODY] = {};
      if (readfull(f.fd, b, std::min<uint32_t>(len, SCOT_BODY), body) < 0) {
        conoutf("ERR %d reading %s\r\n", errno, path);
        return;
      }
      showscot(b);
    } else if (!memcmp(h, "data", 4) && (int64_t)len != size - body) {
      conout(size - body < (int64_t)len ? "FILE IS SHORTER THAN DATA: "
                                        : "NOTE: file is longer than data: ");
      conoutf("datasize %u, rest of file %lld\r\n", len, (long long)(size - body));
    }
    pos = body + len;
  }
}
