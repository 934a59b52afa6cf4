// The main window's requests: its whole state, and its commands (menu items
// and buttons) through the same command table as the control socket.
#include "app/commands.h"
#include "app/mainwin.h"
#include "core/log.h"
#include "core/settings.h"
#include "notify/indicators.h"
#include "schedule/timed.h"
#include "transfer/queue.h"
#include "web/dlgfields.h"
#include "web/routes.h"
#include "web/webstate.h"

#include <cstdio>

namespace {
// GET /api/state: what the main window shows; the server adds the token.
int state(const Json &, Json &out, std::string &) {
  QueueView q = queue_view();
  out = live_state(q);
  char title[64];
  snprintf(title, sizeof title, "tvx-xfer%s%s", g_set.sn[0] ? " " : "", g_set.sn);
  out["title"] = title;
  out["version"] = kVersionText;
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
// command's question is asked on the pages. "inline": true comes from a
// menu entry's dialog: the message a refusal would show on every page
// comes back as "refused", for that dialog to show beside its field.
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
  bool inl = false;
  if (!boolfield(in, "inline", "inline", inl, err)) return 400;
  std::string text, refused;
  int rc;
  if (inl) {
    MsgCatch msgs;
    rc = runcommand(line, text, false);
    refused = msgs.text;
  } else {
    rc = runcommand(line, text, false);
  }
  if (rc == CMD_UNKNOWN) {
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    err = text;
    return 400;
  }
  out = {{"status", rc}, {"out", text}};
  if (!refused.empty()) out["refused"] = refused;
  return 0;
}
// POST /api/queueselect {"line": N}: a queue line selected while editing is
// off is only logged.
int queueselect(const Json &in, Json &out, std::string &err) {
  if (!in.contains("line") || !in["line"].is_number_integer() || in["line"].get<long>() < 0 ||
      in["line"].get<long>() >= QUEUESIZE) {
    err = "give the queue line as {\"line\": N}";
    return 400;
  }
  QueueView q = queue_view();
  if (!g_win.editing) conoutf("item %d queueout=%u in=%u\r\n", in["line"].get<int>(), q.out, q.in);
  out = Json::object();
  return 0;
}

// GET /api/popup?name=Temp: an indicator's details as its popup shows them;
// the disk indicators look at the disk first.
int popup(const Json &in, Json &out, std::string &err) {
  std::string name = in.value("name", "");
  int which = -1;
  for (int i = 0; i < NINDICATORS; i++)
    if (name == indnames[i]) which = i;
  if (which < 0) {
    err = "no indicator named '" + name + "'";
    return 404;
  }
  if (which == IND_TEMP) diskcheck(g_set.tempdir, "Temp", IND_TEMP);
  if (which == IND_DEST) diskcheck(g_set.lcldir, "Dest", IND_DEST);
  Indicator d = getindicator(which);
  for (char &c : d.popup)
    if (c == '\r') c = '\n';
  out = {{"name", name}, {"label", d.label}, {"popup", d.popup}};
  return 0;
}

// GET /api/console: "Copy debug to clipboard" (the page puts it there).
int consolecopy(const Json &, Json &out, std::string &) {
  out = {{"text", console_copy()}};
  return 0;
}
} // namespace

void main_routes() {
  web_get("state", state);
  web_post("command", command);
  web_get("popup", popup);
  web_get("console", consolecopy);
  web_post("queueselect", queueselect);
}
