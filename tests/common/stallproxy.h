// A TCP relay on 127.0.0.1 in front of a server that stops passing bytes on
// cue, its connections left open and silent: what a server (or the network
// before it) that stalls looks like to a client. One connection at a time.
#pragma once
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class StallProxy {
public:
  explicit StallProxy(int target) : target_(target) {
    ls_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(ls_, (sockaddr *)&a, sizeof a);
    listen(ls_, 4);
    socklen_t len = sizeof a;
    getsockname(ls_, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
    th_ = std::thread([this] { serve(); });
  }
  ~StallProxy() { close(); }
  StallProxy(const StallProxy &) = delete;
  StallProxy &operator=(const StallProxy &) = delete;

  // From now on n more bytes pass from the server to the client (down) or
  // from the client to the server (up), then nothing.
  void stalldown(long n) { down_ = passed_[1] + n; }
  void stallup(long n) { up_ = passed_[0] + n; }
  // Bytes are being held back now.
  bool stalled() const { return held_; }
  // Ends everything: the client sees its connection closed.
  void close() {
    if (!th_.joinable()) return;
    stop_ = true;
    th_.join();
    ::close(ls_);
  }

  int port = 0;

private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
  }
  void serve() {
    while (!stop_) {
      pollfd l{ls_, POLLIN, 0};
      if (poll(&l, 1, 50) <= 0) continue;
      int c = accept(ls_, nullptr, nullptr);
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_);
      if (c < 0 || connect(s, (sockaddr *)&a, sizeof a) != 0) {
        ::close(c);
        ::close(s);
        continue;
      }
      relay(c, s);
      ::close(c);
      ::close(s);
    }
  }
  // Passes bytes both ways, each way up to its limit, until either side
  // closes or the proxy ends.
  void relay(int c, int s) {
    int from[2] = {c, s}, to[2] = {s, c};
    char buf[16384];
    while (!stop_) {
      long limit[2] = {up_, down_};
      pollfd p[2];
      for (int i = 0; i < 2; i++)
        p[i] = {from[i], (short)(passed_[i] < limit[i] ? POLLIN : 0), 0};
      held_ = passed_[0] >= limit[0] || passed_[1] >= limit[1];
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        long room = limit[i] - passed_[i];
        ssize_t n = recv(from[i], buf, (size_t)std::min<long>(room, (long)sizeof buf), 0);
        if (n <= 0 || send(to[i], buf, (size_t)n, MSG_NOSIGNAL) != n) return;
        passed_[i] += n;
      }
    }
  }
  int target_;
  int ls_ = -1;
  std::thread th_;
  std::atomic<bool> stop_{false}, held_{false};
  std::atomic<long> up_{1L << 62}, down_{1L << 62};
  std::atomic<long> passed_[2] = {{0}, {0}}; // client to server, server to client
};
