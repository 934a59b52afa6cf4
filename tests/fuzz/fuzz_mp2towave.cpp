// The converter's input handling: RIFF headers, ID3 tags and bare frames
// ahead of the decoder.
#include "audio/mp2wav.h"
#include "fuzzfiles.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  mp2splitmin = 0;
  int chans;
  char cutid[65];
  // As it comes, and as the frames of a RIFF capture.
  std::string src = fuzzfile("in.mp2", data, len);
  mp2towave(src.c_str(), &chans, cutid);
  src = fuzzriff("in.mp2", data, len);
  mp2towave(src.c_str(), &chans, cutid);
  unlink(src.c_str());
  unlink((fuzzdir() + "/in.wav").c_str());
  fuzzreset();
  return 0;
}
