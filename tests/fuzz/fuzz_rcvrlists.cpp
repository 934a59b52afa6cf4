// The receiver's lists as the station reads them: PLAYLIST9.TXT (liners,
// multi-uses, chains), BASELIST.TXT with QUETIMES.BIN, LIVECARTINFO.TXT, a
// capture playlist, FILENAMES.TXT and the recording schedule PLAYLIST.TXT
// (written back from its listing and read again), each fed the same text.
#include "core/settings.h"
#include "fuzzfiles.h"
#include "schedule/names.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "schedule/rcvrplaylist.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  // No "olys" folder: an obsolete liner's path can never be opened.
  snprintf(pgmdata, sizeof pgmdata, "%s", fuzzdir().c_str());
  std::string text((const char *)data, len); // the fetches end it with a NUL
  const char *t = text.c_str();

  parseplaylist9(t, len);
  for (const Liner &l : liners)
    if (!memchr(l.name, 0, sizeof l.name)) abort();
  for (const ChainPgm &g : chainpgms) {
    if (g.count < 0 || g.count > MAXSEGS) abort();
    for (int i = 0; i < g.count; i++)
      if (g.seg[i] < 0 || (size_t)g.seg[i] >= chainsrcs.size()) abort();
  }
  linkolys();

  // Read with the liners above, written back and read again: the text made
  // stays within the receiver's limit or is refused.
  if (parseplaylist(t, len) >= 0) {
    std::string back;
    if (buildplaylist(0, &back) == 0) {
      if (back.size() > RPL_MAX) abort();
      parseplaylist(back.data(), back.size());
    }
  }

  parsebaselist(t, len);
  applyquetimes(data, len);
  g_renames.assign(1, RenameRec{"TEST_1234", "test%m%d%y"});
  markbasefiles();
  for (const BasePgm &p : basepgms)
    if (p.file < 0 || (size_t)p.file >= basefiles.size()) abort();

  parselivecarts(t, len);
  findlivecart(t);

  freecaptures();
  parsecapturefiles(t);

  g_times.assign(1, TimesRec{"ABCD_1234", "10:30"});
  retirerenames(t, len);
  fuzzreset();
  return 0;
}
