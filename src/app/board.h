// Today's deliveries: one row for every program the station expects or has
// received on a day, and what became of it, gathered from the tables
// themselves (files database, timed transfers, FTP files and status table,
// the file checker's expectations) and the deliveries this run made or
// failed. Failed deliveries stay in a banner until someone acknowledges them.
// Runs on the main thread (the interface's handlers and the command table).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What became of a program, by its state word:
//   "delivered"  delivered at hh:mm (format and duration as read back)
//   "timed"      waiting for its transfer time
//   "misc"       received, waiting for a rule (no transfer time set)
//   "failed"     its delivery failed (reason in words)
//   "queued"     in the transfer queue or being converted
//   "parts"      a part waiting for its sister parts
//   "old"        received too late for its transfer time
//   "expected"   not received yet (due at its check or transfer time)
//   "late"       a site program not found on its site by its time
struct BoardRow {
  std::string code;     // program code (the capture's first 9 characters, or the site program)
  std::string name;     // receiver or site file name; "" for a program not received yet
  std::string key;      // rename key ("" for site programs)
  std::string lcl;      // local name
  std::string source;   // "receiver", "site", "checker"
  std::string due;      // "hh:mm", "" when none
  std::string state;    // the word above
  std::string detail;   // in words, as the board shows it
  uint64_t failure = 0; // the failure to acknowledge, 0 none
  bool problem = false; // failed, old, late, or expected and overdue
};

// The day as a packed date (y*512 + m*32 + d) from its offset to today
// (-1 yesterday, 1 tomorrow), and from "yyyy-mm-dd"; 0 for a bad text.
int boardday(int offset);
int boardday(const std::string &text);
std::string boarddaytext(int day); // "yyyy-mm-dd"

std::vector<BoardRow> boardrows(int day);

// A failed delivery that nobody has acknowledged yet.
struct BoardFailure {
  uint64_t id;
  std::string when; // "mm/dd hh:mm"
  std::string name, lcl, reason;
};
std::vector<BoardFailure> boardfailures();

// "Deliver now" (a misc or timed capture) and "Retry" (a failed one): the
// record goes on the queue. 0, or -1 with the reason in err.
int boarddeliver(const std::string &name, std::string &err);
int boardretry(const std::string &name, std::string &err);

// The rows as text (the "Deliveries" command) and the unacknowledged
// failures (part of "status"; "" when none).
std::string boardtext(int day);
std::string failuretext();

// The command table's entries: "Deliveries [yyyy-mm-dd|yesterday|tomorrow]",
// "Acknowledge failures [ID]", "Deliver now NAME", "Retry delivery NAME".
int deliveriescmd(const std::string &args, std::string &out, bool);
int ackfailurescmd(const std::string &args, std::string &out, bool);
int delivernowcmd(const std::string &args, std::string &out, bool);
int retrydeliverycmd(const std::string &args, std::string &out, bool);
