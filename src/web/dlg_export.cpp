// Export and import of the system info, and the approved programs list. The
// files travel to and from the browser as base64: an export may hold bytes
// that are not UTF-8 (a receiver's names), which JSON text would replace.
#include "app/exportfile.h"
#include "core/log.h"
#include "schedule/approved.h"
#include "web/dlg1.h"
#include "web/dlgcheck.h"

namespace {
enum { NAMELEN_MAX = 255 };

} // namespace

int exportsys_get(const Json &, Json &out, std::string &) {
  conout("export...\r\n");
  out = {{"name", "export.txt"}, {"data", tobase64(writeexport())}};
  return 0;
}

int importsys_post(const Json &in, Json &out, std::string &err) {
  std::string name, bytes;
  if (!webtext(in, "name", NAMELEN_MAX, name, err)) return 400;
  if (!in.contains("data") || !in["data"].is_string() ||
      !frombase64(in["data"].get<std::string>(), bytes)) {
    err = "data: the file's bytes in base64 are needed";
    return 400;
  }
  std::string report;
  if (importtext(name.c_str(), bytes.data(), bytes.size(), &report) != 0) {
    err = report + "nothing imported";
    return 400;
  }
  out["report"] = report;
  return 0;
}

int approved_get(const Json &, Json &out, std::string &) {
  out = {{"title", approvedtitle()}, {"lines", approvedlines()}};
  return 0;
}

int approvedfile_get(const Json &in, Json &out, std::string &err) {
  std::string name, text;
  if (!webtext(in, "name", NAMELEN_MAX, name, err)) return 400;
  if (name.empty() || name.find('/') != std::string::npos) {
    err = "name: a file name is needed";
    return 400;
  }
  if (approvedtext(name.c_str(), text) != 0) {
    err = "BASELIST.TXT file not present on receiver.";
    return 404;
  }
  out = {{"name", name}, {"data", tobase64(text)}};
  return 0;
}

void export_routes() {
  web_get("exportsys", exportsys_get);
  web_post("importsys", importsys_post);
  web_get("approved", approved_get);
  web_get("approved/file", approvedfile_get);
}
