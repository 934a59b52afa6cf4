// The main window's commands that show files and pages rather than change
// anything: the monthly log files, the receiver's miscellaneous documents
// and its manual (downloaded into the data folder), the receiver's own web
// page, and the baselist request. The state is the main thread's; the
// downloads and the request run on threads of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

enum { EV_BASELISTDONE = 0x400 + 1, EV_DOCFETCHED = 0x400 + 61 };
enum { BASELIST_AGAIN_MS = 3600000, GETIP_BUF = 2048 };

struct RcvrDocs {
  // The baselist request thread: one at a time; from the menu or by itself.
  std::thread baseth;
  bool requesting = false;
  bool basefrommenu = false;
  uint64_t nextbasetick = 0; // no automatic request before this tick
  std::string outsideip;     // from the request's answer (under lock)
  // A receiver document being downloaded by a command (one at a time).
  std::thread docth;
  bool fetching = false;
  std::string docname;
};
extern RcvrDocs g_docs;

struct LogFile {
  std::string name;
  int64_t size = 0;
  int64_t mtime = 0; // seconds since 1970
  std::string when;  // mtime as people read it: "mm/dd/yyyy hh:mm", local time
};
// The data folder's "logs": the monthly activity and FTP logs, newest first.
std::vector<LogFile> logfiles();
// The path of one of them; false (err says why) for a name that is not one.
bool logfilepath(const std::string &name, std::string &path, std::string &err);

// "View misc files on rcvr": entry i (a number from 0, or the name) of the
// documents the last refresh listed. Main thread. Logs "accessing misc
// files[%d] %s" and gives the receiver name; false (err) when none.
bool miscentry(const std::string &which, std::string &name, std::string &err);
// "INSTALLATION_INET.PDF" for a receiver in network mode, else
// "INSTALLATION.PDF".
std::string manualname();
// Downloads the receiver's file into the data folder (any thread but the
// main one: it waits on the receiver), unless keep is set and it is there
// already. 0 with path set, or -1 (the download said why on the console).
int fetchdoc(const std::string &rname, bool keep, std::string &path);
// The same on a thread of its own, for a command: false when one runs.
bool fetchdocbg(const std::string &rname, bool keep);

// "http://IP/" of the receiver (its web port when that is not 80); "" with no
// receiver IP.
std::string rcvrwebpage();

// "Get baselist" (menu set) and the refresh-done step that asks by itself:
// starts the request thread; false when one runs already.
bool getbaselist(bool menu);
// Refresh-done step: no BASELIST.TXT seen yet and the hour since the last
// request has passed: "Requesting baselist" and a request.
void autobaselist();

// The scheduler's events for these threads; true when msg was one.
bool rcvrdocs_msg(unsigned msg, long wparam);
// Shutdown: the threads end (their receiver and web connections are shut).
void rcvrdocs_stop();

// Their entries in the command table (commands.cpp): "Explore log files
// [NAME]", "View misc files on rcvr [N|NAME]", "Receiver's web page",
// "Receiver Manual (pdf)", "Get baselist".
int logscmd(const std::string &args, std::string &out, bool);
int miscfilescmd(const std::string &args, std::string &out, bool);
int rcvrwebcmd(const std::string &args, std::string &out, bool);
int manualcmd(const std::string &args, std::string &out, bool);
int baselistcmd(const std::string &args, std::string &out, bool);
