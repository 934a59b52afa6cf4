// The first-start page: the wizard's state, and its buttons as one request
// each. A search that fails says so in the status or message line, as the
// wizard does, so the page answers with the state either way; only a
// malformed request is refused.
#include "app/firststart.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

namespace {
// Cap on the length of each text field a button sends.
enum { FIELD_MAX = 1023 };

Json state() {
  Json backups = Json::array();
  for (const WizBackup &b : g_wiz.backups)
    backups.push_back(b.entry);
  // info stays null until the wizard has shown a backup's details.
  Json info = nullptr;
  if (g_wiz.shown)
    info = {{"date", g_wiz.info.date},      {"savedby", g_wiz.info.savedby},
            {"sn", g_wiz.info.sn},          {"ip", g_wiz.info.ip},
            {"dest", g_wiz.info.dest},      {"nrenames", g_wiz.info.nrenames},
            {"renames", g_wiz.info.renames}};
  return {{"pane", g_wiz.pane}, {"mode", g_wiz.mode}, {"status", g_wiz.status},
          {"msg", g_wiz.msg},   {"text", g_wiz.text}, {"importok", g_wiz.importok},
          {"sn", g_wiz.sn},     {"ip", g_wiz.ip},     {"dest", g_wiz.dest},
          {"info", info},       {"backups", backups}, {"result", g_wiz.result}};
}

int firststart_get(const Json &, Json &out, std::string &err) {
  // 409 when no wizard is open, so the page knows there is nothing to show.
  if (!g_wizopen) {
    err = "no first start is under way";
    return 409;
  }
  out = state();
  return 0;
}

// The fields a button sends, each required.
bool fields(const Json &in, std::initializer_list<const char *> keys, std::string *vals,
            std::string &err) {
  // Values fill vals in key order; the caller's array must hold at least as many strings as keys,
  // and v[3] holds the most any action sends.
  for (const char *k : keys)
    if (!webtext(in, k, FIELD_MAX, *vals++, err)) return false;
  return true;
}

int firststart_post(const Json &in, Json &out, std::string &err) {
  // A wizard that already has a result takes no more buttons.
  if (!g_wizopen || g_wiz.result >= 0) {
    err = "no first start is under way";
    return 409;
  }
  std::string action, v[3];
  if (!webtext(in, "action", 32, action, err)) return 400;
  if (action == "choose") {
    long mode;
    // mode must lie between WIZ_BACKUP and WIZ_MANUAL.
    if (!webint(in, "mode", WIZ_BACKUP, WIZ_MANUAL, mode, err)) return 400;
    wiz_choose((int)mode);
  } else if (action == "start") {
    wiz_start();
  } else if (action == "disk") {
    std::string bytes;
    if (!fields(in, {"name"}, v, err)) return 400;
    // The uploaded file arrives as base64 and is decoded before wiz_disk sees its bytes.
    if (!in.contains("data") || !in["data"].is_string() ||
        !frombase64(in["data"].get<std::string>(), bytes)) {
      err = "data: the file's bytes in base64 are needed";
      return 400;
    }
    wiz_disk(v[0].c_str(), bytes.data(), (long)bytes.size());
  } else if (action == "receiver") {
    if (!fields(in, {"sn", "ip"}, v, err)) return 400;
    wiz_receiver(v[0], v[1]);
  } else if (action == "backup") {
    if (!fields(in, {"sn"}, v, err)) return 400;
    wiz_backup(v[0]);
  } else if (action == "view") {
    long i;
    // index must lie within the backups the wizard listed.
    if (!webint(in, "index", 0, (long)g_wiz.backups.size() - 1, i, err)) return 400;
    wiz_view((size_t)i);
  } else if (action == "import" || action == "manual") {
    if (!fields(in, {"sn", "ip", "dest"}, v, err)) return 400;
    if (action == "import")
      wiz_import(v[0], v[1], v[2]);
    else
      wiz_manual(v[0], v[1], v[2]);
  } else if (action == "cancel") {
    wiz_cancel();
  } else {
    err = "action: one of choose, start, disk, receiver, backup, view, import, manual, cancel";
    return 400;
  }
  // Every accepted action answers with the wizard's state, so a failed search shows in its status
  // or message fields rather than as an HTTP error.
  out = state();
  return 0;
}
} // namespace

void firststart_routes() {
  web_get("firststart", firststart_get);
  web_post("firststart", firststart_post);
}
