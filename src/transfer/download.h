// Downloading one file from the receiver to a local path over a connection
// of its own: optional cart wrap of live captures, the receiver's time stamp
// on the file, and the verification of MP2 files and installers.
#pragma once
#include <atomic>
#include <cstdint>

// Progress shown in the transfer window: kilobytes downloaded so far and the
// size of the file being downloaded ("kb of %d"). dlnotify, when set, is
// called on the downloading thread after they change.
extern std::atomic<int64_t> dlkb, dltotalkb;
extern void (*dlnotify)();

enum { DL_TRIES = 20, DL_PIECE = 8192, DL_BLOCK = 8 * DL_PIECE, DL_HDR = 1024, DL_SHOWEVERY = 80 };

// rname: receiver file name; path: local file; ft: a FILETIME to stamp the
// file with (the receiver's own time stamp wins when it sent one), or null
// to leave the file's times alone; livekey/livetext: the live cart entry to
// wrap a bare live capture with, or null.
// Returns 0 (file on disk, verified where that applies), -1 (failed, no local
// file left), or the number of verification errors (file left on disk).
int download(const char *rname, const char *path, const uint64_t *ft, const char *livekey,
             const char *livetext);
