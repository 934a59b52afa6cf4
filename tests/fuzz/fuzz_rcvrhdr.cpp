// The receiver's reply headers (downloads, listings, uploads) as rdhdr reads
// them, whole or as a first receive cut anywhere, and its version reply.
#include "fuzzfiles.h"
#include "receiver/rcvrconn.h"
#include "receiver/watchproto.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 2) return 0;
  // The first byte picks the content buffer's size, the second where the
  // header is cut.
  int contsize = data[0] % 64;
  size_t body = len - 2;
  int n = (int)(data[1] == 0 ? body : body % data[1]);
  for (int count : {0, 2}) {
    std::vector<char> buf(data + 2, data + 2 + n);
    buf.push_back('\x55'); // rdhdr ends the text here
    std::vector<char> content((size_t)contsize + 1, '\x55');
    int64_t contlen = -1;
    uint32_t ts = 1;
    int r = rdhdr(buf.data(), n, content.data(), contsize, &contlen, &ts, count);
    if (r > n || contlen < 0 || content[(size_t)contsize] != '\x55') abort();
    if (r >= 0 && (buf[(size_t)(n - r)] != 0 ||
                   memcmp(content.data(), data + 2 + (n - r), (size_t)std::min(r, contsize)) != 0))
      abort();
    rdhdr(buf.data(), n, content.data(), contsize, &contlen, nullptr, count);
  }
  std::string reply((const char *)data + 2, body);
  char ver[64];
  memset(ver, 0x55, sizeof ver);
  if (fwversion(reply.c_str(), ver, sizeof ver) == 0) {
    if (!memchr(ver, 0, sizeof ver)) abort();
    RcvrCaps caps;
    raisecaps(caps, capsfor(ver));
    capsline(caps);
  }
  fuzzreset();
  return 0;
}
