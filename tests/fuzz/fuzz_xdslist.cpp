// The XDS receiver's file listing (an HTML table or an XML document) fed
// arbitrary bodies: every entry kept holds terminated fields and a '-' in its
// name, and never more of them than the table holds.
#include "fuzzfiles.h"
#include "xds/xds.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  std::vector<XdsFile> files;
  int n = xdsparse((const char *)data, len, files);
  if (n != (n < 0 ? -1 : (int)files.size()) || files.size() > XDS_MAXFILES) abort();
  for (const XdsFile &f : files)
    if (strnlen(f.name, sizeof f.name) == sizeof f.name || !strchr(f.name, '-') ||
        strnlen(f.created, sizeof f.created) == sizeof f.created || f.size < 0)
      abort();
  fuzzreset();
  return 0;
}
