// A scripted FTP server on 127.0.0.1 for the replies a real server does not
// give (garbage, stalls, a peer that is no TLS server): one connection, its
// commands answered from a table, one passive data connection that sends
// the listing given (or stalls), also as the body of any RETR. Records the commands it received.
#pragma once
#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class FtpPeer {
public:
  // Replies by command verb ("USER"); "" is the greeting. A verb missing
  // here gets "500 unknown\r\n" and the connection closed, as does a reply
  // that begins with '!' (the rest of it is sent first). PASV gets a reply for the data listener
  // unless the table has one; LIST and MLSD send "150", the listing, then
  // "226" (or stall: the data connection stays open and silent).
  std::map<std::string, std::string> replies{{"", "220 scripted\r\n"},
                                             {"USER", "331 pass\r\n"},
                                             {"PASS", "230 in\r\n"},
                                             {"TYPE", "200 binary\r\n"},
                                             {"FEAT", "211-Features:\r\n SIZE\r\n211 End\r\n"},
                                             {"QUIT", "221 bye\r\n"}};
  std::string listing;
  bool stall = false;

  FtpPeer() {
    lsock_ = listener(&port);
    dsock_ = listener(&dataport);
  }
  ~FtpPeer() {
    if (th_.joinable()) th_.join();
    close(lsock_);
    close(dsock_);
  }
  void run() {
    th_ = std::thread([this] { serve(); });
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lk(lock_);
    return got_;
  }
  int port = 0, dataport = 0;

private:
  static int listener(int *port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    listen(s, 4);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return s;
  }
  static void say(int fd, const std::string &text) {
    if (!text.empty()) send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  void serve() {
    int c = accept(lsock_, nullptr, nullptr);
    if (c < 0) return;
    say(c, replies[""]);
    std::string buf;
    char b[4096];
    int data = -1;
    for (;;) {
      size_t nl;
      while ((nl = buf.find('\n')) == std::string::npos) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) {
          close(c);
          if (data >= 0) close(data);
          return;
        }
        buf.append(b, (size_t)n);
      }
      std::string line = buf.substr(0, nl + 1);
      buf.erase(0, nl + 1);
      {
        std::lock_guard<std::mutex> lk(lock_);
        got_.push_back(line);
      }
      std::string verb = line.substr(0, line.find_first_of(" \r\n"));
      if (verb == "PASV" && !replies.count("PASV")) {
        char r[100];
        snprintf(r, sizeof r, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", dataport / 256,
                 dataport % 256);
        say(c, r);
      } else if ((verb == "LIST" || verb == "MLSD" || verb == "RETR") && !replies.count(verb)) {
        data = accept(dsock_, nullptr, nullptr);
        say(c, "150 here it comes\r\n");
        say(data, listing);
        if (stall) {
          while (recv(data, b, sizeof b, 0) > 0) { // until the client gives up
          }
          say(c, "426 transfer aborted\r\n");
        } else {
          say(c, "226 done\r\n");
        }
        close(data);
        data = -1;
      } else {
        auto it = replies.find(verb);
        std::string r = it == replies.end() ? "500 unknown\r\n" : it->second;
        bool hangup = verb == "QUIT" || it == replies.end() || r[0] == '!';
        say(c, r[0] == '!' ? r.substr(1) : r);
        if (hangup) {
          close(c);
          return;
        }
      }
    }
  }
  int lsock_ = -1, dsock_ = -1;
  std::thread th_;
  std::mutex lock_;
  std::vector<std::string> got_;
};
