// The main window's file and page commands through --command, against the
// stand-in receiver: the log files, the receiver's documents and manual, its
// web page, and the baselist request to the network's web host (a small
// HTTP server on 127.0.0.1 here).
#include "procs.h"

#include <httplib.h>

#include <mutex>

namespace {
class RcvrDocs : public Station {
protected:
  void SetUp() override {
    Station::SetUp();
    put(store + "/NETNEWS.TXT", "Network news for stations\r\n");
    put(store + "/RATECARD.PDF", "%PDF-1.4 rate card\n");
    put(store + "/INSTALLATION.PDF", "%PDF-1.4 the manual\n");
    for (const char *n : {"SCHEDULE.TXT", "HOLIDAYS.TXT", "CONTACTS.TXT"})
      put(store + "/" + n, std::string(n) + " for stations\r\n");
    for (const char *n : {"MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2",
                          "WKND_PGM3_12-10-26_01-01.MP2"})
      put(store + "/" + n, std::string(2400, 'x'));
  }
};
} // namespace

TEST_F(RcvrDocs, LogsDocumentsManualAndWebPage) {
  startsim(0, {"--web-port", "0"});
  startxfer();
  int rc = -1;
  // The month's activity log is listed and read back by name; a path is not.
  std::string logs = command("Explore log files", &rc);
  EXPECT_EQ(rc, 0);
  std::string act = activitylog();
  std::string actname = act.substr(act.rfind('/') + 1);
  EXPECT_NE(logs.find(data + "/logs"), std::string::npos) << logs;
  EXPECT_NE(logs.find(actname), std::string::npos) << logs;
  EXPECT_NE(command("Explore log files " + actname, &rc).find("began monitoring"),
            std::string::npos);
  EXPECT_EQ(rc, 0);
  command("Explore log files ../tvx-xfer.conf", &rc);
  EXPECT_EQ(rc, 2);

  // The documents in name order; one is fetched into the data folder, by
  // its number or its name; a name the receiver did not list is refused.
  std::string misc = command("View misc files on rcvr", &rc);
  EXPECT_NE(misc.find("  0 CONTACTS.TXT\n"), std::string::npos) << misc;
  size_t at = misc.find(" NETNEWS.TXT\n");
  ASSERT_NE(at, std::string::npos) << misc;
  std::string n = misc.substr(misc.rfind(' ', at - 1) + 1, at - misc.rfind(' ', at - 1) - 1);
  EXPECT_NE(command("View misc files on rcvr " + n).find("downloading NETNEWS.TXT"),
            std::string::npos);
  EXPECT_TRUE(
      until([&] { return slurp(data + "/NETNEWS.TXT") == "Network news for stations\r\n"; }));
  EXPECT_TRUE(has(xfer.err, "accessing misc files[" + n + "] NETNEWS.TXT\r\n"));
  command("View misc files on rcvr RATECARD.PDF");
  EXPECT_TRUE(until([&] { return slurp(data + "/RATECARD.PDF") == "%PDF-1.4 rate card\n"; }));
  command("View misc files on rcvr ../../etc/passwd", &rc);
  EXPECT_EQ(rc, 2);

  // The manual comes from the receiver once; later it is the local copy.
  std::string out = command("Receiver Manual (pdf)");
  EXPECT_NE(out.find("downloading INSTALLATION.PDF"), std::string::npos) << out;
  EXPECT_TRUE(until([&] { return slurp(data + "/INSTALLATION.PDF") == "%PDF-1.4 the manual\n"; }));
  put(store + "/INSTALLATION.PDF", "%PDF-1.4 a newer manual\n");
  EXPECT_EQ(command("Receiver Manual (pdf)"), data + "/INSTALLATION.PDF\n");
  EXPECT_EQ(slurp(data + "/INSTALLATION.PDF"), "%PDF-1.4 the manual\n");
  EXPECT_TRUE(foldernames(data).count("INSTALLATION.PDF"));
  for (const std::string &f : foldernames(data))
    EXPECT_EQ(f.find(".part"), std::string::npos) << f;

  EXPECT_EQ(command("Receiver's web page"), "http://127.0.0.1/\n");
}

TEST_F(RcvrDocs, GetBaselistAsksTheWebHostAndSaysWhatCameOfIt) {
  httplib::Server web;
  std::mutex lock;
  std::string asked;
  // The request line names the host, as to a proxy: "GET http://host/path".
  web.Get(".*/cgi-bin/telvx/getip", [&](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard<std::mutex> lk(lock);
    asked = req.target;
    res.set_content("203.0.113.9\r\n", "text/plain");
  });
  int webport = web.bind_to_any_port("127.0.0.1");
  std::thread th([&] { web.listen_after_bind(); });
  startsim(0);
  // No web host yet: the request fails with the key named, and says so.
  startxfer();
  int rc = -1;
  EXPECT_EQ(command("Get baselist", &rc), "baselist request started\n");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(until([&] {
    return has(xfer.err, "Get baselist failed: A connection to the internet is required for this");
  }));
  EXPECT_TRUE(has(xfer.err, "web_host is not set in tvx-xfer.conf"));
  stop(xfer);

  // With the web host: the first refresh finds no BASELIST.TXT on the
  // receiver and asks by itself, quietly; the menu's request says so.
  startxfer(true, "web_host = 127.0.0.1\nweb_port = " + std::to_string(webport) + "\n");
  EXPECT_TRUE(until([&] { return has(xfer.err, " (baselist requested)\r\n"); }));
  EXPECT_TRUE(has(xfer.err, "Requesting baselist\r\n"));
  {
    std::lock_guard<std::mutex> lk(lock);
    EXPECT_EQ(asked.rfind("http://127.0.0.1/cgi-bin/telvx/getip?sn=2001234&compu=", 0), 0u)
        << asked;
    EXPECT_NE(asked.find("&ui=1.36.6&baselist=yes"), std::string::npos) << asked;
    asked.clear();
  }
  EXPECT_TRUE(until([&] { return command("Get baselist") == "baselist request started\n"; }));
  EXPECT_TRUE(until([&] {
    return has(xfer.err, "Baselist has been requested: Please allow 5 min or so for baselist to "
                         "arrive");
  })) << slurp(xfer.err);
  EXPECT_TRUE(has(xfer.err, "Outside IP: 203.0.113.9\r\n (baselist requested)\r\n"));
  EXPECT_EQ(count(slurp(xfer.err), "Baselist has been requested"), 1u);
  {
    std::lock_guard<std::mutex> lk(lock);
    EXPECT_NE(asked.find("baselist=yes"), std::string::npos) << asked;
  }
  web.stop();
  th.join();
}
