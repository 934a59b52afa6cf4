// The two overlay mixers and the run-time binding of the Layer II encoder.
//
// MP2 mix, in sample terms (m = the insert sample, L = overlay samples):
//   frames w0 = (m / 1152) - 1 ... w1 - 1 are replaced; w1 lies two frames
//   past the overlay's end plus the synthesis filter's reach (512 samples),
//   so the overlay's onset and tail are carried wholly by new frames.
//   The encoder is fed the decoded program from sample
//   1152 (w0 - 1) + MP2_CODECDELAY on: its first frame (made from a cold
//   filter bank) is dropped, and every later frame decodes to the samples of
//   the frame it replaces. Decoding starts one frame before the encoder's
//   first sample so the decoder's filter bank is warm there too.
//   Each new frame takes the length, padding and header flags of the frame
//   it replaces (mp2conform), so every frame after the region stays where
//   it was.
#include "audio/mix.h"

#include "audio/mp2wav.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/log.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mad.h>
#include <mutex>
#include <unistd.h>

Twolame g_twolame;

namespace {

std::mutex g_twolamelock;

template <class F> bool entry(Twolame &t, F &fn, const char *name) {
  fn = reinterpret_cast<F>(dlsym(t.lib, name));
  if (fn) return true;
  logline("ERR %d fn %s", ENOENT, name);
  return false;
}

// The overlay's format, checked against the program's: 16-bit PCM samples
// at the program's rate. False after a message.
bool olyusable(const char *oly, const WavChunks &w, int pgmrate) {
  PcmFormat f = pcmformat(w.fmt16);
  if (!w.fmt || !w.dataat || w.datalen < (uint64_t)std::max(f.align, 1)) {
    conoutf("NO FMT OR DATA FOR %s\r\n", oly);
    return false;
  }
  if (!ispcm16(f)) {
    logline("ERROR overlay %s is not 16-bit PCM", oly);
    return false;
  }
  if (f.rate != pgmrate) {
    logline("ERROR overlay %s is %d Hz, the program %d Hz: not mixed", oly, f.rate, pgmrate);
    return false;
  }
  return true;
}

// The first frames of the overlay's samples, as chans channels: a mono
// overlay goes into both channels, a stereo one is averaged for mono.
int olysamples(int fd, const WavChunks &w, long frames, int chans, std::vector<int16_t> &out) {
  int ochans = pcmformat(w.fmt16).chans;
  std::vector<int16_t> in((size_t)frames * ochans);
  size_t bytes = in.size() * 2;
  if (readfull(fd, in.data(), bytes, w.dataat) != (long)bytes) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  out.resize((size_t)frames * chans);
  for (long i = 0; i < frames; i++) {
    if (ochans == chans) {
      for (int c = 0; c < chans; c++)
        out[i * chans + c] = in[i * chans + c];
    } else if (chans == 2) {
      out[i * 2] = out[i * 2 + 1] = in[i];
    } else {
      out[i] = (int16_t)((in[i * 2] + in[i * 2 + 1]) / 2);
    }
  }
  return 0;
}

// Write the mixed bytes over the program at off. When that fails part-way
// the old bytes are put back, so the program is never left half mixed.
int writeback(int fd, const char *path, int64_t off, const void *mixed, const void *old,
              size_t len) {
  if (lseek(fd, (off_t)off, SEEK_SET) >= 0 && writefull(fd, mixed, len) == 0) return 0;
  int e = errno;
  if (lseek(fd, (off_t)off, SEEK_SET) < 0 || writefull(fd, old, len) != 0)
    logline("ERR %d restoring %s", errno, path);
  errno = e;
  return -1;
}

int mixpcmfiles(int pf, int of, const char *oly, const char *pgm, int olystart) {
  WavChunks pw, ow;
  int r = walkwav(pf, &pw, false);
  if (r == 0) r = walkwav(of, &ow, false);
  if (r == -2) conout("FILE NOT RIFF\r\n");
  if (r == -1) conoutf("ERROR %d reading %s\r\n", errno, pw.filesize ? oly : pgm);
  if (r < 0) return -1;
  PcmFormat p = pcmformat(pw.fmt16), o = pcmformat(ow.fmt16);
  conoutf("align=%d bits/sample=%d samplerate=%d chans=%d\r\n", p.align, p.bits, p.rate, p.chans);
  conoutf("datastart=%lld olystart=%dms\r\n", (long long)pw.dataat, olystart);
  conoutf("align=%d bits/sample=%d samplerate=%d chans=%d (overlay file)\r\n", o.align, o.bits,
          o.rate, o.chans);
  conoutf("datastart=%lld auxsize=%u\r\n", (long long)ow.dataat, ow.datasize);
  if (!pw.fmt || !pw.dataat) {
    conoutf("NO FMT OR DATA FOR %s\r\n", pgm);
    return -1;
  }
  if (!ispcm16(p)) {
    logline("ERROR %s is not 16-bit PCM", pgm);
    return -1;
  }
  if (!olyusable(oly, ow, p.rate)) return -1;
  int64_t skip = (int64_t)p.rate * olystart / 1000 * p.align;
  conoutf("%lld samples to skip\r\n", (long long)skip);
  if (olystart < 0 || skip + p.align > (int64_t)pw.datalen) {
    conoutf("olystart %d ms is past the end of %s\r\n", olystart, pgm);
    return -1;
  }
  // Up to the end of the program's samples, never past it.
  long frames = (long)std::min<uint64_t>(ow.datalen / o.align, (pw.datalen - skip) / p.align);
  std::vector<int16_t> add, old((size_t)frames * p.chans);
  size_t bytes = old.size() * 2;
  if (olysamples(of, ow, frames, p.chans, add) < 0) {
    conoutf("ERROR %d reading %s\r\n", errno, oly);
    return -1;
  }
  if (readfull(pf, old.data(), bytes, pw.dataat + skip) != (long)bytes) {
    conoutf("ERROR %d reading %s\r\n", errno ? errno : EIO, pgm);
    return -1;
  }
  std::vector<int16_t> mixed(old.size());
  for (size_t i = 0; i < old.size(); i++)
    mixed[i] = mixsample(add[i], old[i]);
  if (writeback(pf, pgm, pw.dataat + skip, mixed.data(), old.data(), bytes) < 0) {
    logline("ERR %d writing %s", errno, pgm);
    return -1;
  }
  return 0;
}

// Where one frame of the program lies.
struct FrameAt {
  int64_t at;
  int size;
};

// Walk the frames of the MPEG data [start, end) up to frame upto, keeping
// the positions of frames from..upto-1. A frame must repeat the first
// frame's sync, layer, protection, bit rate, rate and private bit; after
// damage the walk picks up, as a decoder does, at the next pair of such
// headers. Returns the frames counted (fewer than upto when the data ends)
// or -1 when a read fails.
long walkframes(int fd, int64_t start, int64_t end, const uint8_t *ref, long from, long upto,
                std::vector<FrameAt> &out) {
  std::vector<uint8_t> buf(1 << 18);
  int64_t bufat = 0, buflen = 0;
  bool readerr = false;
  // The 4 header bytes at pos, or null past the data.
  auto head = [&](int64_t pos) -> const uint8_t * {
    if (pos + 4 > end) return nullptr;
    if (pos < bufat || pos + 4 > bufat + buflen) {
      long n = readfull(fd, buf.data(), (size_t)std::min<int64_t>(end - pos, buf.size()), pos);
      if (n < 4) {
        readerr = n < 0;
        return nullptr;
      }
      bufat = pos;
      buflen = n;
    }
    return buf.data() + (pos - bufat);
  };
  Mp2Head rh;
  mp2head(ref, &rh);
  auto framelen = [&](const uint8_t *h) -> int {
    if (!h || h[0] != 0xFF || h[1] != ref[1] || (h[2] | 2) != (ref[2] | 2)) return 0;
    return rh.framesize + ((h[2] >> 1) & 1);
  };
  long n = 0;
  int64_t pos = start;
  while (n < upto) {
    int len = framelen(head(pos));
    if (len == 0) { // lost sync: find a frame followed by another, or by the end
      if (readerr) return -1;
      int64_t p = pos + 1;
      for (; p + 4 <= end; p++) {
        int l = framelen(head(p));
        if (l && (p + l == end || framelen(head(p + l)))) break;
        if (readerr) return -1;
      }
      if (p + 4 > end) break;
      pos = p;
      len = framelen(head(pos));
    }
    if (pos + len > end) break; // a cut-off last frame decodes to nothing
    if (n >= from) out.push_back({pos, len});
    pos += len;
    n++;
  }
  if (readerr) return -1;
  return n;
}

// Decode nframes whole Layer II frames (buf holds them back to back, with
// room for libmad's guard after them) into 16-bit PCM of chans channels.
int decodeframes(const char *pgm, std::vector<uint8_t> &buf, size_t len, long nframes, int chans,
                 std::vector<int16_t> &pcm) {
  conoutf("%zu bytes in mp2 stream\r\n", len);
  pcm.assign((size_t)nframes * MP2_FRAMESAMPLES * chans, 0);
  mad_stream st;
  mad_frame fr;
  mad_synth sy;
  mad_stream_init(&st);
  mad_frame_init(&fr);
  mad_synth_init(&sy);
  // A frame that fails its CRC is still the program's audio: mixed and
  // re-encoded like the rest rather than dropped (which would shift the
  // overlay by a frame).
  mad_stream_options(&st, MAD_OPTION_IGNORECRC);
  mad_stream_buffer(&st, buf.data(), len + MAD_BUFFER_GUARD);
  long got = 0;
  int rc = 0;
  while (got < nframes) {
    if (mad_frame_decode(&fr, &st) != 0) {
      if (st.error == MAD_ERROR_BUFLEN) {
        conout("buf length err\r\n");
        break;
      }
      if (MAD_RECOVERABLE(st.error)) continue;
      conoutf("%s: unrecoverable error %d %s\r\n", pgm, (int)st.error, mad_stream_errorstr(&st));
      rc = -1;
      break;
    }
    mad_synth_frame(&sy, &fr);
    if (sy.pcm.length != MP2_FRAMESAMPLES) continue;
    const mad_fixed_t *r = sy.pcm.channels > 1 ? sy.pcm.samples[1] : sy.pcm.samples[0];
    madpcm16(sy.pcm.samples[0], chans == 2 ? r : nullptr, MP2_FRAMESAMPLES,
             pcm.data() + (size_t)got * MP2_FRAMESAMPLES * chans);
    got++;
  }
  mad_synth_finish(&sy);
  mad_frame_finish(&fr);
  mad_stream_finish(&st);
  conoutf("%zu bytes pcm data from pgm %ld frames\r\n", (size_t)got * MP2_FRAMESAMPLES * chans * 2,
          got);
  if (rc == 0 && got != nframes) {
    conoutf("%s: %ld of %ld frames decoded\r\n", pgm, got, nframes);
    rc = -1;
  }
  return rc;
}

int mixmp2files(int pf, const char *pgm, const char *oly, int olystart) {
  WavChunks pw;
  int r = walkwav(pf, &pw, false);
  if (r == -1) conoutf("ERR READING %s\r\n", pgm);
  if (r == -2) conoutf("NOT RIFF: %s\r\n", pgm);
  if (r < 0) return -1;
  if (!pw.dataat) {
    conout("data chunk not found\r\n");
    return -1;
  }
  conoutf("insert at %d ms\r\n", olystart);
  uint8_t ref[4];
  Mp2Head h;
  if (pw.datalen < 4 || readfull(pf, ref, 4, pw.dataat) != 4 || mp2head(ref, &h) != MP2_OK) {
    conout("BAD MP2 FRAME\r\n");
    return -1;
  }
  conoutf("pad=%d samplerate=%d bitrate=%d frsize=%d mode=%d chans=%d\r\n", h.padding, h.samplerate,
          h.bitrate, h.framesize, h.mode, h.chans);

  conoutf("%s -- olywav\r\n", oly);
  OpenFile of(open(oly, O_RDONLY | O_CLOEXEC));
  if (of.fd < 0) {
    logline("ERR OPENING %s", basename_of(oly));
    return -1;
  }
  WavChunks ow;
  r = walkwav(of.fd, &ow, false);
  conoutf("oly filesize %lld\r\n", (long long)ow.filesize);
  if (r == -1) conoutf("ERR READING %s\r\n", oly);
  if (r == -2) conoutf("NOT RIFF: %s\r\n", oly);
  if (r < 0) return -1;
  conoutf("oly datasize=%u\r\n", ow.datasize);
  if (!olyusable(oly, ow, h.samplerate)) return -1;
  PcmFormat o = pcmformat(ow.fmt16);
  long olen = (long)(ow.datalen / o.align);
  conoutf("oly wav: %d chan, %d samples/sec, %d align, %ld samples, %ld frames\r\n", o.chans,
          o.rate, o.align, olen, olen / MP2_FRAMESAMPLES);

  const long FS = MP2_FRAMESAMPLES;
  int64_t m = (int64_t)h.samplerate * olystart / 1000; // the insert sample
  long v = (long)(m / FS);
  long w0 = v > 0 ? v - 1 : 0;
  long warm = w0 > 0 ? 1 : 0; // encoded frames dropped
  int64_t s0 = FS * (w0 - warm) + MP2_CODECDELAY;
  long df = std::max<long>(0, (long)(s0 / FS) - 1);
  long w1 = (long)((m + olen - 1 + 512) / FS) + 2;
  long de = w1 + 1;
  std::vector<FrameAt> frames;
  long counted = olystart < 0 ? 0
                              : walkframes(pf, pw.dataat, pw.dataat + (int64_t)pw.datalen, ref, df,
                                           de, frames);
  if (counted < 0) {
    conoutf("ERR READING %s\r\n", pgm);
    return -1;
  }
  if (counted < de) { // the program ends within reach of the overlay
    if (olystart < 0 || m >= (int64_t)counted * FS) {
      conoutf("olystart %d ms is past the end of %s\r\n", olystart, pgm);
      return -1;
    }
    olen = (long)std::min<int64_t>(olen, counted * FS - m);
    w1 = std::min(w1, counted);
    de = counted;
  }
  conoutf("read from frame %ld start at sample=%lld frsize=%d frame=%ld samples into frame=%ld "
          "offset=%lld\r\n",
          df, (long long)m, h.framesize, v, (long)(m % FS), (long long)frames[0].at);
  conoutf("pgm datasize=%u frames=%lld\r\n", pw.datasize, (long long)(pw.datalen / h.framesize));

  // The frames from df on, as they are in the file and back to back.
  int64_t first = frames[0].at, last = frames.back().at + frames.back().size;
  std::vector<uint8_t> old((size_t)(last - first)), mp2;
  if (readfull(pf, old.data(), old.size(), first) != (long)old.size()) {
    conoutf("ERR READING %s\r\n", pgm);
    return -1;
  }
  for (const FrameAt &f : frames)
    mp2.insert(mp2.end(), old.begin() + (f.at - first), old.begin() + (f.at - first) + f.size);
  size_t mp2len = mp2.size();
  mp2.resize(mp2len + 1032, 0); // libmad reads past the last frame
  conoutf("pgm read=%zu mp2 bytes, %ld frames %02x %02x %02x %02x\r\n", mp2len, de - df, mp2[0],
          mp2[1], mp2[2], mp2[3]);
  std::vector<int16_t> pcm;
  if (decodeframes(pgm, mp2, mp2len, de - df, h.chans, pcm) < 0) return -1;

  std::vector<int16_t> add;
  if (olysamples(of.fd, ow, olen, h.chans, add) < 0) {
    conoutf("ERR READING %s\r\n", oly);
    return -1;
  }
  size_t so = (size_t)(m - df * FS) * h.chans;
  conoutf("so=%zu bytes from pgmwav\r\n", so * 2);
  conoutf("%zu shorts to mix\r\n", add.size());
  for (size_t i = 0; i < add.size(); i++)
    pcm[so + i] = mixsample(add[i], pcm[so + i]);

  // The encoder's input: from s0 on, silence past the program's end.
  long nenc = w1 - w0 + warm;
  std::vector<int16_t> in((size_t)nenc * FS * h.chans, 0);
  size_t from = (size_t)(s0 - df * FS) * h.chans;
  if (from < pcm.size())
    std::copy(pcm.begin() + from, pcm.begin() + std::min(pcm.size(), from + in.size()), in.begin());
  std::vector<uint8_t> enc;
  if (mp2encode(in.data(), nenc, h, enc) < 0) return -1;

  // The replaced frames in place of the old ones; bytes between frames that
  // are not frames (damage) stay as they were.
  int64_t at = frames[w0 - df].at;
  size_t len = (size_t)(frames[w1 - 1 - df].at + frames[w1 - 1 - df].size - at);
  const uint8_t *oldat = old.data() + (at - first);
  std::vector<uint8_t> mixed(oldat, oldat + len);
  for (long k = w0; k < w1; k++) {
    const FrameAt &f = frames[k - df];
    mp2conform(mixed.data() + (f.at - at), enc.data() + (size_t)(warm + k - w0) * h.framesize,
               oldat + (f.at - at), h);
  }
  conoutf("writing %zu bytes %ld frames from pgmmp2+%ld to file offset %lld\r\n", len, w1 - w0,
          warm * h.framesize, (long long)at);
  if (writeback(pf, pgm, at, mixed.data(), oldat, len) < 0) {
    conoutf("ERR WRITING %s\r\n", pgm);
    return -1;
  }
  conoutf("%zu mp2 bytes written back %ld frames\r\n", len, w1 - w0);
  return 0;
}

} // namespace

bool loadtwolame() {
  std::lock_guard<std::mutex> lock(g_twolamelock);
  Twolame &t = g_twolame;
  if (t.lib) return true;
  logline("loading %s", t.libname);
  errno = 0;
  t.lib = dlopen(t.libname, RTLD_NOW | RTLD_LOCAL);
  if (!t.lib) {
    logline("ERR %d loading %s", errno ? errno : ENOENT, t.libname);
    conoutf("%s\r\n", dlerror());
    return false;
  }
  bool ok = entry(t, t.init, "twolame_init") &&
            entry(t, t.set_num_channels, "twolame_set_num_channels") &&
            entry(t, t.set_in_samplerate, "twolame_set_in_samplerate") &&
            entry(t, t.set_out_samplerate, "twolame_set_out_samplerate") &&
            entry(t, t.set_mode, "twolame_set_mode") &&
            entry(t, t.set_bitrate, "twolame_set_bitrate") &&
            entry(t, t.set_error_protection, "twolame_set_error_protection") &&
            entry(t, t.init_params, "twolame_init_params") &&
            entry(t, t.encode_buffer_interleaved, "twolame_encode_buffer_interleaved") &&
            entry(t, t.encode_buffer, "twolame_encode_buffer") &&
            entry(t, t.encode_flush, "twolame_encode_flush") && entry(t, t.close, "twolame_close");
  if (!ok) {
    dlclose(t.lib);
    t.lib = nullptr;
    return false;
  }
  logline("twolame_init=%08lx", (unsigned long)(uintptr_t)t.init);
  return true;
}

void unloadtwolame() {
  std::lock_guard<std::mutex> lock(g_twolamelock);
  if (g_twolame.lib) dlclose(g_twolame.lib);
  const char *name = g_twolame.libname;
  g_twolame = Twolame();
  g_twolame.libname = name;
}

int mixpcm(const char *oly, const char *pgm, int olystart) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  conoutf("%s -- dir\r\n", cwd);
  conoutf("%s -------- mix custom pgm --------\r\n", pgm);
  OpenFile pf(open(pgm, O_RDWR | O_CLOEXEC));
  if (pf.fd < 0) {
    conoutf("ERROR %d opening %s\r\n", errno, pgm);
    return -1;
  }
  OpenFile of(open(oly, O_RDONLY | O_CLOEXEC));
  if (of.fd < 0) {
    conoutf("ERROR %d opening %s\r\n", errno, oly);
    return -1;
  }
  return mixpcmfiles(pf.fd, of.fd, oly, pgm, olystart);
}

int mixmp2(const char *pgm, const char *oly, int olystart) {
  if (!loadtwolame()) {
    logline("ERR NO twolame.dll for custom mp2 xfers");
    return -1;
  }
  OpenFile pf(open(pgm, O_RDWR | O_CLOEXEC));
  if (pf.fd < 0) {
    conoutf("ERR OPENING %s\r\n", pgm);
    return -1;
  }
  return mixmp2files(pf.fd, pgm, oly, olystart);
}

int mp2encode(const int16_t *pcm, long frames, const Mp2Head &ref, std::vector<uint8_t> &out) {
  static const TWOLAME_MPEG_mode modes[4] = {TWOLAME_STEREO, TWOLAME_JOINT_STEREO,
                                             TWOLAME_DUAL_CHANNEL, TWOLAME_MONO};
  const Twolame &t = g_twolame;
  long samples = frames * MP2_FRAMESAMPLES;
  size_t want = (size_t)frames * ref.framesize, cap = want + 1024;
  if (cap > INT32_MAX || samples > INT32_MAX) {
    conoutf("%ld frames are too many to encode at once\r\n", frames);
    return -1;
  }
  twolame_options *tl = t.init();
  if (!tl) {
    conout("ERR twolame_init\r\n");
    return -1;
  }
  conoutf("%d ch %d s/s %d align\r\n", ref.chans, ref.samplerate, ref.chans * 2);
  t.set_num_channels(tl, ref.chans);
  t.set_in_samplerate(tl, ref.samplerate);
  t.set_out_samplerate(tl, ref.samplerate);
  t.set_mode(tl, modes[ref.mode]);
  t.set_bitrate(tl, ref.bitrate);
  t.set_error_protection(tl, ref.protection == 0);
  if (t.init_params(tl) != 0) {
    conoutf("ERR twolame_init_params: %d kbit/s %d Hz %s\r\n", ref.bitrate, ref.samplerate,
            mp2modename(ref.mode));
    t.close(&tl);
    return -1;
  }
  out.assign(cap, 0);
  conoutf("encoding %ld samples %d/%d %ld frames into pgmmp2 (size %zu bytes)\r\n", samples,
          ref.samplerate, ref.samplerate, frames, cap);
  short *in = const_cast<short *>(pcm); // the encoder only reads it
  int got = ref.chans == 2 ? t.encode_buffer_interleaved(tl, in, (int)samples, out.data(), (int)cap)
                           : t.encode_buffer(tl, in, in, (int)samples, out.data(), (int)cap);
  conoutf("encoded %d mp2 bytes %d frames r%d\r\n", got, got / ref.framesize, got);
  int flushed = got < 0 ? 0 : t.encode_flush(tl, out.data() + got, (int)cap - got);
  conoutf("%d encoded in flush\r\n", flushed);
  t.close(&tl);
  if (got < 0 || flushed < 0 || (size_t)(got + flushed) < want) {
    conoutf("ERR encoding: %d of %zu bytes\r\n", got + flushed, want);
    return -1;
  }
  out.resize(want);
  // Every frame must be an unpadded frame of the program's own kind.
  for (size_t at = 0; at < want; at += ref.framesize) {
    Mp2Head e;
    if (mp2head(out.data() + at, &e) != MP2_OK || e.framesize != ref.framesize || e.padding) {
      conoutf("ERR encoder frame at %zu\r\n", at);
      return -1;
    }
  }
  return 0;
}

int mp2conform(uint8_t *dst, const uint8_t *enc, const uint8_t *orig, const Mp2Head &ref) {
  int pad = (orig[2] >> 1) & 1;
  memcpy(dst, enc, ref.framesize);
  if (pad) dst[ref.framesize] = 0;
  dst[2] = (uint8_t)((enc[2] & 0xFC) | (orig[2] & 0x03)); // padding, private
  dst[3] = (uint8_t)((enc[3] & 0xF0) | (orig[3] & 0x0F)); // copyright, original, emphasis
  if (!(dst[1] & 1)) mp2setcrc(dst, (size_t)ref.framesize + pad);
  return ref.framesize + pad;
}
