// Test audio made on the spot: a tone encoded as MPEG-1 Layer II with
// libtwolame, and receiver-style captures (RIFF with a cart chunk and the
// frames in "data", no "fmt "). Header-only so any test program can use it;
// link with twolame.
#pragma once
#include "common/scratch.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <twolame.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct Mp2Opts {
  int rate = 48000;
  int kbps = 256;
  TWOLAME_MPEG_mode mode = TWOLAME_STEREO;
  bool pad = false; // padding bit on (44100 Hz frames become 836 bytes)
  bool crc = false;
  double hz = 1000; // tone frequency
  double amp = 0.5; // of full scale
};

// seconds of tone as bare MP2 frames; empty when the encoder refuses the options.
inline std::vector<uint8_t> mp2tone(double seconds, const Mp2Opts &o = Mp2Opts()) {
  std::vector<uint8_t> out;
  twolame_options *tl = twolame_init();
  int chans = o.mode == TWOLAME_MONO ? 1 : 2;
  twolame_set_num_channels(tl, chans);
  twolame_set_in_samplerate(tl, o.rate);
  twolame_set_out_samplerate(tl, o.rate);
  twolame_set_bitrate(tl, o.kbps);
  twolame_set_mode(tl, o.mode);
  twolame_set_padding(tl, o.pad ? TWOLAME_PAD_ALL : TWOLAME_PAD_NO);
  twolame_set_error_protection(tl, o.crc);
  twolame_set_verbosity(tl, 0);
  if (twolame_init_params(tl) != 0) {
    twolame_close(&tl);
    return out;
  }
  int n = (int)(seconds * o.rate);
  std::vector<short> pcm(1152 * chans);
  std::vector<unsigned char> mp2(16384);
  for (int done = 0; done < n;) {
    int k = n - done < 1152 ? n - done : 1152;
    for (int i = 0; i < k; i++) {
      short v = (short)(o.amp * 32767 * sin(2 * M_PI * o.hz * (done + i) / o.rate));
      for (int c = 0; c < chans; c++)
        pcm[i * chans + c] = v;
    }
    int got = twolame_encode_buffer_interleaved(tl, pcm.data(), k, mp2.data(), (int)mp2.size());
    if (got > 0) out.insert(out.end(), mp2.begin(), mp2.begin() + got);
    done += k;
  }
  int got = twolame_encode_flush(tl, mp2.data(), (int)mp2.size());
  if (got > 0) out.insert(out.end(), mp2.begin(), mp2.begin() + got);
  twolame_close(&tl);
  return out;
}

inline void fixture_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}

// Append a chunk (no pad byte after an odd body).
inline void addchunk(std::vector<uint8_t> &f, const char *id, const std::vector<uint8_t> &body) {
  uint8_t h[8];
  memcpy(h, id, 4);
  fixture_le32(h + 4, (uint32_t)body.size());
  f.insert(f.end(), h, h + 8);
  f.insert(f.end(), body.begin(), body.end());
}

// A 1024-byte cart body with the given title, artist and cut id.
inline std::vector<uint8_t> cartbody(const std::string &title, const std::string &artist,
                                     const std::string &cutid) {
  std::vector<uint8_t> c(1024, 0);
  memcpy(c.data(), "0101", 4);
  memcpy(c.data() + 4, title.data(), title.size() < 64 ? title.size() : 64);
  memcpy(c.data() + 68, artist.data(), artist.size() < 64 ? artist.size() : 64);
  memcpy(c.data() + 132, cutid.data(), cutid.size() < 64 ? cutid.size() : 64);
  return c;
}

// A capture as the receiver stores it: RIFF header, the chunks given (id,
// body), then "data" with the frames; the RIFF size matches the length.
inline std::vector<uint8_t>
riffwrap(const std::vector<uint8_t> &frames,
         const std::vector<std::pair<std::string, std::vector<uint8_t>>> &chunks) {
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (auto &c : chunks)
    addchunk(f, c.first.c_str(), c.second);
  addchunk(f, "data", frames);
  fixture_le32(f.data() + 4, (uint32_t)(f.size() - 8));
  return f;
}

inline bool putfile(const std::string &path, const std::vector<uint8_t> &bytes) {
  return writebytes(path, bytes.data(), bytes.size());
}

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> getfile(const std::string &path) {
  std::string s;
  readbytes(path, s);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Standard output of a shell command (the outside readers of our files).
inline std::string runcmd(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  readrest(p, out);
  pclose(p);
  return out;
}

struct Probe {
  std::string codec;
  int rate = 0, chans = 0;
  double secs = -1;
};
// What ffprobe reads of a file; mp2: read as an MPEG audio stream (a
// receiver capture, which has no "fmt " chunk, is no WAVE to it).
inline Probe probe(const std::string &path, bool mp2 = false) {
  std::string out = runcmd(std::string("ffprobe -v error ") + (mp2 ? "-f mp3 " : "") +
                           "-show_entries stream=codec_name,sample_rate,channels:format=duration "
                           "-of default=nw=1 '" +
                           path + "' 2>&1");
  Probe p;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") p.codec = v;
    if (k == "sample_rate") p.rate = atoi(v.c_str());
    if (k == "channels") p.chans = atoi(v.c_str());
    if (k == "duration") p.secs = atof(v.c_str());
  }
  return p;
}
