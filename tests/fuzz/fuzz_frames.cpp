// The frame scanner fed in pieces, the verification of a downloaded file,
// the frame CRC and the MP2 mix over the input's frames.
#include "audio/mix.h"
#include "audio/mp2check.h"
#include "audio/mp2frame.h"
#include "fuzzfiles.h"

#include <cstring>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len == 0) return 0;
  // The first byte picks the piece size, so jumps cross piece boundaries.
  size_t piece = 1 + data[0] % 64;
  Mp2Scan s;
  Mp2Report r;
  for (size_t base = 1; base < len; base += piece)
    mp2scan(&s, data + base, std::min(piece, len - base), (int64_t)(base - 1), &r);
  if (len >= 4) {
    Mp2Head h;
    mp2head(data, &h);
    std::vector<uint8_t> frame(data, data + len);
    mp2setcrc(frame.data(), frame.size());
  }
  std::string p = fuzzfile("v.mp2", data + 1, len - 1);
  mp2verify(p.c_str(), "FUZZ_FILE_12-11-26_01_01.MP2");
  p = fuzzriff("v.mp2", data + 1, len - 1);
  mp2verify(p.c_str(), "FUZZ_FILE_12-11-26_01_01.MP2");
  // A short mono overlay mixed into the input's frames, 20 ms in.
  static const std::string oly = [] {
    std::vector<uint8_t> w(44 + 2000, 0);
    memcpy(w.data(),
           "RIFF\xf4\x07\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0"
           "\0\x77\x01\0\x02\0\x10\0data\xd0\x07\0\0",
           44);
    for (size_t i = 44; i < w.size(); i++)
      w[i] = (uint8_t)(i * 37);
    return fuzzfile("oly.wav", w.data(), w.size());
  }();
  mixmp2(p.c_str(), oly.c_str(), 20);
  unlink(p.c_str());
  fuzzreset();
  return 0;
}
