// General TCP client: connect with a bounded wait, and the numbered-reply
// reader. Sockets are plain descriptors; every send uses MSG_NOSIGNAL so a
// peer that has gone away gives an error instead of killing the process.
#include "receiver/tcpclient.h"

#include "core/bytes.h"
#include "core/log.h"
#include "platform/sock.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

void (*ftploghook)(const char *text) = nullptr;

namespace {
const int kWaitMs = 20000;    // for the connection to complete
const int kRecvMs = 180000;   // receive time-out of a general connection
const int kReplyRecv = 1260;  // one receive of a numbered reply
const size_t kLineMax = 8192; // longer reply lines are cut

// The one-entry host cache, shared by every thread.
std::mutex g_hostlock;
std::string g_hostname;
in_addr g_hostaddr{};

// Text received after the end of a numbered reply, per socket.
std::mutex g_leftlock;
std::map<int, std::string> g_leftover;

std::string takeleftover(int soc) {
  std::lock_guard<std::mutex> lk(g_leftlock);
  auto it = g_leftover.find(soc);
  if (it == g_leftover.end()) return std::string();
  std::string s = std::move(it->second);
  g_leftover.erase(it);
  return s;
}

void keepleftover(int soc, std::string text) {
  std::lock_guard<std::mutex> lk(g_leftlock);
  if (text.empty())
    g_leftover.erase(soc);
  else
    g_leftover[soc] = std::move(text);
}

void logfail(char *buf) {
  actlog(buf);
  conout(buf);
  if (ftploghook) ftploghook(buf);
}

// Resolve host (or ip without a host) through the cache. 0 or -1.
int lookup(const char *host, const char *ip, in_addr *out) {
  if (!host || !*host) {
    if (inet_pton(AF_INET, ip, out) != 1) return -1;
    // The cached name no longer belongs to the cached address.
    std::lock_guard<std::mutex> lk(g_hostlock);
    g_hostname.clear();
    g_hostaddr = *out;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(g_hostlock);
    if (!g_hostname.empty() && g_hostname == host) {
      *out = g_hostaddr;
      return 0;
    }
  }
  if (inet_pton(AF_INET, host, out) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
      *out = ((sockaddr_in *)res->ai_addr)->sin_addr;
      freeaddrinfo(res);
    } else {
      if (res) freeaddrinfo(res);
      if (!ip || !*ip) {
        conoutf("CAN'T LOOK UP HOST '%s', and no IP given\r\n", host);
        return -1;
      }
      conoutf("UNABLE TO LOOK UP HOST NAME \"%s\", trying IP %s\r\n", host, ip);
      if (inet_pton(AF_INET, ip, out) != 1) {
        conout("BAD IP ADDRESS. can't connect.\r\n");
        return -1;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(g_hostlock);
    g_hostname = host;
    g_hostaddr = *out;
  }
  const uint8_t *b = (const uint8_t *)&out->s_addr;
  conoutf("%s is %d.%d.%d.%d\r\n", host, b[0], b[1], b[2], b[3]);
  return 0;
}

bool finalline(const std::string &line) {
  return line.size() >= 4 && isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
         isdigit((unsigned char)line[2]) && line[3] != '-';
}
} // namespace

int myconnect(const char *host, const char *ip, int port, bool report) {
  if ((!host || !*host) && (!ip || !*ip)) return -1;
  char buf[600];
  int soc = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (soc < 0) {
    if (report) {
      snprintf(buf, sizeof buf - 2, "ERROR %d opening socket for %s(%s)", errno, host ? host : "",
               ip ? ip : "");
      actlog(buf);
      conout(buf);
    }
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (lookup(host, ip, &a.sin_addr) != 0) {
    close(soc);
    return -1;
  }
  int err = connectwait(soc, &a, kWaitMs);
  if (err > 0) {
    snprintf(buf, sizeof buf - 2, "ERR  %d connecting to %s on port %d", err,
             host && *host ? host : ip, port);
    logfail(buf);
    close(soc);
    return -1;
  }
  if (err < 0) {
    if (report) {
      snprintf(buf, sizeof buf - 2, "ERR  %d soc=%d select=%d,%d,%d", ETIMEDOUT, soc, 0, 0, 0);
      actlog(buf);
    }
    close(soc);
    return -1;
  }
  if ((err = setsocktimeout(soc, kRecvMs)) != 0 && report) {
    snprintf(buf, sizeof buf, "ERR %d setsockopt timeout\r\n", err);
    if (ftploghook) ftploghook(buf);
    conout(buf);
  }
  keepleftover(soc, std::string()); // a new connection on a reused number
  return soc;
}

void sockclose(int soc) {
  if (soc < 0) return;
  keepleftover(soc, std::string());
  shutdown(soc, SHUT_WR);
  close(soc);
}

int ftpreply(int soc, const char *cmd, int expected, char *last, size_t lastsize) {
  if (cmd && *cmd) sendall(soc, cmd, strlen(cmd));
  std::string text = takeleftover(soc);
  if (!text.empty()) conout(("leftover '" + text + "'\r\n").c_str());
  char rbuf[kReplyRecv];
  bool cut = false; // dropping the rest of a line longer than kLineMax
  for (;;) {
    size_t nl;
    while ((nl = text.find('\n')) != std::string::npos) {
      std::string line = text.substr(0, nl + 1);
      text.erase(0, nl + 1);
      if (finalline(line)) {
        int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        keepleftover(soc, std::move(text));
        copytext(last, lastsize, line.c_str());
        return code / 100 == expected / 100 ? 1 : 0;
      }
    }
    if (!cut && text.size() > kLineMax) {
      text.resize(kLineMax); // the start of an endless line still holds its code
      cut = true;
    }
    ssize_t r = recvsome(soc, rbuf, sizeof rbuf);
    if (r <= 0) {
      conout("\r\nDisconnected\r\n");
      copytext(last, lastsize, "Disconnected from host\r\n");
      return -1;
    }
    const char *from = rbuf;
    if (cut) {
      from = (const char *)memchr(rbuf, '\n', (size_t)r);
      if (!from) continue;
      cut = false;
    }
    text.append(from, (size_t)(rbuf + r - from));
  }
}
