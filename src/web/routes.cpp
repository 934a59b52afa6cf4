/*
 * Registers the web interface's request handlers by calling each module's registration function
 * once, in turn.
 */
#include "web/routes.h"

// Handlers go into tables keyed by name, so a name registered twice keeps the later module's
// handler.
void web_routes_init() {
  main_routes();
  sysinfo_routes();
  renames_routes();
  altxfer_routes();
  mp2check_routes();
  ckfiles_routes();
  indicators_routes();
  ftp_routes();
  deliveries_routes();
  export_routes();
  firststart_routes();
  rss_routes();
  reports_routes();
  board_routes();
  rcvrdocs_routes();
  rcvrlists_routes();
  player_routes();
  files_routes();
}
