/*
 * Sets the web password when asked; otherwise installs the web side and runs the app.
 */
#include "app/app.h"
#include "web/web.h"

#include <cstring>

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--set-web-password") == 0) return web_setpassword();
  web_install();
  return app_main(argc, argv);
}
