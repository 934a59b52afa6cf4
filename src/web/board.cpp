// The deliveries board's requests: a day's rows and the failures not yet
// acknowledged; "Deliver now", "Retry" and the acknowledgement. Today's
// board also goes out on the pages' event stream (live.cpp) as it changes.
#include "app/board.h"
#include "transfer/process.h"
#include "web/routes.h"
#include "web/webstate.h"

Json boardjson(int day) {
  Json rows = Json::array();
  for (const BoardRow &r : boardrows(day))
    rows.push_back({{"code", r.code},
                    {"name", r.name},
                    {"key", r.key},
                    {"lcl", r.lcl},
                    {"source", r.source},
                    {"due", r.due},
                    {"state", r.state},
                    {"detail", r.detail},
                    {"failure", r.failure},
                    {"problem", r.problem}});
  Json failures = Json::array();
  for (const BoardFailure &f : boardfailures())
    failures.push_back(
        {{"id", f.id}, {"when", f.when}, {"name", f.name}, {"lcl", f.lcl}, {"reason", f.reason}});
  return {{"day", boarddaytext(day)}, {"rows", rows}, {"failures", failures}};
}

namespace {
// GET /api/board?day=yyyy-mm-dd (today without it), or ?offset=-1|0|1.
int boardget(const Json &in, Json &out, std::string &err) {
  int day = boardday(0);
  if (in.contains("day")) {
    day = boardday(in["day"].get<std::string>());
    if (!day) {
      err = "give the day as yyyy-mm-dd";
      return 400;
    }
  } else if (in.contains("offset")) {
    std::string o = in["offset"].get<std::string>();
    if (o != "-1" && o != "0" && o != "1") {
      err = "the offset is -1, 0 or 1 (yesterday, today, tomorrow)";
      return 400;
    }
    day = boardday(std::stoi(o));
  }
  out = boardjson(day);
  return 0;
}

// POST /api/boardack {"id": N} (every failure without it).
int boardack(const Json &in, Json &out, std::string &err) {
  uint64_t id = 0;
  if (in.contains("id")) {
    if (!in["id"].is_number_unsigned()) {
      err = "give the failure as {\"id\": N}";
      return 400;
    }
    id = in["id"].get<uint64_t>();
  }
  out = {{"acked", ackfailures(id)}};
  return 0;
}

// POST /api/boarddeliver and /api/boardretry {"name": receiver name}.
int queued(int (*fn)(const std::string &, std::string &), const Json &in, Json &out,
           std::string &err) {
  if (!in.contains("name") || !in["name"].is_string()) {
    err = "give the file as {\"name\": NAME}";
    return 400;
  }
  if (fn(in["name"].get<std::string>(), err) != 0) return 409;
  out = Json::object();
  return 0;
}
int boarddeliverpost(const Json &in, Json &out, std::string &err) {
  return queued(boarddeliver, in, out, err);
}
int boardretrypost(const Json &in, Json &out, std::string &err) {
  return queued(boardretry, in, out, err);
}
} // namespace

void board_routes() {
  web_get("board", boardget);
  web_post("boardack", boardack);
  web_post("boarddeliver", boarddeliverpost);
  web_post("boardretry", boardretrypost);
}
