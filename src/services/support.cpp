/*
 * Carries out the support jobs: it relays queued receiver files to the support FTP site, builds
 * and sends the custom program report, and looks up the outside address. ftpsupport opens one FTP
 * session, takes names from the SupportQueue and connects to the receiver only when needed. Each
 * name goes to relay, which streams the receiver's DOWNLOAD answer into a STOR. rptcustom reads
 * the receiver's EXTDIR listing, compares overlays with those of earlier runs, reads cart text for
 * new or changed ones, and mails or stores the result. g_sup's lock guards the outside address,
 * the last report and the overlay map.
 */
#include "services/support.h"

#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "ftp/ftpclient.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"
#include "receiver/tcpclient.h"
#include "receiver/webport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
enum { RELAY_PIECE = 32768, REPORT_MAX = 32768, OUTSIDE_MAX = 31, GETIP_BUF = 2048 };

struct Support {
  std::mutex lock;
  std::string outside = "ip_unknown";
  std::string report; // the last custom report
  // Overlays seen by earlier reports: name -> details.
  std::map<std::string, std::string> overlays;
};
Support g_sup;

// fmt must take an int and then a string; callers with nothing to add pass "".
void both(const char *fmt, int err, const char *what) {
  char line[300];
  snprintf(line, sizeof line, fmt, err, what);
  actlog(line);
  conoutf("%s\r\n", line);
}

// Drains what the peer still sends and closes (a data connection).
void closedata(int soc) {
  // Closing the sending side and reading until the peer ends lets the server see the end of the
  // upload before the caller waits for the 226 reply.
  shutdown(soc, SHUT_WR);
  char scrap[4096];
  while (recvsome(soc, scrap, sizeof scrap) > 0) {
  }
  sockclose(soc);
}

// One name of the ring: relayed from the receiver over the open FTP session.
// False when the data connection failed (the caller then fails the rest).
bool relay(int ftp, int &rcvr, const std::string &name) {
  std::string cmd = "DOWNLOAD " + name + "\r\n\r\n";
  char head[129];
  // A failed send is folded into n = -1, so both failures take one path.
  int n = sendall(rcvr, cmd.data(), cmd.size()) < 0 ? -1 : rcvrhead(rcvr, head, 128);
  // A receiver failure closes only the receiver connection and returns true, so the caller
  // reconnects for the next name and the FTP session carries on.
  if (n <= 0) {
    char line[200];
    snprintf(line, sizeof line, "ERR %d downloading %s from rcvr", errno, name.c_str());
    actlog(line);
    conoutf("%s\r\n", line);
    rcvrclose(rcvr);
    rcvr = -1;
    return true;
  }
  std::vector<char> buf(RELAY_PIECE);
  int64_t len = 0;
  // rdhdr parses the header into len and leaves the first got bytes of the body in buf; these are
  // sent before any further read.
  int got = rdhdr(head, n, buf.data(), (int)buf.size(), &len, nullptr, 0);
  conoutf("%s: %lld bytes to transfer\r\n", name.c_str(), (long long)len);
  if (got < 0 || len <= 0) {
    conoutf("cannot download %s from receiver for ftping\r\n", name.c_str());
    rcvrclose(rcvr);
    rcvr = -1;
    return true;
  }
  // The only false return: the passive data connection could not be opened.
  int data = ftppasv(ftp);
  if (data < 0) {
    both("ERROR %d opening data connection%s", errno, "");
    return false;
  }
  char line[200];
  snprintf(line, sizeof line, "ftp  %s Sending", name.c_str());
  actlog(line);
  snprintf(line, sizeof line, "STOR %s-%s\r\n", g_set.sn, name.c_str());
  conout(line);
  char last[300];
  if (ftpreply(ftp, line, 150, last, sizeof last) != 1) {
    conout(last);
    sockclose(data); // never used: nothing to drain
    rcvrclose(rcvr);
    rcvr = -1;
    return true;
  }
  int64_t sent = 0;
  bool ok = true;
  // Each pass sends what is in buf, capped at the bytes still due, then reads at most RELAY_PIECE
  // or the remainder. With len 70000 and 1000 bytes from the header, the reads ask for 32768,
  // 32768 and 3464.
  while (ok && sent < len) {
    int take = (int)std::min<int64_t>(got, len - sent);
    if (take > 0 && sendall(data, buf.data(), (size_t)take) < 0) ok = false;
    sent += take;
    if (!ok || sent >= len) break;
    ssize_t r = recvsome(rcvr, buf.data(), (size_t)std::min<int64_t>(RELAY_PIECE, len - sent));
    if (r <= 0) {
      conoutf("FTP ERROR %d\r\n", errno);
      ok = false;
    }
    got = (int)r;
  }
  // The 226 reply is read even after a failed transfer, so the control connection stays in step;
  // the OK line is logged only when both the transfer and the reply succeeded.
  closedata(data);
  if (ftpreply(ftp, nullptr, 226, last, sizeof last) == 1 && ok) {
    snprintf(line, sizeof line, "ftpd %s ftp OK", name.c_str());
    actlog(line);
  } else {
    conout(last);
  }
  if (!ok) { // the receiver's stream is out of step now
    rcvrclose(rcvr);
    rcvr = -1;
  }
  return true;
}

// Gives the password, or null when the host or the password lookup gives null; the caller reads
// the host again itself.
const char *needsupport(const char *what) {
  const char *host = confneed("support_ftp_host", what);
  return host ? confneed("support_ftp_password", what) : nullptr;
}

// The report's header: "UI ... Reporting custom pgms" and the UTC date.
std::string reporthead() {
  time_t t = (time_t)clk::now();
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[160];
  snprintf(buf, sizeof buf, "UI %s Reporting custom pgms\r\nDate: %d/%d/%d %d:%02d gmt\r\n",
           kVersionText, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return buf;
}

// The cart chunk's text at offset 132 of a RIFF/WAVE overlay on the
// receiver, or "NOT RIFF".
std::string overlaytext(int soc, const std::string &name) {
  int64_t size = 0;
  char *data = rcvrgetmem(name.c_str(), soc, &size);
  if (!data) return "NOT RIFF";
  std::string out = "NOT RIFF";
  const uint8_t *u = (const uint8_t *)data;
  // Chunks are walked from offset 12, each with a 4-byte id and a little-endian 32-bit length, and
  // bodies padded to even size. A 17-byte chunk at offset 12 puts the next one at 12 + 8 + 17 + 1
  // = 38.
  if (size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WAVE", 4) == 0) {
    out = "";
    for (int64_t off = 12; off + 8 <= size;) {
      int64_t clen = get_le32(u + off + 4);
      if (memcmp(data + off, "cart", 4) == 0) {
        int64_t end = std::min(size, off + 8 + clen);
        // The text stops at its first NUL or at the chunk's end, clamped to the file size; a RIFF
        // file with no cart chunk, or with one too short, gives "".
        if (off + 8 + 132 < end) {
          const char *p = data + off + 8 + 132;
          out.assign(p, strnlen(p, (size_t)(end - (off + 8 + 132))));
        }
        break;
      }
      off += 8 + clen + (clen & 1);
    }
  }
  free(data);
  return out;
}

int storereport(const std::string &text) {
  conout("LOGGING INTO Telvox\r\n");
  // The report goes to the backup FTP site, not the support site, as customrpts/<serial>.txt.
  const char *host = confneed("backup_ftp_host", "custom report not stored");
  const char *pwd = host ? confneed("backup_password", "custom report not stored") : nullptr;
  if (!pwd) return -1;
  int ftp =
      ftpopen(-1, host, confstr("backup_ftp_ip").c_str(), confstr("backup_user").c_str(), pwd);
  if (ftp < 0) {
    both("ERR %d logging in to the backup FTP site%s", errno, "");
    return -1;
  }
  char cmd[200], last[300];
  // The NOOP carries the serial and version to the site; its reply is not checked.
  snprintf(cmd, sizeof cmd, "NOOP %s %s\r\n", g_set.sn, kVersionText);
  ftpreply(ftp, cmd, 200, last, sizeof last);
  int rc = -1;
  int data = ftppasv(ftp);
  if (data < 0) {
    conout("ERROR opening ftp data connection\r\n");
  } else {
    snprintf(cmd, sizeof cmd, "STOR customrpts/%s.txt\r\n", g_set.sn);
    if (ftpreply(ftp, cmd, 150, last, sizeof last) == 1) {
      bool sent = sendall(data, text.data(), text.size()) >= 0;
      closedata(data);
      if (ftpreply(ftp, nullptr, 226, last, sizeof last) == 1 && sent)
        rc = 0;
      else
        conout(last);
    } else {
      conout(last);
      // Closed without draining, because the server refused the STOR and nothing was exchanged on
      // the data connection.
      sockclose(data);
    }
  }
  // The same closing call ends the session on every path after a successful login.
  ftpopen(ftp, nullptr, nullptr, nullptr, nullptr);
  return rc;
}

std::string trimmedanswer(const char *buf) {
  size_t n = strlen(buf);
  // Answers longer than OUTSIDE_MAX are rejected as ""; trailing control characters such as CR LF
  // are dropped, so a 12-character answer ending in CR LF keeps 10.
  if (n > OUTSIDE_MAX) return "";
  while (n > 0 && (unsigned char)buf[n - 1] < ' ')
    n--;
  return std::string(buf, n);
}
} // namespace

int ftpsupport(SupportQueue &q) {
  const char *pwd = needsupport("support upload not made");
  int ftp =
      pwd ? ftpopen(-1, confstr("support_ftp_host").c_str(), confstr("support_ftp_ip").c_str(),
                    confstr("support_ftp_user").c_str(), pwd)
          : -1;
  if (ftp < 0) {
    conout("ERROR LOGGING INTO FTP SITE\r\n");
    return -1;
  }
  // rcvr is opened only when needed and reopened after relay drops it.
  int rcvr = -1, rc = 0;
  bool datafailed = false;
  std::string name;
  // Every name taken is popped, whether sent or not. Only a failed receiver connection stops
  // early, leaving the rest queued and returning -1.
  while (q.front(name)) {
    // After a data connection failure, each remaining name is only reported with ENOTCONN and
    // popped.
    if (datafailed) {
      both("ERROR %d opening data connection%s", ENOTCONN, "");
    } else {
      if (rcvr < 0) rcvr = rcvrconnect(20, RCVR_TRIES);
      if (rcvr < 0) {
        rc = -1;
        break;
      }
      if (!relay(ftp, rcvr, name)) {
        // Both connections are given up; the rest of the ring fails too.
        datafailed = true;
        rc = -1;
        rcvrclose(rcvr);
        rcvr = -1;
      }
    }
    q.pop();
  }
  if (rcvr >= 0) rcvrclose(rcvr);
  ftpopen(ftp, nullptr, nullptr, nullptr, nullptr);
  return rc;
}

int rptcustom(const std::string &cmd) {
  // "checkcustom" mails the report; any other command is read as "rptcustom" followed by a factor.
  bool check = cmd == "checkcustom";
  std::string report = reporthead();
  size_t headlen = report.size();
  if (!g_caps.custdir) { // a receiver without custom programs: nothing to report
    std::lock_guard<std::mutex> lk(g_sup.lock);
    g_sup.report = report;
    return 0;
  }
  int factor = check ? 0 : atoi(cmd.c_str() + strlen("rptcustom"));
  // "rptcustom 5" with serial "ABC120" waits 5 * 120 = 600 ms, spreading mass reports by serial
  // number; a factor of 0 or 1 means no wait.
  if (factor > 1) {
    int ms = factor * atoi(strlen(g_set.sn) > 3 ? g_set.sn + 3 : "0");
    conoutf("mass report, sleeping %dms based on SN %s\r\n", ms, g_set.sn);
    clk::sleep_ms((unsigned)ms);
  }
  int soc = rcvrconnect(20, RCVR_TRIES);
  if (soc < 0) {
    char line[64] = "ERR connecting to rcvr for custom rpt";
    actlog(line);
    conoutf("%s\r\n", line);
    return -1;
  }
  int pgms = 0, olys = 0, newolys = 0, play9 = 0, dlls = 0;
  char *list = rcvrgetmem("EXTDIR", soc);
  std::vector<std::pair<std::string, std::string>> fresh; // overlays to look at
  char line[400];
  for (const std::string &l : splitlines(list ? list : "")) {
    std::vector<std::string> f = splitfields(l);
    // Lines with six fields or fewer are skipped, and an f[4] other than "0" marks a program.
    if (f.size() <= 5) continue;
    const std::string &name = f[0];
    std::string details = l.substr(name.size() + 1);
    if (f[4] != "0") {
      snprintf(line, sizeof line, "Program: %s\r\n", name.c_str());
      report += line;
      pgms++;
    }
    // Overlay names have "_O" at positions 9 and 10 and more than 11 characters. Unchanged ones
    // are listed from the map; new or changed ones are stored and queued in fresh, and only
    // never-seen names count in newolys.
    if (name.size() > 11 && name.compare(9, 2, "_O") == 0) {
      olys++;
      std::lock_guard<std::mutex> lk(g_sup.lock);
      auto it = g_sup.overlays.find(name);
      if (it != g_sup.overlays.end() && it->second == details) {
        snprintf(line, sizeof line, "Overlay: %-18s %s %s\r\n", name.c_str(), it->second.c_str(),
                 details.c_str());
        report += line;
      } else {
        if (it == g_sup.overlays.end()) newolys++;
        g_sup.overlays[name] = details;
        fresh.push_back({name, details});
      }
    } else if (name == "PLAYLIST9.TXT") {
      snprintf(line, sizeof line, "Playlist9: %s %s\r\n", f[1].c_str(), details.c_str());
      report += line;
      play9++;
    } else if (name.compare(0, 7, "TWOLAME") == 0) {
      snprintf(line, sizeof line, "%s: %s %s\r\n", name.c_str(), f[1].c_str(), details.c_str());
      report += line;
      dlls++;
    }
  }
  free(list);
  // Cart texts are read after the listing is freed, over the same receiver connection, with one
  // fetch per new or changed overlay.
  for (const auto &o : fresh) {
    std::string text = overlaytext(soc, o.first);
    snprintf(line, sizeof line, "Overlay: %-18s %s %s\r\n", o.first.c_str(), text.c_str(),
             o.second.c_str());
    report += line;
  }
  // The report is cut to REPORT_MAX bytes before it is kept and sent.
  if (report.size() > REPORT_MAX) report.resize(REPORT_MAX);
  conoutf("custom rpt: %d pgms %d overlays (%d new) playlist9=%d mp2dlls=%d\r\n", pgms, olys,
          newolys, play9, dlls);
  rcvrclose(soc);
  {
    std::lock_guard<std::mutex> lk(g_sup.lock);
    g_sup.report = report;
  }
  // A report that is only the header has nothing to send, so 0 is returned.
  if (report.size() <= headlen) return 0;
  int rc;
  if (check) {
    const char *to = confneed("support_email", "custom report not mailed");
    char subject[64];
    snprintf(subject, sizeof subject, "%s checkcustom", g_set.sn);
    // A null support_email lookup gives -1.
    rc = to ? sendemail(to, "UI support", subject, MAIL_TEXT, report.c_str()) : -1;
  } else {
    rc = storereport(report);
  }
  actlogf("cust rpt %d pgms %d olys play9=%d mp2dll=%d", pgms, olys, play9, dlls);
  return rc;
}

std::string lastcustomreport() {
  std::lock_guard<std::mutex> lk(g_sup.lock);
  return g_sup.report;
}

int getip() {
  const char *host = confneed("web_host", "address request not made");
  if (!host) return -1;
  char host2[256] = "";
  // A gethostname failure leaves host2 empty, and the size minus one keeps the result terminated.
  gethostname(host2, sizeof host2 - 1);
  // The serial, computer name and version go into the query, and baselist=yes asks the network for
  // a fresh baselist.
  std::string path = std::string("/cgi-bin/telvx/getip?sn=") + g_set.sn + "&compu=" + host2 +
                     "&ui=" + kVersionText + "&baselist=yes";
  std::vector<char> buf(GETIP_BUF);
  if (fetchweb(host, "", path.c_str(), buf.data(), (int)buf.size()) != 0) return -1;
  conout("Outside IP: ");
  conout(buf.data());
  conout(" (baselist requested)\r\n");
  // The stored address is replaced only by a non-empty answer; an oversized answer keeps the
  // previous one.
  std::string ip = trimmedanswer(buf.data());
  if (!ip.empty()) {
    std::lock_guard<std::mutex> lk(g_sup.lock);
    g_sup.outside = ip;
  }
  return 0;
}

std::string lookupoutside() {
  const char *host = confneed("outside_ip_host", "outside address unknown");
  std::vector<char> buf(32768);
  if (host && fetchweb(host, "", "/ip", buf.data(), (int)buf.size()) == 0) {
    conout("Outside IP: ");
    conout(buf.data());
    conout("\r\n");
    std::string ip = trimmedanswer(buf.data());
    std::lock_guard<std::mutex> lk(g_sup.lock);
    // Unlike getip, a failed or unusable answer resets the address to "ip_unknown".
    g_sup.outside = ip.empty() ? "ip_unknown" : ip;
    return g_sup.outside;
  }
  std::lock_guard<std::mutex> lk(g_sup.lock);
  g_sup.outside = "ip_unknown";
  return g_sup.outside;
}

std::string outsideaddress() {
  std::lock_guard<std::mutex> lk(g_sup.lock);
  return g_sup.outside;
}
