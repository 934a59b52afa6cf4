// The frame scanner fed in pieces, and the verification of a downloaded file.
#include "audio/mp2check.h"
#include "audio/mp2frame.h"
#include "fuzzfiles.h"

#include <unistd.h>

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
  }
  std::string p = fuzzfile("v.mp2", data + 1, len - 1);
  mp2verify(p.c_str(), "FUZZ_FILE_12-11-26_01_01.MP2");
  p = fuzzriff("v.mp2", data + 1, len - 1);
  mp2verify(p.c_str(), "FUZZ_FILE_12-11-26_01_01.MP2");
  unlink(p.c_str());
  fuzzreset();
  return 0;
}
