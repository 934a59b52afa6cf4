#include "core/settings.h"

Settings g_set;
std::vector<RenameRec> g_renames;
std::vector<TimesRec> g_times;
char pgmdata[513] = ".";
bool altui = false;
