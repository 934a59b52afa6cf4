// MP2 frame checks. The tool's scanner reads a stream from the receiver one
// byte at a time but jumps over each good frame; the download verification
// reads the local file in large blocks and jumps from header to header.
#include "audio/mp2check.h"

#include "audio/mp2frame.h"
#include "audio/riff.h"
#include "core/bytes.h"
#include "core/log.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Two hooks that mp2check uses when they are set. mp2mail takes the finished report when show is
// false. mp2xdsopen opens a name that is not a receiver capture: it returns the content length or
// a negative value, and fills in the socket and the first bytes received together with their
// count.
void (*mp2mail)(const char *subject, const char *body);
int64_t (*mp2xdsopen)(const char *name, int *soc, uint8_t *first, int *count);

// Appends with truncation and keeps len at most sizeof text - 1, so the text always ends in a NUL.
// vsnprintf returns the untruncated length, which is why len is clamped with min rather than
// simply increased by n.
void Mp2Report::add(const char *fmt, ...) {
  if (len >= sizeof text - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text + len, sizeof text - len, fmt, ap);
  va_end(ap);
  if (n > 0) len = std::min(len + (size_t)n, sizeof text - 1);
}

// All or nothing: a line that would carry len past MP2REPORT_FULL is dropped whole and sets full.
// scanframes checks full after each piece to stop the check.
void Mp2Report::line(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0 || len + (size_t)n > MP2REPORT_FULL) {
    full = true;
    return;
  }
  memcpy(text + len, buf, (size_t)n + 1);
  len += (size_t)n;
}

// Scanner states. SC_FF, SC_VER, SC_RATES and SC_MODE expect header bytes one to four in turn;
// SC_RESYNC skips bytes until a 0xFF appears.
enum { SC_FF, SC_VER, SC_RATES, SC_MODE, SC_RESYNC };

// A byte that cannot belong to a frame header: count the frame bad and look
// for the next sync.
static void losesync(Mp2Scan *s) {
  s->bad++;
  s->skipped = 0;
  s->state = SC_RESYNC;
}

// buf holds content bytes [base, base+len) and s->off is an absolute content offset. The loop ends
// as soon as off leaves that window, so a jump past the end of the piece picks up on a later call
// with the state kept in s. For example, with base 0, len 2520 and a header at 1000 with framesize
// 417 and no padding, off becomes 1417.
void mp2scan(Mp2Scan *s, const uint8_t *buf, size_t len, int64_t base, Mp2Report *r) {
  int64_t end = base + (int64_t)len;
  while (s->off >= base && s->off < end) {
    uint8_t b = buf[s->off - base];
    switch (s->state) {
    case SC_FF:
      if (b == 0xFF) {
        s->hdr = s->off;
        s->state = SC_VER;
      } else {
        r->line("BAD MP2 FRAME %d [0](0x%02x) at %lld bytes\r\n", s->frames, b, (long long)s->off);
        losesync(s);
      }
      break;
    case SC_VER:
      // The second header byte must carry the rest of the sync bits and MPEG-1 Layer II, with the
      // protection bit either set or clear.
      if (b == 0xFC || b == 0xFD) {
        s->state = SC_RATES;
      } else {
        r->line("BAD MP2 FRAME %d [1](0x%02x) at %lld bytes\r\n", s->frames, b, (long long)s->off);
        losesync(s);
      }
      break;
    case SC_RATES: {
      // The first two bytes are rebuilt as fixed values and the fourth is zero. This lets mp2head
      // give rate, bit rate, frame size and padding from the third byte before the mode byte has
      // been read.
      uint8_t h[4] = {0xFF, 0xFC, b, 0};
      Mp2Head mh;
      if (mp2head(h, &mh) != MP2_OK) {
        // A reserved sampling rate or a free or forbidden bit rate gives no
        // frame length to jump by.
        r->line("BAD MP2 FRAME %d [2](0x%02x) at %lld bytes: no frame size\r\n", s->frames, b,
                (long long)s->off);
        losesync(s);
        break;
      }
      s->rate = mh.samplerate;
      s->kbps = mh.bitrate;
      s->framesize = mh.framesize;
      s->padding = mh.padding;
      if (s->frames == 0)
        r->line("samplerate %d bitrate %d frsize %d\r\n", s->rate, s->kbps, s->framesize);
      s->state = SC_MODE;
      break;
    }
    case SC_MODE: {
      // The mode is the top two bits of the fourth byte. Only mode 3 is reported as one channel.
      int mode = b >> 6;
      if (s->frames == 0)
        r->line("mode=%d (%s) chan=%d\r\n", 1 << mode, mp2modename(mode), mode == 3 ? 1 : 2);
      s->frames++;
      // The scanner jumps straight to the next header, so the frame body is never read. continue
      // skips the off++ below because off already points where it should.
      s->off = s->hdr + s->framesize + s->padding;
      s->state = SC_FF;
      continue;
    }
    // bad was counted once, when sync was lost, and not for each skipped byte. A 0xFF is taken as
    // a new header start, and the next byte is then checked as usual.
    case SC_RESYNC:
      if (b == 0xFF) {
        r->line("re-sync'd at %lld after %lld bytes\r\n", (long long)s->off, (long long)s->skipped);
        s->hdr = s->off;
        s->state = SC_VER;
      } else {
        s->skipped++;
      }
      break;
    }
    s->off++;
  }
}

// ---- the check tool ----

enum { PIECE_MIN = 1260, PIECE_MAX = 2520, HDR_MAX = 256 };

// Guards g_que. Only the head request has a running thread; the rest wait in list order.
static std::mutex g_quelock;
static Mp2Req *g_que; // head: the request being checked

// Receivers name their captures with '_' as 5th, 10th and 19th character.
static bool rcvrname(const char *name) {
  // Needs at least 19 characters, with underscores at indexes 4, 9 and 18. Any other name is
  // handled as an XDS file in mp2check.
  return strnlen(name, 19) == 19 && name[4] == '_' && name[9] == '_' && name[18] == '_';
}

static void cartreport(Mp2Report *r, const uint8_t *body, size_t have) {
  // Copying into a zeroed buffer makes a short cart chunk read as empty fields. Each %.Ns limits a
  // fixed-width field that may lack a terminator.
  uint8_t c[CART_BODY] = {};
  memcpy(c, body, std::min<size_t>(have, CART_BODY));
  const char *p = (const char *)c;
  r->add("cartchunk id   '%.4s'\r\ntitle          '%.64s'\r\nartist         '%.64s'\r\n"
         "cutid          '%.64s'\r\ncategory       '%.64s'\r\nclassification '%.64s'\r\n"
         "outcue         '%.64s'\r\nstartdate/time '%.10s' '%.8s'\r\n"
         "enddate/time   '%.10s' '%.8s'\r\nproducerappid  '%.64s'\r\n"
         "producerappver '%.64s'\r\nuserdef        '%.64s'\r\n",
         p + CART_VERSION, p + CART_TITLE, p + CART_ARTIST, p + CART_CUTID, p + CART_CATEGORY,
         p + CART_CLASS, p + CART_OUTCUE, p + CART_STARTDATE, p + CART_STARTTIME, p + CART_ENDDATE,
         p + CART_ENDTIME, p + CART_APPID, p + CART_APPVER, p + CART_USERDEF);
}

// Where the content comes from: the receiver's socket, or a local file.
struct Source {
  int fd;
  ssize_t (*rd)(int fd, void *buf, size_t len);
};

// Gives readfull the shape of Source::rd, for local files.
static ssize_t readfile(int fd, void *buf, size_t len) {
  return readfull(fd, buf, len);
}

// Receive until at least min(PIECE_MIN, left) bytes are in buf, asking each
// time for no more than what fits. Returns the count, or -1 (errno set).
static long fillpiece(const Source &src, uint8_t *buf, long have, int64_t left, int *shortreads) {
  // With left = 500, want is 500. With left = 10000, want is 1260 and each read asks for up to
  // 2520 - have. A zero-length read sets ECONNRESET so that callers have an errno to report.
  long want = (long)std::min<int64_t>(PIECE_MIN, left);
  while (have < want) {
    long ask = (long)std::min<int64_t>(PIECE_MAX - have, left - have);
    ssize_t n = src.rd(src.fd, buf + have, (size_t)ask);
    if (n <= 0) {
      if (n == 0) errno = ECONNRESET;
      return -1;
    }
    // A read counts as short when it returned less than PIECE_MIN while more than PIECE_MIN was
    // still to come.
    if (n < PIECE_MIN && left - have > PIECE_MIN) ++*shortreads;
    have += n;
  }
  return have;
}

// Follows each shown report. last is true only for the final text of a check.
void (*mp2shown)(const char *name, const char *text, bool last);

// Shown reports go to the console, and to whoever follows them.
static void showreport(const char *name, const char *text, bool last) {
  conout(text);
  if (mp2shown) mp2shown(name, text, last);
}

// The frames of the data body (datasize bytes at content offset dataoff),
// refilling buf (have bytes of the content so far) as the scan uses it up.
// Returns 0, or -1 after a read error.
static int scanframes(const Source &src, const char *name, int64_t contlen, uint8_t *buf, long have,
                      int64_t dataoff, int64_t datasize, bool show, Mp2Report *r, Mp2Scan &s,
                      int *shortreads, std::atomic<int64_t> *done) {
  // An empty data chunk scans nothing, so the frame counts stay at zero.
  if (datasize < 1) return 0;
  r->add("data size %lld. checking mp2 frames...\r\n", (long long)datasize);
  // The text so far is shown now and the report is cleared, so the frame lines get the whole
  // report space.
  if (show) {
    showreport(name, r->text, false);
    r->clear();
  }
  // Offsets are content offsets: base is the content offset of buf[0], and the first piece starts
  // at content offset 0.
  s.off = dataoff;
  for (int64_t base = 0;;) {
    mp2scan(&s, buf, (size_t)have, base, r);
    base += have;
    if (done) *done = base;
    if (r->full) {
      r->add("REPORT FILLED UP, aborting\r\n");
      return 0;
    }
    // Scanning goes on until the whole content length has passed through buf.
    if (base >= contlen) return 0;
    // Each later piece is read from buf[0] with have reset to 0.
    have = fillpiece(src, buf, 0, contlen - base, shortreads);
    if (have < 0) {
      r->add("ERR %d reading %s\r\n", errno, name);
      return -1;
    }
  }
}

// The content from its first piece (have bytes in buf) on: RIFF header,
// cart chunks, then the frames of the data body. The counts are in s; the
// bytes scanned so far in *done when given. Returns 0, or -1 when the
// content could not be checked.
static int checkcontent(const Source &src, const char *name, int64_t contlen, uint8_t *buf,
                        long have, bool show, Mp2Report *r, Mp2Scan &s, int *shortreads,
                        std::atomic<int64_t> *done) {
  // Tops up the bytes already in buf to min(PIECE_MIN, contlen) before the RIFF header is parsed.
  have = fillpiece(src, buf, have, contlen, shortreads);
  if (have < 0) {
    r->add("ERR %d reading %s\r\n", errno, name);
    return -1;
  }
  if (have < 4 || memcmp(buf, "RIFF", 4)) {
    r->add("NOT RIFF FILE: %s\r\n", name);
    return -1;
  }
  // The size is read only when all 8 header bytes are present. The diff it prints is normally 8.
  uint32_t riffsize = have >= 8 ? get_le32(buf + 4) : 0;
  r->add("sizes %u and %lld diff %lld\r\n", riffsize, (long long)contlen,
         (long long)(contlen - riffsize));
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  bool found = false;
  int64_t dataoff = 0, datasize = 0;
  // nextchunk sees only the have bytes of the first piece, so the cart and data chunk headers must
  // lie within it.
  while (!found && nextchunk(buf, (size_t)have, &pos, &ck)) {
    // The cart body is clamped to the bytes actually in buf.
    if (!memcmp(ck.id, "cart", 4))
      cartreport(r, buf + ck.at + CHUNK_HDR,
                 (size_t)std::min<uint64_t>(ck.size, (uint64_t)have - ck.at - CHUNK_HDR));
    if (!memcmp(ck.id, "data", 4)) {
      found = true;
      dataoff = (int64_t)ck.at + CHUNK_HDR;
      datasize = ck.size;
    }
  }
  if (!found) {
    r->add("NO DATA CHUNK: %s\r\n", name);
    return -1;
  }
  return scanframes(src, name, contlen, buf, have, dataoff, datasize, show, r, s, shortreads, done);
}

// The source is chosen by the form of the name: XDS content through mp2xdsopen, receiver captures
// through a DOWNLOAD request. The result is -1 on failure, otherwise the number of bad frames. The
// report is delivered in either case.
int mp2check(const char *name, bool show, Mp2Report *r) {
  r->clear();
  r->add("verifying %s\r\n", name);
  Mp2Scan s;
  int shortreads = 0, rc = 0;
  std::vector<uint8_t> buf(PIECE_MAX);
  long have = 0;
  int64_t contlen = 0;
  int soc = -1;

  if (!rcvrname(name)) {
    r->add("XDS file: %s\r\n", name);
    conout("XDS FILE\r\n");
    int count = 0;
    // Without the mp2xdsopen hook, every XDS name fails here.
    contlen = mp2xdsopen ? mp2xdsopen(name, &soc, buf.data(), &count) : -1;
    conoutf("xdsopen datasize=%lld soc=%d i=%d\r\n", (long long)contlen, soc, count);
    if (contlen < 0) {
      r->add("ERROR READING %s\r\n", name);
      rc = -1;
      goto deliver;
    }
    // count is clamped to the buffer, and reading goes on until the buffer is full, the content is
    // all in, or the socket stops giving data.
    have = std::clamp(count, 0, (int)PIECE_MAX);
    while (have < PIECE_MAX && have < contlen) {
      ssize_t n = recvsome(soc, buf.data() + have, (size_t)(PIECE_MAX - have));
      if (n <= 0) break;
      have += n;
    }
    conoutf("read %ld\r\n", have);
    // XDS files are bare MPEG: the data is the whole content.
    rc = scanframes(Source{soc, recvsome}, name, contlen, buf.data(), have, 0, contlen, show, r, s,
                    &shortreads, nullptr);
  } else {
    soc = rcvrconnect(20, 20);
    if (soc < 0) {
      r->add("ERR connecting for download\r\n");
      // With no socket, finish is skipped, so the zero counts are written here instead.
      r->add("%d frames checked, %d bad\r\n", 0, 0);
      rc = -1;
      goto deliver;
    }
    char cmd[600], hdr[HDR_MAX + 1];
    snprintf(cmd, sizeof cmd, "DOWNLOAD %s\r\n\r\n", name);
    if (sendall(soc, cmd, strlen(cmd)) < 0) {
      r->add("ERR %d downloading %s\r\n", errno, name);
      rc = -1;
      goto finish;
    }
    // The start of the reply must arrive in this one receive of at most HDR_MAX bytes.
    ssize_t n = recvsome(soc, hdr, HDR_MAX);
    if (n <= 0) {
      r->add("ERR %d in header for %s\r\n", n < 0 ? errno : ECONNRESET, name);
      rc = -1;
      goto finish;
    }
    if (n >= 14 && !memcmp(hdr, "FILE_NOT_FOUND", 14)) {
      r->add("FILE NOT FOUND %s\r\n", name);
      rc = -1;
      goto finish;
    }
    // got is taken as the number of content bytes already placed in buf after the reply header.
    int got = rdhdr(hdr, (int)n, (char *)buf.data(), PIECE_MAX, &contlen, nullptr);
    if (contlen <= 0) {
      r->add("NO CONTENT-LENGTH: %s\r\n", name);
      rc = -1;
      goto finish;
    }
    // Keeps have within both the buffer and the content length.
    have = std::clamp<long>(got, 0, (long)std::min<int64_t>(contlen, PIECE_MAX));
    rc = checkcontent(Source{soc, recvsome}, name, contlen, buf.data(), have, show, r, s,
                      &shortreads, nullptr);
  }

// Half-closing and then draining lets the receiver finish sending before the socket closes.
finish:
  if (soc >= 0) {
    // Let the receiver finish sending, then close.
    shutdown(soc, SHUT_WR);
    while (recvsome(soc, buf.data(), buf.size()) > 0) {
    }
    rcvrclose(soc);
  }
  r->add("%d frames checked, %d bad\r\n", s.frames, s.bad);
  if (shortreads) r->add("%d short reads\r\n", shortreads);
  // A successful check returns the bad-frame count, so 0 means every frame passed.
  if (rc == 0) rc = s.bad;

deliver:
  // The report is shown when show is set or no mail hook is present; otherwise it is mailed with
  // the name in the subject.
  if (show || !mp2mail) {
    showreport(name, r->text, true);
  } else {
    char subject[600];
    snprintf(subject, sizeof subject, "mp2check %s", name);
    mp2mail(subject, r->text);
  }
  return rc;
}

// Only regular files are checked, and an empty file is reported as not RIFF. total gets the file
// size and done follows the bytes scanned. Returns -1 or the bad-frame count.
int mp2checklocal(const char *path, Mp2Report *r, std::atomic<int64_t> *done, int64_t *total) {
  r->clear();
  r->add("verifying %s\r\n", path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r->add("ERR %d opening %s\r\n", fd < 0 ? errno : EISDIR, path);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (total) *total = st.st_size;
  Mp2Scan s;
  int shortreads = 0;
  std::vector<uint8_t> buf(PIECE_MAX);
  int rc = st.st_size > 0 ? checkcontent(Source{fd, readfile}, path, st.st_size, buf.data(), 0,
                                         false, r, s, &shortreads, done)
                          : (r->add("NOT RIFF FILE: %s\r\n", path), -1);
  close(fd);
  r->add("%d frames checked, %d bad\r\n", s.frames, s.bad);
  return rc == 0 ? s.bad : rc;
}

static void startcheck(Mp2Req *r) {
  // Each check runs on its own thread with its report on the heap. The request pointer and the
  // result then go to the event loop as WM_MP2CHECK.
  r->th = std::thread([r] {
    Mp2Report *rep = new Mp2Report;
    int rc = mp2check(r->name, r->show, rep);
    delete rep;
    evl_post(WM_MP2CHECK, (long)r, rc);
  });
}

// Only one check runs at a time. The first request starts at once; later ones are appended, and
// the console shows how many are ahead of them, the running one included.
void mp2queue(const char *name, bool show) {
  Mp2Req *r = new Mp2Req;
  copytext(r->name, sizeof r->name, name);
  r->show = show;
  r->next = nullptr;
  std::lock_guard<std::mutex> g(g_quelock);
  if (!g_que) {
    g_que = r;
    startcheck(r);
    return;
  }
  int ahead = 1;
  Mp2Req *t = g_que;
  for (; t->next; t = t->next)
    ahead++;
  t->next = r;
  conoutf("mp2que at %d %s\r\n", ahead, name);
}

void mp2checkdone(Mp2Req *done) {
  conout("mp2check complete\r\n");
  // The join happens before the lock is taken. Only the head is freed and advanced, and the next
  // waiting check is then started.
  if (done->th.joinable()) done->th.join();
  std::lock_guard<std::mutex> g(g_quelock);
  if (done != g_que) return; // not ours: never freed twice
  g_que = done->next;
  delete done;
  if (g_que) startcheck(g_que);
}

// The count includes the check that is running.
int mp2pending() {
  std::lock_guard<std::mutex> g(g_quelock);
  int n = 0;
  for (Mp2Req *t = g_que; t; t = t->next)
    n++;
  return n;
}

// ---- download verification ----

enum { VERIFY_BLOCK = 1 << 20 };

// Walks the data body header by header, comparing each header with frame 0's first three bytes
// while ignoring the padding bit. Returns 1 with reason on a bad header or a change, otherwise 0.
// A trailing piece smaller than one frame ends the walk without error.
int mp2frames(int fd, int64_t dataoff, int64_t datasize, const char *path, char *reason,
              size_t reasonsize) {
  // Large blocks, but never more than the data holds.
  std::vector<uint8_t> blk((size_t)std::clamp<int64_t>(datasize, 4, VERIFY_BLOCK));
  int64_t blkoff = 0, blklen = 0; // file offset and length of what blk holds
  int64_t pos = dataoff, left = datasize;
  uint8_t first[4] = {0, 0, 0, 0}, ref[3] = {0, 0, 0};
  int framesize = 0, frame = 0;
  while (left >= 4 && left >= framesize) {
    // A refill happens when the next header is not wholly inside the block. Reading from pos means
    // each block begins at a header.
    if (pos < blkoff || pos + 4 > blkoff + blklen) {
      long n = readfull(fd, blk.data(), (size_t)std::min<int64_t>((int64_t)blk.size(), left), pos);
      if (n < 0) {
        snprintf(reason, reasonsize, "read error %d at %lld", errno, (long long)pos);
        return 1;
      }
      if (n < 4) break; // a trailing piece shorter than a header
      blkoff = pos;
      blklen = n;
    }
    const uint8_t *b = blk.data() + (pos - blkoff);
    Mp2Head h;
    int hr = mp2head(b, &h);
    // After frame 0, a header without a rate is still compared byte by byte, and its length comes
    // from frame 0's framesize.
    if (hr == MP2_NOSYNC || (frame == 0 && hr == MP2_NORATE)) {
      conoutf("%s\r\nVERIFY: frame %d bad %02x %02x %02x %02x\r\n", path, frame, b[0], b[1], b[2],
              b[3]);
      snprintf(reason, reasonsize, "bad mp2 frame at %lld", (long long)pos);
      return 1;
    }
    if (frame == 0) {
      memcpy(first, b, 4);
      ref[0] = b[0];
      ref[1] = b[1];
      // Setting bit 0x02 in byte 3 on both sides makes padded and unpadded frames compare equal.
      ref[2] = b[2] | 0x02;
      framesize = h.framesize;
    } else if (b[0] != ref[0] || b[1] != ref[1] || (b[2] | 0x02) != ref[2]) {
      Mp2Head rh;
      mp2head(first, &rh);
      conoutf("VERIFY ERROR: frame change (corrupt file?)\r\n%02x %02x %02x %02x sr=%d ch=%d m=%d "
              "br=%d frame 0\r\n",
              first[0], first[1], first[2], first[3], rh.samplerate, rh.chans, rh.modeval,
              rh.bitrate);
      conoutf("%02x %02x %02x %02x sr=%d ch=%d m=%d br=%d frame %d\r\n", b[0], b[1], b[2], b[3],
              h.samplerate, h.chans, h.modeval, h.bitrate, frame);
      snprintf(reason, reasonsize, "mp2 different at %lld", (long long)pos);
      return 1;
    }
    // For example, a framesize of 417 with padding set gives a 418-byte step.
    int len = framesize + h.padding;
    pos += len;
    left -= len;
    frame++;
  }
  return 0;
}

// Returns 0 when the file cannot be opened or read or is not RIFF, so those cases are only
// printed. Returns 1 for a size mismatch, a missing or short data chunk, or bad frames.
int mp2verify(const char *path, const char *rcvrname) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    conoutf("%s <<--ERROR opening file for verify\r\n", path);
    return 0;
  }
  uint8_t hdr[RIFF_HDR];
  if (readfull(fd, hdr, RIFF_HDR, 0) != RIFF_HDR) {
    conoutf("%s <<--ERROR reading file for verify\r\n", path);
    close(fd);
    return 0;
  }
  if (memcmp(hdr, "RIFF", 4)) {
    conout("mp2 file is not RIFF format\r\n");
    close(fd);
    return 0;
  }
  struct stat st;
  fstat(fd, &st);
  int64_t riffsize = get_le32(hdr + 4), filesize = st.st_size;
  // The file must be exactly riffsize + 8 bytes long. The message prints the excess as riffsize -
  // filesize + 8.
  if (filesize != riffsize + 8) {
    conoutf("%s\r\nRIFF SIZE %lld, file size %lld, riff %lld too big\r\n", path,
            (long long)riffsize, (long long)filesize, (long long)(riffsize - filesize + 8));
    close(fd);
    return 1;
  }
  // Chunks after the header, counting down what the RIFF size leaves.
  int64_t left = riffsize - 4, pos = RIFF_HDR, dataoff = -1, datasize = 0;
  while (left >= CHUNK_HDR) {
    uint8_t ch[CHUNK_HDR];
    if (readfull(fd, ch, CHUNK_HDR, pos) != CHUNK_HDR) break;
    uint32_t size = get_le32(ch + 4);
    left -= CHUNK_HDR;
    pos += CHUNK_HDR;
    if (!memcmp(ch, "data", 4)) {
      if (size > left) {
        conoutf("%s\r\nVERIFY: data chunk too small %u, %lld left\r\n", path, size,
                (long long)left);
        close(fd);
        return 1;
      }
      dataoff = pos;
      datasize = size;
      break;
    }
    // Any chunk other than data is skipped by its stated size.
    left -= size;
    pos += size;
  }
  if (dataoff < 0) {
    conoutf("%s\r\nVERIFY: no data chunk\r\n", path);
    close(fd);
    return 1;
  }
  char reason[64];
  int errs = mp2frames(fd, dataoff, datasize, path, reason, sizeof reason);
  close(fd);
  if (errs) {
    char buf[700];
    // Frame errors go to the activity log and the console, together with rcvrname.
    snprintf(buf, sizeof buf - 2, "err  %s %s", rcvrname, reason);
    actlog(buf);
    conout(buf);
  }
  return errs;
}
