// The report entries ("Upload a report to rcvr", "Email a report to
// support") and "FTP file to support". A report is handed to the request
// thread as the menu command would hand it; the panel says it was queued and
// the console follows the run.
#include "app/commands.h"
#include "app/requests.h"
#include "core/settings.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <cstring>

namespace {
enum { KIND_MAX = 16 };

Json kinds(const char *const *names, size_t n) {
  Json a = Json::array();
  for (size_t i = 0; i < n; i++)
    a.push_back(names[i]);
  return a;
}

int reports_get(const Json &, Json &out, std::string &) {
  out = {{"upload", kinds(uploadkinds, sizeof uploadkinds / sizeof *uploadkinds)},
         {"email", kinds(emailkinds, sizeof emailkinds / sizeof *emailkinds)},
         {"numbered", {"activity", "ftplog"}},
         {"noemail", (g_set.flags & FL_NOEMAIL) != 0}};
  return 0;
}

// {"verb": "upload"|"email", "kind": NAME, "n": N (mailed activity and
// ftplog only, optional)}.
int reports_post(const Json &in, Json &out, std::string &err) {
  std::string verb, kind;
  if (!webtext(in, "verb", 8, verb, err) || !webtext(in, "kind", KIND_MAX, kind, err)) return 400;
  if (verb != "upload" && verb != "email") {
    err = "verb: upload or email";
    return 400;
  }
  std::string line =
      (verb == "upload" ? "Upload a report to rcvr " : "Email a report to support ") + kind;
  if (in.contains("n")) {
    long n;
    if (!webint(in, "n", -11, 12, n, err)) return 400;
    line += " " + std::to_string(n);
  }
  std::string said;
  if (runcommand(line, said, false) != CMD_OK) {
    while (!said.empty() && said.back() == '\n')
      said.pop_back();
    err = said;
    return 400;
  }
  out["said"] = said;
  return 0;
}

int ftpsupport_get(const Json &, Json &out, std::string &) {
  out["queued"] = ftpqueued();
  return 0;
}

// {"name": a receiver file name}: queued, or 409 when the ring is full.
int ftpsupport_post(const Json &in, Json &out, std::string &err) {
  std::string name;
  if (!webtext(in, "name", FTPQ_NAME - 1, name, err)) return 400;
  if (name.empty() || name.find_first_of("/ ") != std::string::npos) {
    err = "name: a receiver file name is needed";
    return 400;
  }
  if (ftpqueue(name.c_str()) < 0) {
    err = "FTP QUEUE FULL";
    return 409;
  }
  out["queued"] = ftpqueued();
  return 0;
}
} // namespace

void reports_routes() {
  web_get("reports", reports_get);
  web_post("reports", reports_post);
  web_get("ftpsupport", ftpsupport_get);
  web_post("ftpsupport", ftpsupport_post);
}
