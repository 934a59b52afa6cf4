// The general TCP client shared by the mail, FTP, web and XDS dialogues:
// connect by name or address, and read numbered replies ("220 ready").
#pragma once
#include <cstddef>

// Connect to host (a name or dotted address) or, without a host, to ip.
// When the name cannot be looked up, ip is tried instead. The last name looked
// up and its address are cached for all threads. Waits at most 20 s for the
// connection; the socket gets a 180-s receive time-out. report: log failures.
// Returns the socket or -1.
int myconnect(const char *host, const char *ip, int port, bool report);

// Read one numbered reply, sending cmd first when it is given and not empty.
// Text that arrives after the reply is kept with the socket and read first by
// the next call on it. The reply's last line (with its "\r\n") goes to last.
// Returns 1 when the code's hundreds digit equals expected's, 0 when it
// differs, -1 when the connection closed ("Disconnected from host\r\n").
int ftpreply(int soc, const char *cmd, int expected, char *last, size_t lastsize);

// Forget the kept reply text of a socket and close it (sending side first).
void sockclose(int soc);

// Where connection failures are also written (the FTP log); set at start-up.
extern void (*ftploghook)(const char *text);
