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
