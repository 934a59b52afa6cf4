/*
 * Lists the installers a receiver offers and copies the chosen one into the temporary folder.
 * updatelist fetches UPDATES.TXT and the DIR listing over one connection and passes both texts to
 * updatechoices. updatechoices keeps each version once, sorts them newest first with versioncmp
 * and pairs each with a description line. updatecopypath names the local copy, updatecopy
 * downloads it on a second connection, and runnable then checks that the copy can run here.
 */
#include "services/update.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
const char kPrefix[] = "_TVX-XFER-"; // 10 characters
const size_t kPrefixLen = sizeof kPrefix - 1;
enum { UPDATES_MAX = 2048, DIR_MAX = 8192, HEAD_MAX = 512, PIECE = 8192 };

// "1.10.2-" from "_TVX-XFER-1.10.2-INSTALL.EXE,123,date"; empty when the
// line is no installer.
std::string versionof(const std::string &line) {
  if (line.compare(0, kPrefixLen, kPrefix) != 0) return "";
  size_t dash = line.find('-', kPrefixLen);
  if (dash == std::string::npos) return "";
  // The trailing dash is kept: for "_TVX-XFER-1.10.2-INSTALL.EXE" the dash is at 16, so substr(10,
  // 7) gives "1.10.2-". A search for "1.10.2-" then cannot match a "1.10.20-" description.
  return line.substr(kPrefixLen, dash + 1 - kPrefixLen);
}

#if defined(__x86_64__)
const int kMachine = EM_X86_64;
#elif defined(__aarch64__)
const int kMachine = EM_AARCH64;
#elif defined(__i386__)
const int kMachine = EM_386;
#elif defined(__arm__)
const int kMachine = EM_ARM;
#else
// No e_machine value equals -1, so on other architectures runnable rejects every ELF.
const int kMachine = -1;
#endif
} // namespace

int versioncmp(const char *a, const char *b) {
  while (*a || *b) {
    char *ea, *eb;
    long x = strtol(a, &ea, 10), y = strtol(b, &eb, 10);
    // Example: "1.10.2" against "1.9" compares 1 with 1, then 10 with 9, giving 1. A missing part
    // reads as 0, so "1.0" equals "1".
    if (x != y) return x < y ? -1 : 1;
    a = *ea == '.' ? ea + 1 : ea;
    b = *eb == '.' ? eb + 1 : eb;
    // Anything that is not a number ends the comparison of that side.
    if (a == ea && *a) a += strlen(a);
    if (b == eb && *b) b += strlen(b);
  }
  return 0;
}

std::vector<UpdateChoice> updatechoices(const std::string &updates, const std::string &dir) {
  std::vector<std::string> vers;
  for (const std::string &l : splitlines(dir)) {
    std::string v = versionof(l);
    if (!v.empty() && std::find(vers.begin(), vers.end(), v) == vers.end()) vers.push_back(v);
  }
  // Versions that compare equal keep their listing order.
  std::stable_sort(vers.begin(), vers.end(), [](const std::string &x, const std::string &y) {
    return versioncmp(x.c_str(), y.c_str()) > 0;
  });
  std::vector<std::string> described = splitlines(updates);
  std::vector<UpdateChoice> out;
  for (const std::string &v : vers) {
    UpdateChoice c;
    c.shown = v;
    for (const std::string &d : described)
      if (d.find(v) != std::string::npos) {
        c.shown = d;
        break;
      }
    // The chosen line with everything after its first '-' made the
    // installer's tail.
    std::string head = c.shown.substr(0, c.shown.find('-'));
    // Example: shown "1.10.2- fixes" gives head "1.10.2" and file "_TVX-XFER-1.10.2-INSTALL.EXE".
    c.file = std::string(kPrefix) + head + "-INSTALL.EXE";
    out.push_back(c);
  }
  return out;
}

int updatelist(std::vector<UpdateChoice> &out) {
  out.clear();
  int soc = rcvrconnect(20, RCVR_TRIES);
  if (soc < 0) {
    conout("CONNECT to receiver FAILED\r\n");
    return -1;
  }
  std::vector<char> upd(UPDATES_MAX + 1), dir(DIR_MAX + 1);
  // A receiver without UPDATES.TXT still lists its installers by version.
  if (rcvrfetch("UPDATES.TXT", upd.data(), (int)upd.size(), soc) < 0) upd[0] = 0;
  int n = rcvrfetch("DIR _TVX-XFER-*", dir.data(), (int)dir.size(), soc);
  rcvrclose(soc);
  if (n < 0) return -1;
  out = updatechoices(upd.data(), dir.data());
  // An empty list counts as a failure, like a failed fetch.
  return out.empty() ? -1 : 0;
}

std::string updatecopypath(const std::string &file) {
  std::string name = file[0] == '_' ? file.substr(1) : file;
  for (char &c : name)
    c = (char)tolower((unsigned char)c);
  // Example: "_TVX-XFER-1.10.2-INSTALL.EXE" becomes "tvx-xfer-1.10.2-install.exe". It is appended
  // to tempdir with no separator added.
  return std::string(g_set.tempdir) + name;
}

int updatecopy(const std::string &file, const std::string &path) {
  conout("updating...\r\n");
  // Unlinking first means O_CREAT makes a new file with mode 0600 rather than reusing an old one's
  // mode.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    conoutf("ERROR %d creating new exe file in temp (%s)\r\n", errno, path.c_str());
    return -1;
  }
  conoutf("Copying new exe file to temp (%s)\r\n", path.c_str());
  // Whatever goes wrong from here leaves no copy behind.
  auto fail = [&](int soc) {
    if (soc >= 0) rcvrclose(soc);
    close(fd);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      char line[600];
      snprintf(line, sizeof line, "ERROR %d deleting %s", errno, path.c_str());
      actlog(line);
      conoutf("%s\r\n", line);
    }
    return -1;
  };
  int soc = rcvrconnect(20, RCVR_TRIES);
  if (soc < 0) {
    conout("CONNECT to receiver FAILED\r\n");
    return fail(-1);
  }
  std::string cmd = "DOWNLOAD " + file + "\r\n\r\n";
  char head[HEAD_MAX + 1];
  // A failed send leaves n at -1, which the check below treats like a missing header.
  int n = sendall(soc, cmd.data(), cmd.size()) < 0 ? -1 : rcvrhead(soc, head, HEAD_MAX);
  std::vector<char> buf(PIECE);
  int64_t want = 0;
  // got counts the content bytes that rdhdr left in buf after the header; the loop writes them
  // first.
  int got = n > 0 ? rdhdr(head, n, buf.data(), (int)buf.size(), &want, nullptr, 0) : -1;
  if (got < 0 || want <= 0) {
    if (n > 0) conout(head);
    conout("ERROR: NO CONTENT-LENGTH found\r\n");
    return fail(soc);
  }
  int64_t have = 0;
  for (;;) {
    // Bytes beyond the announced length are never written.
    int64_t take = std::min<int64_t>(got, want - have);
    if (take > 0 && writefull(fd, buf.data(), (size_t)take) != 0) {
      conoutf("ERROR %d writing %s\r\n", errno, path.c_str());
      return fail(soc);
    }
    have += take;
    if (have >= want) break;
    // The receive never asks for more than what is still missing.
    ssize_t r = recvsome(soc, buf.data(), (size_t)std::min<int64_t>(PIECE, want - have));
    if (r <= 0) {
      conout("SOCKET WAS CLOSED\r\n");
      return fail(soc);
    }
    got = (int)r;
  }
  rcvrclose(soc);
  // fsync surfaces late write errors before the copy is reported. The file is unlinked directly
  // because fd is already being closed here, and calling fail would close it again.
  if (fsync(fd) != 0 || close(fd) != 0) {
    conoutf("ERROR %d writing %s\r\n", errno, path.c_str());
    unlink(path.c_str());
    return -1;
  }
  conout("new exe copied\r\n");
  return UPDATE_COPIED;
}

int runnable(const char *path, std::string &why) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  unsigned char h[64] = {0};
  long n = fd >= 0 ? readfull(fd, h, sizeof h) : -1;
  if (fd >= 0) close(fd);
  if (n >= 2 && h[0] == '#' && h[1] == '!') return 0;
  if (n >= (long)sizeof(Elf64_Ehdr) && memcmp(h, ELFMAG, SELFMAG) == 0) {
    // Offset 18 holds e_machine in both 32- and 64-bit ELF headers.
    uint16_t machine = (uint16_t)(h[18] | h[19] << 8); // e_machine, little-endian
    // Big-endian ELFs are rejected even when the machine field matches.
    if (h[EI_DATA] == ELFDATA2LSB && machine == kMachine) return 0;
    why = "it is a program for another kind of computer";
    return -1;
  }
  why = "it is neither a Linux program nor a script (a Windows installer?)";
  return -1;
}
