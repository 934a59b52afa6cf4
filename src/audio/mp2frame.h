// MPEG-1 Layer II frame headers (4 bytes b0..b3):
//   b0 0xFF; b1 0xFC or 0xFD (sync, MPEG-1, Layer II; bit 0 = protection,
//   0 meaning a CRC follows); b2 bit-rate index (7-4), sampling-rate index
//   (3-2), padding (1), private (0); b3 mode (7-6), mode extension (5-4),
//   copyright (3), original (2), emphasis (1-0).
// A frame is bitrate(kbit/s) * 144000 / samplerate bytes, plus the padding bit.
#pragma once
#include <cstddef>
#include <cstdint>

struct Mp2Head {
  int bitrate;    // kbit/s, 0 for index 0 and 15
  int samplerate; // Hz, 0 for the reserved index 3
  int padding, priv, protection;
  int mode;    // index 0..3: stereo, joint stereo, dual channel, single channel
  int modeval; // 1, 2, 4, 8
  int chans;   // 1 for single channel, else 2
  int modeext, copyright, original, emphasis;
  int framesize; // without the padding byte; 0 when undefined
};

enum { MP2_OK = 0, MP2_NOSYNC = -1, MP2_NORATE = -2 };

// True for b0 = 0xFF and b1 = 0xFC/0xFD.
inline bool mp2sync(const uint8_t *b) {
  return b[0] == 0xFF && (b[1] & 0xFE) == 0xFC;
}

// Decode a header. Returns MP2_OK, MP2_NOSYNC (not MPEG-1 Layer II) or
// MP2_NORATE (reserved sampling rate or free/bad bit rate: no frame size;
// the fields are still filled in, framesize 0).
int mp2head(const uint8_t *b, Mp2Head *h);

// "stereo", "joint-stereo", "dual-mono", "mono" by mode index.
const char *mp2modename(int mode);

// A protected frame (protection bit 0) carries in bytes 4-5 the CRC-16
// (x^16 + x^15 + x^2 + 1, starting at 0xFFFF) of header bytes 2-3, the bit
// allocation and the scale factor selection. Recompute it after a header
// change. False when the header has no frame size or len is too short.
bool mp2setcrc(uint8_t *frame, size_t len);
