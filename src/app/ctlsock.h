// The control socket: a running copy listens on a Unix-domain socket that
// only its own user can reach, takes one command line per connection, runs
// it on the main thread through the command table and answers with its
// output. `tvx-xfer --command "NAME ARGS"` is the client.
//
// Exchange: the client sends the command line and "\n"; the copy answers
// "<status>\n" (0 ran, 2 unknown command or bad arguments, 3 "status" found
// the copy unhealthy) and the output, then closes.
#pragma once
#include <string>

// The socket for a data folder: "<data>/control/tvx-xfer.sock", or, when
// that path is too long for a socket address, one named after the folder in
// "tvx-xfer-<uid>" of $XDG_RUNTIME_DIR (or /tmp). Its folder is the user's
// own: made 0700; one that belongs to someone else (or is a link) is
// refused by the copy and by the client.
std::string ctlpath(const std::string &datafolder);

// Start serving (a thread of its own) / stop and remove the socket. ctl_start
// returns 0, or -errno when the socket cannot be made (the copy runs on
// without it).
int ctl_start(const std::string &datafolder);
void ctl_stop();

// The client: sends the command to the copy serving datafolder and prints
// its output. Nothing is sent to a socket, or a folder, or a peer that is
// not this user's. Returns the exit status: the command's, 1 when no copy
// answers.
int ctl_client(const std::string &datafolder, const std::string &command);
