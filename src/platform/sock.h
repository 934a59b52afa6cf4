// Small socket helpers shared by every TCP dialogue. Sends never raise
// SIGPIPE: a peer that has gone away gives an error instead.
#pragma once
#include <cstddef>
#include <sys/types.h>

struct sockaddr_in;

// Send all len bytes. Returns len, or -1 with errno set.
long sendall(int soc, const void *data, size_t len);

// One receive, retried when interrupted by a signal.
ssize_t recvsome(int soc, void *out, size_t len);

// Receive and send time-out in milliseconds (0: none). 0 or the errno value.
int setsocktimeout(int soc, int ms);

// Connect within ms milliseconds. Returns 0, the errno value of a failed
// connect, or -1 when it did not complete in time.
int connectwait(int soc, const struct sockaddr_in *addr, int ms);
