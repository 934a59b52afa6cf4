// The export file as the first start reads it. What it gave, written out and
// read again, settles at once: the second writing reads back to itself.
#include "app/exportfile.h"
#include "core/settings.h"
#include "fuzzfiles.h"
#include "platform/clock.h"
#include "schedule/olyinfo.h"

#include <cstdio>

namespace {
std::string cycle(const char *text, size_t len) {
  settings_defaults();
  altuses.clear();
  importfirst(text, len);
  return writeexport();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  static bool ready = [] {
    snprintf(pgmdata, sizeof pgmdata, "%s", fuzzdir().c_str());
    clk::set_now(0);
    return true;
  }();
  (void)ready;
  std::string once = cycle((const char *)data, len);
  std::string twice = cycle(once.data(), once.size());
  if (cycle(twice.data(), twice.size()) != twice) abort();
  fuzzreset();
  return 0;
}
