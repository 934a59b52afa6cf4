// PCM WAV files for the automation systems that read a "scot" chunk instead
// of a cart chunk.
//
// File written by scotout (D = PCM data size, little-endian):
//   0 "RIFF" | 4 D + 504 | 8 "WAVE" | 12 "fmt " 40 | 20 the source's 16 PCM
//   format bytes | 36 24 zeros | 60 "scot" 424 | 68 scot body | 492 "fact" 4 |
//   500 D / 2 | 504 "data" D | 512 samples
//
// Scot body (text blank-padded, never NUL-terminated; u16/u32 little-endian):
//     0 alter 1 (0)        1 attrib 1 (4 from 6000 s)  2 artnum u16 (0)
//     4 name 43 (Title)   47 copy 4 ("SP" number)     51 blank
//    52 asclen 5          57 startsec u16 + 59 hundredths u16 (0)
//    61 endsec u16        63 endsec hundredths u16
//    65 startdate 6       71 killdate 6 ("MMDDYY")    77 starthour (128)
//    78 killhour (0)      79 digital (0)              80 samplerate / 100 u16
//    82 stereo 'S'/'M'    83 compress (10)            84 eomstart u32 (tenths)
//    88 eomlen u16 (10)   90 attrib2 u32 (0)          94 24 zeros
//   118 vtstart u16 + u16 (0)   122 priorcat 3   125 priorcopy 4   129 blank
//   130 postcat 3   133 postcopy 4   137 blank   138 hrcanplay 21 (zeros)
//   159 108 zeros       267 artist 34 (Artist)  301 trivia 34   335 intro 2
//   337 end 1           338 year 4              342 0           343 rec-hr (128)
//   344 rdate 6         350 mpegbitrate u16 (0) 352 pitch u16 (0)
//   354 playlevel u16 (0xFFFF)   356 lenvalid (128)   357 filelen u32 (D + 512)
//   361 2 zeros   363 chopsize u32 (0)   367 4 zeros   371 desiredlen u32 (0)
//   375 49 zeros
#pragma once
#include <cstdint>

enum {
  SCOT_BODY = 424,
  SCOT_HDR = 512, // bytes before the samples
};

// Write dst from the PCM WAV src with a scot chunk filled from cart (the
// transferred file's 1024-byte cart body; null: refused) and the run time
// (ms; 0: the cart's "RT=" or the data size). src is left as it was; dst
// is replaced only once written whole. Returns 0 or -1.
int scotout(const char *src, const char *dst, const uint8_t *cart, int runtime);

// Show a Scot file's chunks and scot fields on the console.
void scotlook(const char *path);
