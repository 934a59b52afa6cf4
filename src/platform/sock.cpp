/*
 * Wraps blocking socket calls. sendall loops until every byte is sent, and recvsome retries a
 * receive cut short by a signal. setsocktimeout sets both time-outs. connectwait bounds a connect
 * by making the socket non-blocking for the attempt and then restoring its flags.
 */
#include "platform/sock.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

long sendall(int soc, const void *data, size_t len) {
  const char *p = (const char *)data;
  size_t done = 0;
  while (done < len) {
    ssize_t r = send(soc, p + done, len - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // Zero bytes or an error other than EINTR gives -1; a closed peer shows as EPIPE, not SIGPIPE.
    if (r <= 0) return -1;
    done += (size_t)r;
  }
  return (long)len;
}

ssize_t recvsome(int soc, void *out, size_t len) {
  ssize_t r;
  do
    r = recv(soc, out, len, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

int setsocktimeout(int soc, int ms) {
  // 2500 ms gives 2 s and 500000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(soc, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno;
  // A peer that stops reading must not hang a sender for ever either.
  setsockopt(soc, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return 0;
}

int connectwait(int soc, const sockaddr_in *addr, int ms) {
  int fl = fcntl(soc, F_GETFL);
  fcntl(soc, F_SETFL, fl | O_NONBLOCK);
  int err = 0;
  if (connect(soc, (const sockaddr *)addr, sizeof *addr) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{soc, POLLOUT, 0};
      int r;
      do
        r = poll(&p, 1, ms);
      while (r < 0 && errno == EINTR);
      if (r <= 0) {
        fcntl(soc, F_SETFL, fl);
        return -1;
      }
      socklen_t len = sizeof err;
      // Once poll reports the socket writable, SO_ERROR holds 0 or the connect's errno.
      if (getsockopt(soc, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  fcntl(soc, F_SETFL, fl);
  return err;
}
