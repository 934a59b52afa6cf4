/*
 * Implements the headless dialogs and routes every dlg_ call through an atomically swappable
 * implementation table. Configured answers are keyed by exact title and share one mutex with the
 * sink. A headless call looks its answer up under the lock and chooses a result. It then reports
 * to the sink with the lock released, so the sink may call dlg_answer or dlg_set_sink.
 */
#include "platform/dialogs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

std::mutex g_mu; // guards the answers and the sink
std::map<std::string, std::string> g_answers;
dlg_sinkfn g_sink = nullptr;

// Looks up the configured answer and tells the sink what was answered.
bool configured(const char *title, std::string &answer) {
  std::lock_guard<std::mutex> lk(g_mu);
  // A null title uses the "" key, which is the same key dlg_answer stores it under.
  auto it = g_answers.find(title ? title : "");
  if (it == g_answers.end()) return false;
  answer = it->second;
  return true;
}

void report(const char *title, const char *text, const char *answer) {
  dlg_sinkfn sink;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    sink = g_sink;
  }
  // The sink is called after the lock is dropped, so a sink that takes g_mu cannot deadlock.
  if (sink) sink(title ? title : "", text ? text : "", answer);
}

void copy_bounded(char *buf, size_t size, const std::string &s) {
  if (size == 0) return;
  // Cuts the text to leave room for the terminator: size 5 and "abcdefg" give "abcd".
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(buf, s.data(), n);
  buf[n] = 0;
}

int headless_message(const char *title, const char *text) {
  report(title, text, nullptr);
  return DLG_OK;
}

int headless_yesno(const char *title, const char *text, int safe) {
  std::string a;
  // Any safe value other than DLG_YES counts as No. A configured answer that is not yes/y/no/n, in
  // any case, keeps this default.
  int r = safe == DLG_YES ? DLG_YES : DLG_NO;
  if (configured(title, a)) {
    if (!strcasecmp(a.c_str(), "yes") || !strcasecmp(a.c_str(), "y")) r = DLG_YES;
    if (!strcasecmp(a.c_str(), "no") || !strcasecmp(a.c_str(), "n")) r = DLG_NO;
  }
  report(title, text, r == DLG_YES ? "yes" : "no");
  return r;
}

int headless_text(const char *title, const char *prompt, char *buf, size_t size) {
  std::string a;
  // With no answer, or no room in buf, the result is Cancel and buf keeps the proposed text.
  if (!configured(title, a) || size == 0) {
    report(title, prompt, "cancel");
    return DLG_CANCEL;
  }
  copy_bounded(buf, size, a);
  report(title, prompt, buf);
  return DLG_OK;
}

int headless_folder(const char *title, char *buf, size_t size) {
  return headless_text(title, "", buf, size);
}

const DialogImpl k_headless = {headless_message, headless_yesno, headless_text, headless_folder};
std::atomic<const DialogImpl *> g_impl{&k_headless};

} // namespace

int dlg_message(const char *title, const char *text) {
  return g_impl.load()->message(title, text);
}

int dlg_yesno(const char *title, const char *text, int safe) {
  return g_impl.load()->yesno(title, text, safe);
}

int dlg_input(const char *title, const char *prompt, char *buf, size_t size) {
  return g_impl.load()->input(title, prompt, buf, size);
}

int dlg_folder(const char *title, char *buf, size_t size) {
  return g_impl.load()->folder(title, buf, size);
}

void dlg_set_impl(const DialogImpl *impl) {
  g_impl = impl ? impl : &k_headless;
}

const DialogImpl *dlg_get_impl() {
  return g_impl.load();
}

const DialogImpl *dlg_headless() {
  return &k_headless;
}

void dlg_report(const char *title, const char *text, const char *answer) {
  report(title, text, answer);
}

void dlg_set_sink(dlg_sinkfn fn) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_sink = fn;
}

void dlg_answer(const char *title, const char *answer) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (answer)
    g_answers[title ? title : ""] = answer;
  else
    g_answers.erase(title ? title : "");
}

int dlg_load_answers(const char *pairs) {
  int n = 0;
  const char *p = pairs ? pairs : "";
  while (*p) {
    const char *end = strchr(p, '\n');
    std::string pair = end ? std::string(p, (size_t)(end - p)) : std::string(p);
    p = end ? end + 1 : p + pair.size();
    if (!pair.empty() && pair.back() == '\r') pair.pop_back();
    // Blank lines, including a lone "\r", are skipped and not counted.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return -EINVAL;
    // Splits at the first '=', so "a=b=c" sets title "a" to answer "b=c", and "=x" sets the empty
    // title.
    dlg_answer(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
    n++;
  }
  return n;
}

void dlg_clear_answers() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_answers.clear();
}
