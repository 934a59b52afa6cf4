// The main window's commands (menu items and buttons), one dispatch function
// keyed by the command's name, so the control socket and the interface run
// the same code. Runs on the main thread.
#pragma once
#include <string>
#include <vector>

enum { CMD_OK = 0, CMD_UNKNOWN = 2 };

// line: the command's name (case ignored) and its arguments, as
// "Enable misc transfers on". confirmed: the person who sent it has already
// answered the command's question with yes (a console operator typing the
// command); otherwise the question is asked. The command's output goes to
// out. Returns CMD_OK, or CMD_UNKNOWN for an unknown name or bad arguments
// (out then says why).
int runcommand(const std::string &line, std::string &out, bool confirmed);

// The table as the interface's menus list it: each command's name and its
// arguments ("" for none, else as "help" shows them).
struct CommandInfo {
  const char *name, *args;
};
std::vector<CommandInfo> commandlist();

// What the main window shows: the queue, the timed transfers, the receiver
// mode, the firmware and capability line and the last refresh.
std::string statustext();

// Its indicator part: each indicator's state, label and popup, the EbNo
// range, and the EbNo readings of this run (the last EBNOSHOW of them).
enum { EBNOSHOW = 60 };
std::string indicatortext();
