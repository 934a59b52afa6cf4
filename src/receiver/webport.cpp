// Web replies are read in one shape: the header gathered to its end, the
// status code from the first line, then the content up to the caller's
// buffer (or to the announced length for the log page).
#include "receiver/webport.h"

#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

WebPortState g_web;

namespace {
const int kHeadMax = 4096;        // a header longer than this is refused
const int kFirstRecv = 252;       // what the first receive asks for
const int64_t kLogMax = 16 << 20; // a log page larger than this is refused
const int kPostReply = 511;
const int kStatsRetryMs = 2000;

bool showhttp() {
  return (g_set.flags & FL_SHOWHTTP) != 0;
}

// Send the rest of our side, read until the server closes, close.
void endsession(int soc) {
  shutdown(soc, SHUT_WR);
  char buf[512];
  while (recvsome(soc, buf, sizeof buf) > 0) {
  }
  close(soc);
}

// One GET on an open connection. With fixed (buf, size) the content goes to
// the caller's buffer; with *alloc the header must give the content length
// and a new buffer of that size + 4 is returned there. label names the
// reader on the console ("html2buf"). 0 or -1.
int webget(int soc, const char *request, const char *label, char *buf, int size, char **alloc) {
  if (showhttp()) conout(request);
  if (sendall(soc, request, strlen(request)) < 0) {
    endsession(soc);
    return -1;
  }
  std::string head;
  char chunk[kFirstRecv + 1];
  size_t hend;
  while ((hend = head.find("\r\n\r\n")) == std::string::npos && head.size() < kHeadMax) {
    ssize_t r = recvsome(soc, chunk, head.empty() ? kFirstRecv : sizeof chunk - 1);
    if (r <= 0) break;
    if (head.empty() && showhttp()) {
      chunk[r] = 0;
      conoutf("%d received %s\r\n", (int)r, label);
      conout(chunk);
    }
    head.append(chunk, (size_t)r);
  }
  int status = 0;
  sscanf(head.c_str(), "%*s %d", &status);
  if (status != 200) conoutf("%.200s\r\n", head.substr(0, head.find("\r\n")).c_str());
  if (hend == std::string::npos) {
    endsession(soc);
    return -1;
  }
  std::string have = head.substr(hend + 4);
  head.resize(hend + 2);
  int64_t want = size - 1;
  if (alloc) {
    const char *cl = strcasestr(head.c_str(), "Content-length:");
    if (!cl) {
      conout("NO Content-length FOUND\r\n");
      endsession(soc);
      return -1;
    }
    want = strtoll(cl + 15, nullptr, 10);
    if (want < 0 || want > kLogMax) {
      conoutf("Content-length %lld refused\r\n", (long long)want);
      endsession(soc);
      return -1;
    }
    buf = (char *)malloc(size_t(want) + 4);
    if (!buf) {
      endsession(soc);
      return -1;
    }
  }
  int64_t got = std::min<int64_t>((int64_t)have.size(), want);
  memcpy(buf, have.data(), size_t(got));
  while (got < want) {
    ssize_t r = recvsome(soc, buf + got, size_t(want - got));
    if (r <= 0) break;
    got += r;
  }
  buf[got] = 0;
  endsession(soc);
  if (status != 200) {
    conoutf("%.*s\r\n", WEBREPLY_SHOWMAX, buf);
    if (alloc) free(buf);
    return -1;
  }
  if (alloc) *alloc = buf;
  return 0;
}

int rcvrweb(bool report) {
  if (g_set.webport <= 0) return -1;
  int soc = myconnect(g_set.rcvrip, "", g_set.webport, report);
  if (soc >= 0) setsocktimeout(soc, g_web.timeoutms);
  return soc;
}

// The text at a key's fixed column within its line, or null when the key
// is missing or its line ends before the column.
const char *atcolumn(const char *from, const char *key, int col) {
  const char *k = strstr(from, key);
  if (!k) return nullptr;
  size_t line = strcspn(k, "\r\n");
  return size_t(col) < line ? k + col : nullptr;
}

// "h:mm:ss" into *secs. A negative part, or a time of more seconds than an int
// holds, leaves *secs as it was: the page comes from outside.
void hmstime(const char *v, int *secs) {
  int h, m, s;
  if (sscanf(v, "%9d:%9d:%9d", &h, &m, &s) != 3 || h < 0 || m < 0 || s < 0) return;
  int64_t t = (int64_t)h * 3600 + (int64_t)m * 60 + s;
  if (t <= INT_MAX) *secs = (int)t;
}

void cellcopy(std::string &cell, const char *from, const char *to) {
  // Tags inside the cell are left out, "&nbsp;" is a blank.
  for (const char *p = from; p < to && cell.size() < 31; p++) {
    if (*p == '<') {
      const char *e = (const char *)memchr(p, '>', size_t(to - p));
      if (!e) break;
      p = e;
    } else if (strncmp(p, "&nbsp;", 6) == 0 && p + 6 <= to) {
      cell += ' ';
      p += 5;
    } else if (*p != '\r' && *p != '\n') {
      cell += *p;
    }
  }
  size_t a = cell.find_first_not_of(' ');
  cell = a == std::string::npos ? "" : cell.substr(a, cell.find_last_not_of(' ') - a + 1);
}
} // namespace

int getstatspage(char *buf, int size) {
  if (size < 1) return -1;
  buf[0] = 0;
  if (g_set.webport <= 0) return -1;
  char req[64];
  snprintf(req, sizeof req, "GET %s HTTP/1.0\r\n\r\n", "/stats.txt");
  for (int tries = 0; tries < STATSPAGE_TRIES; tries++) {
    if (tries) clk::sleep_ms(kStatsRetryMs);
    int soc = rcvrweb(tries == STATSPAGE_TRIES - 1);
    if (soc >= 0) return webget(soc, req, "html2buf", buf, size, nullptr);
  }
  return -1;
}

int parsesvistats(const char *page, SviStats *st) {
  const char *sec = strstr(page, "SVI STATISTICS");
  if (!sec) return 0;
  SviStats s = *st;
  if (const char *v = atcolumn(sec, "Reconnects:", 20)) s.reconnects = atoi(v);
  if (const char *v = atcolumn(sec, "Connected:", 28)) s.connected = strncmp(v, "Yes", 3) == 0;
  if (const char *v = atcolumn(sec, "Total Down Time:", 20)) hmstime(v, &s.dntime);
  if (const char *v = atcolumn(sec, "Total Up Time:", 20)) hmstime(v, &s.uptime);
  if (strnlen(sec, 15 + 8) >= 15 + 8 && strncmp(sec + 15, "FALLBACK", 8) == 0)
    s.mode = 4;
  else if (strstr(sec, "SVI Mode:")) {
    const char *v = atcolumn(sec, "SVI Mode:", 26);
    s.mode = v && strncmp(v, "Full", 4) == 0 ? 2 : 3;
  }
  s.seen = true;
  *st = s;
  return 1;
}

int getsvistats() {
  static char page[8192];
  static std::mutex pagelock; // the refresh and the indicators may both ask
  std::lock_guard<std::mutex> pl(pagelock);
  if (getstatspage(page, sizeof page) != 0) {
    conout("ERR reading stats.txt\r\n");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_web.lock);
  SviStats &s = g_web.svi;
  if (!parsesvistats(page, &s)) return s.mode;
  conoutf("SVI connected %d reconnects %d dntime %d uptime %d mode %d (getsvistats)\r\n",
          s.connected ? 1 : 0, s.reconnects, s.dntime, s.uptime, s.mode);
  return s.mode;
}

char *log15table(const char *page, size_t len) {
  std::string out;
  const char *end = page + len;
  const char *table = len > 99 ? strstr(page + 40, "<TABLE") : nullptr;
  const char *row1 = table ? strstr(table, "<TR>") : nullptr;
  const char *row2 = row1 ? strstr(row1 + 4, "<TR>") : nullptr;
  if (!row2 || row2 >= end) {
    out = "LOG15 TOO SHORT";
  } else {
    out = "Time         Packets Multicast  Bad Cont  Ebno Avg Lost Link\r\n"
          "(Local)      Procesd Datagrams Blks Errs       BER Lock Evnt\r\n";
    std::string cells[9];
    int n = 0;
    const char *p = row2 + 4;
    while (p < end) {
      const char *td = strstr(p, "TD");
      const char *tr = strstr(p, "/TR");
      if (tr && (!td || tr < td)) {
        char line[400];
        snprintf(line, sizeof line, "%s  %7s %9s %4s %4s %5s %3s %4s %4s\r\n", cells[0].c_str(),
                 cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str(),
                 cells[5].c_str(), cells[6].c_str(), cells[7].c_str(), cells[8].c_str());
        out += line;
        for (std::string &c : cells)
          c.clear();
        n = 0;
        p = tr + 3;
        continue;
      }
      if (!td) break;
      const char *gt = strchr(td, '>');
      const char *close = gt ? strstr(gt, "/TD") : nullptr;
      if (!close) break; // a cell that never ends: the rows so far stand
      if (n < 9) cellcopy(cells[n], gt + 1, close);
      n++;
      p = close + 3;
    }
  }
  char *buf = (char *)malloc(out.size() + 1);
  if (buf) memcpy(buf, out.c_str(), out.size() + 1);
  return buf;
}

char *getlog15() {
  int soc = rcvrweb(true);
  if (soc < 0) return nullptr;
  char req[64];
  snprintf(req, sizeof req, "GET %s HTTP/1.0\r\n\r\n", "/LOG15.HTML");
  char *page = nullptr;
  if (webget(soc, req, "html2buf2", nullptr, 0, &page) != 0) return nullptr;
  char *text = log15table(page, strlen(page));
  free(page);
  return text;
}

int postcmd(const char *form, char *reply, int size) {
  if (size > 0) reply[0] = 0;
  int soc = rcvrweb(true);
  if (soc < 0) return -1;
  std::string req = "POST /COMMAND.HTM HTTP/1.0\r\nContent-Type: "
                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(strlen(form)) + "\r\n\r\n" + form + "\r\n";
  conout(req.c_str());
  char in[kPostReply + 1];
  ssize_t r = sendall(soc, req.data(), req.size()) < 0 ? -1 : recvsome(soc, in, kPostReply);
  endsession(soc);
  if (r <= 0) {
    conout("ERROR receiving POST reply\r\n");
    return -1;
  }
  in[r] = 0;
  if (size > 0) snprintf(reply, size_t(size), "%s", in);
  return 0;
}

int udpcmd(const char *cmd) {
  int soc = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (soc < 0) {
    conoutf("ERROR %d opening UDP socket", errno);
    return -1;
  }
  int one = 1;
  if (setsockopt(soc, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
    conoutf("ERROR %d setting socket to broadcast", errno);
    close(soc);
    return -1;
  }
  char text[600];
  int n = snprintf(text, sizeof text, "SYSTEMCOMMAND:%s:%s", g_set.sn, cmd);
  if (n >= (int)sizeof text) n = sizeof text - 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)confint("udp_port"));
  int rc = inet_pton(AF_INET, confstr("udp_target").c_str(), &a.sin_addr) == 1
               ? (int)sendto(soc, text, size_t(n), 0, (sockaddr *)&a, sizeof a)
               : (errno = EINVAL, -1);
  if (rc < 0)
    conoutf("ERROR %d sendingto UDP", errno);
  else
    conoutf("%s <<--IP cmd\r\n", text);
  close(soc);
  return rc < 0 ? -1 : 0;
}

int playercmd(const char *cmd, bool html) {
  if (!html) return udpcmd(cmd);
  std::string form = "CommandString=";
  for (const char *p = cmd; *p; p++)
    form += *p == ' ' ? '+' : *p;
  form += "\r\n";
  char reply[kPostReply + 1];
  int rc = postcmd(form.c_str(), reply, sizeof reply);
  if (rc == 0) conoutf("%s\r\n", reply);
  return rc;
}

int fetchweb(const char *host, const char *ip, const char *path, char *buf, int size) {
  if (size < 1) return -1;
  buf[0] = 0;
  int soc = myconnect(host, ip, (int)confint("web_port"), true);
  if (soc < 0) return -1;
  setsocktimeout(soc, g_web.timeoutms);
  std::string req = std::string("GET http://") + host + path + " HTTP/1.0\r\n\r\n";
  return webget(soc, req.c_str(), "html2buf", buf, size, nullptr);
}
