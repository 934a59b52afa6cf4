// Custom programs: the station's overlay (a 16-bit PCM WAV) mixed into a
// network program at olystart milliseconds, either into a PCM WAV (mixpcm,
// after conversion) or straight into the MP2 frames of an MP2-in-RIFF
// program (mixmp2: only the frames around the overlay are decoded, mixed,
// re-encoded with TwoLAME and written back, so the rest of the stream stays
// bit for bit as received).
//
// Both mixers leave the program file as it was on every failure: the mixed
// samples or frames are made in memory and written back in one piece at the
// end, and a write-back that fails puts the old bytes back and fails. The
// overlay is mixed up to the program's end, never past it; a mono overlay
// goes into both channels of a stereo program and a stereo overlay is
// averaged for a mono one; an overlay at another sampling rate is refused.
#pragma once
#include "audio/mp2frame.h"

#include <cstdint>
#include <twolame.h>
#include <vector>

// One overlay sample v into one program sample w. Equal signs fold the sum
// back toward the middle (v + w -/+ v x w / 16384), so the result always
// fits in 16 bits.
inline int16_t mixsample(int v, int w) {
  if (v > 0 && w > 0) return (int16_t)(v + w - ((v * w) >> 14));
  if (v < 0 && w < 0) return (int16_t)(v + w + ((v * w) >> 14));
  return (int16_t)(v + w);
}

// Decoded Layer II output lags the encoder's input by this many samples
// (the analysis and synthesis filter banks together); the MP2 mixer feeds
// the encoder that much ahead so the re-encoded frames line up with the
// ones they replace.
enum { MP2_CODECDELAY = 481 };

// The encoder library, loaded at run time: without it only the MP2 mix is
// unavailable.
struct Twolame {
  const char *libname = "libtwolame.so.0"; // tests point it elsewhere
  void *lib = nullptr;
  decltype(&twolame_init) init;
  decltype(&twolame_set_num_channels) set_num_channels;
  decltype(&twolame_set_in_samplerate) set_in_samplerate;
  decltype(&twolame_set_out_samplerate) set_out_samplerate;
  decltype(&twolame_set_mode) set_mode;
  decltype(&twolame_set_bitrate) set_bitrate;
  decltype(&twolame_set_error_protection) set_error_protection;
  decltype(&twolame_init_params) init_params;
  decltype(&twolame_encode_buffer_interleaved) encode_buffer_interleaved;
  decltype(&twolame_encode_buffer) encode_buffer;
  decltype(&twolame_encode_flush) encode_flush;
  decltype(&twolame_close) close;
};
extern Twolame g_twolame;

// Load the encoder once and keep it. True when loaded (or already loaded).
// Logs "loading %s", then the address of twolame_init, or the failure.
bool loadtwolame();
// Let the library go (at shutdown; tests reload under another name).
void unloadtwolame();

// Mix the overlay WAV oly into the PCM WAV pgm in place, starting olystart
// ms into its samples. Returns 0, or -1 with the program unchanged.
int mixpcm(const char *oly, const char *pgm, int olystart);

// Mix the overlay WAV oly into the MP2-in-RIFF program pgm in place so that
// it starts olystart ms into the decoded audio. Any Layer II bit rate, rate
// and mode; padded frames and CRCs are kept as the program has them, so the
// stream keeps its length, its frame positions and its header flags.
// Returns 0, or -1 with the program unchanged.
int mixmp2(const char *pgm, const char *oly, int olystart);

// Encode frames x 1152 samples (interleaved when ref has two channels) as
// Layer II frames of ref's rate, bit rate, mode and protection, unpadded:
// out gets frames x ref.framesize bytes. Returns 0 or -1 (console line).
int mp2encode(const int16_t *pcm, long frames, const Mp2Head &ref, std::vector<uint8_t> &out);

// Make the encoded frame enc (ref.framesize bytes) take the place of the
// program frame whose header is orig: into dst go enc with the original's
// padding, private, copyright, original and emphasis bits, the padding byte
// when the original was padded, and a fresh CRC when the stream has one.
// Returns the bytes written (the original frame's length).
int mp2conform(uint8_t *dst, const uint8_t *enc, const uint8_t *orig, const Mp2Head &ref);
