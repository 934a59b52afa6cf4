// A real server on 127.0.0.1 for a test, started and stopped by its helper
// script in tests/servers/ (vsftpd.sh, sshd.sh, smtpd.sh), in a folder of
// its own. The helper's key=value lines (port=, user=, home=...) are kept.
#pragma once
#include "common/scratch.h"
#include "core/conf.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#ifndef TVX_SERVERS_DIR
#error "TVX_SERVERS_DIR: the folder of the server helpers"
#endif

class TestServer {
public:
  explicit TestServer(const char *script) : script_(script) {}
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;
  ~TestServer() { stop(); }

  // Empty, or the helper's complaint.
  std::string start() {
    if (dir.empty()) dir = newtmpdir("tvxsrv");
    std::string out;
    int rc = run("start", out);
    if (rc != 0) return "'" + script_ + " start' failed: " + out;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t eol = out.find('\n', pos);
      if (eol == std::string::npos) eol = out.size();
      std::string line = out.substr(pos, eol - pos);
      size_t eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
      pos = eol + 1;
    }
    return "";
  }
  // Another command of the helper (sshd.sh newkey). 0 or its exit status.
  int command(const char *what) {
    std::string out;
    return run(what, out);
  }
  void stop() {
    if (dir.empty()) return;
    std::string out;
    run("stop", out);
    removetree(dir);
    dir.clear();
  }
  int port(const char *key = "port") const { return atoi(get(key).c_str()); }
  std::string get(const char *key) const {
    auto it = env.find(key);
    return it == env.end() ? "" : it->second;
  }

  std::string dir;
  std::map<std::string, std::string> env;

private:
  int run(const char *what, std::string &out) {
    std::string cmd = "bash '" TVX_SERVERS_DIR "/" + script_ + "' " + what + " '" + dir + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    readrest(p, out);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string script_;
};

// vsftpd and sshd for a whole test suite: started before its first test,
// stopped after its last.
struct FtpAndSsh {
  TestServer ftpd{"vsftpd.sh"}, sshd{"sshd.sh"};
  std::string failed = ftpd.start() + sshd.start(); // empty when both run
};

// tvx-xfer.conf pointed at the SMTP stand-in (smtpd.sh) and its account.
inline void relayconf(TestServer &smtpd) {
  confset("smtp_host", "localhost");
  confset("smtp_ip", "127.0.0.1");
  confset("smtp_port", std::to_string(smtpd.port()).c_str());
  confset("smtp_ehlo", "station.test");
  confset("smtp_user", smtpd.get("user").c_str());
  confset("smtp_password", smtpd.get("password").c_str());
  confset("support_email", "support@net.test");
}
