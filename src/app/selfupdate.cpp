/*
 * Runs the self-update from a receiver installer on the main thread. update_offered records the
 * pending file and posts the mandatory question once; update_now stops the transfer queue, and the
 * copy then starts at once or from update_queuestopped on a worker thread that posts EV_UPDATEDONE
 * with updatecopy's result. update_copied joins that thread and hands over: the copy is checked
 * with runnable, started with "update" and this program's path, and the app exits; when this
 * program cannot replace itself, the command is kept in waits for an administrator. g_up is the
 * state all steps share, and its stopping and copying flags refuse a second update while one is
 * under way.
 */
#include "app/selfupdate.h"

#include "app/app.h"
#include "app/mainwin.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/spawn.h"
#include "services/update.h"
#include "transfer/queue.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Main thread only.
struct Update {
  std::string file;      // the receiver installer pending
  std::string copy;      // its copy in the temporary folder
  bool asked = false;    // the mandatory question was asked
  bool stopping = false; // the queue is stopping for the update
  bool copying = false;
  // Set only by handover and never cleared here; update_state reports it before any other state.
  std::string waits; // a checked copy an administrator must run
  std::thread th;
};
Update g_up;

std::string selfpath() {
  char buf[PATH_MAX];
  // readlink does not add a NUL, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

// Under the service manager the program's files are read-only to it, and
// anywhere its folder may be: then an administrator runs the installer.
bool canreplaceself(const std::string &self) {
  if (getenv("INVOCATION_ID")) return false;
  // For "/opt/x/prog" dir is "/opt/x"; an empty self, or a path like "/prog", leaves dir empty and
  // the answer is false.
  std::string dir = self.substr(0, self.rfind('/'));
  return !dir.empty() && access(dir.c_str(), W_OK) == 0;
}

void endupdate() {
  g_up.file.clear();
  g_up.stopping = false;
  mainwin_notice("");
  mainwin_requeue();
}

void startcopy() {
  g_up.stopping = false;
  g_up.copying = true;
  mainwin_notice("Copying new exe from receiver");
  g_up.copy = updatecopypath(g_up.file);
  // Assigning to a std::thread that is still joinable would call std::terminate, so the last copy
  // thread is joined first.
  if (g_up.th.joinable()) g_up.th.join();
  // The thread gets its own copies of the names and never touches g_up, which only the main thread
  // uses.
  std::string file = g_up.file, copy = g_up.copy;
  g_up.th = std::thread([file, copy] { evl_post(EV_UPDATEDONE, updatecopy(file, copy), 0); });
}

void handover() {
  std::string why;
  if (runnable(g_up.copy.c_str(), why) != 0) {
    actlogf("update %s refused: %s", g_up.copy.c_str(), why.c_str());
    conoutf("update %s refused: %s\r\n", g_up.copy.c_str(), why.c_str());
    unlink(g_up.copy.c_str());
    endupdate();
    return;
  }
  chmod(g_up.copy.c_str(), 0700); // the program's user runs it, nobody else
  std::string self = selfpath();
  if (!canreplaceself(self)) {
    g_up.waits = "\"" + g_up.copy + "\" update \"" + self + "\"";
    actlogf("update copied to %s; an administrator installs it with: %s", g_up.copy.c_str(),
            g_up.waits.c_str());
    conoutf("update copied to %s; an administrator installs it with: %s\r\n", g_up.copy.c_str(),
            g_up.waits.c_str());
    endupdate();
    return;
  }
  conoutf("\"%s\" update \"%s\"", g_up.copy.c_str(), self.c_str());
  conout(" -- UPDATING...\r\n");
  const char *argv[] = {g_up.copy.c_str(), "update", self.c_str(), nullptr};
  int pid = spawn_start(g_up.copy.c_str(), argv);
  conoutf("shellexecute=%d\r\n", pid);
  if (pid < 0) {
    endupdate();
    return;
  }
  // Exits only once the copy has started; a failed spawn ends the update instead.
  app_exit(true);
}
} // namespace

void update_offered(const std::string &file, bool mandatory) {
  if (g_up.stopping || g_up.copying) return;
  // Names are kept with a leading '_': "X.EXE" becomes "_X.EXE", while "_X.EXE" stays as it is.
  g_up.file = file[0] == '_' ? file : "_" + file;
  // asked is never cleared, so the mandatory question comes at most once per run of the program.
  if (!mandatory || g_up.asked) return;
  g_up.asked = true;
  // Asked from its own event, so the rest of the refresh-done work does not
  // wait for the answer.
  evl_post(EV_UPDATEASK, 0, 0);
}

void update_ask() {
  std::string text =
      "It is vitally important that you update your UI.\rChanges in program delivery will not "
      "function correctly otherwise.\rPlease click 'Yes' to proceed with the update.\r\rIf it is "
      "impossible for you to update at this time,\rclick 'No' and send an email to " +
      confstr("support_email") + " explaining\rthe situation. Otherwise...\"I'll be back...\"";
  if (dlg_yesno("Mandatory UI update", text.c_str()) != DLG_YES) return;
  mainwin_notice("Preparing to update tvx-xfer.exe");
  update_now();
}

int update_now() {
  if (g_up.file.empty()) {
    conout("no update available\r\n");
    return -1;
  }
  if (g_up.stopping || g_up.copying) return -1;
  conout("\r\nWaiting for queue to stop\r\n");
  mainwin_notice("Preparing to update tvx-xfer.exe");
  g_up.stopping = true;
  // When the queue is already idle, the copy starts now; otherwise update_queuestopped starts it
  // once the woken queue has stopped.
  if (!queuerunning) {
    startcopy();
    return 0;
  }
  queuerunning = false;
  wakequeue();
  return 0;
}

int update_choose(const std::string &file) {
  if (g_up.stopping || g_up.copying) return -1;
  // Unlike update_offered, the chosen name is taken as given, with no '_' added.
  g_up.file = file;
  conoutf("%s -- selected\r\n", file.c_str());
  return update_now();
}

void update_queuestopped() {
  if (g_up.stopping) startcopy();
}

void update_copied(long result) {
  if (g_up.th.joinable()) g_up.th.join();
  g_up.copying = false;
  conoutf("USER+9 upth=%p, lParam=%u\r\n", (void *)&g_up.th, (unsigned)result);
  if (result == UPDATE_COPIED)
    handover();
  else
    endupdate();
}

void update_join() {
  if (g_up.th.joinable()) g_up.th.join();
  g_up.copying = false;
}

int update_list(std::vector<UpdateChoice> &out) {
  // The receiver is asked on a thread of its own while the main loop turns.
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread t([&] {
    rc = updatelist(out);
    done = true;
    evl_wake();
  });
  // The main loop keeps serving events until the thread sets done; evl_wake makes it test done
  // again. out and rc are read only after the join.
  evl_run_until([&] { return done.load(); });
  t.join();
  return rc;
}

std::string update_pending() {
  return g_up.file;
}

std::string update_state() {
  if (!g_up.waits.empty()) return "an update waits for an administrator: " + g_up.waits;
  if (g_up.copying) return "copying an update from the receiver";
  if (g_up.stopping) return "waiting for the queue to stop for an update";
  if (!g_up.file.empty()) return "update available: " + g_up.file;
  return "";
}
