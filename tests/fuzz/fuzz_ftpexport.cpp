// "ftpexport.txt", the FTP sites' text form, read as start-up and the import
// command read it; what it gave, written out and read again, reads the same.
#include "ftp/sites.h"
#include "fuzzfiles.h"

#include <unistd.h>

namespace {
void nosites() {
  g_sites.sites.clear();
  g_sites.maxsiteid = g_sites.maxpgmid = 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) return 0;
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  bool newids = data[0] & 1;
  nosites();
  std::string p = fuzzfile("ftpexport.txt", data + 1, len - 1);
  importftp(p.c_str(), newids, true);
  std::string once = exporttext();
  nosites();
  p = fuzzfile("ftpexport.txt", (const uint8_t *)once.data(), once.size());
  importftp(p.c_str(), false, true);
  if (exporttext() != once) abort();
  unlink(p.c_str());
  nosites();
  fuzzreset();
  return 0;
}
