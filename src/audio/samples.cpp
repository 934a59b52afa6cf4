// Sample operations on PCM WAV files. Each public operation opens its files,
// hands the descriptors to a worker that returns 0 or -1, and closes them on
// one path.
#include "audio/samples.h"

#include "audio/mp2frame.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct DropTable {
  int at[DROP_COUNT];
  constexpr DropTable() : at() {
    for (int k = 0; k < DROP_COUNT; k++)
      at[k] = DROP_BLOCK * k / DROP_COUNT;
  }
};
constexpr DropTable drops;

const char NOTWAV[] = "NOT A RIFF/WAVE FILE\r\n";

// Where a write failed, for the report: the destination's path.
struct Io {
  int in, out;
  const char *src, *dst;
};

int werr(const Io &io) {
  logline("ERR %d writing %s", errno, io.dst);
  return -1;
}

bool readhdr(int fd, uint8_t *h) {
  return readfull(fd, h, RIFF_HDR) == RIFF_HDR && isriffwave(h, RIFF_HDR);
}

// Next chunk header at the file position; false at the end of the file.
bool readchunk(int fd, char *id, uint32_t *size) {
  uint8_t h[CHUNK_HDR];
  if (readfull(fd, h, CHUNK_HDR) != CHUNK_HDR) return false;
  memcpy(id, h, 4);
  id[4] = 0;
  *size = get_le32(h + 4);
  return true;
}

int putchunk(int fd, const char *id, uint32_t size) {
  uint8_t h[CHUNK_HDR];
  memcpy(h, id, 4);
  put_le32(h + 4, size);
  return writefull(fd, h, CHUNK_HDR);
}

// Copy up to n bytes (fewer when the input ends). Returns the count copied,
// -1 on a read failure, -2 on a write failure.
int64_t copybytes(int in, int out, uint64_t n, size_t piece) {
  std::vector<uint8_t> buf(piece);
  int64_t done = 0;
  while (n > 0) {
    long got = readfull(in, buf.data(), n < piece ? (size_t)n : piece);
    if (got < 0) return -1;
    if (got == 0) break;
    if (writefull(out, buf.data(), (size_t)got) < 0) return -2;
    done += got;
    n -= (uint64_t)got;
  }
  return done;
}

int copychunk(const Io &io, const char *id, uint32_t size, size_t piece) {
  if (putchunk(io.out, id, size) < 0) return werr(io);
  int64_t r = copybytes(io.in, io.out, size, piece);
  if (r == -2) return werr(io);
  if (r < 0) {
    conoutf("ERROR %d reading %s\r\n", errno, io.src);
    return -1;
  }
  return 0;
}

int zeros(int fd, int64_t n) {
  static const uint8_t z[65536] = {};
  while (n > 0) {
    size_t k = n < (int64_t)sizeof z ? (size_t)n : sizeof z;
    if (writefull(fd, z, k) < 0) return -1;
    n -= (int64_t)k;
  }
  return 0;
}

// The format fields every operation here works from: channels, rate and
// block align, as in the first 16 bytes of a PCM "fmt " body.
struct Fmt {
  uint8_t b[16];
  int chans() const { return get_le16(b + 2); }
  int rate() const { return (int)get_le32(b + 4); }
  int align() const { return get_le16(b + 12); }
};

enum { FMT_MAX = 40 }; // the longest fmt body we read: WAVE_FORMAT_EXTENSIBLE

// True when a "fmt " body describes 16-bit PCM: format 1, or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format and at most 16 valid bits.
// Either way f gets the fields as a plain PCM body (format 1), which is what
// the operations that write a fmt chunk of their own put out: the samples
// are the same, and the label then says so.
bool pcm16(const uint8_t *body, uint32_t size, Fmt *f) {
  static const uint8_t pcmguid[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                      0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
  if (size < 16) return false;
  int tag = get_le16(body);
  if (tag == 0xFFFE) {
    if (size < FMT_MAX || get_le16(body + 16) < 22 || get_le16(body + 18) > 16 ||
        memcmp(body + 24, pcmguid, 16) != 0)
      return false;
  } else if (tag != 1) {
    return false;
  }
  memcpy(f->b, body, 16);
  put_le16(f->b, 1);
  int ch = f->chans();
  return get_le16(body + 14) == 16 && ch >= 1 && f->align() == ch * 2;
}

bool notpcm(const char *path) {
  conoutf("%s -- not 16-bit PCM\r\n", path);
  return false;
}

// Read a "fmt " body of size bytes at the file position (the rest of a
// longer one is skipped) and check that it is 16-bit PCM.
bool readpcmfmt(int fd, uint32_t size, Fmt *f, const char *path) {
  uint8_t body[FMT_MAX] = {};
  uint32_t n = size < FMT_MAX ? size : (uint32_t)FMT_MAX;
  if (readfull(fd, body, n) != (long)n || lseek(fd, size - n, SEEK_CUR) < 0) return false;
  return pcm16(body, size, f) || notpcm(path);
}

// The same, for the operations that handle one or two channels.
bool readfmt(int fd, uint32_t size, Fmt *f, const char *path) {
  if (!readpcmfmt(fd, size, f, path)) return false;
  return f->chans() <= 2 || notpcm(path);
}

int64_t filelen(int fd) {
  struct stat sb;
  return fstat(fd, &sb) == 0 ? (int64_t)sb.st_size : -1;
}

// A WAV of len bytes whose sizes would not fit the 32-bit fields is refused:
// its header would wrap and the delivery play as garbage.
bool toolarge(const char *path, int64_t len) {
  if (len - 8 <= (int64_t)riffmax) return false;
  logline("ERR %d %s too large for a WAV file: more than %lld bytes", EFBIG, path,
          (long long)riffmax + 8);
  return true;
}

// RIFF size = file length - 8, written at offset 4.
int setriffsize(const Io &io) {
  int64_t len = filelen(io.out);
  if (len < 0) return werr(io);
  if (toolarge(io.dst, len)) return -1;
  uint8_t v[4];
  put_le32(v, (uint32_t)(len - 8));
  return pwritefull(io.out, v, 4, 4) < 0 ? werr(io) : 0;
}

// Check the 12-byte RIFF/WAVE header and copy it to the output.
int copyriffhdr(const Io &io) {
  uint8_t h[RIFF_HDR];
  if (!readhdr(io.in, h)) {
    conout(NOTWAV);
    return -1;
  }
  return writefull(io.out, h, RIFF_HDR) < 0 ? werr(io) : 0;
}

// Patch the size field of the chunk header at hdrat.
int setsize(const Io &io, int64_t hdrat, uint64_t size) {
  uint8_t v[4];
  put_le32(v, (uint32_t)size);
  return pwritefull(io.out, v, 4, hdrat + 4) < 0 ? werr(io) : 0;
}

int resample(const Io &io, int outchans) {
  if (copyriffhdr(io) < 0) return -1;
  int inframe = 0, outframe = 0;
  bool twice = false, sawdata = false, keepall = false;
  char id[5];
  uint32_t size;
  while (readchunk(io.in, id, &size)) {
    if (memcmp(id, "fmt ", 4) == 0) {
      Fmt f;
      if (!readfmt(io.in, size, &f, io.src)) return -1;
      // Dropping frames only makes 44100 out of 48000; another rate would
      // come out at the wrong speed, and 44100 needs no dropping.
      if (f.rate() != 48000 && f.rate() != 44100) {
        conoutf("%s -- %d s/s, not 48000\r\n", io.src, f.rate());
        return -1;
      }
      keepall = f.rate() == 44100;
      inframe = f.align();
      if (f.chans() == 1 && outchans == 2) {
        put_le16(f.b + 2, 2);
        put_le16(f.b + 12, 4);
        twice = true;
        conout("converting to stereo\r\n");
      }
      put_le32(f.b + 4, 44100);
      put_le32(f.b + 8, (uint32_t)(get_le16(f.b + 2) * 2 * 44100));
      outframe = f.align();
      if (putchunk(io.out, "fmt ", 16) < 0 || writefull(io.out, f.b, 16) < 0) return werr(io);
    } else if (memcmp(id, "data", 4) == 0) {
      if (!inframe) {
        conoutf("%s -- data before fmt\r\n", io.src);
        return -1;
      }
      sawdata = true;
      int64_t datapos = lseek(io.in, 0, SEEK_CUR);
      uint64_t n = size / (unsigned)inframe;
      uint64_t m = keepall ? n : n * DROP_KEEP / DROP_BLOCK;
      int64_t hdrat = lseek(io.out, 0, SEEK_CUR);
      int64_t after = std::max<int64_t>(0, filelen(io.in) - datapos - (int64_t)size);
      if (toolarge(io.dst, hdrat + CHUNK_HDR + (int64_t)(m * (unsigned)outframe) + after))
        return -1;
      if (putchunk(io.out, "data", (uint32_t)(m * (unsigned)outframe)) < 0) return werr(io);
      std::vector<uint8_t> in((size_t)DROP_BLOCK * inframe), out((size_t)DROP_BLOCK * outframe);
      uint64_t left = n, owed = m, put = 0;
      while (owed > 0 && left > 0) {
        size_t want = (size_t)std::min<uint64_t>(left, DROP_BLOCK);
        long got = readfull(io.in, in.data(), want * inframe);
        if (got < 0) {
          conoutf("ERROR %d reading %s\r\n", errno, io.src);
          return -1;
        }
        size_t g = (size_t)got / inframe;
        // Keep every frame not in the drop table, closing the gaps.
        size_t kept = 0;
        int d = 0;
        for (size_t i = 0; i < g; i++) {
          if (!keepall && d < DROP_COUNT && drops.at[d] == (int)i) {
            d++;
            continue;
          }
          const uint8_t *s = in.data() + i * inframe;
          uint8_t *o = out.data() + kept * outframe;
          memcpy(o, s, inframe);
          if (twice) memcpy(o + 2, s, 2);
          kept++;
        }
        size_t k = (size_t)std::min<uint64_t>({owed, keepall ? DROP_BLOCK : DROP_KEEP, kept});
        if (writefull(io.out, out.data(), k * outframe) < 0) return werr(io);
        owed -= k;
        put += k;
        left -= g;
        if (g < want) break; // the file ended inside the data
      }
      // A "data" size past the end of the file: say what is there.
      if (put < m && setsize(io, hdrat, put * outframe) < 0) return -1;
      if (lseek(io.in, datapos + (int64_t)size, SEEK_SET) < 0) break;
    } else if (copychunk(io, id, size, 8192) < 0) {
      return -1;
    }
  }
  if (!sawdata) {
    conoutf("NO data CHUNK IN %s\r\n", io.src);
    return -1;
  }
  return setriffsize(io);
}

int rechannel(const Io &io, int chans) {
  if (copyriffhdr(io) < 0) return -1;
  int have = 0;
  bool sawdata = false;
  char id[5];
  uint32_t size;
  while (readchunk(io.in, id, &size)) {
    if (memcmp(id, "data", 4) == 0) {
      // Samples of no known format (MP2 in RIFF has no PCM fmt chunk) would
      // be copied under a PCM label.
      if (!have) {
        notpcm(io.src);
        return -1;
      }
      sawdata = true;
    }
    if (memcmp(id, "fmt ", 4) == 0) {
      Fmt f;
      if (!readfmt(io.in, size, &f, io.src)) return -1;
      have = f.chans();
      if (have != chans) {
        int k = chans == 2 ? 2 : 1;
        put_le16(f.b + 2, (uint16_t)chans);
        put_le32(f.b + 8, chans == 2 ? get_le32(f.b + 8) * 2 : get_le32(f.b + 8) / 2);
        put_le16(f.b + 12, (uint16_t)(2 * k));
        conout(chans == 2 ? "mono to stereo\r\n" : "stereo to mono\r\n");
      }
      if (putchunk(io.out, "fmt ", 16) < 0 || writefull(io.out, f.b, 16) < 0) return werr(io);
    } else if (memcmp(id, "data", 4) == 0 && have && have != chans) {
      int64_t datapos = lseek(io.in, 0, SEEK_CUR);
      int64_t hdrat = lseek(io.out, 0, SEEK_CUR);
      bool up = chans == 2;
      uint64_t newsize = up ? (uint64_t)size / 2 * 4 : size / 4 * 2;
      if (toolarge(io.dst, filelen(io.in) - (int64_t)size + (int64_t)newsize)) return -1;
      if (putchunk(io.out, "data", (uint32_t)newsize) < 0) return werr(io);
      size_t piece = up ? 4096 : 8192;
      std::vector<uint8_t> in(piece), out(piece * 2);
      uint64_t left = up ? size / 2 * 2 : size / 4 * 4, put = 0;
      while (left > 0) {
        size_t want = (size_t)std::min<uint64_t>(left, piece);
        long got = readfull(io.in, in.data(), want);
        if (got < 0) {
          conoutf("ERROR %d reading %s\r\n", errno, io.src);
          return -1;
        }
        const int16_t *s = (const int16_t *)in.data();
        int16_t *o = (int16_t *)out.data();
        size_t frames = up ? (size_t)got / 2 : (size_t)got / 4, bytes;
        if (up) {
          for (size_t i = 0; i < frames; i++)
            o[2 * i] = o[2 * i + 1] = s[i];
          bytes = frames * 4;
        } else {
          for (size_t i = 0; i < frames; i++)
            o[i] = (int16_t)((s[2 * i] + s[2 * i + 1]) / 2);
          bytes = frames * 2;
        }
        if (writefull(io.out, out.data(), bytes) < 0) return werr(io);
        put += bytes;
        left -= (uint64_t)got;
        if ((size_t)got < want) break; // the file ended inside the data
      }
      if (put != newsize && setsize(io, hdrat, put) < 0) return -1;
      if (lseek(io.in, datapos + (int64_t)size, SEEK_SET) < 0) break;
    } else if (copychunk(io, id, size, 8192) < 0) {
      return -1;
    }
  }
  if (!sawdata) {
    conoutf("NO data CHUNK IN %s\r\n", io.src);
    return -1;
  }
  return setriffsize(io);
}

int scale(const Io &io, double g) {
  if (copyriffhdr(io) < 0) return -1;
  char id[5];
  uint32_t size;
  long clipped = 0;
  bool pcm = false;
  while (readchunk(io.in, id, &size)) {
    if (memcmp(id, "fmt ", 4) == 0) {
      // Checked, then copied as it stands: the samples keep their format.
      int64_t body = lseek(io.in, 0, SEEK_CUR);
      Fmt f;
      if (!readpcmfmt(io.in, size, &f, io.src) || lseek(io.in, body, SEEK_SET) < 0) return -1;
      pcm = true;
    }
    if (memcmp(id, "data", 4) != 0) {
      if (copychunk(io, id, size, 65536) < 0) return -1;
      continue;
    }
    if (!pcm) {
      notpcm(io.src);
      return -1;
    }
    if (putchunk(io.out, "data", size) < 0) return werr(io);
    std::vector<uint8_t> buf(65536);
    uint64_t left = size;
    while (left > 0) {
      long got = readfull(io.in, buf.data(), (size_t)std::min<uint64_t>(left, buf.size()));
      if (got < 0) {
        conoutf("ERROR %d reading %s\r\n", errno, io.src);
        return -1;
      }
      if (got == 0) break;
      int16_t *s = (int16_t *)buf.data();
      for (long i = 0; i < got / 2; i++) {
        double v = std::trunc(s[i] * g + 0.5);
        if (v > 32767) {
          s[i] = 32767;
          clipped++;
        } else if (v < -32768) {
          s[i] = -32768;
          clipped++;
        } else {
          s[i] = (int16_t)v;
        }
      }
      if (writefull(io.out, buf.data(), (size_t)got) < 0) return werr(io);
      left -= (uint64_t)got;
    }
    int64_t r = copybytes(io.in, io.out, UINT64_MAX, 65536);
    if (r == -2) return werr(io);
    break;
  }
  if (clipped) conoutf("%ld samples clipped\r\n", clipped);
  return 0;
}

int pad(const Io &io, int head, int tail) {
  std::vector<uint8_t> blk(32768);
  long n = readfull(io.in, blk.data(), blk.size());
  if (n < 0 || !isriffwave(blk.data(), (size_t)n)) {
    conout(NOTWAV);
    return -1;
  }
  int64_t hb = -1, tb = 0;
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  bool found = false;
  while (nextchunk(blk.data(), (size_t)n, &pos, &ck)) {
    if (memcmp(ck.id, "fmt ", 4) == 0) {
      uint64_t avail = std::min<uint64_t>(ck.size, (uint64_t)n - ck.at - CHUNK_HDR);
      Fmt f;
      if (!pcm16(blk.data() + ck.at + CHUNK_HDR, (uint32_t)avail, &f)) {
        notpcm(io.src);
        return -1;
      }
      int64_t ch = f.chans(), rate = f.rate();
      int64_t hf = ch * rate * head / 10, tf = ch * rate * tail / 10;
      hf -= hf % ch; // whole frames, so left and right never swap
      tf -= tf % ch;
      hb = hf * 2;
      tb = tf * 2;
    } else if (memcmp(ck.id, "data", 4) == 0) {
      found = true;
      break;
    }
  }
  if (found && hb < 0) {
    notpcm(io.src);
    return -1;
  }
  if (!found) {
    conoutf("NO data CHUNK IN %s\r\n", io.src);
    return -1;
  }
  if (toolarge(io.src, filelen(io.in) + hb + tb)) return -1;
  uint8_t *b = blk.data();
  size_t body = (size_t)ck.at + CHUNK_HDR;
  put_le32(b + 4, get_le32(b + 4) + (uint32_t)(hb + tb));
  put_le32(b + ck.at + 4, (uint32_t)(hb + ck.size + tb));
  if (writefull(io.out, b, body) < 0 || zeros(io.out, hb) < 0) return werr(io);
  size_t inblk = (size_t)std::min<uint64_t>(ck.size, (uint64_t)n - body);
  if (writefull(io.out, b + body, inblk) < 0) return werr(io);
  int64_t copied = (int64_t)inblk;
  if (inblk < ck.size) {
    int64_t r = copybytes(io.in, io.out, ck.size - inblk, 65536);
    if (r == -2) return werr(io);
    if (r < 0) {
      conoutf("ERROR %d reading %s\r\n", errno, io.src);
      return -1;
    }
    copied += r;
  }
  if (zeros(io.out, tb) < 0) return werr(io);
  if (body + inblk < (size_t)n && writefull(io.out, b + body + inblk, n - body - inblk) < 0)
    return werr(io);
  if (copybytes(io.in, io.out, UINT64_MAX, 65536) == -2) return werr(io);
  if (copied < (int64_t)ck.size) { // the data ended with the file: say what is there
    if (setsize(io, (int64_t)ck.at, (uint64_t)(hb + copied + tb)) < 0) return -1;
    if (setriffsize(io) < 0) return -1;
  }
  return 0;
}

// Where a file's samples are and what they are, for combining two files:
// 16-bit PCM by its fmt chunk, or MPEG audio (no fmt chunk, as the receiver
// writes its captures, or an MPEG one) by its first frame header.
enum { AUD_UNKNOWN, AUD_PCM, AUD_MPEG };
struct Audio {
  int64_t data = -1; // offset of the "data" header
  uint32_t size = 0; // its body size
  int64_t len = 0;   // file length
  int kind = AUD_UNKNOWN;
  int rate = 0, chans = 0, align = 1;
};

// Walk a file open at its start to its "data" chunk. Returns false after
// saying why when it is not RIFF or has no (for the file to append: no or
// an empty) "data" chunk.
bool findaudio(int fd, const char *path, bool add, Audio *a) {
  uint8_t h[RIFF_HDR];
  a->len = filelen(fd);
  if (readfull(fd, h, RIFF_HDR) != RIFF_HDR || memcmp(h, "RIFF", 4) != 0) {
    conoutf("NOT RIFF FILE: %s\r\n", path);
    return false;
  }
  bool mpeg = true; // until a fmt chunk says otherwise
  char id[5];
  uint32_t size;
  while (a->data < 0 && readchunk(fd, id, &size)) {
    if (memcmp(id, "data", 4) == 0) {
      a->data = lseek(fd, 0, SEEK_CUR) - CHUNK_HDR;
      a->size = size;
    } else if (memcmp(id, "fmt ", 4) == 0) {
      uint8_t body[FMT_MAX] = {};
      uint32_t n = size < FMT_MAX ? size : (uint32_t)FMT_MAX;
      Fmt f;
      if (readfull(fd, body, n) != (long)n || lseek(fd, size - n, SEEK_CUR) < 0) break;
      mpeg = n >= 2 && get_le16(body) == 0x0050;
      if (pcm16(body, size, &f)) {
        a->kind = AUD_PCM;
        a->rate = f.rate();
        a->chans = f.chans();
        a->align = f.align();
      }
    } else if (lseek(fd, size, SEEK_CUR) < 0) {
      break;
    }
  }
  if (a->data < 0 || (add && a->size == 0)) {
    conoutf("NO data CHUNK IN %s\r\n", path);
    return false;
  }
  uint8_t b[4];
  Mp2Head m;
  if (mpeg && readfull(fd, b, 4, a->data + CHUNK_HDR) == 4 && mp2head(b, &m) == MP2_OK) {
    a->kind = AUD_MPEG;
    a->rate = m.samplerate;
    a->chans = m.chans;
  }
  return true;
}

// A's samples go on at the end of B's: both of one format, A's samples
// wholly in A, and B's data chunk at B's end. Stray bytes after B's data,
// too few for a chunk, are neither chunk nor audio: they are cut off so that
// they do not land between the two programs' samples.
bool combinable(const Io &io, const Audio &a, const Audio &b) {
  if (a.kind == AUD_UNKNOWN || a.kind != b.kind || a.rate != b.rate || a.chans != b.chans) {
    conoutf("%s -- not the same audio format as %s\r\n", io.src, io.dst);
    return false;
  }
  int64_t bend = b.data + CHUNK_HDR + (int64_t)b.size;
  if (a.data + CHUNK_HDR + (int64_t)a.size > a.len || a.size % a.align || bend > b.len ||
      b.size % b.align || b.len - bend >= CHUNK_HDR) {
    conoutf("%s -- samples do not fit %s\r\n", io.src, io.dst);
    return false;
  }
  if (bend < b.len && ftruncate(io.out, (off_t)bend) != 0) {
    werr(io);
    return false;
  }
  return true;
}

int append(const Io &io) {
  Audio a, b;
  if (!findaudio(io.in, io.src, true, &a) || !findaudio(io.out, io.dst, false, &b) ||
      !combinable(io, a, b))
    return -1;
  int64_t oldlen = lseek(io.out, 0, SEEK_END);
  if (oldlen < 0 || lseek(io.in, a.data + CHUNK_HDR, SEEK_SET) < 0) return werr(io);
  if (toolarge(io.dst, oldlen + (int64_t)a.size)) return -1;
  // Only A's samples: anything after its "data" chunk is not audio.
  int64_t added = copybytes(io.in, io.out, a.size, 65536);
  uint8_t h[RIFF_HDR];
  if (added < 0 || readfull(io.out, h, RIFF_HDR, 0) != RIFF_HDR) {
    if (added == -1)
      conoutf("ERROR %d reading %s\r\n", errno, io.src);
    else
      logline("ERR %d writing %s", errno, io.dst);
    if (ftruncate(io.out, (off_t)oldlen) != 0) logline("ERR %d truncating %s", errno, io.dst);
    return -1;
  }
  put_le32(h + 4, (uint32_t)(oldlen + added - 8));
  if (pwritefull(io.out, h, RIFF_HDR, 0) < 0) return werr(io);
  return setsize(io, b.data, b.size + (uint64_t)added);
}

// Opens the destination emptied; on failure logs it and closes in.
int openout(int in, const char *path, int flags, const char *verb) {
  int fd = open(path, flags | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    logline("ERR  %d %s %s", errno, verb, path);
    close(in);
  }
  return fd;
}

// Closes both files; a failed close of the written one is a write error.
int finish(const Io &io, int r) {
  close(io.in);
  if (close(io.out) != 0 && r == 0) r = werr(io);
  return r;
}

// Move path aside to a temporary name beside it.
bool tmpname(char *out, size_t size, const char *path, const char *ext, const char *none) {
  return replaceext(out, size, path, strchr(basename_of(path), '.') ? ext : none);
}

} // namespace

int to44100(const char *src, const char *dst, int outchans) {
  int in = open(src, O_RDONLY);
  if (in < 0) {
    conoutf("%s -- ERROR OPENING FILE\r\n", src);
    return -1;
  }
  int out = open(dst, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    conoutf("%s -- ERROR CREATING FILE\r\n", dst);
    close(in);
    return -1;
  }
  conout("converting to 44100 LO PRECISION\r\n");
  Io io = {in, out, src, dst};
  return finish(io, resample(io, outchans));
}

int changeoutput(const char *path, int chans) {
  char tmp[4096];
  if (!tmpname(tmp, sizeof tmp, path, "-tmp.wav", ".tmp")) {
    conoutf("%s -- name too long\r\n", path);
    return -1;
  }
  if (g_file_syscalls.rename(path, tmp) != 0) {
    logline("ERR %d moving %s for changeoutput", errno, path);
    return -1;
  }
  int in = -1, tries = 0;
  while (tries < 10) {
    tries++;
    in = open(tmp, O_RDONLY);
    if (in >= 0 || errno != ENOENT) break;
    clk::sleep_ms(500);
  }
  if (tries > 1) conoutf("%d tries to open tmp file\r\n", tries);
  int out = -1, r = -1;
  if (in < 0) {
    logline("ERR  %d opening %s", errno, tmp);
  } else if ((out = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644)) < 0) {
    logline("ERR  %d creating %s", errno, path);
  } else {
    r = rechannel({in, out, tmp, path}, chans == 2 ? 2 : 1);
    if (close(out) != 0 && r == 0) r = werr({in, out, tmp, path});
  }
  if (in >= 0) close(in);
  if (r == 0) {
    removefile(tmp);
  } else if (g_file_syscalls.rename(tmp, path) != 0) { // put the original back
    logline("ERR %d moving %s for changeoutput", errno, tmp);
  }
  return r;
}

int wavpeak(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    conoutf("ERROR %d opening %s\r\n", errno, path);
    return -1;
  }
  uint8_t h[RIFF_HDR];
  if (!readhdr(fd, h)) {
    conout("NOT A RIFF/WAV FILE\r\n");
    close(fd);
    return -1;
  }
  int hi = 0, lo = 0;
  bool pcm = false;
  char id[5];
  uint32_t size;
  while (readchunk(fd, id, &size)) {
    if (memcmp(id, "fmt ", 4) == 0) {
      Fmt f;
      if (!readpcmfmt(fd, size, &f, path)) {
        close(fd);
        return -1;
      }
      pcm = true;
      continue;
    }
    if (memcmp(id, "data", 4) != 0) {
      if (lseek(fd, size, SEEK_CUR) < 0) break;
      continue;
    }
    if (!pcm) {
      notpcm(path);
      close(fd);
      return -1;
    }
    std::vector<int16_t> buf(32768);
    uint64_t left = size / 2 * 2;
    while (left > 0) {
      long got = readfull(fd, buf.data(), (size_t)std::min<uint64_t>(left, 65536));
      if (got < 0) conoutf("ERROR %d reading %s\r\n", errno, path);
      if (got <= 0) break;
      for (long i = 0; i < got / 2; i++) {
        hi = std::max(hi, (int)buf[i]);
        lo = std::min(lo, (int)buf[i]);
      }
      left -= (uint64_t)got;
    }
    break;
  }
  close(fd);
  return std::max(hi, 1 - lo);
}

int normalizewav(const char *src, const char *dst, int target, int peak) {
  double g = (double)target / (peak < 1 ? 1 : peak);
  conoutf("%s: Level adj %.2f\r\n", basename_of(src), g);
  int in = open(src, O_RDONLY);
  if (in < 0) {
    logline("ERR  %d opening %s", errno, src);
    return -1;
  }
  struct stat a, b;
  if (fstat(in, &a) == 0 && stat(dst, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    conoutf("%s -- normalize onto itself\r\n", dst); // creating dst would empty src
    close(in);
    return -1;
  }
  int out = openout(in, dst, O_WRONLY, "creating");
  if (out < 0) return -1;
  Io io = {in, out, src, dst};
  return finish(io, scale(io, g));
}

int addsilence(const char *path, int head, int tail) {
  char tmp[4096];
  if (!replaceext(tmp, sizeof tmp, path, "-tmp.wav")) {
    conoutf("%s -- name too long\r\n", path);
    return -1;
  }
  conoutf("%s: adding silence %d.%d/%d.%d seconds\r\n", basename_of(path), head / 10, head % 10,
          tail / 10, tail % 10);
  int in = open(path, O_RDONLY);
  if (in < 0) {
    logline("ERR  %d opening %s", errno, path);
    return -1;
  }
  int out = openout(in, tmp, O_RDWR, "opening");
  if (out < 0) return -1;
  Io io = {in, out, path, tmp};
  if (finish(io, pad(io, head, tail)) != 0) {
    unlink(tmp); // the original stays as it was
    return -1;
  }
  if (g_file_syscalls.rename(tmp, path) != 0) {
    logline("ERR  %d moving %s to %s", errno, tmp, path);
    return -1;
  }
  return 0;
}

int combinewav(const char *add, const char *accum) {
  int out = open(accum, O_RDWR);
  if (out < 0) {
    logline("ERR %d opening %s for combining", errno, accum);
    return -1;
  }
  int in = open(add, O_RDONLY);
  if (in < 0) {
    logline("ERR %d opening %s to combine", errno, add);
    close(out);
    return -1;
  }
  Io io = {in, out, add, accum};
  return finish(io, append(io));
}
