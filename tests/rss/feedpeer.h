// A news feed server on 127.0.0.1 for one test: answers HEAD and GET with
// the replies set (sent as given, so a test can break the framing or
// cut the body), keeps a connection open after a HEAD as HTTP/1.1 does
// (unless its reply says "Connection: close"), closes it after a GET. Records every request line it
// received.
#pragma once
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class FeedPeer {
public:
  int port = 0;

  FeedPeer() {
    lsock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lsock_, (sockaddr *)&a, sizeof a);
    listen(lsock_, 4);
    socklen_t len = sizeof a;
    getsockname(lsock_, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
  }
  ~FeedPeer() {
    shutdown(lsock_, SHUT_RDWR); // ends the accept
    if (th_.joinable()) th_.join();
    close(lsock_);
  }
  void run() {
    th_ = std::thread([this] {
      int c;
      while ((c = accept(lsock_, nullptr, nullptr)) >= 0)
        serve(c);
    });
  }
  // What HEAD and GET get from now on.
  void replies(const std::string &head, const std::string &get) {
    std::lock_guard<std::mutex> lk(lock_);
    head_ = head;
    get_ = get;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lk(lock_);
    return got_;
  }
  void forget() { // a long run (a fuzzer) keeps none
    std::lock_guard<std::mutex> lk(lock_);
    got_.clear();
  }

private:
  void serve(int c) {
    std::string buf;
    char b[4096];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) {
          close(c);
          return;
        }
        buf.append(b, (size_t)n);
      }
      std::string line = buf.substr(0, buf.find("\r\n"));
      buf.erase(0, end + 4);
      bool head = line.compare(0, 5, "HEAD ") == 0;
      std::string r;
      {
        std::lock_guard<std::mutex> lk(lock_);
        got_.push_back(line);
        r = head ? head_ : get_;
      }
      send(c, r.data(), r.size(), MSG_NOSIGNAL);
      if (!head || r.find("Connection: close") != std::string::npos) {
        close(c);
        return;
      }
    }
  }
  int lsock_ = -1;
  std::thread th_;
  std::mutex lock_;
  std::vector<std::string> got_;
  std::string head_, get_;
};
