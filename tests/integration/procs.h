// The built programs as processes: started with their output in files of
// the test's folder, waited for with deadlines, never with fixed sleeps.
// Every test has its own folders, and its own runtime and config folders
// so that its locks and stored values stay its own.
#pragma once
#include "common/tmpdir.h"
#include "transfer/filesdb.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The names in a folder, without "." and "..".
inline std::set<std::string> foldernames(const std::string &folder) {
  std::set<std::string> s;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) s.insert(e->d_name);
    closedir(d);
  }
  return s;
}

struct Proc {
  pid_t pid = -1;
  std::string out, err; // files holding its standard output and error
};

class Programs : public TempDir {
protected:
  int nstarted = 0;
  std::vector<std::string> env; // more "NAME=value" for the programs started
  bool journal = false;         // JOURNAL_STREAM names their standard error, as systemd sets it

  void SetUp() override {
    TempDir::SetUp();
    for (const char *d : {"/run", "/cfg", "/tmp"})
      mkdir((dir + d).c_str(), 0700);
  }

  Proc start(const char *bin, std::vector<std::string> args) {
    Proc p;
    std::string n = std::to_string(nstarted++);
    p.out = dir + "/out" + n + ".txt";
    p.err = dir + "/err" + n + ".txt";
    p.pid = fork();
    if (p.pid == 0) {
      int o = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int nul = open("/dev/null", O_RDONLY);
      dup2(nul, 0);
      dup2(o, 1);
      dup2(e, 2);
      setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
      setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
      unsetenv("ProgramData");
      unsetenv("ALLUSERSPROFILE");
      unsetenv("TVX_ANSWERS");
      for (std::string &e : env)
        putenv(&e[0]);
      struct stat st;
      if (journal && fstat(2, &st) == 0)
        setenv("JOURNAL_STREAM",
               (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
      std::vector<char *> argv{(char *)bin};
      for (std::string &a : args)
        argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(bin, argv.data());
      _exit(127);
    }
    return p;
  }

  // Exit status, or -1 when a signal ended it.
  static int finish(Proc &p) {
    int st = 0;
    while (waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
    }
    p.pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  static int stop(Proc &p, int sig = SIGTERM) {
    if (p.pid < 0) return -1;
    kill(p.pid, sig);
    return finish(p);
  }
  // Runs to the end; its standard output goes to *out.
  int run(const char *bin, std::vector<std::string> args, std::string *out = nullptr) {
    Proc p = start(bin, std::move(args));
    int rc = finish(p);
    if (out) *out = slurp(p.out) + slurp(p.err);
    return rc;
  }

  // Waits until cond holds: false after the deadline.
  static bool until(const std::function<bool()> &cond, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static bool has(const std::string &file, const std::string &text) {
    return slurp(file).find(text) != std::string::npos;
  }
  // Has the program ended by itself before the deadline? Its exit status
  // goes to *rc (-1 when a signal ended it).
  static bool ends(Proc &p, int *rc, int seconds = 20) {
    int st = 0;
    if (!until([&] { return waitpid(p.pid, &st, WNOHANG) == p.pid; }, seconds)) return false;
    p.pid = -1;
    *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  }
};

// A station: the stand-in receiver over its store, and tvx-xfer with its data
// folder, a tvx-xfer.conf pointing at the receiver, and its destination.
class Station : public Programs {
protected:
  std::string store, data, dest;
  Proc sim, xfer;
  int port = 0;
  bool console = true; // tvx-xfer echoes its console to standard error

  void SetUp() override {
    Programs::SetUp();
    store = dir + "/store";
    data = dir + "/data";
    dest = dir + "/dest";
    for (const std::string &d : {store, data, dest})
      mkdir(d.c_str(), 0700);
  }
  void TearDown() override {
    stop(xfer, SIGKILL);
    stop(sim, SIGKILL);
    Programs::TearDown();
  }
  // The stand-in on the given port (0: a free one, which it names).
  void startsim(int p, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--root", store,     "--port", std::to_string(p),
                                     "--sn",   "2001234", "--ping", "0"};
    args.insert(args.end(), more.begin(), more.end());
    sim = start(RCVRSIM_BIN, args);
    ASSERT_TRUE(until([&] { return has(sim.out, "serving"); })) << slurp(sim.err);
    std::string line = slurp(sim.out);
    port = atoi(line.c_str() + line.find("127.0.0.1:") + 10);
    ASSERT_GT(port, 0);
  }
  // tvx-xfer pointed at the stand-in: a first start in a fresh data folder,
  // or a later one; waits for its first refresh when asked to. conf: more
  // lines of tvx-xfer.conf.
  void startxfer(bool refreshed = true, const std::string &conf = "") {
    put(data + "/tvx-xfer.conf",
        "# the stand-in receiver\nreceiver_port = " + std::to_string(port) +
            "\n# the web interface on a free port\nweb_listen = 127.0.0.1:0\n" + conf);
    chmod((data + "/tvx-xfer.conf").c_str(), 0600);
    std::vector<std::string> args = {"--data", data};
    if (console) args.push_back("--console");
    if (!file_there(data + "/info.bin"))
      args.insert(args.end(), {"--sn", "2001234", "--ip", "127.0.0.1", "--dest", dest});
    xfer = start(TVX_XFER_BIN, args);
    if (!refreshed) return;
    ASSERT_TRUE(until([&] { return command("status").find(" ok, ") != std::string::npos; }))
        << slurp(xfer.err);
  }
  std::string command(const std::string &cmd, int *rc = nullptr) {
    std::string out;
    int r = run(TVX_XFER_BIN, {"--data", data, "--command", cmd}, &out);
    if (rc) *rc = r;
    return out;
  }
  // A command that must be answered before the deadline: the main loop is
  // not held up. "" when it was not.
  std::string answered(const std::string &cmd, int seconds = 15) {
    Proc p = start(TVX_XFER_BIN, {"--data", data, "--command", cmd});
    int rc;
    if (!ends(p, &rc, seconds)) {
      stop(p, SIGKILL);
      return "";
    }
    return slurp(p.out) + slurp(p.err);
  }
  // The names the saved files database holds.
  std::set<std::string> recorded() {
    std::string db = slurp(data + "/filesdb4");
    std::set<std::string> names;
    for (size_t off = 0; off + FILEREC_SIZE <= db.size(); off += FILEREC_SIZE) {
      FileRec r;
      decoderec((const uint8_t *)db.data() + off, &r);
      if (r.status != ST_EMPTY) names.insert(r.name);
    }
    return names;
  }
  // The month's activity log, whatever the month.
  std::string activitylog() {
    std::string found;
    if (DIR *d = opendir((data + "/logs").c_str())) {
      while (dirent *e = readdir(d))
        if (strncmp(e->d_name, "activity", 8) == 0) found = data + "/logs/" + e->d_name;
      closedir(d);
    }
    return found;
  }
  // A file appears on the receiver whole, as a capture does; mtime (seconds
  // since 1970, 0: now) is its time on the receiver.
  void arrive(const std::string &name, const std::string &bytes, time_t mtime = 0) {
    put(store + "/.arriving", bytes);
    if (mtime) {
      struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
      utimes((store + "/.arriving").c_str(), tv);
    }
    ASSERT_EQ(rename((store + "/.arriving").c_str(), (store + "/" + name).c_str()), 0);
  }
  // The web interface's port and access token, from the address the
  // program printed; false before it did.
  bool webaddress(int *webport, std::string *access) {
    std::string err = slurp(xfer.err);
    size_t at = err.find("web interface on http://127.0.0.1:");
    size_t tok = at == std::string::npos ? at : err.find("?token=", at);
    if (tok == std::string::npos) return false;
    *webport = atoi(err.c_str() + at + 34);
    *access = err.substr(tok + 7, err.find_first_of("\r\n ", tok) - tok - 7);
    return *webport > 0;
  }
  static bool file_there(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
};
