// The first-start wizard: a fresh installation finds an export file on
// disk, on its receiver or among the weekly backups on the network's backup
// site, looks at it and imports it; or it takes the serial number, IP and
// destination folder typed in. The steps are the same whether the web page
// or the command line drives them; nothing is written before the wizard
// ends with Import or manual Ok (start-up then takes the values over and
// saves them).
#pragma once
#include "app/exportfile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Modes (the search under way) and panes (what the page shows).
enum { WIZ_BACKUP = 1, WIZ_RECEIVER = 2, WIZ_MANUAL = 5 };
enum {
  PANE_START = 0, // the four choices
  PANE_BACKUPSN,  // serial number for the backup-site search
  PANE_RECEIVER,  // serial number and IP for the receiver search
  PANE_INFO,      // an export file from disk or the receiver
  PANE_BACKUPS,   // an export file among the backups found
  PANE_MANUAL     // serial number, IP, destination folder
};

// One export file found on the backup site.
struct WizBackup {
  std::string entry; // "%.12s %.5s  %s/%s" as the list shows it
  std::string path;  // remote path for RETR
  int64_t when;      // its time, for the newest-first order
};

// The page is being served (read by the web server's threads).
extern std::atomic<bool> g_wizopen;

struct Wizard {
  int mode = 0, pane = PANE_START;
  std::string status; // the status text
  std::string msg;    // the message line
  std::string text;   // the text box (folders found, the backup chosen)
  std::string exp;    // the candidate export file
  bool shown = false; // info holds exp's information
  ExportInfo info;
  bool importok = false;          // "Import" enabled
  int soc = 0;                    // backup-site control connection, 0 when none
  std::vector<WizBackup> backups; // newest first
  std::string sn, ip, dest;       // the fields as last entered
  int result = -1;                // -1 while open; 0 cancelled; 1 go on
  bool imported = false;          // 1 came with an export file taken over
};
extern Wizard g_wiz;

// The start pane and its text; an open backup-site connection is closed.
void wiz_start();
// A choice of the start pane: its pane and text, the fields prefilled.
void wiz_choose(int mode);
// An export file read on the station's or the browser's disk: len bytes, or
// a negative errno when it could not be read. 0 when it may be imported.
int wiz_disk(const char *name, const char *buf, long len);
// "Ok" of the receiver search: EXPORT.TXT from the receiver. 0 when found.
int wiz_receiver(const std::string &sn, const std::string &ip);
// "Ok" of the backup-site search: the export files of every installation
// of the serial number, newest first. 0 when at least one was found.
int wiz_backup(const std::string &sn);
// A backup of the list (index into backups) fetched and shown. 0 when it
// may be imported.
int wiz_view(size_t i);
// Import: exp taken over with the serial number, IP and destination folder
// of the information fields. Manual "Ok": the values typed in. Either ends
// the wizard with 1 and the values in the settings (nothing saved), or
// returns -1 with the reason in msg.
int wiz_import(const std::string &sn, const std::string &ip, const std::string &dest);
int wiz_manual(const std::string &sn, const std::string &ip, const std::string &dest);
void wiz_cancel();

// Serves the wizard on the web interface until it ends: 1 (the values in
// the settings), 0 (cancelled, or the program was told to stop), or -1 when
// no page can be served (web_listen off or refused).
int runwizard();
// An export text taken over for a fresh installation: sn, ip and dest
// replace the file's values when given. Nothing is saved; on failure the
// settings are back at their defaults. 0, or -1 with the reason in msg.
int takeexport(const std::string &text, const std::string &sn, const std::string &ip,
               const std::string &dest, std::string &msg);
