// The RSS reader. A read is: connect, HEAD to compare Last-Modified with the
// stored one (skipped when no items are kept), GET with the whole body read
// (plain, or chunked and followed through its chunk sizes), then the items
// parsed and the new ones put in front. Nothing is stored from a body that
// did not arrive whole: a later read would otherwise take the half list as
// the newest and never fetch the rest.
//
// rss.dat: NUL-terminated "key:value" entries, "M:" (Last-Modified) first,
// then per item "D:" date, "Y:" type, "T:" title, "L:" link, "C:" category,
// "S:" description; the "S:" entry completes an item.
#include "rss/rss.h"

#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/tcpclient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

RssState g_rss;

namespace {
const size_t kGetHeadMax = 16384; // a longer GET reply header is refused
const int kIntervals[] = {0, 5, 10, 15, 20, 30, 45, 60};

// The window's text box, or the console when the window is closed.
void rsslog(const std::string &text) {
  if (!g_rss.open) {
    conout(text.c_str());
    return;
  }
  std::lock_guard<std::mutex> lk(g_rss.lock);
  g_rss.box += text;
  if (g_rss.box.size() > (size_t)RSSBOX_MAX) g_rss.box.erase(0, g_rss.box.size() / 2);
}

void rsslogf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rsslogf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  rsslog(buf);
}

void setstatus(const std::string &text) {
  std::lock_guard<std::mutex> lk(g_rss.lock);
  g_rss.status = text;
}

std::string conv(const std::string &s) {
  std::string out(s.size() + 1, '\0');
  out.resize((size_t)rsstext(&out[0], out.size(), s.c_str()));
  return out;
}

// The value of header name in a reply head (names compared without case);
// false when it is not there.
bool header(const std::string &head, const char *name, std::string *value) {
  size_t n = strlen(name);
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    size_t from = at + 2;
    if (head.compare(from, 2, "\r\n") == 0) break; // the blank line
    if (strncasecmp(head.c_str() + from, name, n) != 0 || head.compare(from + n, 1, ":") != 0)
      continue;
    size_t v = head.find_first_not_of(' ', from + n + 1);
    size_t end = head.find("\r\n", from);
    *value = v == std::string::npos || v >= end ? "" : head.substr(v, end - v);
    return true;
  }
  return false;
}

int statuscode(const std::string &reply) {
  return reply.size() > 9 ? atoi(reply.c_str() + 9) : 0;
}

// Receives until the blank line after the header has come, max bytes are
// held, or the peer is done. 0, or -1 with errno (0 for a closed peer).
int readhead(int soc, std::string &in, size_t max) {
  char buf[RSSPIECE];
  while (in.find("\r\n\r\n") == std::string::npos && in.size() < max) {
    ssize_t n = recvsome(soc, buf, std::min(sizeof buf, max - in.size()));
    if (n <= 0) {
      if (n == 0) errno = 0;
      return in.empty() ? -1 : 0;
    }
    in.append(buf, (size_t)n);
  }
  return 0;
}

// The chunked body's framing, followed as the bytes arrive.
struct Chunks {
  size_t pos = 0;    // next byte of raw to look at
  size_t left = 0;   // bytes of the current chunk still to come
  bool crlf = false; // a chunk's data has ended: CR LF comes before the next count
};

// 1: the final chunk has been read; 0: more bytes are needed; -1: broken
// framing (said with the text at that point). At eof the bytes are all
// there are.
int dechunk(Chunks &c, const std::string &raw, std::string &body, bool eof) {
  for (;;) {
    if (c.left) {
      size_t take = std::min(c.left, raw.size() - c.pos);
      body.append(raw, c.pos, take);
      c.pos += take;
      c.left -= take;
      if (c.left && !eof) return 0;
      c.crlf = true; // at eof the missing bytes show as a missing CR
    }
    if (c.crlf) {
      size_t have = raw.size() - c.pos;
      if (have < 2 && !eof) return 0;
      const char *at = raw.c_str() + c.pos;
      if (c.left || have < 1 || at[0] != '\r') {
        rsslogf("EXPECTED CR BEFORE COUNT\r\n%.20s\r\n", at);
        return -1;
      }
      if (have < 2 || at[1] != '\n') {
        rsslogf("EXPECTED NL BEFORE COUNT\r\n%.20s\r\n", at);
        return -1;
      }
      c.pos += 2;
      c.crlf = false;
    }
    // The count: hex digits, an optional ";extension", CR LF.
    size_t nl = raw.find('\n', c.pos);
    if (nl == std::string::npos && !eof && raw.size() - c.pos <= 20) return 0;
    const char *at = raw.c_str() + c.pos;
    char *end = nullptr;
    unsigned long n = strtoul(at, &end, 16);
    const char *cr = end;
    if (*cr == ';') cr = strchr(cr, '\r');
    if (nl == std::string::npos || end == at || !isxdigit((unsigned char)*at) || !cr ||
        cr != raw.c_str() + nl - 1 || n > (unsigned long)RSSBODY_MAX) {
      rsslogf("NO NL AFTER COUNT\r\n%.20s\r\n", at);
      return -1;
    }
    c.pos = nl + 1;
    if (n == 0) return 1;
    c.left = n;
  }
}

// "Wed, 27 May 2024 14:05:00 +0000" as "2024/05/27 14:05:00"; "" when it
// does not read as such a date.
std::string datetext(const std::string &pub) {
  const char *p = pub.c_str();
  if (const char *comma = strchr(p, ',')) p = comma + 1;
  int day = 0, year = 0;
  char mon[4] = "", tim[16] = "";
  if (sscanf(p, "%d %3s %d %15s", &day, mon, &year, tim) != 4) return "";
  int m = 0;
  while (m < 12 && strcasecmp(mon, monthabbr[m]) != 0)
    m++;
  if (m == 12 || day < 1 || day > 31 || year < 1000 || year > 9999) return "";
  char out[RSSDATE_MAX + 1];
  snprintf(out, sizeof out, "%04d/%02d/%02d %s", year, m + 1, day, tim);
  return out;
}

// An element's text: what lies between the tag's end and its closing tag,
// without a CDATA wrapper. to: where the scan goes on.
std::string elemtext(const std::string &body, size_t tagend, const std::string &name, size_t *to) {
  if (body[tagend - 1] == '/') { // <category/>
    *to = tagend + 1;
    return "";
  }
  size_t from = tagend + 1;
  size_t end = body.find("</" + name, from);
  if (end == std::string::npos) end = body.size();
  *to = end;
  std::string t = body.substr(from, end - from);
  size_t a = t.find("<![CDATA[");
  if (a != std::string::npos) {
    size_t b = t.find("]]>", a);
    t = t.substr(a + 9, b == std::string::npos ? std::string::npos : b - a - 9);
  }
  return t;
}

// The items of the feed that are to be stored: every one when fresh, else
// those later than newest, up to the first that is not. *read: items made.
std::vector<RssItem> parsefeed(const std::string &body, bool fresh, const std::string &newest,
                               int *read) {
  std::vector<RssItem> out;
  *read = 0;
  bool initem = false;
  std::string f[6]; // title, pubDate, dc:creator, link, category, description
  static const char *const kFields[6] = {"title", "pubDate",  "dc:creator",
                                         "link",  "category", "description"};
  size_t p = 0;
  while ((p = body.find('<', p)) != std::string::npos) {
    size_t tagend = body.find('>', p);
    if (tagend == std::string::npos) break;
    size_t nameend = body.find_first_of(" \t\r\n/>", p + 2);
    std::string name = body.substr(p + 1, std::min(nameend, tagend) - p - 1);
    p = tagend + 1;
    if (name == "item") {
      initem = true;
      for (std::string &s : f)
        s.clear();
      continue;
    }
    if (!initem) continue;
    if (name == "/item") {
      initem = false;
      RssItem it;
      it.date = datetext(f[1]);
      it.title = conv(f[0]);
      it.link = conv(f[3]);
      it.category = conv(f[4]);
      it.description = conv(f[5]);
      // The type: the category's initial, else the author's.
      std::string creator = conv(f[2]);
      const std::string &from = it.category.empty() ? creator : it.category;
      it.type = from.empty() ? ' ' : (char)toupper((unsigned char)from[0]);
      ++*read;
      if (!fresh) {
        if (it.date.compare(newest) <= 0) break;
        rsslogf("%s --new item\r\n", it.title.c_str());
      }
      out.push_back(std::move(it));
      continue;
    }
    for (int i = 0; i < 6; i++)
      if (name == kFields[i] && f[i].empty()) f[i] = elemtext(body, tagend, name, &p);
  }
  return out;
}

// Ends the read's connection (the thread's own close, or a stop from the
// main thread): the number is never shut after another thread reuses it.
void dropsoc(int soc) {
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    g_rss.soc = -1;
  }
  close(soc);
}

int connectfeed(const char *host, const char *ip, int port) {
  setstatus("connecting to RSS site");
  int soc = myconnect(host, ip, port, true);
  if (soc < 0) {
    rsslogf("ERR %d cannot connect to %s (%s) html\r\n", errno, host, ip);
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_rss.lock);
  g_rss.soc = soc;
  return soc;
}

bool sendreq(int soc, const std::string &req) {
  if (g_set.flags & FL_SHOWHTTP) rsslog(req);
  return sendall(soc, req.data(), req.size()) >= 0;
}

// The GET's body into body: true when it came whole (what went wrong is said).
bool readbody(int soc, std::string &raw, bool chunked, long length, std::string &body) {
  char buf[RSSPIECE];
  Chunks c;
  bool eof = false;
  for (;;) {
    if (chunked) {
      int r = dechunk(c, raw, body, eof);
      if (r) return r > 0;
    } else if (length >= 0 && (long)raw.size() >= length) {
      body = raw.substr(0, (size_t)length);
      return true;
    } else if (eof) {
      if (length >= 0) {
        rsslogf("RSS page cut short: %ld of %ld bytes\r\n", (long)raw.size(), length);
        return false;
      }
      body = raw; // the end of the connection ends the page
      return true;
    }
    if (raw.size() > (size_t)RSSBODY_MAX || length > RSSBODY_MAX) {
      rsslogf("RSS page larger than %d bytes: not read\r\n", RSSBODY_MAX);
      return false;
    }
    ssize_t n = recvsome(soc, buf, sizeof buf);
    if (n < 0) {
      rsslogf("ERR %d reading RSS page\r\n", errno);
      return false;
    }
    if (n == 0) eof = true;
    raw.append(buf, (size_t)n);
  }
}
} // namespace

int rsstext(char *out, size_t outsize, const char *in) {
  static const struct {
    const char *from, *to;
  } kEnts[] = {{"&#8216;", "'"},  {"&#8217;", "'"},  {"&#8220;", "\""},  {"&#8221;", "\""},
               {"&#8211;", "--"}, {"&#8212;", "--"}, {"&#8230;", "..."}, {"&#160;", " "},
               {"&#038;", "&"},   {"&#38;", "&"},    {"&amp;", "&"}};
  if (outsize == 0) return 0;
  size_t o = 0;
  auto emit = [&](const char *s) {
    for (; *s && o + 1 < outsize; s++)
      out[o++] = *s;
  };
  const unsigned char *p = (const unsigned char *)in;
  while (*p) {
    if (*p == '&') {
      bool done = false;
      for (const auto &e : kEnts) {
        size_t n = strlen(e.from);
        if (strncmp((const char *)p, e.from, n) == 0) {
          emit(e.to);
          p += n;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    if (*p < 0x80) {
      char c[2] = {(char)*p++, 0};
      emit(c);
    } else if (*p == 0xC2) { // a no-break space, or another Latin-1 sign
      emit(" ");
      p++;
      if (*p >= 0x80 && *p <= 0xBF) p++;
    } else if (*p == 0xE2 && p[1] == 0x80 &&
               (p[2] == 0x93 || p[2] == 0x99 || p[2] == 0x9C || p[2] == 0x9D)) {
      emit(p[2] == 0x93 ? "--" : p[2] == 0x99 ? "'" : "\"");
      p += 3;
    } else {
      p++;
    }
  }
  out[o] = 0;
  return (int)o;
}

int rssread() {
  struct tm tm;
  clk::localnow(&tm);
  char checked[64];
  snprintf(checked, sizeof checked, "last checked %d/%d %d:%02d", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min);
  bool fresh;
  std::string newest, stored;
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    fresh = g_rss.items.empty();
    if (!fresh) newest = g_rss.items[0].date;
    stored = g_rss.lastmod;
  }
  rsslogf("fresh=%d\r\n", fresh ? 1 : 0);
  const char *host = confneed("rss_host", "RSS feed not configured");
  if (!host) {
    setstatus("RSS feed not configured: set rss_host in tvx-xfer.conf");
    rsslog("RSS feed not configured: set rss_host in tvx-xfer.conf\r\n");
    return -1;
  }
  std::string ip = confstr("rss_ip"), path = confstr("rss_path");
  int port = (int)confint("rss_port");
  std::string hostfield = port == 80 ? host : std::string(host) + ":" + std::to_string(port);
  int soc = connectfeed(host, ip.c_str(), port);
  if (soc < 0) return -1;

  if (!fresh) {
    setstatus("reading RSS header");
    std::string in;
    if (!sendreq(soc, "HEAD " + path + " HTTP/1.1\r\nHost: " + hostfield + "\r\n\r\n") ||
        readhead(soc, in, RSSHEAD_MAX) < 0) {
      rsslogf("ERR %d reading RSS header\r\n", errno);
      dropsoc(soc);
      return -1;
    }
    if (statuscode(in) != 200) {
      rsslogf("%s\r\n", in.c_str());
      dropsoc(soc);
      return -1;
    }
    std::string site, conn;
    if (in.find("\r\n\r\n") == std::string::npos || !header(in, "Last-Modified", &site)) {
      rsslog("Last-Modified: NOT FOUND\r\n");
      dropsoc(soc);
      return -1;
    }
    rsslogf("%s --local lastmod\r\n", stored.c_str());
    rsslogf("%s --lastmod from site\r\n", site.c_str());
    if (site == stored) {
      setstatus(std::string("RSS is up to date - ") + checked);
      dropsoc(soc);
      return 0;
    }
    // A server that ends the connection after the HEAD gets a new one.
    if (header(in, "Connection", &conn) && strcasecmp(conn.c_str(), "close") == 0) {
      dropsoc(soc);
      if ((soc = connectfeed(host, ip.c_str(), port)) < 0) return -1;
    }
  }

  setstatus("reading RSS page");
  std::string in;
  if (!sendreq(soc, "GET " + path + " HTTP/1.1\r\nHost: " + hostfield +
                        "\r\nConnection: close\r\n\r\n") ||
      readhead(soc, in, kGetHeadMax) < 0) {
    rsslogf("ERR %d reading RSS page\r\n", errno);
    dropsoc(soc);
    return -1;
  }
  size_t hend = in.find("\r\n\r\n");
  if (statuscode(in) != 200 || hend == std::string::npos) {
    rsslogf("%.508s\r\n", in.c_str());
    dropsoc(soc);
    return -1;
  }
  std::string head = in.substr(0, hend + 4), value, newlm;
  long length = header(head, "Content-Length", &value) ? strtol(value.c_str(), nullptr, 10) : -1;
  bool havelm = header(head, "Last-Modified", &newlm);
  if (!havelm) rsslog("Last-Modified not found\r\n");
  bool chunked = header(head, "Transfer-Encoding", &value) && strcasestr(value.c_str(), "chunked");
  std::string raw = in.substr(hend + 4), body;
  rsslogf("%d extra bytes in head\r\n", (int)raw.size());
  bool whole = readbody(soc, raw, chunked, length, body);
  dropsoc(soc);
  if (!whole) return -1;

  int read = 0;
  std::vector<RssItem> got = parsefeed(body, fresh, newest, &read);
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    g_rss.items.insert(fresh ? g_rss.items.end() : g_rss.items.begin(), got.begin(), got.end());
    if (havelm) g_rss.lastmod = newlm;
  }
  setstatus(checked);
  rsslogf("%d items read\r\n", read);
  return read;
}

std::string rssdatpath() {
  return std::string(pgmdata) + "/rss.dat";
}

int rssload(const char *path) {
  std::vector<uint8_t> data;
  long n = readwhole(path, data, RSSDAT_MAX);
  if (n < 0) {
    rsslogf("ERR %d opening %s\r\n", (int)-n, path);
    return -1;
  }
  std::vector<RssItem> got;
  RssItem cur;
  std::string lm;
  bool damaged = false;
  for (size_t p = 0; p < data.size() && !damaged;) {
    const uint8_t *nul = (const uint8_t *)memchr(&data[p], 0, data.size() - p);
    std::string entry((const char *)&data[p], nul ? size_t(nul - &data[p]) : data.size() - p);
    p += entry.size() + 1;
    damaged = true;
    if (!nul) {
      actlogf("rss.dat cut short: %.40s", entry.c_str());
    } else if (entry.size() < 2 || entry[1] != ':') {
      actlogf("OFF TRACK(no:): %s", entry.c_str());
    } else {
      damaged = false;
      std::string v = entry.substr(2);
      switch (entry[0]) {
      case 'M':
        lm = v;
        break;
      case 'D':
        cur.date = v.substr(0, RSSDATE_MAX);
        if (cur.date.size() >= 8 && cur.date[4] == '-') cur.date[4] = cur.date[7] = '/';
        break;
      case 'Y':
        cur.type = v.empty() ? ' ' : v[0];
        break;
      case 'T':
        cur.title = v;
        break;
      case 'L':
        cur.link = v;
        break;
      case 'C':
        cur.category = v;
        break;
      case 'S':
        cur.description = v;
        got.push_back(std::move(cur));
        cur = RssItem();
        break;
      default:
        actlogf("OFF TRACK: %s", entry.c_str());
        damaged = true;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    g_rss.items.insert(g_rss.items.end(), got.begin(), got.end());
    if (!lm.empty()) g_rss.lastmod = lm;
  }
  if (!damaged) rsslog("read previous rss.dat file\r\n");
  return (int)got.size();
}

int rsssave(const char *path) {
  std::string out;
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    if (g_rss.items.empty()) return 0;
    auto entry = [&](char key, const std::string &v) {
      out += key;
      out += ':';
      out += v;
      out += '\0';
    };
    entry('M', g_rss.lastmod);
    for (const RssItem &it : g_rss.items) {
      entry('D', it.date);
      entry('Y', std::string(1, it.type));
      entry('T', it.title);
      entry('L', it.link);
      entry('C', it.category);
      entry('S', it.description);
    }
  }
  int rc = writewhole(path, out.data(), out.size());
  if (rc < 0) {
    rsslogf("ERR %d creating %s\r\n", -rc, path);
    return -1;
  }
  return 0;
}

namespace {
int startread() {
  if (g_rss.reading) {
    rsslog("RSS read still running\r\n");
    return -1;
  }
  if (g_rss.th.joinable()) g_rss.th.join();
  g_rss.reading = true;
  g_rss.th = std::thread([] {
    int rc = rssread();
    g_rss.reading = false;
    evl_post(EV_RSSDONE, rc, 0);
  });
  return 0;
}
} // namespace

void rssopen() {
  if (g_rss.open) return;
  g_rss.open = true;
  bool empty;
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    empty = g_rss.items.empty();
  }
  if (empty) rssload(rssdatpath().c_str());
  startread();
  g_rss.minutes = RSS_DEFAULT_MIN;
  evl_settimer(RSS_TIMER, RSS_DEFAULT_MIN * 60000);
}

int rssinterval(int minutes) {
  bool known = false;
  for (int m : kIntervals)
    known = known || m == minutes;
  if (!known) return -1;
  g_rss.minutes = minutes;
  if (minutes == 0) {
    evl_killtimer(RSS_TIMER);
    rsslog("Automatic refresh is now off\r\n");
  } else {
    evl_settimer(RSS_TIMER, (unsigned)minutes * 60000);
    rsslogf("Wait is now %d minutes\r\n", minutes);
  }
  return 0;
}

int rssrefresh(bool rebuild) {
  if (g_rss.reading) {
    rsslog("RSS read still running\r\n");
    return -1;
  }
  if (rebuild) {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    g_rss.items.clear();
  }
  return startread();
}

void rssclose() {
  if (!g_rss.open) return;
  evl_killtimer(RSS_TIMER);
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    if (g_rss.soc >= 0) shutdown(g_rss.soc, SHUT_RDWR);
  }
  if (g_rss.th.joinable()) g_rss.th.join();
  rsssave(rssdatpath().c_str());
  g_rss.open = false;
  g_rss.minutes = 0;
}

std::string rsslist() {
  std::string s = "Date   Time Typ Title\r\n";
  std::lock_guard<std::mutex> lk(g_rss.lock);
  for (const RssItem &it : g_rss.items) {
    char line[600];
    snprintf(line, sizeof line, "%.11s  %c  %s\r\n", it.date.size() > 5 ? it.date.c_str() + 5 : "",
             it.type, it.title.c_str());
    s += line;
  }
  return s;
}

std::string rssitemtext(int i, std::string *link) {
  std::lock_guard<std::mutex> lk(g_rss.lock);
  if (i < 0 || i >= (int)g_rss.items.size()) return "";
  const RssItem &it = g_rss.items[(size_t)i];
  if (link) *link = it.link;
  return it.title + "\r\n" + it.date + "\r\n\r\n" + it.description;
}

std::string rssbox() {
  std::lock_guard<std::mutex> lk(g_rss.lock);
  return g_rss.box;
}

bool rss_timer(int id) {
  if (id != RSS_TIMER) return false;
  rsslog("timer...\r\n");
  startread();
  return true;
}

bool rss_msg(unsigned msg, long) {
  if (msg != EV_RSSDONE) return false;
  if (g_rss.th.joinable()) g_rss.th.join();
  if (g_rss.open) {
    size_t n;
    {
      std::lock_guard<std::mutex> lk(g_rss.lock);
      n = g_rss.items.size();
    }
    rsslogf("%d items\r\n", (int)n);
  }
  return true;
}
