/*
 * Reads a dialog's required fields from a request's JSON. Each reader first refuses an absent key,
 * then hands the value to the matching check of dlgfields, whose messages name the field. webtexts
 * and weblines split a list or a multi-line text into checked items, and they set their output
 * only when every item passes, so a refusal leaves it untouched. dlgtitle builds a title from the
 * settings, and tobase64 and frombase64 carry raw bytes through JSON with OpenSSL's block coder.
 */
#include "web/dlgcheck.h"

#include "core/settings.h"

#include <algorithm>
#include <openssl/evp.h>

namespace {
// The dialogs' fields are all required: an absent one is refused too.
bool present(const Json &in, const char *key, std::string &err) {
  // The dlgfields checks accept an absent key and leave their output alone, so this refusal is
  // what makes each field required.
  if (in.contains(key)) return true;
  err = std::string(key) + " is missing";
  return false;
}
} // namespace

bool webtext(const Json &in, const char *key, size_t maxlen, std::string &val, std::string &err,
             bool multiline) {
  if (!present(in, key, err)) return false;
  if (!multiline) return textfield(in, key, key, maxlen, val, err);
  // CR and LF end its lines; any other control character is refused.
  Json flat = in[key];
  // Only this copy is flattened, so line breaks pass hascontrol; a value that is not a string goes
  // through unchanged for textfield to refuse.
  if (flat.is_string()) {
    std::string t = flat.get<std::string>();
    std::replace(t.begin(), t.end(), '\r', ' ');
    std::replace(t.begin(), t.end(), '\n', ' ');
    flat = t;
  }
  std::string ignored;
  if (!textfield(Json{{key, flat}}, key, key, maxlen, ignored, err)) return false;
  // The value kept is the original with its line breaks; replacing one byte by one keeps the
  // checked length the same.
  val = in[key].get<std::string>();
  return true;
}

bool webint(const Json &in, const char *key, long lo, long hi, long &val, std::string &err) {
  return present(in, key, err) && intfield(in, key, key, lo, hi, val, err);
}

bool webbool(const Json &in, const char *key, bool &val, std::string &err) {
  return present(in, key, err) && boolfield(in, key, key, val, err);
}

bool webtexts(const Json &in, const char *key, size_t maxitems, size_t maxlen,
              std::vector<std::string> &val, std::string &err) {
  auto it = in.find(key);
  if (it == in.end() || !it->is_array() || it->size() > maxitems) {
    err = std::string(key) + ": a list of at most " + std::to_string(maxitems) + " is needed";
    return false;
  }
  std::vector<std::string> out;
  for (const Json &one : *it) {
    // Each item is wrapped under the list's own key so that webtext's message names the list. The
    // first bad item stops the loop, and val stays as it was.
    Json wrap = {{key, one}};
    std::string s;
    if (!webtext(wrap, key, maxlen, s, err)) return false;
    out.push_back(s);
  }
  val = out;
  return true;
}

bool weblines(const std::string &text, const char *what, size_t maxlines, size_t maxlen,
              std::vector<std::string> &lines, std::string &err) {
  std::vector<std::string> out;
  // The '<=' lets a last line without a trailing LF be read. For example, "a\r\n\nb" yields "a"
  // and "b", while "" yields no lines and true.
  for (size_t pos = 0; pos <= text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.empty()) continue;
    if (line.size() > maxlen) {
      err = std::string(what) + ": a line is too long (at most " + std::to_string(maxlen) +
            " characters): " + line.substr(0, 80);
      return false;
    }
    if (out.size() >= maxlines) {
      err = std::string(what) + ": at most " + std::to_string(maxlines) + " lines";
      return false;
    }
    out.push_back(line);
  }
  lines = out;
  return true;
}

std::string dlgtitle(const char *title) {
  std::string t = title;
  if ((g_set.flags & FL_SHOWSN) && g_set.sn[0]) t += std::string(" ") + g_set.sn;
  return t;
}

std::string tobase64(const std::string &bytes) {
  // Four characters are needed per started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes after them; the resize drops that NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock((unsigned char *)&out[0], (const unsigned char *)bytes.data(),
                          (int)bytes.size());
  out.resize((size_t)n);
  return out;
}

bool frombase64(const std::string &b64, std::string &bytes) {
  if (b64.size() % 4 != 0) return false;
  // EVP_DecodeBlock yields three bytes for every four characters, padding included, and needs no
  // terminator, so the extra byte is spare room.
  bytes.assign(b64.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock((unsigned char *)&bytes[0], (const unsigned char *)b64.data(),
                          (int)b64.size());
  if (n < 0) return false;
  // The decoder counts the padding as bytes.
  size_t pad = 0;
  // At most two '=' are counted from the end. For example, 8 characters ending in '==' decode to 6
  // bytes, which are cut to 4.
  for (size_t i = b64.size(); i > 0 && pad < 2 && b64[i - 1] == '='; i--)
    pad++;
  bytes.resize((size_t)n - pad);
  return true;
}
