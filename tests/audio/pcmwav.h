// PCM WAV files for the sample-operation tests: build one from samples and
// chunks, and read one back into its chunks and samples.
#pragma once
#include "audio/mp2fixture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct WavFile {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks; // in file order
  uint32_t riffsize = 0;
  size_t filelen = 0;
  bool ok = false; // RIFF/WAVE and every chunk whole

  const std::vector<uint8_t> *find(const char *id) const {
    for (auto &c : chunks)
      if (c.first == id) return &c.second;
    return nullptr;
  }
  int u16(size_t off) const { return (*find("fmt "))[off] | (*find("fmt "))[off + 1] << 8; }
  uint32_t u32(size_t off) const {
    const uint8_t *p = find("fmt ")->data() + off;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
  }
  int chans() const { return u16(2); }
  uint32_t rate() const { return u32(4); }
  std::vector<int16_t> samples() const {
    auto *d = find("data");
    std::vector<int16_t> s(d ? d->size() / 2 : 0);
    if (d && !s.empty()) memcpy(s.data(), d->data(), s.size() * 2);
    return s;
  }
};

inline WavFile readwav(const std::string &path) {
  WavFile w;
  auto f = getfile(path);
  w.filelen = f.size();
  if (f.size() < 12 || memcmp(f.data(), "RIFF", 4) || memcmp(f.data() + 8, "WAVE", 4)) return w;
  w.riffsize = f[4] | f[5] << 8 | f[6] << 16 | (uint32_t)f[7] << 24;
  size_t pos = 12;
  while (pos + 8 <= f.size()) {
    uint32_t n = f[pos + 4] | f[pos + 5] << 8 | f[pos + 6] << 16 | (uint32_t)f[pos + 7] << 24;
    if (pos + 8 + n > f.size()) return w;
    w.chunks.push_back({std::string((const char *)&f[pos], 4),
                        std::vector<uint8_t>(f.begin() + pos + 8, f.begin() + pos + 8 + n)});
    pos += 8 + n;
  }
  w.ok = pos == f.size();
  return w;
}

inline std::vector<uint8_t> pcmbytes(const std::vector<int16_t> &s) {
  std::vector<uint8_t> b(s.size() * 2);
  if (!s.empty()) memcpy(b.data(), s.data(), b.size());
  return b;
}

inline std::vector<uint8_t> fmtbody(int chans, int rate) {
  std::vector<uint8_t> f(16, 0);
  f[0] = 1;
  f[2] = (uint8_t)chans;
  fixture_le32(&f[4], (uint32_t)rate);
  fixture_le32(&f[8], (uint32_t)(rate * chans * 2));
  f[12] = (uint8_t)(chans * 2);
  f[14] = 16;
  return f;
}

// A 16-bit PCM WAV: "fmt ", the chunks given, then "data" with the samples.
inline std::vector<uint8_t>
pcmwav(int chans, int rate, const std::vector<int16_t> &s,
       const std::vector<std::pair<std::string, std::vector<uint8_t>>> &extra = {}) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cks = {{"fmt ", fmtbody(chans, rate)}};
  cks.insert(cks.end(), extra.begin(), extra.end());
  return riffwrap(pcmbytes(s), cks);
}

// First and last sample frame where two decodes differ by more than th
// (-1 when none do).
inline std::pair<long, long> differs(const std::vector<int16_t> &a, const std::vector<int16_t> &b,
                                     int chans, int th) {
  long first = -1, last = -1;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    if (abs(a[i] - b[i]) > th) {
      if (first < 0) first = (long)(i / chans);
      last = (long)(i / chans);
    }
  return {first, last};
}

// THD+N of a sine of known frequency, in dB: everything but the best-fitting
// sine at that frequency (and DC), relative to that sine.
inline double thdn_db(const std::vector<int16_t> &s, int chans, int chan, double hz, double rate,
                      size_t skip) {
  size_t n = s.size() / chans;
  double m[3][3] = {}, v[3] = {};
  auto basis = [&](size_t i, double *b) {
    double w = 2 * M_PI * hz * (double)i / rate;
    b[0] = sin(w), b[1] = cos(w), b[2] = 1;
  };
  for (size_t i = skip; i + skip < n; i++) {
    double b[3], x = s[i * chans + chan];
    basis(i, b);
    for (int r = 0; r < 3; r++) {
      v[r] += b[r] * x;
      for (int c = 0; c < 3; c++)
        m[r][c] += b[r] * b[c];
    }
  }
  for (int p = 0; p < 3; p++) // Gauss-Jordan on the 3x3 normal equations
    for (int r = 0; r < 3; r++)
      if (r != p) {
        double f = m[r][p] / m[p][p];
        for (int c = 0; c < 3; c++)
          m[r][c] -= f * m[p][c];
        v[r] -= f * v[p];
      }
  double a[3] = {v[0] / m[0][0], v[1] / m[1][1], v[2] / m[2][2]}, sig = 0, res = 0;
  for (size_t i = skip; i + skip < n; i++) {
    double b[3];
    basis(i, b);
    double fit = a[0] * b[0] + a[1] * b[1], e = s[i * chans + chan] - fit - a[2];
    sig += fit * fit;
    res += e * e;
  }
  return 10 * log10(res / sig);
}

// seconds of a sine at amp (of full scale) as 16-bit samples, rounded.
inline std::vector<int16_t> sine16(double seconds, int rate, int chans, double hz, double amp) {
  std::vector<int16_t> s;
  for (int i = 0; i < (int)(seconds * rate); i++)
    for (int c = 0; c < chans; c++)
      s.push_back((int16_t)lrint(amp * 32767 * sin(2 * M_PI * hz * i / rate)));
  return s;
}
