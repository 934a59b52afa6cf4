// Commands of the receiver's lists: the playlist editor's operations and the
// name-change window's, for the command table (commands.cpp).
#pragma once
#include <string>

// "Playlist editor": read PLAYLIST.TXT from the receiver; the rows, numbered.
int playlistcmd(const std::string &args, std::string &out, bool confirmed);
// "Playlist row N [LINE]": row N becomes LINE (a listing line), is deleted
// without one, or is added when N is one past the last.
int playlistrowcmd(const std::string &args, std::string &out, bool confirmed);
// "Playlist save rcvr|PATH": upload the rows, or write them to a file.
int playlistsavecmd(const std::string &args, std::string &out, bool confirmed);
// "Recheck name changes": check now; the window opens with the report.
int namechgcheckcmd(const std::string &args, std::string &out, bool confirmed);
// "Name changes [Yes|No|Tomorrow|Much later|Close]": press a button of the
// window; its text.
int namechgcmd(const std::string &args, std::string &out, bool confirmed);
