// The settings and schedule dialogs' handlers: System information, debug
// options, system errors, the rename editor, refresh renames and the
// alternate custom transfers. Each answers as web.h says: 0 with out, or an
// HTTP status with err (nothing taken over or saved).
#pragma once
#include "web/routes.h"
#include "web/web.h"

#include <string>

// System information.
int sysinfo_get(const Json &in, Json &out, std::string &err);
int sysinfo_post(const Json &in, Json &out, std::string &err);
// Debug options: the form, "Save", and the action buttons.
int debug_get(const Json &in, Json &out, std::string &err);
int debug_post(const Json &in, Json &out, std::string &err);
int debugaction_post(const Json &in, Json &out, std::string &err);
// System errors: the list, looking up a number, clearing the list.
int syserrs_get(const Json &in, Json &out, std::string &err);
int errlookup_get(const Json &in, Json &out, std::string &err);
int syserrsclear_post(const Json &in, Json &out, std::string &err);

// Rename editor: the rows and the captures to preview with (open=1 also
// retires old renames as the editor's opening does), the preview of a
// pattern for a capture, and "Save".
int renames_get(const Json &in, Json &out, std::string &err);
int renamepreview_post(const Json &in, Json &out, std::string &err);
int renamesave_post(const Json &in, Json &out, std::string &err);
// Refresh renames: the changed files, and processing the chosen ones.
int refreshrenames_get(const Json &in, Json &out, std::string &err);
int refreshrenames_post(const Json &in, Json &out, std::string &err);

// Alternate custom transfers: the list, "Save" of the local names, closing
// with changed names (the question, and the save on yes), and "Transfer
// selected".
int altxfer_get(const Json &in, Json &out, std::string &err);
int altxfersave_post(const Json &in, Json &out, std::string &err);
int altxferclose_post(const Json &in, Json &out, std::string &err);
int altxfertransfer_post(const Json &in, Json &out, std::string &err);

// "Export system info": the export text as a file for the browser to save.
// "Import system info": the file the browser uploaded (name, base64 data),
// imported as from disk; a refused file answers 400 with the console lines.
int exportsys_get(const Json &in, Json &out, std::string &err);
int importsys_post(const Json &in, Json &out, std::string &err);
// Approved programs: the window's title and lines, and "Save as file" (the
// file's text for the name given, CSV or text by its extension).
int approved_get(const Json &in, Json &out, std::string &err);
int approvedfile_get(const Json &in, Json &out, std::string &err);
