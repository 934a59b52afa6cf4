// Questions and notices for the person at the station. The program asks
// through these functions; an implementation answers. The headless one
// (the default) reports each question to a sink the application sets and
// returns the configured answer, else the safe one: No, Cancel, no folder.
// An interactive implementation installed with dlg_set_impl may wait in a
// nested event-loop turn until the person answers.
#pragma once
#include <cstddef>

// Answers, with the numbers the program has always used.
enum { DLG_OK = 1, DLG_CANCEL = 2, DLG_YES = 6, DLG_NO = 7 };

struct DialogImpl {
  int (*message)(const char *title, const char *text);
  // safe is DLG_YES or DLG_NO: what to answer when nobody can.
  int (*yesno)(const char *title, const char *text, int safe);
  // buf holds the proposed text on entry, the answer on DLG_OK.
  int (*input)(const char *title, const char *prompt, char *buf, size_t size);
  int (*folder)(const char *title, char *buf, size_t size);
};

// Shows text; returns DLG_OK.
int dlg_message(const char *title, const char *text);
// Returns DLG_YES or DLG_NO.
int dlg_yesno(const char *title, const char *text, int safe = DLG_NO);
// Returns DLG_OK with the answer in buf (always NUL-terminated, cut to
// size), or DLG_CANCEL with buf unchanged.
int dlg_input(const char *title, const char *prompt, char *buf, size_t size);
int dlg_folder(const char *title, char *buf, size_t size);

// Installs an implementation; null restores the headless one.
void dlg_set_impl(const DialogImpl *impl);
const DialogImpl *dlg_get_impl(); // the one installed
// The headless implementation, for an interactive one to fall back on when
// nobody is there to answer.
const DialogImpl *dlg_headless();
// Tells the sink a question and the answer someone gave (an interactive
// implementation, so the log shows it as it shows the headless answers).
void dlg_report(const char *title, const char *text, const char *answer);

// Headless implementation. The sink receives each question with the answer
// given: "yes", "no", "cancel", the text entered or the folder chosen (null
// for a plain message); the application writes it to the console and the
// activity log.
typedef void (*dlg_sinkfn)(const char *title, const char *text, const char *answer);
void dlg_set_sink(dlg_sinkfn fn);
// Configures the answer to the question with this title: "yes" or "no",
// the text to enter, or the folder to choose. A null answer removes it.
// Titles match exactly.
void dlg_answer(const char *title, const char *answer);
// Loads answers from "title=answer" pairs separated by newlines (from an
// option or the environment). Returns the count loaded or -EINVAL for a
// pair without '=' (the pairs before it are kept).
int dlg_load_answers(const char *pairs);
// Forgets every configured answer.
void dlg_clear_answers();
