// Operations on 16-bit PCM WAV files after decoding: the built-in 48000 to
// 44100 Hz conversion, channel changes, peak and normalisation, silence at
// either end, and appending one file's audio to another. Samples are signed
// little-endian, interleaved left/right. Files are streamed in pieces, never
// held whole. Each returns 0 (wavpeak: the peak) or -1 after reporting why;
// a result whose RIFF size would pass riffmax is refused, not wrapped.
//
// Only 16-bit PCM is taken (combinewav also joins MPEG audio): a "fmt "
// chunk of format 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format (and
// at most 16 valid bits), before the "data" chunk. Anything else, MP2 in RIFF included, is
// refused ("-- not 16-bit PCM"). Where an operation writes a fmt chunk of its
// own (to44100, changeoutput) it is a plain 16-byte PCM one.
#pragma once

// to44100 drops 39 frames of every 480, at floor(480 k / 39), k = 0..38.
enum { DROP_BLOCK = 480, DROP_KEEP = 441, DROP_COUNT = 39 };

// Write src (48000 Hz) to dst at 44100 Hz by dropping 39 frames of every 480
// ("LO PRECISION"); a mono source becomes stereo when outchans is 2. Other
// chunks are copied. A 44100 Hz source keeps every frame; any other rate is
// refused (it would play at the wrong speed).
int to44100(const char *src, const char *dst, int outchans);

// Convert the file in place to stereo (chans 2: each sample twice) or mono
// (anything else: (left + right) / 2, truncated toward zero). A file that
// already has that channel count is left as it is; one without samples
// fails.
int changeoutput(const char *path, int chans);

// The largest of the largest sample and 1 - the smallest sample (at least 1),
// or -1 when the file cannot be opened or is not RIFF/WAVE.
int wavpeak(const char *path);

// Write src to dst with every sample scaled by target / peak (rounded half
// up, truncated toward zero, clamped and counted as clipped). dst must not
// be src.
int normalizewav(const char *src, const char *dst, int target, int peak);

// Put head and tail tenths of a second of silence around the samples, in
// place. The "data" chunk must lie in the first 32768 bytes.
int addsilence(const char *path, int head, int tail);

// Append the samples of add to accum's "data" chunk, which must be its last
// chunk. Both must hold the same audio: 16-bit PCM of one rate and channel
// count, or MPEG audio (no fmt chunk, as the receiver's captures, or an
// MPEG one) whose first frames agree in rate and channels. A data chunk that
// says more than its file holds, or PCM sizes that are not whole frames,
// are refused too.
int combinewav(const char *add, const char *accum);
