// rcvrsim as a program: serves a folder as a receiver until interrupted.
#include "rcvrsim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Prints the option summary on stderr; every caller returns exit status 2 right after it.
void usage() {
  fprintf(stderr, "usage: rcvrsim --root DIR [--port N] [--sn SERIAL] [--fw VERSION]\n"
                  "               [--challenge N] [--ping SECS] [--set KEY=VALUE]...\n"
                  "               [--refuse] [--login refuse|nokey|shortkey] [--cut-download N]\n"
                  "               [--cut-count N] [--cut-listing N] [--stall] [--no-length]\n"
                  "               [--zero-stamp] [--rate KBPS] [--stall-file NAME]\n"
                  "               [--web-port N] [--udp-port N]\n"
                  "               [--ebno N] [--web-stall] [--web-404] [--web-no-length]\n"
                  "               [--values FILE] [--command-log FILE]\n"
                  "  --set keys: ver time mode svrstats rfstats rfsum unique uniqueclr tmaps maps\n"
                  "              stats log15 (web pages); port -1: none\n"
                  "  --values: on SIGHUP, FILE's KEY=VALUE lines are set, then \"values set N\"\n"
                  "            is printed (N counts the signals)\n"
                  "  --stall-file: NAME's downloads stop after their header until SIGUSR1\n"
                  "  --command-log: every command received is appended to FILE, one a line\n");
}

// KEY=VALUE settings; 0, or -1 after a message for one not understood.
int setvalues(Rcvrsim *sim, const std::vector<std::string> &sets) {
  // Each entry is split at its first '=', so the value may itself hold '='. For example,
  // "maps=a=b" sets key "maps" to "a=b". The first bad entry stops the loop, and the entries
  // before it stay applied.
  for (const std::string &s : sets) {
    size_t eq = s.find('=');
    if (eq == std::string::npos ||
        rcvrsim_setvalue(sim, s.substr(0, eq).c_str(), s.substr(eq + 1).c_str()) != 0) {
      fprintf(stderr, "rcvrsim: unknown value %s\n", s.c_str());
      return -1;
    }
  }
  return 0;
}
} // namespace

// Options are gathered into three places: the config used at start, the fault set applied after
// start, and the KEY=VALUE settings applied to the running simulator. Then the main thread only
// waits on signals.
int main(int argc, char **argv) {
  RcvrsimConfig cfg;
  RcvrsimFaults faults;
  std::vector<std::string> sets;
  std::string valuesfile;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // v is the following argument, or null when this one is last; only the options named in takes
    // consume it.
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takes = a == "--root" || a == "--port" || a == "--sn" || a == "--fw" ||
                 a == "--challenge" || a == "--ping" || a == "--set" || a == "--login" ||
                 a == "--cut-download" || a == "--cut-count" || a == "--cut-listing" ||
                 a == "--rate" || a == "--stall-file" || a == "--web-port" || a == "--udp-port" ||
                 a == "--ebno" || a == "--values" || a == "--command-log";
    // An option that needs a value but comes last gives the usage text and exit 2, before v is
    // ever read.
    if (takes && !v) {
      usage();
      return 2;
    }
    // The value is skipped here, so it is never examined as an option in its own right.
    if (takes) i++;
    // --challenge is read with base 0, so "0x1F" and "037" are taken as hexadecimal and octal.
    // --ebno becomes an "ebno=N" setting, applied in order with the --set ones. The flag options
    // further down take no value.
    if (a == "--root")
      cfg.root = v;
    else if (a == "--port")
      cfg.port = atoi(v);
    else if (a == "--sn")
      cfg.sn = v;
    else if (a == "--fw")
      cfg.fw = v;
    else if (a == "--challenge")
      cfg.challenge = strtoll(v, nullptr, 0);
    else if (a == "--ping")
      cfg.pingsec = atoi(v);
    else if (a == "--set")
      sets.push_back(v);
    else if (a == "--ebno")
      sets.push_back(std::string("ebno=") + v);
    else if (a == "--values")
      valuesfile = v;
    else if (a == "--command-log")
      cfg.cmdlog = v;
    else if (a == "--web-port")
      cfg.webport = atoi(v);
    else if (a == "--udp-port")
      cfg.udpport = atoi(v);
    else if (a == "--web-stall")
      faults.webstall = true;
    else if (a == "--web-404")
      faults.web404 = true;
    else if (a == "--web-no-length")
      faults.webnolength = true;
    else if (a == "--login") {
      // Only the three named login modes are accepted; any other word is a usage error.
      if (!strcmp(v, "refuse"))
        faults.login = SIMLOGIN_REFUSE;
      else if (!strcmp(v, "nokey"))
        faults.login = SIMLOGIN_NOKEY;
      else if (!strcmp(v, "shortkey"))
        faults.login = SIMLOGIN_SHORTKEY;
      else {
        usage();
        return 2;
      }
    } else if (a == "--cut-download")
      faults.cutdownload = strtoll(v, nullptr, 10);
    else if (a == "--cut-count")
      faults.cutcount = atoi(v);
    else if (a == "--rate")
      faults.ratekbps = strtoll(v, nullptr, 10);
    else if (a == "--stall-file")
      faults.stallfile = v;
    else if (a == "--cut-listing")
      faults.cutlisting = strtoll(v, nullptr, 10);
    else if (a == "--refuse")
      faults.refuse = true;
    else if (a == "--stall")
      faults.stall = true;
    else if (a == "--no-length")
      faults.nolength = true;
    else if (a == "--zero-stamp")
      faults.zerostamp = true;
    else {
      // Any argument not recognised above ends the program with exit 2.
      usage();
      return 2;
    }
  }
  // --root is the one option without which nothing is started.
  if (cfg.root.empty()) {
    usage();
    return 2;
  }
  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  sigaddset(&stop, SIGUSR1);
  // Threads created after this inherit the blocked mask, so these four signals reach only the
  // sigwait below and never end the process or interrupt a worker.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Null when the root is not a directory, or when the listener or its wake-up pipes cannot be
  // made.
  Rcvrsim *sim = rcvrsim_start(cfg);
  if (!sim) {
    fprintf(stderr, "rcvrsim: cannot serve %s on port %d\n", cfg.root.c_str(), cfg.port);
    return 1;
  }
  // Settings are applied only after start, because start installs the default values first. A bad
  // setting stops the simulator and exits with 2.
  if (setvalues(sim, sets) != 0) {
    rcvrsim_stop(sim);
    return 2;
  }
  // Faults come last, after the values; a refuse fault shuts the listener at this point.
  rcvrsim_setfaults(sim, faults);
  // The ports shown are the ones bound, so a requested port 0 shows the port the system chose, and
  // -1 shows for a web or UDP port not opened.
  printf("rcvrsim serving %s on 127.0.0.1:%d (sn %s, fw %s) web %d udp %d\n", cfg.root.c_str(),
         rcvrsim_port(sim), cfg.sn.c_str(), cfg.fw.c_str(), rcvrsim_webport(sim),
         rcvrsim_udpport(sim));
  // Flushed so that a test reading stdout through a pipe sees the line at once.
  fflush(stdout);
  // A test changes values during a run (a falling EbNo) by rewriting the
  // values file and sending SIGHUP.
  int sig, nset = 0;
  // Only SIGHUP and SIGUSR1 keep the loop going; SIGINT, SIGTERM or a failed sigwait falls through
  // to the stop.
  while (sigwait(&stop, &sig) == 0 && (sig == SIGHUP || sig == SIGUSR1)) {
    if (sig == SIGUSR1) {
      // Lets every download held by --stall-file go on.
      rcvrsim_release(sim);
      continue;
    }
    std::vector<std::string> lines;
    // With no --values file, or one that cannot be opened, lines stays empty and nothing is set,
    // yet the "values set" line is still printed and counted.
    if (FILE *f = valuesfile.empty() ? nullptr : fopen(valuesfile.c_str(), "r")) {
      char line[4096];
      while (fgets(line, sizeof line, f)) {
        // Cuts at the first CR or LF, so files with either line ending work.
        line[strcspn(line, "\r\n")] = 0;
        // Blank lines are skipped rather than reported as unknown values.
        if (line[0]) lines.push_back(line);
      }
      fclose(f);
    }
    // A bad line is reported on stderr and ends the lines after it, but the run goes on.
    setvalues(sim, lines);
    // N counts the SIGHUPs handled, starting from 1.
    printf("values set %d\n", ++nset);
    fflush(stdout);
  }
  // Joins every thread and closes every connection before the process exits.
  rcvrsim_stop(sim);
  return 0;
}
