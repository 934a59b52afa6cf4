#include "audio/mp2frame.h"

// ISO/IEC 11172-3 Layer II bit rates, kbit/s; index 0 (free format) and 15
// (forbidden) have no frame size.
static const int l2rates[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                128, 160, 192, 224, 256, 320, 384, 0};
static const int srates[4] = {44100, 48000, 32000, 0};

int mp2head(const uint8_t *b, Mp2Head *h) {
  static const int modevals[4] = {1, 2, 4, 8};
  h->bitrate = l2rates[b[2] >> 4];
  h->samplerate = srates[(b[2] >> 2) & 3];
  h->padding = (b[2] >> 1) & 1;
  h->priv = b[2] & 1;
  h->protection = b[1] & 1;
  h->mode = b[3] >> 6;
  h->modeval = modevals[h->mode];
  h->chans = h->mode == 3 ? 1 : 2;
  h->modeext = (b[3] >> 4) & 3;
  h->copyright = (b[3] >> 3) & 1;
  h->original = (b[3] >> 2) & 1;
  h->emphasis = b[3] & 3;
  h->framesize = 0;
  if (!mp2sync(b)) return MP2_NOSYNC;
  if (h->bitrate == 0 || h->samplerate == 0) return MP2_NORATE;
  h->framesize = h->bitrate * 144000 / h->samplerate;
  return MP2_OK;
}

const char *mp2modename(int mode) {
  static const char *names[4] = {"stereo", "joint-stereo", "dual-mono", "mono"};
  return names[mode & 3];
}

namespace {

// Bit allocation table of ISO/IEC 11172-3 Annex B by sampling rate and bit
// rate per channel: 0 = B.2a (27 subbands), 1 = B.2b (30), 2 = B.2c (8),
// 3 = B.2d (12).
int alloctable(const Mp2Head &h) {
  int perchan = h.bitrate / h.chans;
  if ((h.samplerate == 48000 && perchan >= 56) || (perchan >= 56 && perchan <= 80)) return 0;
  if (h.samplerate != 48000 && perchan >= 96) return 1;
  if (h.samplerate != 32000 && perchan <= 48) return 2;
  return 3;
}

// Allocation field width of subband sb in that table.
int nbal(int table, int sb) {
  if (table >= 2) return sb < 2 ? 4 : 3;
  return sb < 11 ? 4 : sb < 23 ? 3 : 2;
}

struct Bits {
  const uint8_t *p;
  size_t len, pos; // in bits
  uint16_t crc;
  // Read n bits, feeding them to the CRC; false past the end.
  bool take(int n, int *v) {
    if (pos + (size_t)n > len) return false;
    *v = 0;
    for (int i = 0; i < n; i++, pos++) {
      int bit = (p[pos >> 3] >> (7 - (pos & 7))) & 1;
      *v = *v << 1 | bit;
      bool top = crc & 0x8000;
      crc = (uint16_t)(crc << 1);
      if (top != (bool)bit) crc ^= 0x8005;
    }
    return true;
  }
};

} // namespace

bool mp2setcrc(uint8_t *frame, size_t len) {
  static const int sblimits[4] = {27, 30, 8, 12};
  Mp2Head h;
  if (len < 6 || mp2head(frame, &h) != MP2_OK) return false;
  int table = alloctable(h), sblimit = sblimits[table];
  int bound = h.mode == 1 ? (h.modeext + 1) * 4 : sblimit;
  if (bound > sblimit) bound = sblimit;
  Bits b{frame, len * 8, 16, 0xFFFF};
  int v, alloc[2][32] = {};
  b.take(16, &v); // header bytes 2-3
  b.pos = 48;     // past the CRC field
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < (sb < bound ? h.chans : 1); ch++) {
      if (!b.take(nbal(table, sb), &v)) return false;
      alloc[ch][sb] = v;
      if (sb >= bound) alloc[1][sb] = v;
    }
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < h.chans; ch++)
      if (alloc[ch][sb] && !b.take(2, &v)) return false;
  frame[4] = (uint8_t)(b.crc >> 8);
  frame[5] = (uint8_t)b.crc;
  return true;
}
