// Folder clean-ups: old working files of the temporary folder, old delivered
// audio of the destination folder (daily with the "Daily dest dir cleanup"
// option, or picked by hand). A file that a files database record still
// needs is never deleted, nor anything outside the folder itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum : int64_t { TEMP_MAXAGE = 864000, DEST_MAXAGE = 604800 }; // 10 and 7 days
enum { ACTIVITY_KEEP = 1001, DESTLIST_MAX = 4096 };

// Megabytes as the messages show them.
int megabytes(int64_t bytes);
// Names the temporary-folder clean-up may remove (if old enough).
bool tempcandidate(const char *name);
// Whether folder may be cleaned at all: not empty, not "/", not the data
// folder, no ".." part. false after a console and activity-log line.
bool cleanablefolder(const char *folder, const char *what);

// The temporary-folder clean-up (the refresh runs it on the first refresh
// and when the day changes). Returns the files deleted, or -1 when the
// folder was refused or cannot be listed.
int cleantemp();
// The destination clean-up (the caller clears its due mark). Same returns.
int cleanupdest();

// The manual dialog: destination candidates older than 7 days, oldest
// first, as "%02d/%02d %2d:%02d %3dM  %s" lines; names beside them.
struct DestOld {
  std::string line, name;
  int64_t written = 0, size = 0;
};
std::vector<DestOld> destold();
// "Delete selected files": deletes the named candidates (a name that is no
// longer an old candidate is skipped); returns the megabytes freed.
int deldest(const std::vector<std::string> &names);
