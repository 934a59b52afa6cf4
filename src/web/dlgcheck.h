// A dialog's fields read from a request, each required: the checks of
// dlgfields.h (type, range, length, control characters) and a refusal of an
// absent field, with a message that names the field. A handler reads every
// field before it changes anything.
#pragma once
#include "web/dlgfields.h"
#include "web/web.h"

#include <cstddef>
#include <string>
#include <vector>

// A text of at most maxlen bytes. multiline: CR and LF are allowed.
bool webtext(const Json &in, const char *key, size_t maxlen, std::string &val, std::string &err,
             bool multiline = false);
// A whole number from lo to hi (a JSON number, or its decimal text as GET
// parameters come).
bool webint(const Json &in, const char *key, long lo, long hi, long &val, std::string &err);
bool webbool(const Json &in, const char *key, bool &val, std::string &err);
// A list of texts, each as webtext, at most maxitems of them.
bool webtexts(const Json &in, const char *key, size_t maxitems, size_t maxlen,
              std::vector<std::string> &val, std::string &err);
// The lines of a multi-line text (CR removed, empty lines dropped), each
// at most maxlen bytes, at most maxlines of them.
bool weblines(const std::string &text, const char *what, size_t maxlines, size_t maxlen,
              std::vector<std::string> &lines, std::string &err);
// A dialog's title: with the receiver's serial number when titles show it.
std::string dlgtitle(const char *title);
// A file's bytes for the browser and back: they need not be UTF-8, which
// JSON text would not carry. frombase64 is false for anything that is not
// plain base64 (no line breaks).
std::string tobase64(const std::string &bytes);
bool frombase64(const std::string &b64, std::string &bytes);
