// The built programs as processes: started with their output in files of
// the test's folder, waited for with deadlines, never with fixed sleeps.
// Every test has its own folders, and its own runtime and config folders
// so that its locks and stored values stay its own.
#pragma once
#include "common/tmpdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct Proc {
  pid_t pid = -1;
  std::string out, err; // files holding its standard output and error
};

class Programs : public TempDir {
protected:
  int nstarted = 0;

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
};
