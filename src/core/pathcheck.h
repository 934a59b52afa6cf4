// Names that come from outside (the receiver's listings and events, its
// schedule files, a site's listing, files another machine wrote, the user's
// rename patterns) are checked here before any of them becomes part of a
// path, so that no name can reach a file outside the folder it belongs in.
#pragma once
#include <string>

enum {
  NAME_FILE,  // one plain file name: not empty, no '/' or '\', no "..", not
              // beginning with '.', no control character
  NAME_LOCAL, // a name under a folder: NAME_FILE parts joined by single '/'
};

bool nameok(const char *name, int kind);

// nameok; a refused name gives one line naming it and where it came from,
// once for each name and source however often it comes again.
bool checkname(const char *name, int kind, const char *source);

// out = dir + '/' + name when checkname passes; false otherwise (out as it was).
bool namepath(std::string &out, const std::string &dir, const char *name, int kind,
              const char *source);
