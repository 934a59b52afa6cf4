// Every request module of the interface registers its handlers here: one
// function each, called from web_routes_init() (routes.cpp).
#pragma once

// Registers every handler (before the server starts).
void web_routes_init();

// The main window: GET state, POST command.
void main_routes();
// System information, debug options, system errors (dlg_sysinfo.cpp).
void sysinfo_routes();
// Rename editor and refresh renames (dlg_renames.cpp).
void renames_routes();
// Alternate custom transfers (dlg_altxfer.cpp).
void altxfer_routes();
// Dialogs: "Check an mp2 file"; the file checker; the status indicators and
// the EbNo readings; the FTP sites, status and hourly windows; deliveries
// per hour.
void mp2check_routes();
void ckfiles_routes();
void indicators_routes();
void ftp_routes();
void deliveries_routes();
// The player and Tmap window (dlg_player.cpp); the files on receiver
// window (dlg_files.cpp).
void player_routes();
void files_routes();
// Export and import of the system info, the approved programs
// (dlg_export.cpp).
void export_routes();
// The log explorer, the receiver's documents and manual, its web page and
// the baselist request (dlg_rcvrdocs.cpp).
void rcvrdocs_routes();
// The first-start page (dlg_firststart.cpp): served instead of the main
// window while start-up waits for it.
void firststart_routes();
// The RSS window and the XDS window (dlg_rss.cpp).
void rss_routes();
// The report entries and "FTP file to support" (dlg_reports.cpp).
void reports_routes();
// Today's deliveries board (board.cpp).
void board_routes();
// The playlist editor and the name-change window (dlg_rcvrlists.cpp).
void rcvrlists_routes();
