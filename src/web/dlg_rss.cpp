// The RSS window and the XDS window. RSS: opening it loads rss.dat and
// starts a read with the 15-minute timer; the page polls the list, the
// status line and the text box; the menu sets the interval, "Refresh now"
// and "Rebuild data" start a read, closing saves rss.dat. XDS: the link's
// settings as the station gave them and its status report, read on a thread
// of its own while the page polls.
#include "core/conf.h"
#include "core/settings.h"
#include "rss/rss.h"
#include "web/routes.h"
#include "web/web.h"
#include "xds/xds.h"

#include <cstdio>

namespace {

Json rssstate() {
  Json out;
  out["configured"] = !confstr("rss_host").empty();
  out["open"] = g_rss.open.load();
  out["reading"] = g_rss.reading.load();
  out["minutes"] = g_rss.minutes;
  out["header"] = "Date   Time Typ Title";
  Json items = Json::array();
  {
    std::lock_guard<std::mutex> lk(g_rss.lock);
    out["status"] = g_rss.status;
    for (const RssItem &it : g_rss.items) {
      char line[600];
      snprintf(line, sizeof line, "%.11s  %c  %s", it.date.size() > 5 ? it.date.c_str() + 5 : "",
               it.type, it.title.c_str());
      items.push_back({{"line", line},
                       {"date", it.date},
                       {"type", std::string(1, it.type)},
                       {"title", it.title}});
    }
  }
  out["items"] = items;
  out["box"] = rssbox();
  return out;
}

int rssget(const Json &, Json &out, std::string &) {
  out = rssstate();
  return 0;
}

int rssopenpost(const Json &, Json &out, std::string &) {
  if (!g_rss.open) rssopen();
  out = rssstate();
  return 0;
}

int rssitemget(const Json &in, Json &out, std::string &err) {
  int i = in.contains("i") && in["i"].is_string() ? atoi(in["i"].get<std::string>().c_str()) : -1;
  std::string link, text = rssitemtext(i, &link);
  if (text.empty()) {
    err = "no such item";
    return 404;
  }
  out["text"] = text;
  out["link"] = link;
  return 0;
}

int rssintervalpost(const Json &in, Json &out, std::string &err) {
  int m =
      in.contains("minutes") && in["minutes"].is_number_integer() ? in["minutes"].get<int>() : -1;
  if (!g_rss.open || rssinterval(m) < 0) {
    err = !g_rss.open ? "the RSS window is not open" : "interval: Off, 5 ... 60 minutes";
    return 400;
  }
  out = rssstate();
  return 0;
}

int rssrefreshpost(const Json &in, Json &out, std::string &err) {
  bool rebuild = in.contains("rebuild") && in["rebuild"].is_boolean() && in["rebuild"].get<bool>();
  if (!g_rss.open) {
    err = "the RSS window is not open";
    return 400;
  }
  if (rssrefresh(rebuild) < 0) {
    err = "RSS read still running";
    return 409;
  }
  out = rssstate();
  return 0;
}

int rssclosepost(const Json &, Json &out, std::string &) {
  if (g_rss.open) rssclose();
  out["closed"] = true;
  return 0;
}

Json xdsstate() {
  Json out;
  out["enabled"] = (g_set.flags & FL_XDS) != 0;
  out["ip"] = g_set.xdsip;
  out["cmdport"] = confint("xds_cmd_port");
  out["webport"] = confint("xds_web_port");
  out["login"] = !confstr("xds_login").empty();
  out["titles"] = (int)g_xds.titles.size();
  out["artist"] = g_xds.artist;
  out["reading"] = g_xds.reporting.load();
  std::lock_guard<std::mutex> lk(g_xds.lock);
  out["status"] = g_xds.reportstatus;
  out["report"] = g_xds.report;
  return out;
}

int xdsget(const Json &, Json &out, std::string &) {
  out = xdsstate();
  return 0;
}

int xdsreportpost(const Json &, Json &out, std::string &err) {
  if (!xdson()) {
    err = !(g_set.flags & FL_XDS) ? "XDS is off (System info: Enable XDS)"
                                  : "no XDS receiver IP (System info)";
    return 400;
  }
  if (!xdsreportstart()) {
    err = "an XDS report is being read";
    return 409;
  }
  out = xdsstate();
  return 0;
}
} // namespace

void rss_routes() {
  web_get("rss", rssget);
  web_post("rssopen", rssopenpost);
  web_get("rssitem", rssitemget);
  web_post("rssinterval", rssintervalpost);
  web_post("rssrefresh", rssrefreshpost);
  web_post("rssclose", rssclosepost);
  web_get("xds", xdsget);
  web_post("xdsreport", xdsreportpost);
}
