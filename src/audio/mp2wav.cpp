// MPEG audio to PCM WAV with libmad.
//
// The decode runs over one stretch of the input into one stretch of the WAV
// (a Job). Normally there is one job for the whole file. A long input that is
// a clean chain of Layer II frames is cut in two at a frame boundary and the
// halves are decoded at once on two threads: Layer II frames carry no bit
// reservoir and the synthesis filter's memory is refilled within one frame,
// so the second half, started four frames early with those frames decoded but
// not written, joins the first bit for bit. Starting on a multiple of four
// frames also keeps libmad's filter phase (36 slots per frame, 16 in the
// ring) where the single decode has it. Any error or surprise in either half
// and the file is simply decoded again in one piece.
#include "audio/mp2wav.h"

#include "audio/mp2frame.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/bytes.h"
#include "core/log.h"
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <emmintrin.h>
#include <fcntl.h>
#include <mad.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

void (*mp2progress)(long frames) = nullptr;
int64_t mp2splitmin = 4 << 20;

namespace {

enum {
  LEFT_MAX = 8192, // unconsumed bytes kept between windows (a frame is < 3 KB)
  WARMUP = 4,      // frames the second half decodes before it writes
};

struct Job {
  int in = -1, out = -1;
  const char *src = "";
  int64_t start = 0, len = 0; // MPEG bytes of this stretch
  int skip = 0;               // leading frames decoded but not written
  int64_t outpos = 0;         // file offset of its first sample
  int64_t maxend = 0;         // the WAV may not grow past this length
  bool report = false;        // shows errors (the decode in one piece)
  bool progress = false;      // shows the frame count (the calling thread's job)
  std::atomic<long> *count = nullptr;
  int chans = 0, rate = 0; // fixed by the first frame unless set before
  int *callerchans = nullptr;
  // results
  long frames = 0, clipped = 0;
  int64_t bytes = 0; // MPEG bytes of the frames written
  int bitrate = 0;   // of the first frame written, bit/s
  bool fatal = false;
  bool toolong = false; // stopped at maxend
  int werr = 0;
  int64_t endpos = 0;
};

int flush(Job &j, const uint8_t *buf, size_t &n) {
  if (j.endpos + (int64_t)n > j.maxend) {
    j.toolong = true;
    return -1;
  }
  if (n && writefull(j.out, buf, n) < 0) {
    j.werr = errno;
    return -1;
  }
  j.endpos += (int64_t)n;
  n = 0;
  return 0;
}

// Interleave one synthesized frame into out as 16-bit samples.
size_t putframe(Job &j, const mad_pcm &pcm, uint8_t *out) {
  const mad_fixed_t *r = pcm.channels > 1 ? pcm.samples[1] : pcm.samples[0];
  // WAV and this host are both little-endian.
  j.clipped += madpcm16(pcm.samples[0], j.chans == 2 ? r : nullptr, pcm.length, (int16_t *)out);
  return (size_t)pcm.length * (size_t)j.chans * 2;
}

void decode(Job &j) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are stored as host int16");
  std::vector<uint8_t> in(MP2_INWIN + LEFT_MAX + MAD_BUFFER_GUARD);
  std::vector<uint8_t> out(MP2_OUTBUF);
  size_t outn = 0;
  j.endpos = j.outpos;
  if (lseek(j.out, (off_t)j.outpos, SEEK_SET) < 0) {
    j.werr = errno;
    return;
  }
  mad_stream st;
  mad_frame fr;
  mad_synth sy;
  mad_stream_init(&st);
  mad_frame_init(&fr);
  mad_synth_init(&sy);
  int64_t remaining = j.len, rdpos = j.start;
  size_t left = 0;
  long reads = 0, seen = 0;
  bool stop = false;
  while (!stop) {
    size_t want = remaining < MP2_INWIN ? (size_t)remaining : (size_t)MP2_INWIN;
    long n = want ? readfull(j.in, in.data() + left, want, rdpos) : 0;
    if (n <= 0) break;
    rdpos += n;
    remaining -= n;
    if ((size_t)n < want) remaining = 0; // the file ended early
    size_t avail = left + (size_t)n;
    if (remaining == 0) {
      memset(in.data() + avail, 0, MAD_BUFFER_GUARD);
      avail += MAD_BUFFER_GUARD;
    }
    mad_stream_buffer(&st, in.data(), avail);
    if (++reads % 4 == 0 && j.progress && mp2progress) mp2progress(j.count->load());
    for (;;) {
      if (mad_frame_decode(&fr, &st) != 0) {
        if (st.error == MAD_ERROR_BUFLEN) break;
        // Lost sync, bad CRC: the frame is skipped and the decode goes on from
        // the next sync word; what was skipped shows in the bytes not decoded.
        if (MAD_RECOVERABLE(st.error)) continue;
        if (j.report)
          logline("ERR %d %s: unrecoverable decoder error %d %s", EIO, j.src, (int)st.error,
                  mad_stream_errorstr(&st));
        j.fatal = true;
        stop = true;
        break;
      }
      mad_synth_frame(&sy, &fr);
      if (++seen <= j.skip) continue;
      if (!j.bitrate) j.bitrate = (int)fr.header.bitrate;
      j.bytes += st.next_frame - st.this_frame;
      if (j.chans == 0) {
        j.chans = sy.pcm.channels == 1 ? 1 : 2;
        j.rate = (int)sy.pcm.samplerate;
        if (j.callerchans) *j.callerchans = j.chans;
      }
      if (outn + (size_t)sy.pcm.length * (size_t)j.chans * 2 > out.size() &&
          flush(j, out.data(), outn) < 0) {
        stop = true;
        break;
      }
      outn += putframe(j, sy.pcm, out.data() + outn);
      j.frames++;
      j.count->fetch_add(1, std::memory_order_relaxed);
    }
    if (stop) break;
    left = st.next_frame ? (size_t)(in.data() + avail - st.next_frame) : 0;
    if (left > LEFT_MAX) left = 0; // cannot happen with a sound libmad; never overrun
    memmove(in.data(), st.next_frame, left);
  }
  if (!j.fatal && !j.werr && !j.toolong) flush(j, out.data(), outn);
  mad_synth_finish(&sy);
  mad_frame_finish(&fr);
  mad_stream_finish(&st);
}

// Where to cut a clean frame chain in two.
struct Split {
  long frames = 0;     // frames in the whole chain
  long cut = 0;        // first frame of the second half (a multiple of 4)
  int64_t cutpos = 0;  // its offset
  int64_t warmpos = 0; // offset of frame cut - WARMUP
  int chans = 0, rate = 0;
};

// True when [start, start + len) is exactly a chain of valid Layer II frames
// of one rate and channel count.
bool plansplit(int fd, int64_t start, int64_t len, Split *sp) {
  std::vector<uint8_t> buf(MP2_INWIN);
  std::vector<int64_t> every4; // offsets of frames 0, 4, 8, ...
  int64_t bufat = start, buflen = 0, pos = start, end = start + len;
  long n = 0;
  while (pos < end) {
    if (pos + 4 > end) return false;
    if (pos + 4 > bufat + buflen) {
      long got = readfull(fd, buf.data(), buf.size(), pos);
      if (got < 4) return false;
      bufat = pos;
      buflen = got;
    }
    Mp2Head h;
    if (mp2head(buf.data() + (pos - bufat), &h) != MP2_OK) return false;
    if (n == 0) {
      sp->chans = h.chans;
      sp->rate = h.samplerate;
    } else if (h.chans != sp->chans || h.samplerate != sp->rate) {
      return false;
    }
    if (n % 4 == 0) every4.push_back(pos);
    pos += h.framesize + h.padding;
    n++;
  }
  if (pos != end || n < 4 * WARMUP) return false;
  sp->frames = n;
  sp->cut = (n / 2) & ~3L;
  sp->cutpos = every4[(size_t)sp->cut / 4];
  sp->warmpos = every4[(size_t)(sp->cut - WARMUP) / 4];
  return true;
}

// Both halves at once. True when they together decoded every frame cleanly.
bool decodesplit(const Job &base, const char *dest, const Split &sp, Job *a) {
  int out2 = open(dest, O_WRONLY);
  if (out2 < 0) return false;
  Job b = base;
  *a = base;
  a->chans = b.chans = sp.chans;
  a->rate = b.rate = sp.rate;
  a->report = b.report = b.progress = false;
  a->len = sp.cutpos - base.start;
  b.out = out2;
  b.start = sp.warmpos;
  b.len = base.start + base.len - sp.warmpos;
  b.skip = WARMUP;
  b.outpos = base.outpos + (int64_t)sp.cut * MP2_FRAMESAMPLES * sp.chans * 2;
  std::thread t;
  try {
    t = std::thread(decode, std::ref(b));
  } catch (const std::system_error &) { // no thread to be had: one piece, then
    close(out2);
    return false;
  }
  decode(*a);
  t.join();
  close(out2);
  // A skipped frame (bad CRC, say) shows as a frame missing from its half.
  bool ok = !a->fatal && !b.fatal && !a->werr && !b.werr && !a->toolong && !b.toolong &&
            a->frames == sp.cut && b.frames == sp.frames - sp.cut;
  if (!ok) return false;
  a->frames += b.frames;
  a->bytes += b.bytes;
  a->clipped += b.clipped;
  a->endpos = b.endpos;
  return true;
}

// Frames skipped as damaged, logged with how many; a decode that lost more
// than a second of the input's length fails (-1) rather than deliver a
// short program. The input's length is its MPEG bytes at the first frame's
// bit rate, the skipped frames its bytes not decoded at their mean size.
int damaged(const Job &j, int64_t len) {
  int64_t lost = len - j.bytes;
  if (lost <= 0 || j.frames == 0) return 0;
  long skipped = (long)((lost * j.frames + j.bytes / 2) / j.bytes);
  if (skipped == 0) return 0; // a partial frame at the end, as any capture may have
  logline("%s: %ld damaged frames skipped (%lld bytes)", j.src, skipped, (long long)lost);
  if (j.bitrate <= 0 || j.rate <= 0) return 0;
  double want = (double)len * 8 / j.bitrate;
  double got = (double)(j.endpos - j.outpos) / (j.chans * 2) / j.rate;
  if (want - got <= 1.0) return 0;
  logline("ERR %d %s: %.2f s of audio decoded of the %.2f s its MPEG data holds", EBADMSG, j.src,
          got, want);
  return -1;
}

void putwavhdr(uint8_t *h, int chans, int rate, int64_t filelen, const uint8_t *cart) {
  size_t dataoff = cart ? WAV_HDR_CART : WAV_HDR;
  memcpy(h, "RIFF", 4);
  put_le32(h + 4, (uint32_t)(filelen - 8));
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);
  put_le16(h + 22, (uint16_t)chans);
  put_le32(h + 24, (uint32_t)rate);
  put_le32(h + 28, (uint32_t)(rate * chans * 2));
  put_le16(h + 32, (uint16_t)(chans * 2));
  put_le16(h + 34, 16);
  if (cart) {
    memcpy(h + 36, "cart", 4);
    put_le32(h + 40, CART_BODY);
    memcpy(h + 44, cart, CART_BODY);
  }
  memcpy(h + dataoff - 8, "data", 4);
  put_le32(h + dataoff - 4, (uint32_t)(filelen - (int64_t)dataoff));
}

} // namespace

long madpcm16(const int32_t *l, const int32_t *r, unsigned n, int16_t *o) {
  long clips = 0;
  unsigned i = 0;
#ifdef __SSE2__
  // Four samples at a time: the arithmetic shift, then a saturating pack
  // does the clamp; the compares count what it clamped.
  const __m128i hi = _mm_set1_epi32(32767), lo = _mm_set1_epi32(-32768);
  __m128i count = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i *)(l + i)), 13);
    count = _mm_sub_epi32(count, _mm_or_si128(_mm_cmpgt_epi32(a, hi), _mm_cmplt_epi32(a, lo)));
    __m128i pa = _mm_packs_epi32(a, a);
    if (r) {
      __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i *)(r + i)), 13);
      count = _mm_sub_epi32(count, _mm_or_si128(_mm_cmpgt_epi32(b, hi), _mm_cmplt_epi32(b, lo)));
      _mm_storeu_si128((__m128i *)(o + 2 * i), _mm_unpacklo_epi16(pa, _mm_packs_epi32(b, b)));
    } else {
      _mm_storel_epi64((__m128i *)(o + i), pa);
    }
  }
  int32_t c[4];
  _mm_storeu_si128((__m128i *)c, count);
  clips = (long)c[0] + c[1] + c[2] + c[3];
#endif
  for (; i < n; i++) {
    if (r) {
      o[2 * i] = madto16(l[i], &clips);
      o[2 * i + 1] = madto16(r[i], &clips);
    } else {
      o[i] = madto16(l[i], &clips);
    }
  }
  return clips;
}

int mp2towave(const char *src, int *chans, char *cutid) {
  *chans = 1;
  int in = open(src, O_RDONLY);
  uint8_t blk[4096];
  long n = in < 0 ? -1 : readfull(in, blk, sizeof blk, 0);
  if (n <= 0) {
    conoutf("%s: %s\r\n", src, strerror(n == 0 ? ENODATA : errno));
    if (in >= 0) close(in);
    return -1;
  }
  struct stat sb;
  int64_t fsize = fstat(in, &sb) == 0 ? (int64_t)sb.st_size : n;

  // Where the MPEG data lies.
  int64_t start = 0, len = -1;
  uint8_t cart[CART_BODY];
  bool hascart = false;
  if (n >= 3 && memcmp(blk, "ID3", 3) == 0) {
    start = n < 10 ? fsize
                   : ((int64_t)(blk[6] & 0x7f) << 21 | (blk[7] & 0x7f) << 14 |
                      (blk[8] & 0x7f) << 7 | (blk[9] & 0x7f)) +
                         10;
    conoutf("found ID3 field, id3size 0x%x (%d)\r\n", (unsigned)start, (int)start);
  } else if (n >= 4 && memcmp(blk, "RIFF", 4) == 0) {
    conout("RIFF file\r\n");
    uint64_t pos = RIFF_HDR;
    Chunk ck;
    while (len < 0 && nextchunk(blk, (size_t)n, &pos, &ck)) {
      conoutf("%.4s %d\r\n", ck.id, (int)ck.size);
      if (!hascart && memcmp(ck.id, "cart", 4) == 0) {
        memset(cart, 0, sizeof cart);
        size_t want = ck.size < CART_BODY ? ck.size : (size_t)CART_BODY;
        hascart = readfull(in, cart, want, (int64_t)ck.at + CHUNK_HDR) >= 0;
        if (hascart && cutid) get_text(cutid, 65, cart + CART_CUTID, CART_TEXTW);
      } else if (memcmp(ck.id, "data", 4) == 0) {
        start = (int64_t)ck.at + CHUNK_HDR;
        len = ck.size;
      }
    }
    if (len < 0) {
      conoutf("%s -- NO datastart\r\n", src);
      close(in);
      return -1;
    }
  }
  int64_t end = fsize;
  uint8_t tag[4];
  if (fsize >= 128 && readfull(in, tag, 4, fsize - 128) == 4 && memcmp(tag, "TAG", 3) == 0) {
    conout("found TAG field at end\r\n");
    end = fsize - 128;
  }
  if (len < 0) len = end - start;
  if (start + len > fsize) len = fsize - start; // a "data" size past the end of the file
  if (len < 0) len = 0;                         // an ID3 size past the end
  conoutf("datastart=%d datasize=%d left=%d\r\n", (int)start, (int)len, (int)len);
  conoutf("lseek to datastart=%d\r\n", (int)start);

  // A source already named .wav is decoded beside itself and replaced only
  // once the WAV is whole.
  char dest[4096], work[4100];
  if (!replaceext(dest, sizeof dest, src, ".wav")) {
    conoutf("%s -- name too long\r\n", src);
    close(in);
    return -1;
  }
  bool same = strcmp(dest, src) == 0;
  snprintf(work, sizeof work, "%s%s", dest, same ? ".tmp" : "");
  int out = open(work, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    conoutf("ERR %d creating dest\r\n", -1);
    close(in);
    return -1;
  }
  int64_t dataoff = hascart ? WAV_HDR_CART : WAV_HDR;
  conoutf("lseek fdout=%d\r\n", (int)dataoff);

  std::atomic<long> count{0};
  Job base;
  base.in = in;
  base.out = out;
  base.src = src;
  base.start = start;
  base.len = len;
  base.outpos = dataoff;
  base.maxend = (int64_t)riffmax + 8;
  base.count = &count;
  base.callerchans = chans;
  base.progress = true;
  Job job = base;
  Split sp;
  bool done = false;
  if (mp2splitmin > 0 && len >= mp2splitmin && plansplit(in, start, len, &sp)) {
    *chans = sp.chans;
    if (dataoff + (int64_t)sp.frames * MP2_FRAMESAMPLES * sp.chans * 2 > base.maxend) {
      job.toolong = done = true; // a clean chain's WAV length is known before decoding
    } else {
      conoutf("decoding in two halves at frame %ld of %ld\r\n", sp.cut, sp.frames);
      done = decodesplit(base, work, sp, &job);
      if (!done) {
        conout("decoded again in one piece\r\n");
        job = base;
        count = 0;
      }
    }
  }
  if (!done) {
    job.report = true;
    decode(job);
  }
  if (mp2progress) mp2progress(count.load());

  int result = 0;
  if (job.toolong) {
    logline("ERR %d %s too long for a WAV file: more than %lld bytes", EFBIG, src,
            (long long)base.maxend);
    result = -1;
  } else if (job.werr) {
    logline("ERR %d writing %s", job.werr, work);
    result = -1;
  } else if (!job.fatal && job.frames == 0) {
    logline("ERR %d %s: no MPEG audio frames", ENODATA, src);
    result = -1;
  } else if (!job.fatal && damaged(job, len) < 0) {
    result = -1;
  }
  if (!job.fatal && result == 0) {
    int64_t filelen = job.endpos;
    conoutf("wave filesize %d\r\n", (int)filelen);
    uint8_t hdr[WAV_HDR_CART];
    putwavhdr(hdr, job.chans, job.rate, filelen, hascart ? cart : nullptr);
    if (ftruncate(out, (off_t)filelen) != 0 || lseek(out, 0, SEEK_SET) != 0 ||
        writefull(out, hdr, (size_t)dataoff) < 0) {
      logline("ERR %d writing %s", errno, work);
      result = -1;
    } else {
      conoutf("wrote %s %d bytes\r\n", dest, (int)filelen);
    }
  }
  if (job.fatal) result = -1;
  close(in);
  if (close(out) != 0 && result == 0) {
    logline("ERR %d writing %s", errno, work);
    result = -1;
  }
  if (job.toolong && unlink(work) != 0) logline("ERROR %d deleting %s", errno, work);
  if (result == 0 && same && rename(work, dest) != 0) {
    logline("ERR %d moving %s", errno, work);
    result = -1;
  }
  conoutf("%d chans %d s/s %d align %d clipped\r\n", job.chans, job.rate, job.chans * 2,
          (int)job.clipped);
  conout("mp2towave returning\r\n");
  return result;
}
