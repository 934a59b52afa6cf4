// The receiver's web pages: the statistics of "/stats.txt" and the table of
// "/LOG15.HTML".
#include "fuzzfiles.h"
#include "receiver/webport.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  std::string page((const char *)data, len); // the readers end it with a NUL
  SviStats st;
  if (parsesvistats(page.c_str(), &st) && !st.seen) abort();
  size_t n = strlen(page.c_str());
  char *table = log15table(page.c_str(), n);
  if (!table) abort();
  free(table);
  fuzzreset();
  return 0;
}
