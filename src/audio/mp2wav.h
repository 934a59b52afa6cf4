// MPEG audio to 16-bit PCM WAV: bare frames, frames behind an ID3v2 tag, or
// the "data" chunk of a RIFF/WAVE capture (whose cart chunk is kept).
//
// WAV written:  0 "RIFF" | 4 file length - 8 | 8 "WAVE" | 12 "fmt " 16 |
//   20 format 1 | 22 channels | 24 rate | 28 rate x channels x 2 |
//   32 channels x 2 | 34 bits 16 | [36 "cart" 1024 + body] | "data" size |
//   samples at 44, or at 1076 with the cart chunk.
#pragma once
#include <cstdint>

enum {
  WAV_HDR = 44,
  WAV_HDR_CART = 1076,
  MP2_INWIN = 65536,  // input window
  MP2_OUTBUF = 73728, // output buffer, written whenever full
  MP2_FRAMESAMPLES = 1152,
};

// Decode src into a WAV beside it, named like src with its extension
// replaced by ".wav". *chans is set to 1 first and to the decoded channel
// count (1 or 2) at the first frame; cutid (at least 65 bytes, or null)
// receives the source's cart CutID when it has a cart chunk. Returns 0 or -1
// (the incomplete WAV stays on disk, except one that would pass riffmax: it
// is removed). A source that already ends in ".wav" is replaced by the WAV
// only once the decode has succeeded.
int mp2towave(const char *src, int *chans, char *cutid);

// libmad's fixed-point sample (28 fraction bits) to 16 bits: shifted right
// 13 bits without rounding, clamped, each clamped sample counted.
inline int16_t madto16(int32_t s, long *clips) {
  int32_t v = s >> 13;
  int32_t c = v < -32768 ? -32768 : v > 32767 ? 32767 : v; // branch-free: vectorizes
  *clips += v != c;
  return (int16_t)c;
}

// n samples of the left channel, and of the right when r is not null
// (interleaved), to 16 bits as madto16 converts each. Returns the number of
// samples clamped.
long madpcm16(const int32_t *l, const int32_t *r, unsigned n, int16_t *out);

// Frames decoded so far, for the transfer window: called on the converting
// thread every fourth input window and at the end. Null when nobody shows it.
extern void (*mp2progress)(long frames);

// Inputs of at least this many bytes of clean Layer II frames are decoded on
// two threads, each half writing its own part of the WAV. 0 turns it off.
extern int64_t mp2splitmin;
