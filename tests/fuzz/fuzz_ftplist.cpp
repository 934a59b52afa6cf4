// The listing line parsers (LIST in Unix and DOS styles, MLSD facts), fed
// arbitrary listings cut into arbitrary pieces.
#include "ftp/ftpdir.h"
#include "fuzzfiles.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) return 0;
  size_t piece = data[0] % 32 + 1;
  for (bool mlsd : {false, true}) {
    dirparse p;
    p.mlsd = mlsd;
    for (size_t at = 1; at < len; at += piece) {
      size_t n = len - at < piece ? len - at : piece, pos = 0;
      while (pos < n) {
        size_t used = 0;
        ftpentry e;
        memset(&e, 0x55, sizeof e);
        int r = dirfeed(p, (const char *)data + at + pos, n - pos, &used, e, nullptr);
        if (used == 0 || used > n - pos) abort();
        if (r && strnlen(e.name, sizeof e.name) > FTPNAME_MAX) abort();
        if (r && e.isfile != (mlsd ? e.isfile : e.size >= 0)) abort();
        pos += used;
      }
    }
  }
  fuzzreset();
  return 0;
}
