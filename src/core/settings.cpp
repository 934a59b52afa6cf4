#include "core/settings.h"

Settings g_set;
char pgmdata[513] = ".";
bool altui = false;
