// The chunk walker and every operation built on it, fed arbitrary files.
#include "audio/riff.h"
#include "fuzzfiles.h"

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  uint64_t pos = RIFF_HDR;
  Chunk ck;
  while (nextchunk(data, len, &pos, &ck)) {
  }

  if (len > 0) {
    FILE *f = fmemopen((void *)data, len, "rb");
    uint8_t fmt16[16];
    int64_t off;
    findchunks(f, fmt16, &off);
    fclose(f);
  }

  char cut[65];
  cartcutid(fuzzfile("cut.wav", data, len).c_str(), cut);

  std::string src = fuzzfile("src.wav", data, len), dst = fuzzdir() + "/dst.wav";
  addmp2chunks(src.c_str(), dst.c_str(), 0);
  // The input as cart source and as destination at once.
  std::string cart = fuzzfile("cart.wav", data, len);
  insertcart(cart.c_str(), src.c_str());
  unlink(src.c_str());
  unlink(dst.c_str());
  unlink(cart.c_str());
  fuzzreset();
  return 0;
}
