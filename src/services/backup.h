// The weekly offsite backup: the station's settings and the receiver's lists
// copied over SFTP to the network's backup site, one folder per installation,
// one file per week number, so support sees an installation's state and a
// replacement machine can be set up from it.
#pragma once
#include <cstdint>
#include <string>

#include "transfer/filesdb.h"

enum {
  BACKUP_TIMER = MAXFILES + 7, // one-shot: the next backup is due
  EV_BACKUPDONE = 0x400 + 12,  // the backup thread ended: wparam 0 or -1
};

// When the next backup falls: `now` seconds since 1970 (UTC), the serial
// number (its digits after the first character spread the installations
// over the night) and whether a backup has just run (a Saturday then means
// next Saturday). ms is the delay for the timer (1000 when already past).
struct BackupWhen {
  int64_t at = 0; // seconds since 1970, UTC
  unsigned ms = 0;
};
BackupWhen bkupwhen(int64_t now, const char *sn, bool justran);

// Arms the backup timer for the next backup and shows and logs the moment.
void bkupschedule(bool justran);

// The backup switched off (the timer killed, "(inhibited)" shown) or on
// again (planned for this week).
void bkupreplan(bool inhibited);

// The folder on the site: "<serial>_<host>", blanks of the host name as '_',
// the host name cut to 50 characters.
std::string bkupfolder(const char *sn, const char *host);

// Starts the backup thread; false when one runs already. It posts
// EV_BACKUPDONE when it ends.
bool startbackup();
bool backuprunning();
// The main thread's handling of EV_BACKUPDONE: the thread joined, the
// console line, the last status shown.
void backupdone();
// Shutdown: waits for a running backup (its network calls are cut short by
// the shutdown's aborts).
void backupjoin();

// What the main window shows: "Next backup" and the last status.
std::string nextbackup();

// The system information export text, supplied by the layer that builds it.
extern std::string (*backup_exporttext)();
// The XDS receiver's status report ("" when it cannot be read), from the
// XDS link above this layer.
extern std::string (*backup_xdstext)();
// Shows a text instead of the moment ("(inhibited)").
void shownextbackup(const char *text);
