// The web interface's password: PBKDF2-HMAC-SHA256 with a random salt,
// stored in tvx-xfer.conf as one text
//   pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>
// so that a later count of iterations still checks the older texts.
#pragma once
#include <cstddef>
#include <string>

enum { WEB_PBKDF2_ITER = 310000, WEB_SALT_BYTES = 16, WEB_HASH_BYTES = 32 };

// bytes random bytes as hex (session ids and tokens); "" when the system
// has no randomness.
std::string web_randomhex(size_t bytes);

// The stored text for a password ("" when the system has no randomness).
std::string web_hashpassword(const std::string &password, int iterations = WEB_PBKDF2_ITER);
// 1 when the password matches the stored text, 0 when not, -1 when the
// text is not one web_hashpassword makes. An empty password never matches:
// it checks the text's form only, at no cost.
int web_checkpassword(const std::string &stored, const std::string &password);
