// The messages to the service manager on a datagram socket of the test's
// own (NOTIFY_SOCKET): readiness, keep-alives only while the main loop turns
// its timers, the stop notice.
#include "app/service.h"
#include "common/env.h"
#include "common/tmpdir.h"
#include "platform/clock.h"
#include "platform/eventloop.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {
void timers(int id) {
  service_timer(id);
}

class Service : public TempDir {
protected:
  int fd = -1;
  std::string sock;
  void SetUp() override {
    TempDir::SetUp();
    sock = path("notify");
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    memcpy(a.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    clk::set_tick_frozen(true);
    ASSERT_EQ(evl_init(), 0);
    evl_set_timerproc(timers);
  }
  void TearDown() override {
    evl_quit(0);
    clk::reset();
    close(fd);
    TempDir::TearDown();
  }
  // Every datagram sent so far (sends to a local socket have arrived when
  // they return).
  std::vector<std::string> said() {
    std::vector<std::string> v;
    char buf[512];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
      v.emplace_back(buf, (size_t)n);
    return v;
  }
  std::vector<std::string> turn(int64_t ms) {
    clk::advance_ms(ms);
    evl_run_once(0);
    return said();
  }
};
using V = std::vector<std::string>;
} // namespace

TEST_F(Service, KeepAlivesAtHalfTheLimitOnlyWhileTheLoopTurns) {
  Env ns("NOTIFY_SOCKET", sock.c_str());
  Env wd("WATCHDOG_USEC", "2000000");
  Env wp("WATCHDOG_PID", nullptr);
  service_ready();
  V first = said();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].rfind("READY=1\nSTATUS=serving receiver ", 0), 0u) << first[0];
  EXPECT_EQ(first[1], "WATCHDOG=1");
  EXPECT_EQ(turn(999), V{});
  EXPECT_EQ(turn(1), V{"WATCHDOG=1"});
  // A main loop that does not turn sends nothing, however long it takes.
  clk::advance_ms(10000);
  EXPECT_EQ(said(), V{});
  EXPECT_EQ(turn(0), V{"WATCHDOG=1"});
  service_stopping();
  EXPECT_EQ(said(), V{"STOPPING=1"});
}

TEST_F(Service, NoWatchdogAskedNoTimer) {
  {
    Env ns("NOTIFY_SOCKET", sock.c_str());
    Env wd("WATCHDOG_USEC", nullptr);
    service_ready();
    EXPECT_FALSE(evl_timer_armed(SERVICE_TIMER));
    EXPECT_EQ(said().size(), 1u);
    // A limit meant for another process (the manager's WATCHDOG_PID).
    Env wd2("WATCHDOG_USEC", "2000000");
    Env wp("WATCHDOG_PID", std::to_string(getpid() + 1).c_str());
    service_ready();
    EXPECT_FALSE(evl_timer_armed(SERVICE_TIMER));
    EXPECT_EQ(said().size(), 1u);
  }
  // Started by hand: nothing is sent anywhere.
  Env ns("NOTIFY_SOCKET", nullptr);
  service_ready();
  service_stopping();
  EXPECT_EQ(said(), V{});
}
