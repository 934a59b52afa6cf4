// Nothing that waits holds the station up: a receiver that stops sending in
// the middle of a download, or a question left open on a page, leaves the
// control commands answered and new captures recorded, and SIGTERM still
// ends the program in order, saved, with status 0.
#include "procs.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
const char *const kCaptures[] = {
    "MRNG_SHW5_12-10-26_01-01.MP2", "NITE_TLK3_12-10-26_01-02.MP2", "NITE_TLK3_12-10-26_02-02.MP2",
    "WKND_PGM3_12-10-26_01-01.MP2", "NEWS_HR15_12-10-26_01-01.MP2", "WKLY_PGM3_12-10-26_01-01.MP2",
};
const char kLate[] = "LATE_PGM5_12-10-26_01-01.MP2";

class Stalls : public Station {
protected:
  void SetUp() override {
    Station::SetUp();
    for (const char *n : kCaptures)
      put(store + "/" + n, std::string(2400, 'x'));
    put(store + "/BASELIST.TXT", "[SOURCES]\r\n1001,MRNG_SHW5_00-00-00_01-01.MP2,X600\r\n");
  }
  // While something waits: a control command is answered, and a capture
  // announced on the watch stream is recorded.
  void stillserving() {
    std::string st = answered("status");
    EXPECT_NE(st.find("Transfer queue:"), std::string::npos) << "no answer\n" << slurp(xfer.err);
    arrive(kLate, std::string(2400, 'y'));
    EXPECT_TRUE(until([&] { return has(xfer.err, std::string(kLate) + " added "); }, 15))
        << slurp(xfer.err);
  }
  // SIGTERM ends the program by itself, with status 0, everything saved.
  void endsinorder() {
    kill(xfer.pid, SIGTERM);
    int rc = -2;
    ASSERT_TRUE(ends(xfer, &rc)) << slurp(xfer.err);
    EXPECT_EQ(rc, 0) << slurp(xfer.err);
    std::set<std::string> want(std::begin(kCaptures), std::end(kCaptures));
    want.insert(kLate);
    EXPECT_EQ(recorded(), want);
    EXPECT_TRUE(has(xfer.err, "PROGRAM SHUTTING DOWN"));
  }
};

// A page's event stream, read on a thread of its own.
struct Page {
  httplib::Headers h;
  std::string events;
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::thread th;

  // Opened as a browser opens the printed address: the access token gives
  // the session, the state its request token.
  bool open(int port, const std::string &access) {
    httplib::Client c("127.0.0.1", port);
    auto home = c.Get("/?token=" + access);
    if (!home || home->status != 200) return false;
    std::string cookie = home->get_header_value("Set-Cookie");
    httplib::Headers withcookie = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto r = c.Get("/api/state", withcookie);
    if (!r || r->status != 200) return false;
    nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
    if (!j.is_object() || !j.contains("token")) return false;
    h = withcookie;
    h.emplace("X-Tvx-Token", j["token"].get<std::string>());
    th = std::thread([this, port] {
      httplib::Client s("127.0.0.1", port);
      s.Get("/api/events", h, [this](const char *d, size_t n) {
        std::lock_guard<std::mutex> lk(lock);
        events.append(d, n);
        return !stop.load();
      });
    });
    return true;
  }
  bool has(const std::string &s) {
    std::lock_guard<std::mutex> lk(lock);
    return events.find(s) != std::string::npos;
  }
  ~Page() {
    stop = true;
    if (th.joinable()) th.join();
  }
};
} // namespace

TEST_F(Stalls, ARefreshWaitingOnASlowReceiverFileHoldsNothingUp) {
  startsim(0, {"--stall-file", "BASELIST.TXT"});
  startxfer(false);
  ASSERT_TRUE(until([&] { return has(xfer.err, "reading baselist.txt"); })) << slurp(xfer.err);
  stillserving();
  // Told to go on, the refresh ends as usual; the capture it did not list stays.
  kill(sim.pid, SIGUSR1);
  EXPECT_TRUE(until([&] { return answered("status").find(" ok, ") != std::string::npos; }))
      << slurp(xfer.err);
  endsinorder();
}

TEST_F(Stalls, SigtermWhileTheRefreshWaitsOnTheReceiver) {
  startsim(0, {"--stall-file", "BASELIST.TXT"});
  startxfer(false);
  ASSERT_TRUE(until([&] { return has(xfer.err, "reading baselist.txt"); })) << slurp(xfer.err);
  arrive(kLate, std::string(2400, 'y'));
  ASSERT_TRUE(until([&] { return has(xfer.err, std::string(kLate) + " added "); }, 15));
  endsinorder();
}

TEST_F(Stalls, SigtermWhileATransferWaitsOnTheReceiverKeepsItQueued) {
  startsim(0, {"--stall-file", kCaptures[3]});
  startxfer(true);
  int rc;
  EXPECT_NE(command("Enable misc transfers on", &rc).find("files queued"), std::string::npos);
  ASSERT_TRUE(until([&] { return has(xfer.err, std::string("DOWNLOAD ") + kCaptures[3]); }))
      << slurp(xfer.err);
  stillserving();
  endsinorder();
  // The transfer cut short by the stop is taken up at the next start.
  EXPECT_TRUE(has(xfer.err, std::string(kCaptures[3]) + " stays queued: the queue was stopped"));
  std::string db = slurp(data + "/filesdb4");
  for (size_t off = 0; off + FILEREC_SIZE <= db.size(); off += FILEREC_SIZE) {
    FileRec r;
    decoderec((const uint8_t *)db.data() + off, &r);
    if (std::string(r.name) == kCaptures[3]) {
      EXPECT_EQ(r.status, (uint32_t)ST_QUEUED);
    }
  }
}

TEST_F(Stalls, AQuestionOpenOnAPageHoldsNothingUpAndSigtermStillEndsInOrder) {
  startsim(0);
  startxfer(true);
  std::string err = slurp(xfer.err);
  size_t at = err.find("web interface on http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << err;
  int webport = atoi(err.c_str() + at + 34);
  size_t tok = err.find("?token=", at);
  ASSERT_NE(tok, std::string::npos) << err;
  std::string access = err.substr(tok + 7, err.find_first_of("\r\n ", tok) - tok - 7);
  Page page;
  ASSERT_TRUE(page.open(webport, access));
  ASSERT_TRUE(until([&] { return page.has("event: state"); }));
  // Every capture is a misc file: switching misc transfers on asks first.
  std::thread asking([&] {
    httplib::Client c("127.0.0.1", webport);
    c.set_read_timeout(60);
    c.Post("/api/command", page.h, R"({"line":"Enable misc transfers on"})", "application/json");
  });
  EXPECT_TRUE(until([&] { return page.has("CAUTION: about to add files to queue"); }))
      << slurp(xfer.err);
  stillserving();
  endsinorder();
  asking.join();
}
