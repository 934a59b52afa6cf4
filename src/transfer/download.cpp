// One file from the receiver: "DOWNLOAD name", a header with the content
// length and time stamp, then the content. Any failure before the content is
// complete removes the local file, so a half file never reaches delivery.
#include "transfer/download.h"

#include "audio/mp2check.h"
#include "audio/riff.h"
#include "audio/wavio.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sock.h"
#include "receiver/rcvrconn.h"
#include "transfer/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

std::atomic<int64_t> dlkb{0}, dltotalkb{0};
void (*dlnotify)();

static void showprogress(int64_t kb) {
  dlkb = kb;
  if (dlnotify) dlnotify();
}

// Remove the incomplete local file; a failure to do so is logged.
static int dropfile(int fd, const char *path) {
  close(fd);
  removefile(path);
  return -1;
}

static int verifyexe(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    conoutf("%s <<--ERROR opening file for verify\r\n", path);
    return 0;
  }
  char head[12];
  long n = readfull(fd, head, sizeof head, 0);
  close(fd);
  if (n != (long)sizeof head) {
    conoutf("%s <<--ERROR reading file for verify\r\n", path);
    return 0;
  }
  if (head[0] == 'M' && head[1] == 'Z') return 0;
  conout("VERIFY FAILED for .exe file\r\n");
  return 1;
}

// MP2 and installer checks by the receiver name's extension.
static int verify(const char *rname, const char *path) {
  const char *ext = strrchr(rname, '.');
  if (!(g_set.flags & FL_VERIFYMP2) || !ext) return 0;
  bool mp2 = strcmp(ext, ".MP2") == 0, exe = strcasecmp(ext, ".EXE") == 0;
  if (!mp2 && !exe) return 0;
  conoutf("verifying %s\r\n", basename_of(path));
  int errs = mp2 ? mp2verify(path, rname) : verifyexe(path);
  if (errs > 0) conoutf("%s -- tmp mp2 file\r\n", path);
  return errs;
}

int download(const char *rname, const char *path, const uint64_t *ft, const char *livekey,
             const char *livetext) {
  showprogress(0);
  watchhold("download", 10);

  int soc = rcvrconnect(20, DL_TRIES);
  if (soc < 0) {
    logline("ERR %d downloading %s", errno, rname);
    return -1;
  }
  char cmd[600];
  snprintf(cmd, sizeof cmd, "DOWNLOAD %s\r\n\r\n", rname);
  if (sendall(soc, cmd, strlen(cmd)) < 0) {
    logline("ERR %d downloading %s", errno, rname);
    rcvrclose(soc);
    return -1;
  }
  uint64_t t0 = clk::tick_ms();

  std::vector<char> piece(DL_PIECE);
  char head[DL_HDR + 1];
  int n = rcvrhead(soc, head, DL_HDR);
  if (n <= 0) {
    logline("ERR %d getting header for %s", n < 0 ? errno : ECONNRESET, rname);
    rcvrclose(soc);
    return -1;
  }
  int64_t contlen = 0;
  uint32_t ts = 0;
  int64_t got = rdhdr(head, n, piece.data(), DL_PIECE, &contlen, &ts);
  conout(head);
  // No length (a missing file) is a failure; content that came whole with
  // the header is a small file like any other.
  if (got < 0 || contlen <= 0) {
    conout("download returning -1\r\n");
    rcvrclose(soc);
    return -1;
  }
  got = std::clamp<int64_t>(got, 0, std::min<int64_t>(contlen, DL_PIECE));

  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    logline("ERR  %d creating %s", errno, path);
    rcvrclose(soc);
    return -1;
  }
  if (livekey && livetext) {
    if (contlen > (int64_t)riffmax - (LIVE_HDR - 8)) {
      logline("ERR %d %s too large for a cart chunk", EFBIG, rname);
      rcvrclose(soc);
      return dropfile(fd, path);
    }
    uint8_t wrap[LIVE_HDR];
    livecart(wrap, rname, livekey, livetext, (uint32_t)contlen);
    if (writefull(fd, wrap, sizeof wrap) < 0) {
      logline("ERR %d writing %s", errno, path);
      rcvrclose(soc);
      return dropfile(fd, path);
    }
  }

  int64_t total = got;
  dltotalkb = (contlen + 512) / 1024;
  if (writefull(fd, piece.data(), (size_t)got) < 0) {
    logline("ERR %d writing %s", errno, path);
    rcvrclose(soc);
    return dropfile(fd, path);
  }
  showprogress(total / 1024);
  // Pieces are received as they come but written to the file in blocks of
  // DL_BLOCK: far fewer writes for the same bytes.
  std::vector<char> block(DL_BLOCK);
  size_t fill = 0;
  for (long pieces = 1; total < contlen; pieces++) {
    size_t want =
        (size_t)std::min<int64_t>({DL_PIECE, contlen - total, (int64_t)(DL_BLOCK - fill)});
    ssize_t r = recvsome(soc, block.data() + fill, want);
    if (r <= 0) {
      if (r == 0)
        conout("SOCKET WAS CLOSED\r\n");
      else
        conoutf("RECV ERROR %d (%lld bytes received)\r\n", errno, (long long)total);
      rcvrclose(soc);
      return dropfile(fd, path);
    }
    fill += (size_t)r;
    total += r;
    queue_progress();
    if (fill == DL_BLOCK || total == contlen) {
      if (writefull(fd, block.data(), fill) < 0) {
        logline("ERR %d writing %s", errno, path);
        rcvrclose(soc);
        return dropfile(fd, path);
      }
      fill = 0;
    }
    if (pieces % DL_SHOWEVERY == 0) showprogress(total / 1024);
  }
  showprogress(total / 1024);
  int64_t ms = std::max<int64_t>(1, (int64_t)(clk::tick_ms() - t0));
  conoutf("downloaded %lld bytes in %lldms, %lldkB/sec\r\n", (long long)total, (long long)ms,
          (long long)(total / ms));
  rcvrclose(soc);

  if (close(fd) != 0) {
    // The last writes may only fail here (a full disk on a network folder).
    logline("ERR %d writing %s", errno, path);
    removefile(path);
    return -1;
  }
  if (ft) {
    int64_t when = ts ? (int64_t)ts : filetime_to_unix(*ft);
    int err = set_write_time(path, when);
    if (err) conoutf("setfiletime ERROR %d\r\n", -err);
  }
  return verify(rname, path);
}
