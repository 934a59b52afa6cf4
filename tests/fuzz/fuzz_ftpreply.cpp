// The numbered-reply readers, plain (over a socket pair) and TLS (over any
// byte source), fed arbitrary replies cut into arbitrary pieces.
#include "ftp/tls.h"
#include "fuzzfiles.h"
#include "receiver/tcpclient.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
struct Source {
  const uint8_t *data;
  size_t len, pos;
  size_t piece; // bytes handed out per read
};

long readsome(void *ctx, char *buf, int len) {
  Source *s = (Source *)ctx;
  size_t n = s->len - s->pos;
  if (n > s->piece) n = s->piece;
  if (n > (size_t)len) n = (size_t)len;
  memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return (long)n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 2) return 0;
  // The first two bytes choose the piece size and the caller's buffer size.
  Source src{data + 2, len - 2, 0, (size_t)data[0] % 64 + 1};
  int n = data[1] % 200 + 2;
  std::string carry;
  char buf[256];
  int r;
  do {
    r = readreply(readsome, &src, carry, buf, n);
    if (strnlen(buf, (size_t)n) >= (size_t)n) abort(); // always ended in the buffer
    if (r > n - 1) abort(); // replies may hold NUL bytes: only the count is checked
  } while (r > 0);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  if (send(sv[1], data + 2, len - 2, MSG_NOSIGNAL) != (ssize_t)(len - 2)) abort();
  close(sv[1]);
  while (ftpreply(sv[0], nullptr, 200, buf, (size_t)n) >= 0) {
  }
  sockclose(sv[0]);
  fuzzreset();
  return 0;
}
