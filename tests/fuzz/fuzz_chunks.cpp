// The chunk walker and every operation built on it, fed arbitrary files.
#include "audio/mix.h"
#include "audio/riff.h"
#include "audio/scot.h"
#include "fuzzfiles.h"

#include <fcntl.h>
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
  int fd = open(src.c_str(), O_RDONLY);
  WavChunks w;
  walkwav(fd, &w, true);
  close(fd);
  static const uint8_t cartbody[CART_BODY] = {'0', '1', '0', '0', 'T'};
  scotout(src.c_str(), dst.c_str(), cartbody, 0);
  scotlook(src.c_str());
  // The input as overlay and as program of the PCM mix, at once.
  std::string oly = fuzzfile("oly.wav", data, len);
  mixpcm(oly.c_str(), src.c_str(), 10);
  unlink(oly.c_str());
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
