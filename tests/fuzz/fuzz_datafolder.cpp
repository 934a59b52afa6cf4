// The data folder's binary files as start-up reads them: one file of the
// folder (the first byte picks which) holds the input, and start-up's load
// and repair steps run over the folder in their order.
#include "core/settings.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "fuzzfiles.h"
#include "platform/eventloop.h"
#include "schedule/olyinfo.h"
#include "schedule/playlist.h"
#include "transfer/filesdb.h"
#include "transfer/queue.h"

#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {
const char *const kFiles[] = {
    "info.bin",    "rename.bin",  "strings.bin",     "filesdb4",     "filesdb3",
    "ftpdata",     "ftpfiles4",   "ftpfiles3",       "olyinfo3.bin", "olyinfo2.bin",
    "olyinfo.bin", "altuses.bin", "altlclnames.bin",
};
const size_t kNFiles = sizeof kFiles / sizeof kFiles[0];

const char kPlaylist9[] = "sources=2\r\n[SOURCES]\r\n9001,\"ABCD_1234_O01.MP2\"\r\n"
                          "9002,\"ABCD_1234_O02.MP2\",9001\r\n";

// Empty the folder: only this run's file is in it.
void emptyfolder() {
  DIR *d = opendir(fuzzdir().c_str());
  if (!d) abort();
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') unlink((fuzzdir() + "/" + e->d_name).c_str());
  closedir(d);
}
} // namespace

// The FTP timer is armed on the event loop.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (evl_init() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len) {
  if (len < 1) return 0;
  snprintf(pgmdata, sizeof pgmdata, "%s", fuzzdir().c_str());
  emptyfolder();
  fuzzfile(kFiles[data[0] % kNFiles], data + 1, len - 1);

  settings_defaults();
  loadsettings();
  loadtables();
  queue_init();
  loadfilesdb();
  convertrmttimes();
  repairfilesdb();
  deloldxds();
  rebuildqueue();
  {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    g_sites.sites.clear();
    g_sites.maxsiteid = g_sites.maxpgmid = 0;
    readftpdb();
    loadftpfiles();
    ckftpids();
    // The status table and its texts are built from what was read.
    refreshhits();
    ftpstatustext();
    ftphourlytext();
  }
  parseplaylist9(kPlaylist9, sizeof kPlaylist9 - 1);
  olyinfo.clear();
  altuses.clear();
  loadolyinfo();
  for (int i = 0; i < nfiles; i++)
    if (!memchr(filesdb[i].name, 0, sizeof filesdb[i].name)) abort();
  // What was read is saved as a later run would find it.
  savesettings(SAVE_ALL);
  savefilesdb();
  saveolyinfo();
  savealtuses();
  saveftp();
  saveftpfiles();
  fuzzreset();
  return 0;
}
