// The FTP sites database and FTP files database emptied between tests.
#pragma once
#include "ftp/sites.h"
#include "transfer/filesdb.h"

#include <cstring>
#include <mutex>

inline void resetsitesdb() {
  std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
  g_sites.sites.clear();
  g_sites.maxsiteid = g_sites.maxpgmid = 0;
  g_sites.siteschanged = g_sites.pgmschanged = false;
  g_sites.nhits = 0;
  for (FileRec &r : ftpfiles)
    memset((void *)&r, 0, sizeof r);
  nftpfiles = 0;
}
