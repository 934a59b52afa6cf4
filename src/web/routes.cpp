#include "web/routes.h"

void web_routes_init() {
  main_routes();
}
