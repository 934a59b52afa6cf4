// xdssim as a program: serves a folder as an XDS receiver until interrupted.
#include "xdssim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
// Written only by the signal handler; volatile sig_atomic_t lets the wait loop in main see the
// change.
volatile sig_atomic_t g_stop = 0;
void onsignal(int) {
  g_stop = 1;
}
void usage() {
  fprintf(stderr, "usage: xdssim --root DIR --login LINE [--cmd-port N] [--web-port N] [--xml]\n"
                  "              [--no-sizes] [--text-dates] [--time TEXT]\n");
}
} // namespace

int main(int argc, char **argv) {
  XdssimConfig cfg;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    // These options consume the next argument as their value; a missing value is a usage error
    // (status 2).
    bool takes =
        a == "--root" || a == "--login" || a == "--cmd-port" || a == "--web-port" || a == "--time";
    if (takes && !v) {
      usage();
      return 2;
    }
    if (takes) i++;
    if (a == "--root")
      cfg.root = v;
    else if (a == "--login")
      cfg.login = v;
    else if (a == "--cmd-port")
      cfg.cmdport = atoi(v);
    else if (a == "--web-port")
      cfg.webport = atoi(v);
    else if (a == "--time")
      cfg.time = v;
    else if (a == "--xml")
      cfg.xml = true;
    else if (a == "--no-sizes")
      cfg.sizes = false;
    else if (a == "--text-dates")
      cfg.textdates = true;
    else {
      usage();
      return 2;
    }
  }
  // Only the root is required; an empty login is accepted.
  if (cfg.root.empty()) {
    usage();
    return 2;
  }
  Xdssim *sim = xdssim_start(cfg);
  if (!sim) {
    fprintf(stderr, "xdssim: cannot listen\n");
    return 1;
  }
  signal(SIGINT, onsignal);
  signal(SIGTERM, onsignal);
  // These are the ports actually bound, which matters when 0 was asked for; the flush lets a
  // reader on a pipe see the line at once.
  printf("xdssim console %d web %d\n", xdssim_cmdport(sim), xdssim_webport(sim));
  fflush(stdout);
  // pause returns after each handled signal, and the flag is checked again each time.
  while (!g_stop)
    pause();
  xdssim_stop(sim);
  return 0;
}
