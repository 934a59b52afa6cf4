// tvx-xfer fetching from an SFTP site that stops sending in the middle of a
// file: a stop by SIGTERM ends the fetch at once, without waiting for the
// stalled server's time-out.
#include "common/servers.h"
#include "common/stallproxy.h"
#include "procs.h"

#include <ctime>

namespace {
class Sites : public Station {};
} // namespace

TEST_F(Sites, AStopDoesNotWaitForAStalledSftpSite) {
  TestServer sshd{"sshd.sh"};
  ASSERT_EQ(sshd.start(), "");
  StallProxy px(sshd.port());
  // Today's file of a daily program, due since midnight.
  std::string folder = sshd.get("home") + "/pgm";
  mkdir(folder.c_str(), 0755);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char name[32];
  snprintf(name, sizeof name, "n_%02d%02d.mp3", tm.tm_mon + 1, tm.tm_mday);
  put(folder + "/" + name, std::string(4 << 20, 'a'));
  for (const char *c : {"MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2",
                        "NITE_TLK3_12-10-26_02-02.MP2", "WKND_PGM3_12-10-26_01-01.MP2",
                        "NEWS_HR15_12-10-26_01-01.MP2", "WKLY_PGM3_12-10-26_01-01.MP2"})
    put(store + "/" + c, std::string(2400, 'x')); // a receiver with some captures
  startsim(0, {"--fw", "2.63"});
  startxfer(true, "ssh_known_hosts = " + dir + "/known_hosts\n");
  std::string out = command("add site SFTP 127.0.0.1:" + std::to_string(px.port) + " " +
                            sshd.get("user") + " " + sshd.get("password") + " Stalling");
  ASSERT_NE(out.find("added"), std::string::npos) << out;
  out = command("add program " + folder + " n_mmdd.mp3 N daily 0:00 Stalling");
  ASSERT_NE(out.find("added"), std::string::npos) << out;

  // The listing passes; the file stops after a few hundred kilobytes.
  px.stalldown(300000);
  command("update all");
  ASSERT_TRUE(until([&] { return px.stalled(); }, 60)) << slurp(xfer.err);
  kill(xfer.pid, SIGTERM);
  int st = 0;
  bool ended = until([&] { return waitpid(xfer.pid, &st, WNOHANG) == xfer.pid; }, 60);
  px.close(); // a program still waiting sees the connection end
  if (!ended) finish(xfer);
  xfer.pid = -1;
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  std::string con = slurp(xfer.err);
  EXPECT_NE(con.find(std::string("ftpget ") + name), std::string::npos) << con;
  EXPECT_EQ(con.find("no answer from the SFTP server"), std::string::npos); // not its time-out
}
