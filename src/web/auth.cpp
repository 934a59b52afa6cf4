/*
 * Hashes and checks the web interface password with PBKDF2-HMAC-SHA256 from OpenSSL, kept as one
 * line "pbkdf2-sha256$iterations$salt hex$hash hex". web_hashpassword makes a random salt and
 * writes that line; web_checkpassword splits it at the three '$', checks each field and derives
 * again to compare. web_setpassword reads the password from standard input, asks twice on a
 * terminal, and prints the settings line. web_randomhex gives random bytes as hex.
 */
#include "web/auth.h"

#include "web/web.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
const char *const kScheme = "pbkdf2-sha256";
const long kMaxIter = 10000000; // a stored count beyond this is not ours

std::string tohex(const unsigned char *b, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

// Takes only the lowercase digits that tohex writes; an empty or odd-length string fails.
bool fromhex(const std::string &s, std::vector<unsigned char> &out) {
  if (s.empty() || s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; j++) {
      char c = s[j];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back((unsigned char)v);
  }
  return true;
}

bool derive(const std::string &pw, const std::vector<unsigned char> &salt, long iter,
            unsigned char *out, size_t n) {
  return PKCS5_PBKDF2_HMAC(pw.data(), (int)pw.size(), salt.data(), (int)salt.size(), (int)iter,
                           EVP_sha256(), (int)n, out) == 1;
}

// One line from standard input, without echo when it is a terminal.
bool readline(const char *prompt, std::string &out) {
  bool tty = isatty(0);
  termios old{};
  if (tty) {
    fputs(prompt, stderr);
    // Echo is turned off while the password is typed; TCSAFLUSH also drops input typed before the
    // prompt.
    tcgetattr(0, &old);
    termios quiet = old;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  out.clear();
  int c;
  while ((c = getchar()) != EOF && c != '\n')
    out += (char)c;
  if (tty) {
    tcsetattr(0, TCSAFLUSH, &old);
    fputc('\n', stderr);
  }
  // A trailing carriage return is dropped, so a line ended by CRLF gives the same password.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  // An empty line ended by a newline still counts as read; false only when end of input comes
  // before any character.
  return c != EOF || !out.empty();
}
} // namespace

std::string web_randomhex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  // Empty when the random generator fails; otherwise 2 × bytes characters, e.g. 16 bytes give 32.
  if (RAND_bytes(b.data(), (int)bytes) != 1) return "";
  return tohex(b.data(), bytes);
}

std::string web_hashpassword(const std::string &password, int iterations) {
  std::vector<unsigned char> salt(WEB_SALT_BYTES);
  unsigned char hash[WEB_HASH_BYTES];
  if (RAND_bytes(salt.data(), (int)salt.size()) != 1 ||
      !derive(password, salt, iterations, hash, sizeof hash))
    return "";
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         tohex(salt.data(), salt.size()) + "$" + tohex(hash, sizeof hash);
}

int web_checkpassword(const std::string &stored, const std::string &password) {
  size_t a = stored.find('$');
  // Once a '$' is missing, npos carries through to c, so the check below returns -1.
  size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
  size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
  if (c == std::string::npos || stored.compare(0, a, kScheme) != 0) return -1;
  std::string iters = stored.substr(a + 1, b - a - 1);
  char *end = nullptr;
  long iter = strtol(iters.c_str(), &end, 10);
  std::vector<unsigned char> salt, want;
  // *end rejects a count with trailing characters, such as "100x".
  if (iters.empty() || *end || iter < 1 || iter > kMaxIter ||
      !fromhex(stored.substr(b + 1, c - b - 1), salt) || !fromhex(stored.substr(c + 1), want) ||
      want.size() != WEB_HASH_BYTES)
    return -1;
  // Checking the form only (an empty password) costs nothing.
  if (password.empty()) return 0;
  unsigned char got[WEB_HASH_BYTES];
  if (!derive(password, salt, iter, got, sizeof got)) return -1;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(got, want.data(), sizeof got) == 0 ? 1 : 0;
}

int web_setpassword() {
  std::string pw, again;
  if (!readline("web interface password: ", pw) || pw.empty()) {
    fputs("tvx-xfer: no password given\n", stderr);
    return 2;
  }
  // Piped input is read once, with no second line to confirm.
  if (isatty(0) && (!readline("again: ", again) || again != pw)) {
    fputs("tvx-xfer: the two passwords differ\n", stderr);
    return 2;
  }
  std::string line = web_hashpassword(pw);
  if (line.empty()) {
    fputs("tvx-xfer: no random salt could be made\n", stderr);
    return 1;
  }
  printf("web_password_hash = %s\n", line.c_str());
  return 0;
}
