// ssrc / ssrc_hp --rate RATE "in.wav" "out.wav"
//
// Resamples a 16-bit PCM WAV with libsoxr (ssrc: high quality, ssrc_hp: very
// high quality). Every other chunk is copied in its place; the "fmt " chunk
// gets the new rate. Output samples are rounded, not dithered, and clamped
// (the count of clamped samples goes to standard error).
// Exit status 0, or 1 with the reason on standard error.
#include "core/bytes.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum { BLOCK = 16384 }; // frames per soxr call

const char *g_in, *g_out;

int fail(const char *what, const char *path) {
  fprintf(stderr, "%s: %s%s%s\n", path, what, errno ? ": " : "", errno ? strerror(errno) : "");
  return 1;
}

bool chunkhdr(int fd, char *id, uint32_t *size) {
  uint8_t h[8];
  if (readfull(fd, h, 8) != 8) return false;
  memcpy(id, h, 4);
  id[4] = 0;
  *size = get_le32(h + 4);
  return true;
}

int puthdr(int fd, const char *id, uint32_t size) {
  uint8_t h[8];
  memcpy(h, id, 4);
  put_le32(h + 4, size);
  return writefull(fd, h, 8);
}

struct Out {
  int fd;
  uint64_t bytes = 0;
};

int putsamples(Out &o, const int16_t *s, size_t n) {
  o.bytes += n * 2;
  return writefull(o.fd, s, n * 2);
}

// Resample size bytes of samples at the input position into the output.
int resample(int in, Out &o, uint32_t size, int chans, double from, double to) {
  soxr_error_t err;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER; // rounded and clamped by soxr
  soxr_quality_spec_t q = soxr_quality_spec(SSRC_QUALITY, 0);
  // One thread: soxr's OpenMP threads cost more than they bring on a busy
  // station PC (and the decoder already uses both cores).
  soxr_t sx = soxr_create(from, to, (unsigned)chans, &err, &io, &q, nullptr);
  if (!sx) {
    fprintf(stderr, "%s: soxr: %s\n", g_in, err);
    return 1;
  }
  size_t frame = (size_t)chans * 2, outcap = (size_t)(BLOCK * to / from) + 64;
  std::vector<int16_t> ibuf((size_t)BLOCK * chans);
  std::vector<int16_t> obuf(outcap * chans);
  uint64_t left = size / frame * frame;
  int r = 0;
  for (bool last = false; !last && r == 0;) {
    size_t want = left < BLOCK * frame ? (size_t)left : BLOCK * frame;
    long got = want ? readfull(in, ibuf.data(), want) : 0;
    if (got < 0) {
      r = fail("reading", g_in);
      break;
    }
    left -= (uint64_t)got;
    size_t frames = (size_t)got / frame;
    last = frames == 0 || left == 0 || (size_t)got < want;
    const void *ip = ibuf.data();
    // Feed the block, then on the last one drain the filter (null input).
    for (int pass = 0; pass < (last ? 2 : 1) && r == 0; pass++) {
      size_t ilen = pass ? 0 : frames, idone = 0, odone = 0;
      do {
        err = soxr_process(sx, pass ? nullptr : ip, ilen, &idone, obuf.data(), outcap, &odone);
        if (err) {
          fprintf(stderr, "%s: soxr: %s\n", g_in, err);
          r = 1;
          break;
        }
        if (odone && putsamples(o, obuf.data(), odone * chans) < 0) r = fail("writing", g_out);
        ip = (const int16_t *)ip + idone * chans;
        ilen -= idone;
      } while (r == 0 && (ilen > 0 || (pass && odone > 0)));
    }
  }
  if (r == 0 && *soxr_num_clips(sx)) fprintf(stderr, "%zu samples clipped\n", *soxr_num_clips(sx));
  soxr_delete(sx);
  return r;
}

int convert(int in, int outfd, double rate) {
  uint8_t h[12];
  if (readfull(in, h, 12) != 12 || memcmp(h, "RIFF", 4) || memcmp(h + 8, "WAVE", 4)) {
    errno = 0;
    return fail("not a RIFF/WAVE file", g_in);
  }
  if (writefull(outfd, h, 12) < 0) return fail("writing", g_out);
  Out o{outfd, 0};
  int chans = 0, from = 0;
  bool data = false;
  char id[5];
  uint32_t size;
  std::vector<uint8_t> buf(65536);
  while (chunkhdr(in, id, &size)) {
    if (!memcmp(id, "fmt ", 4)) {
      uint8_t f[16];
      if (size < 16 || readfull(in, f, 16) != 16 || lseek(in, size - 16, SEEK_CUR) < 0 ||
          get_le16(f) != 1 || get_le16(f + 14) != 16 || get_le16(f + 2) < 1) {
        errno = 0;
        return fail("not 16-bit PCM", g_in);
      }
      chans = get_le16(f + 2);
      from = (int)get_le32(f + 4);
      put_le32(f + 4, (uint32_t)rate);
      put_le32(f + 8, (uint32_t)rate * chans * 2);
      if (puthdr(outfd, "fmt ", 16) < 0 || writefull(outfd, f, 16) < 0)
        return fail("writing", g_out);
    } else if (!memcmp(id, "data", 4) && chans) {
      int64_t at = lseek(outfd, 0, SEEK_CUR), datapos = lseek(in, 0, SEEK_CUR);
      if (puthdr(outfd, "data", 0) < 0) return fail("writing", g_out);
      o.bytes = 0;
      if (resample(in, o, size, chans, from, rate) != 0) return 1;
      uint8_t v[4];
      put_le32(v, (uint32_t)o.bytes);
      if (pwritefull(outfd, v, 4, at + 4) < 0) return fail("writing", g_out);
      if (lseek(outfd, 0, SEEK_END) < 0 || lseek(in, datapos + size, SEEK_SET) < 0)
        return fail("seeking", g_in);
      data = true;
    } else {
      if (puthdr(outfd, id, size) < 0) return fail("writing", g_out);
      for (uint64_t left = size; left > 0;) {
        long got = readfull(in, buf.data(), left < buf.size() ? (size_t)left : buf.size());
        if (got <= 0) break; // a chunk cut short by the end of the file
        if (writefull(outfd, buf.data(), (size_t)got) < 0) return fail("writing", g_out);
        left -= (uint64_t)got;
      }
    }
  }
  if (!data) {
    errno = 0;
    return fail("no \"fmt \" and \"data\" chunks", g_in);
  }
  struct stat sb;
  uint8_t v[4];
  put_le32(v, fstat(outfd, &sb) == 0 ? (uint32_t)(sb.st_size - 8) : 0);
  if (pwritefull(outfd, v, 4, 4) < 0) return fail("writing", g_out);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  double rate = 44100;
  const char *files[2] = {nullptr, nullptr};
  int nf = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--rate") && i + 1 < argc)
      rate = atof(argv[++i]);
    else if (nf < 2)
      files[nf++] = argv[i];
    else
      nf = 3;
  }
  if (nf != 2 || rate < 1000 || rate > 768000) {
    fprintf(stderr, "usage: %s --rate 44100 in.wav out.wav\n", argv[0]);
    return 2;
  }
  g_in = files[0];
  g_out = files[1];
  int in = open(g_in, O_RDONLY);
  if (in < 0) return fail("opening", g_in);
  struct stat a, b;
  if (fstat(in, &a) == 0 && stat(g_out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    errno = 0;
    close(in);
    return fail("is both input and output", g_out);
  }
  int out = open(g_out, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return fail("creating", g_out);
  }
  int r = convert(in, out, rate);
  close(in);
  if (close(out) != 0 && r == 0) r = fail("writing", g_out);
  return r;
}
