// New program versions from the receiver: the installers it stores as
// "_TVX-XFER-<version>-INSTALL.EXE" with "UPDATES.TXT" describing them, the
// choice among them, and the copy of the chosen one into the temporary
// folder. Starting the copy is the main window's job.
#pragma once
#include <string>
#include <vector>

enum {
  EV_UPDATEDONE = 0x400 + 9, // the copy ended: wparam UPDATE_COPIED or -1
  UPDATE_COPIED = 238,
};

// Versions compared part by part (dot-separated) as numbers: <0, 0, >0.
int versioncmp(const char *a, const char *b);

// One installer on offer: what the list shows and the receiver file it
// stands for.
struct UpdateChoice {
  std::string shown;
  std::string file;
};
// The choices, newest version first, from the text of "UPDATES.TXT" and the
// answer to "DIR _TVX-XFER-*".
std::vector<UpdateChoice> updatechoices(const std::string &updates, const std::string &dir);
// The same fetched from the receiver (one connection). -1 when it cannot be
// reached or lists no installer.
int updatelist(std::vector<UpdateChoice> &out);

// Where the copy of a receiver installer goes: the temporary folder and the
// name in lower case without its leading '_'.
std::string updatecopypath(const std::string &file);

// Copies the installer from the receiver: UPDATE_COPIED, or -1 with nothing
// left behind. The copy must be as long as the receiver says.
int updatecopy(const std::string &file, const std::string &path);

// Whether this machine can run the copy: an ELF for its own architecture, or
// a "#!" script. 0, or -1 with the reason in why.
int runnable(const char *path, std::string &why);
