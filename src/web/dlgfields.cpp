/*
 * Checks single request fields for type, range, length and control characters, each with a message
 * naming the field, and lets a handler catch message boxes. textfield, intfield and boolfield
 * return true and leave out alone when the key is absent, so requiring a field is up to their
 * callers. Each MsgCatch saves the dialog implementation in force and the innermost catcher, then
 * installs its own table; its destructor puts both back, so catchers are meant to end in reverse
 * order of creation. The table's static functions find the active catcher through a shared atomic
 * pointer.
 */
#include "web/dlgfields.h"

#include "core/pathcheck.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {
// This is read by the static dialog functions, which have no object of their own; each MsgCatch
// sets it to itself and puts back the one it found.
std::atomic<MsgCatch *> g_catch{nullptr}; // the innermost
} // namespace

bool hascontrol(const std::string &s) {
  for (size_t i = 0; i < s.size(); i++) {
    // Each byte is read unsigned, so bytes of multibyte UTF-8 sequences compare above 0x7f, and
    // among them only the C1 range checked next is refused.
    unsigned char c = (unsigned char)s[i];
    if (c < ' ' || c == 0x7f) return true;
    // U+0080..U+009F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && (unsigned char)s[i + 1] >= 0x80 &&
        (unsigned char)s[i + 1] <= 0x9f)
      return true;
  }
  return false;
}

bool textfield(const Json &in, const char *key, const char *label, size_t maxlen, std::string &out,
               std::string &err) {
  auto it = in.find(key);
  if (it == in.end()) return true;
  if (!it->is_string()) {
    err = std::string(label) + " must be text";
    return false;
  }
  const std::string &s = it->get_ref<const std::string &>();
  // Length is counted in bytes, so a multibyte character uses more than one of maxlen.
  if (s.size() > maxlen) {
    err = std::string(label) + " has at most " + std::to_string(maxlen) + " characters";
    return false;
  }
  if (hascontrol(s)) {
    err = std::string(label) + " must not contain control characters";
    return false;
  }
  out = s;
  return true;
}

bool intfield(const Json &in, const char *key, const char *label, long lo, long hi, long &out,
              std::string &err) {
  auto it = in.find(key);
  if (it == in.end()) return true;
  long v = 0;
  bool ok = false;
  if (it->is_number_integer()) {
    // Kept within long without overflow: an unsigned above LONG_MAX is refused.
    ok = !(it->is_number_unsigned() && it->get<unsigned long long>() > (unsigned long long)hi);
    // A signed value below lo is read as it is and refused by the range check below.
    if (ok) v = it->get<long>();
  } else if (it->is_string()) {
    const std::string &s = it->get_ref<const std::string &>();
    char *end = nullptr;
    errno = 0;
    // Digits with an optional '-', nothing around them.
    bool shaped = !s.empty() && s.size() <= 20 && (isdigit((unsigned char)s[0]) || s[0] == '-');
    // Requiring a leading digit or '-' excludes the spaces and '+' that strtol would accept.
    // Twenty characters hold any long with its sign, and the end pointer must reach the
    // terminator, so "12x" is refused, as is an ERANGE result.
    v = shaped ? strtol(s.c_str(), &end, 10) : 0;
    ok = shaped && errno == 0 && end && *end == 0;
  }
  // One message covers a wrong type, malformed text and an out-of-range value; out changes only on
  // success.
  if (!ok || v < lo || v > hi) {
    err = std::string(label) + " must be a whole number from " + std::to_string(lo) + " to " +
          std::to_string(hi);
    return false;
  }
  out = v;
  return true;
}

bool boolfield(const Json &in, const char *key, const char *label, bool &out, std::string &err) {
  auto it = in.find(key);
  if (it == in.end()) return true;
  if (!it->is_boolean()) {
    err = std::string(label) + " must be true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

MsgCatch::MsgCatch()
    : prev_(dlg_get_impl()), outer_(g_catch.load()),
      tid_(std::this_thread::get_id()), impl_{message, yesno, input, folder} {
  // This is set before the table is installed, so a call through the new table finds this catcher.
  g_catch = this;
  dlg_set_impl(&impl_);
}

MsgCatch::~MsgCatch() {
  // This undoes the constructor in reverse order, which restores the right table only when the
  // innermost catcher ends first.
  dlg_set_impl(prev_);
  g_catch = outer_;
}

// Another thread may reach the catching implementation just as it is taken
// down; it then goes to the one installed by then.
const DialogImpl *MsgCatch::next(MsgCatch *c) {
  return c ? c->prev_ : dlg_get_impl();
}

int MsgCatch::message(const char *title, const char *text) {
  MsgCatch *c = g_catch.load();
  // Only messages from the thread that made the catcher are caught. Others, and calls after the
  // catcher is gone, go on to the implementation it replaced or to the current one.
  if (!c || c->tid_ != std::this_thread::get_id()) return next(c)->message(title, text);
  // Only the first message is kept; later ones are dropped and still answered with DLG_OK.
  if (c->text.empty()) c->text = std::string(title) + ": " + text;
  return DLG_OK;
}

int MsgCatch::yesno(const char *title, const char *text, int safe) {
  MsgCatch *c = g_catch.load();
  // Questions are never caught: whatever the thread, they go to the implementation in force before
  // this catcher.
  return next(c)->yesno(title, text, safe);
}

int MsgCatch::input(const char *title, const char *prompt, char *buf, size_t size) {
  MsgCatch *c = g_catch.load();
  return next(c)->input(title, prompt, buf, size);
}

int MsgCatch::folder(const char *title, char *buf, size_t size) {
  MsgCatch *c = g_catch.load();
  return next(c)->folder(title, buf, size);
}

const char *const kLeavesDest = "A local name stays in the destination folder: no leading '/', "
                                "no '..', no part that is empty or begins with '.', no '\\' or "
                                "control character";

bool leavesdest(const std::string &lcl) {
  // An empty name is not refused here.
  return !lcl.empty() && !nameok(lcl.c_str(), NAME_LOCAL);
}
