// The stand-in receiver over a folder of a test, and the settings that
// point the program's receiver connections at it.
#pragma once
#include "core/bytes.h"
#include "core/settings.h"
#include "platform/files.h"
#include "rcvrsim.h"
#include "receiver/rcvrconn.h"

#include <string>

// Null when it could not start.
inline Rcvrsim *startrcvr(const std::string &folder) {
  make_dir(folder.c_str());
  RcvrsimConfig cfg;
  cfg.root = folder;
  cfg.pingsec = 0;
  Rcvrsim *sim = rcvrsim_start(cfg);
  if (!sim) return nullptr;
  copytext(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
  copytext(g_set.sn, sizeof g_set.sn, cfg.sn.c_str());
  rcvrport = rcvrsim_port(sim);
  return sim;
}
