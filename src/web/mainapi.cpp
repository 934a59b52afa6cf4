// The main window's requests: its whole state, and its commands (menu items
// and buttons) through the same command table as the control socket.
#include "app/commands.h"
#include "app/mainwin.h"
#include "core/log.h"
#include "core/settings.h"
#include "schedule/timed.h"
#include "transfer/queue.h"
#include "web/routes.h"
#include "web/webstate.h"

#include <cstdio>

namespace {
// GET /api/state: what the main window shows; the server adds the token.
int state(const Json &, Json &out, std::string &) {
  out = live_state();
  char title[64];
  snprintf(title, sizeof title, "tvx-xfer%s%s", g_set.sn[0] ? " " : "", g_set.sn);
  out["title"] = title;
  out["version"] = kVersionText;
  QueueView q = queue_view();
  out["queue"] = q.lines;
  out["queuefiles"] = q.files;
  out["queuekb"] = q.kb;
  out["timed"] = timedlist();
  out["activity"] = activity_lines();
  out["console"] = console_text();
  Json cmds = Json::array();
  for (const CommandInfo &c : commandlist())
    cmds.push_back({{"name", c.name}, {"args", c.args}});
  out["commands"] = cmds;
  return 0;
}

// POST /api/command {"line": "NAME ARGS"}: never confirmed beforehand; a
// command's question is asked on the pages.
int command(const Json &in, Json &out, std::string &err) {
  if (!in.contains("line") || !in["line"].is_string()) {
    err = "give the command as {\"line\": \"NAME ARGS\"}";
    return 400;
  }
  std::string line = in["line"].get<std::string>();
  if (line.size() > 1024) {
    err = "the command line is longer than 1024 characters";
    return 400;
  }
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) {
      err = "the command line may not hold control characters";
      return 400;
    }
  std::string text;
  int rc = runcommand(line, text, false);
  if (rc == CMD_UNKNOWN) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    err = text;
    return 400;
  }
  out = {{"status", rc}, {"out", text}};
  return 0;
}
} // namespace

void main_routes() {
  web_get("state", state);
  web_post("command", command);
}
