#include "core/log.h"

#include "platform/clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {
std::mutex g_conlock;
std::string g_console;
bool g_echo = false;
std::mutex g_actlock;
std::deque<std::string> g_activity;
} // namespace

void conout(const char *text) {
  std::lock_guard<std::mutex> lk(g_conlock);
  g_console += text;
  if (g_echo) fputs(text, stderr);
}

void conoutf(const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  conout(buf);
}

void actlog(char *buf) {
  struct tm tm;
  clk::localnow(&tm);
  char line[2048];
  snprintf(line, sizeof line, "%02d/%02d %02d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec, buf);
  {
    std::lock_guard<std::mutex> lk(g_actlock);
    g_activity.push_front(line);
  }
  strcat(buf, "\r\n");
}

std::string console_text() {
  std::lock_guard<std::mutex> lk(g_conlock);
  return g_console;
}

void console_clear() {
  std::lock_guard<std::mutex> lk(g_conlock);
  g_console.clear();
}

std::vector<std::string> activity_lines() {
  std::lock_guard<std::mutex> lk(g_actlock);
  return {g_activity.begin(), g_activity.end()};
}

void activity_clear() {
  std::lock_guard<std::mutex> lk(g_actlock);
  g_activity.clear();
}

void console_echo_stderr(bool on) { g_echo = on; }
