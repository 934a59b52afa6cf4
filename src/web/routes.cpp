#include "web/routes.h"

void web_routes_init() {
  main_routes();
  sysinfo_routes();
  renames_routes();
  altxfer_routes();
}
