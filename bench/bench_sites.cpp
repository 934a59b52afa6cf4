// One update of many sites through the site update engine, for
// bench/sites.sh: SITES sites (FTP, FTPS and SFTP in turn) of PGMS programs
// each, every program in its own folder holding today's file and one that
// matches nothing, all on the servers of 127.0.0.1.
//   bench_sites FTPPORT SSHPORT USER PASSWORD FTPHOME SSHHOME DATA [SITES PGMS ROUNDS]
// The folders are made here. Each round lists every site in turn on this
// thread, as the update thread does; prints the best round's wall time,
// this thread's CPU time and the process's CPU time (the TLS and SSH
// libraries included), and the share of the wall time that was our own
// work rather than waiting on the servers.
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/fetch.h"
#include "ftp/sftp.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "transfer/filesdb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
double now(clockid_t c) {
  timespec ts;
  clock_gettime(c, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double processcpu() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

bool putfile(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  fputs(text, f);
  return fclose(f) == 0;
}
} // namespace

int main(int argc, char **argv) {
  if (argc < 8) {
    fprintf(stderr, "usage: bench_sites FTPPORT SSHPORT USER PASSWORD FTPHOME SSHHOME DATA "
                    "[SITES PGMS ROUNDS]\n");
    return 2;
  }
  int ftpport = atoi(argv[1]), sshport = atoi(argv[2]);
  const char *user = argv[3], *pwd = argv[4], *data = argv[7];
  int nsites = argc > 8 ? atoi(argv[8]) : 50, npgms = argc > 9 ? atoi(argv[9]) : 10;
  int rounds = argc > 10 ? atoi(argv[10]) : 3;
  copytext(pgmdata, sizeof pgmdata, data);
  mkdir((std::string(data) + "/logs").c_str(), 0755);
  confset("ssh_known_hosts", (std::string(data) + "/known_hosts").c_str());
  ftp_init();

  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char today[16];
  strftime(today, sizeof today, "%Y%m%d", &tm);
  int files = 0;
  for (int i = 1; i <= nsites; i++) {
    int mode = (i - 1) % 3 == 0 ? FTPMODE_FTP : (i - 1) % 3 == 1 ? FTPMODE_FTPS : FTPMODE_SFTP;
    std::string home = mode == FTPMODE_SFTP ? argv[6] : argv[5];
    SiteRec s{};
    snprintf(s.name, sizeof s.name, "Site %d", i);
    copytext(s.login.host, sizeof s.login.host, "127.0.0.1");
    copytext(s.login.user, sizeof s.login.user, user);
    pwdstore(pwd, s.login.pwd, sizeof s.login.pwd);
    s.login.port = (uint16_t)(mode == FTPMODE_SFTP ? sshport : ftpport);
    s.mode = (uint8_t)mode;
    s.id = (int16_t)i;
    for (int j = 1; j <= npgms; j++) {
      FtpPgm p{};
      std::string dir = home + "/s" + std::to_string(i) + "p" + std::to_string(j);
      mkdir(dir.c_str(), 0777);
      chmod(dir.c_str(), 0777);
      std::string stem = dir + "/news" + std::to_string(j) + "_";
      if (!putfile(stem + today + ".mp3", "today") || !putfile(dir + "/readme.txt", "other")) {
        fprintf(stderr, "cannot write in %s\n", dir.c_str());
        return 1;
      }
      files += 2;
      copytext(p.rmtpath, sizeof p.rmtpath, dir.c_str());
      snprintf(p.pattern, sizeof p.pattern, "news%d_yyyymmdd.mp3", j);
      snprintf(p.lclname, sizeof p.lclname, "S%dP%d", i, j);
      p.ckfreq = FREQ_DAILY;
      p.cktime = 0;
      p.airdays = 0x7f;
      p.id = (int16_t)((i - 1) * npgms + j);
      p.siteid = s.id;
      s.pgms.push_back(p);
    }
    s.npgms = (int16_t)s.pgms.size();
    g_sites.sites.push_back(s);
  }
  g_sites.maxsiteid = nsites;
  g_sites.maxpgmid = nsites * npgms;
  accepthostkey(("127.0.0.1:" + std::to_string(sshport)).c_str());

  double bestwall = 1e9, bestthread = 0, bestproc = 0;
  double bestmode[3][2] = {}; // by mode: wall, thread CPU
  int found = 0;
  for (int r = 0; r < rounds; r++) {
    for (FileRec &f : ftpfiles)
      memset((void *)&f, 0, sizeof f);
    nftpfiles = 0;
    refreshhits();
    double bymode[3][2] = {};
    double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID), p0 = processcpu();
    for (int i = 1; i <= nsites; i++) {
      double sw = now(CLOCK_MONOTONIC), sc = now(CLOCK_THREAD_CPUTIME_ID);
      if (updatesite({i, 0, true}) != 0) {
        fprintf(stderr, "site %d failed:\n%s", i, console_text().c_str());
        return 1;
      }
      int m = g_sites.sites[(size_t)i - 1].mode;
      bymode[m][0] += now(CLOCK_MONOTONIC) - sw;
      bymode[m][1] += now(CLOCK_THREAD_CPUTIME_ID) - sc;
    }
    double wall = now(CLOCK_MONOTONIC) - w0, cpu = now(CLOCK_THREAD_CPUTIME_ID) - c0,
           proc = processcpu() - p0;
    found = 0;
    for (int k = 0; k < nftpfiles; k++)
      found += getstat(&ftpfiles[k]) != ST_EMPTY;
    console_clear();
    printf("round %d: %.3f s wall, %.3f s thread CPU, %.3f s process CPU, %d files found\n", r + 1,
           wall, cpu, proc, found);
    if (wall < bestwall) {
      bestwall = wall, bestthread = cpu, bestproc = proc;
      memcpy(bestmode, bymode, sizeof bymode);
    }
  }
  ftp_stop();
  printf("%d sites x %d programs, %d files listed, %d matched\n", nsites, npgms, files, found);
  printf("best wall %.3f s; thread CPU %.3f s (%.1f %% of wall); process CPU %.3f s (%.1f %%)\n",
         bestwall, bestthread, 100 * bestthread / bestwall, bestproc, 100 * bestproc / bestwall);
  for (int m : {FTPMODE_FTP, FTPMODE_FTPS, FTPMODE_SFTP})
    printf("  %-4s sites: %.3f s wall, %.3f s thread CPU (%.1f %%)\n", ftpmodename(m),
           bestmode[m][0], bestmode[m][1], 100 * bestmode[m][1] / bestmode[m][0]);
  return found == nsites * npgms ? 0 : 1;
}
