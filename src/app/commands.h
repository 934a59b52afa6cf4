// The main window's commands (menu items and buttons), one dispatch function
// keyed by the command's name, so the control socket and the interface run
// the same code. Runs on the main thread.
#pragma once
#include <string>
#include <vector>

// CMD_UNHEALTHY: "status" ran and found the copy unhealthy (for monitoring).
enum { CMD_OK = 0, CMD_UNKNOWN = 2, CMD_UNHEALTHY = 3 };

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

// What makes the running copy unhealthy, one line each ("" when healthy):
// the receiver not reached by more than one refresh in a row, the queue
// thread ended, the files database not saved, an indicator red. The Lan indicator turns red at the
// first failed refresh; it counts under the receiver's rule, so one missed refresh is not an alarm.
std::string healthproblems();

// Its indicator part: each indicator's state, label and popup, the EbNo
// range, and the EbNo readings of this run (the last EBNOSHOW of them).
enum { EBNOSHOW = 60 };
std::string indicatortext();
