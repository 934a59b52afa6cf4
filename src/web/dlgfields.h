// Field checks shared by the dialogs' handlers: every value a page sends is
// checked for its type, range, length and control characters before
// anything is taken over, and refused with a message naming the field.
#pragma once
#include "platform/dialogs.h"
#include "web/web.h"

#include <string>
#include <thread>

// A text field. Absent: out keeps its value and true. Refused (false, err
// set): not a string, more than maxlen characters, or a control character.
bool textfield(const Json &in, const char *key, const char *label, size_t maxlen, std::string &out,
               std::string &err);
// A whole number, as a JSON number or the text of one, within lo..hi.
bool intfield(const Json &in, const char *key, const char *label, long lo, long hi, long &out,
              std::string &err);
bool boolfield(const Json &in, const char *key, const char *label, bool &out, std::string &err);
// Text with a control character (below ' ', DEL, or U+0080..U+009F).
bool hascontrol(const std::string &s);

// The message boxes the shared checks show while a handler runs on this
// thread become its error text ("title: text") instead of a message on the
// pages; questions and other threads' messages go on as before.
class MsgCatch {
public:
  MsgCatch();
  ~MsgCatch();
  MsgCatch(const MsgCatch &) = delete;
  MsgCatch &operator=(const MsgCatch &) = delete;
  std::string text; // the first message caught, "" when none

private:
  static const DialogImpl *next(MsgCatch *c);
  static int message(const char *title, const char *text);
  static int yesno(const char *title, const char *text, int safe);
  static int input(const char *title, const char *prompt, char *buf, size_t size);
  static int folder(const char *title, char *buf, size_t size);
  const DialogImpl *prev_;
  MsgCatch *outer_;
  std::thread::id tid_;
  DialogImpl impl_;
};

// A local name (pattern) that would leave the destination folder (not
// nameok NAME_LOCAL). The message for it.
bool leavesdest(const std::string &lcl);
extern const char *const kLeavesDest;
