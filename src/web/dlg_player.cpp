// "Play any file / Edit Tmaps": the player and Tmap window. Each request
// answers with what the window shows; the receiver is asked off the main
// thread, so a request that comes while it answers is refused (409).
#include "app/player.h"
#include "core/settings.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <functional>

namespace {
const char kBusy[] = "The player window is waiting for the receiver: try again";

// Builds the snapshot that every answer returns. It holds the current output of each of the NTMAPS
// Tmaps with their names, and NOUTPUTS output codes, names and values kept side by side by index.
Json state() {
  const PlayerWin &w = g_player;
  bool editing = (g_set.flags & FL_TMAPEDIT) != 0;
  Json o = {{"open", w.open},
            {"count", w.count},
            {"arm", w.arm != 0},
            {"html", (w.flags & FL_HTML4PLAYANY) != 0},
            {"editing", editing},
            {"notice", editing
                           ? "Tmaps can be changed here. Changes do not take effect until saved."
                           : "Tmap editing is disabled"},
            {"saveon", w.saveon},
            {"origon", w.origon},
            {"cur", Json::array()},
            {"tmaps", Json::array()},
            {"outputs", Json::array()},
            {"values", Json::array()},
            {"files", w.files}};
  for (int n = 0; n < NTMAPS; n++) {
    o["cur"].push_back(w.cur[n]);
    o["tmaps"].push_back(tmapnames[n]);
  }
  for (int k = 0; k < NOUTPUTS; k++) {
    o["outputs"].push_back({{"code", outputcodes[k]}, {"name", outputnames[k]}});
    o["values"].push_back(tmapvalues[k]);
  }
  return o;
}

// The window must be open and not waiting; false with the refusal set.
bool ready(std::string &err, int &status) {
  // busy is checked before open, so a waiting window gives the busy message even if it was closed.
  if (g_player.busy) {
    err = kBusy;
    status = 409;
    return false;
  }
  if (!g_player.open) {
    err = "The player window is not open: open it again";
    status = 409;
    return false;
  }
  return true;
}

int playerget(const Json &, Json &out, std::string &err) {
  // A nonzero result from playeropen is answered as busy.
  if (playeropen() != 0) {
    err = kBusy;
    return 409;
  }
  out = state();
  return 0;
}

int changepost(const Json &in, Json &out, std::string &err) {
  long n, k;
  int status;
  // n picks a Tmap and value picks an output index. Both are bounded by the array sizes that
  // state() uses.
  if (!webint(in, "n", 0, NTMAPS - 1, n, err) || !webint(in, "value", 0, NOUTPUTS - 1, k, err))
    return 400;
  if (!ready(err, status)) return status;
  if (tmapchange(int(n), int(k)) != 0) {
    err = std::string(tmapnames[n]) + " cannot be changed here";
    return 409;
  }
  out = state();
  return 0;
}

// A button: run when the window is ready; refused with the message when it
// fails; what the window shows then.
int press(Json &out, std::string &err, const std::function<int()> &act, const char *refused) {
  int status;
  if (!ready(err, status)) return status;
  if (act() != 0) {
    err = refused;
    return 409;
  }
  out = state();
  return 0;
}

int originalpost(const Json &, Json &out, std::string &err) {
  return press(
      out, err,
      [] {
        if (g_player.origon) tmaporiginal();
        return 0;
      },
      "");
}

int defaultpost(const Json &, Json &out, std::string &err) {
  return press(out, err, tmapdefault, "Tmap editing is disabled");
}

int savepost(const Json &, Json &out, std::string &err) {
  int status;
  if (!ready(err, status)) return status;
  // sent is -1 when saving is off, and tmapsave's result otherwise. Either way it goes back with
  // the state, not as an error.
  int sent = g_player.saveon ? tmapsave(false) : -1;
  out = state();
  out["sent"] = sent;
  return 0;
}

int playpost(const Json &in, Json &out, std::string &err) {
  std::string file, to;
  int status;
  // file may be up to 63 characters and output up to 8, and both must be present.
  if (!webtext(in, "file", 63, file, err) || !webtext(in, "output", 8, to, err)) return 400;
  if (file.empty() || to.empty()) {
    err = file.empty() ? "file: pick a file to play" : "output: pick an output or a Tmap";
    return 400;
  }
  if (!ready(err, status)) return status;
  if (playerplay(file.c_str(), to.c_str()) != 0) {
    err = "Not played: " + to +
          " is no output or Tmap of this receiver, or the command failed "
          "(see the console)";
    return 409;
  }
  out = state();
  return 0;
}

int stoppost(const Json &, Json &out, std::string &err) {
  return press(out, err, playerstop, "Not stopped: the command failed (see the console)");
}

int htmlpost(const Json &in, Json &out, std::string &err) {
  bool on = false;
  int status;
  if (!webbool(in, "on", on, err)) return 400;
  if (!ready(err, status)) return status;
  playerhtml(on);
  out = state();
  return 0;
}

int closepost(const Json &, Json &out, std::string &err) {
  // Closing needs only that the window is not busy, so closing a window that is already closed
  // still answers with the state.
  if (g_player.busy) {
    err = kBusy;
    return 409;
  }
  playerclose();
  out = state();
  return 0;
}
} // namespace

void player_routes() {
  web_get("player", playerget);
  web_post("tmapchange", changepost);
  web_post("tmaporiginal", originalpost);
  web_post("tmapdefault", defaultpost);
  web_post("tmapsave", savepost);
  web_post("playerplay", playpost);
  web_post("playerstop", stoppost);
  web_post("playerhtml", htmlpost);
  web_post("playerclose", closepost);
}
