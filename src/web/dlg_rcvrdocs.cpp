// The log explorer, the receiver's miscellaneous documents and manual, the
// receiver's web page and the baselist request. The files go to the browser
// as themselves (a tab shows them, or they are saved): only names from the
// logs folder's own listing or from the receiver's listed documents are
// served, never a path the page spells.
#include "app/rcvrdocs.h"
#include "app/refresh.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "web/routes.h"
#include "web/web.h"

#include <cctype>

namespace {
const char kText[] = "text/plain; charset=iso-8859-1"; // the logs are bytes, not UTF-8

std::string mimetype(const std::string &name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (char &c : ext)
    c = (char)tolower((unsigned char)c);
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".txt") return kText;
  return "application/octet-stream";
}

std::string param(const Json &in, const char *key) {
  return in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : "";
}

int readfor(const std::string &path, const std::string &name, WebFile &out, std::string &err) {
  std::vector<uint8_t> bytes;
  long n = readwhole(path.c_str(), bytes);
  if (n < 0) {
    err = "ERR " + std::to_string(-n) + " reading " + path;
    return 500;
  }
  out.bytes.assign(bytes.begin(), bytes.end());
  out.type = mimetype(name);
  out.name = name;
  return 0;
}

int logs_get(const Json &, Json &out, std::string &) {
  Json files = Json::array();
  for (const LogFile &f : logfiles())
    files.push_back({{"name", f.name}, {"size", f.size}, {"time", f.when}});
  out = {{"folder", datapath("logs")}, {"files", files}};
  return 0;
}

int logfile_get(const Json &in, WebFile &out, std::string &err) {
  std::string name = param(in, "name"), path;
  if (!logfilepath(name, path, err)) return 404;
  out.type = kText;
  return readfor(path, name, out, err);
}

int miscfiles_get(const Json &, Json &out, std::string &) {
  Json files = Json::array();
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    for (const std::string &n : g_refresh.miscfiles)
      files.push_back(n);
  }
  out = {{"files", files}, {"manual", manualname()}, {"webpage", rcvrwebpage()}};
  return 0;
}

// The receiver's document, downloaded afresh into the data folder.
int miscfile_get(const Json &in, WebFile &out, std::string &err) {
  std::string which = param(in, "name"), name;
  int rc = 0;
  if (evl_call([&] { return rc = miscentry(which, name, err) ? 0 : 404, 0; }) == EVL_CLOSED)
    return 503;
  if (rc) return rc;
  std::string path;
  if (fetchdoc(name, false, path) != 0) {
    err = "cannot download " + name + " from the receiver (see the console)";
    return 502;
  }
  return readfor(path, name, out, err);
}

// The manual: downloaded from the receiver only when the data folder lacks it.
int manual_get(const Json &, WebFile &out, std::string &err) {
  std::string name;
  if (evl_call([&] { return name = manualname(), 0; }) == EVL_CLOSED) return 503;
  std::string path;
  if (fetchdoc(name, true, path) != 0) {
    err = "cannot download " + name + " from the receiver (see the console)";
    return 502;
  }
  return readfor(path, name, out, err);
}

int rcvrweb_get(const Json &, Json &out, std::string &) {
  out = {{"url", rcvrwebpage()}};
  return 0;
}

int baselist_post(const Json &, Json &out, std::string &err) {
  if (!getbaselist(true)) {
    err = "a baselist request is running";
    return 409;
  }
  out = {{"text", "baselist request started"}};
  return 0;
}
} // namespace

void rcvrdocs_routes() {
  web_get("logs", logs_get);
  web_getfile("logs/file", logfile_get);
  web_get("miscfiles", miscfiles_get);
  web_getfile("miscfiles/file", miscfile_get);
  web_getfile("manual", manual_get);
  web_get("rcvrweb", rcvrweb_get);
  web_post("baselist", baselist_post);
}
