// The site file fetch: the transfer queue thread copies a queued site file
// from its FTP, FTPS or SFTP site into a local file, keeping one logged-in
// session between files of the same site until the queue runs empty.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileRec;

// The record's remote file into path (written under a temporary name and
// renamed when whole). An ".mp2" file without a cart chunk gets one made
// from its program. 0; -1 on failure; -2 when the file is not on the site
// (another try cannot help). A null record closes the cached session.
int ftpgetfile(FileRec *r, const char *path);

// A plain MP2 file (or one behind an ID3 tag, or a RIFF file without a cart
// chunk) at path rewritten as RIFF with a cart chunk of title, artist and
// the air date (y*512 + m*32 + d) to five days later. 0, or -1.
int addftpcart(const char *path, const char *title, const char *artist, int airdate);
