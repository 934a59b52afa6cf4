#include "web/routes.h"

void web_routes_init() {
  main_routes();
  mp2check_routes();
  ckfiles_routes();
  indicators_routes();
  ftp_routes();
  deliveries_routes();
}
