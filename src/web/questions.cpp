// Questions and notices on the pages. While a page is open a question is
// sent to every page as a "questions" event, and the asking code waits (on
// the main thread in nested turns of the event loop, as a modal dialog
// does) until the first answer comes through POST /api/answer. With no page
// open, or when the last one closes or the program shuts down meanwhile,
// the headless answer stands.
#include "web/webstate.h"

#include "core/bytes.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"

#include <cstring>

namespace {
// The answer given on a page, or false when nobody was there to give it.
bool ask(const char *kind, const char *title, const char *text, const char *value,
         std::string &answer) {
  if (g_ui.nstreams == 0 || g_ui.closing) return false;
  int id;
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    id = ++g_ui.lastq;
    WebQuestion &q = g_ui.questions[id];
    q.kind = kind;
    q.title = title ? title : "";
    q.text = text ? text : "";
    q.value = value ? value : "";
  }
  Json ev = {{"id", id},
             {"kind", kind},
             {"title", title ? title : ""},
             {"text", text ? text : ""},
             {"value", value ? value : ""}};
  web_event("questions", ev);
  auto done = [id] { return g_ui.questions[id].answered || g_ui.nstreams == 0 || g_ui.closing; };
  if (evl_on_main()) {
    evl_run_until([&] {
      std::lock_guard<std::mutex> lk(g_ui.lock);
      return done();
    });
  } else {
    std::unique_lock<std::mutex> lk(g_ui.lock);
    g_ui.cv.wait(lk, done);
  }
  bool answered;
  {
    std::lock_guard<std::mutex> lk(g_ui.lock);
    WebQuestion &q = g_ui.questions[id];
    answered = q.answered;
    answer = q.answer;
    g_ui.questions.erase(id);
  }
  // Every page closes its modal, whoever answered.
  web_event("questions", {{"id", id}, {"answered", true}});
  if (answered) dlg_report(title ? title : "", text ? text : "", answer.c_str());
  return answered;
}

int message(const char *title, const char *text) {
  std::string a;
  if (!ask("message", title, text, nullptr, a)) return dlg_headless()->message(title, text);
  return DLG_OK;
}

int yesno(const char *title, const char *text, int safe) {
  std::string a;
  if (!ask("yesno", title, text, nullptr, a)) return dlg_headless()->yesno(title, text, safe);
  return a == "yes" ? DLG_YES : DLG_NO;
}

int text(const char *kind, const char *title, const char *prompt, char *buf, size_t size) {
  std::string a;
  if (!ask(kind, title, prompt, buf, a))
    return strcmp(kind, "folder") == 0 ? dlg_headless()->folder(title, buf, size)
                                       : dlg_headless()->input(title, prompt, buf, size);
  if (a == "cancel") return DLG_CANCEL;
  if (size) copytext(buf, size, a.c_str());
  return DLG_OK;
}

int input(const char *title, const char *prompt, char *buf, size_t size) {
  return text("input", title, prompt, buf, size);
}

int folder(const char *title, char *buf, size_t size) {
  return text("folder", title, "", buf, size);
}

const DialogImpl kPages = {message, yesno, input, folder};

bool hascontrol(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// POST /api/answer {"id": N, "answer": "yes"|"no"|"ok"|"cancel"|TEXT,
// "value": TEXT}: a text question takes "ok" with value, or the text itself.
int answerreq(const Json &in, Json &out, std::string &err) {
  if (!in.contains("id") || !in["id"].is_number_integer() || !in.contains("answer") ||
      !in["answer"].is_string()) {
    err = "give the question's id and the answer";
    return 400;
  }
  int id = in["id"].get<int>();
  std::string a = in["answer"].get<std::string>();
  std::lock_guard<std::mutex> lk(g_ui.lock);
  auto it = g_ui.questions.find(id);
  if (it == g_ui.questions.end() || it->second.answered) {
    err = "this question has already been answered";
    return 409;
  }
  WebQuestion &q = it->second;
  std::string kind = q.kind;
  if (kind == "yesno" && a != "yes" && a != "no") {
    err = "answer yes or no";
    return 400;
  }
  if (kind == "message") a = "ok";
  if ((kind == "input" || kind == "folder") && a == "ok") {
    if (!in.contains("value") || !in["value"].is_string()) {
      err = "give the text entered as value";
      return 400;
    }
    a = in["value"].get<std::string>();
  }
  if (hascontrol(a) || a.size() > 4096) {
    err = "the answer may not hold control characters or more than 4096 characters";
    return 400;
  }
  q.answered = true;
  q.answer = a;
  g_ui.cv.notify_all();
  out = {{"id", id}};
  return 0;
}
} // namespace

void questions_install() {
  dlg_set_impl(&kPages);
  web_post("answer", answerreq);
}

void questions_replay(WebStream &s) {
  for (const auto &q : g_ui.questions)
    if (!q.second.answered)
      web_queue(s, web_sse("questions", {{"id", q.first},
                                         {"kind", q.second.kind},
                                         {"title", q.second.title},
                                         {"text", q.second.text},
                                         {"value", q.second.value}}));
}
