// "Check an mp2 file": a receiver file goes through the check queue with
// its report shown; a file on this machine (the destination or temporary
// folder, or any path typed) is checked on a thread of its own. The page
// polls the job for its progress and its report.
#include "audio/mp2check.h"
#include "core/log.h"
#include "core/settings.h"
#include "transfer/filesdb.h"
#include "web/dlgcheck.h"
#include "web/routes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {
enum { NAME_MAX_ = 511, PATH_MAX_ = 1023, KEEPJOBS = 16, LISTMAX = 2000 };
enum { JOB_QUEUED, JOB_RUNNING, JOB_DONE };
const char *const kStates[] = {"queued", "running", "done"};

struct Job {
  int id = 0;
  std::string name;
  bool local = false;
  int state = JOB_QUEUED; // under g_mu
  std::string text;       // under g_mu
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> total{0};
};

// Check threads may still report while the program exits: the jobs are
// never destroyed.
struct Jobs {
  std::mutex mu;
  std::deque<std::shared_ptr<Job>> list; // newest last
  int lastid = 0;
};
Jobs &g_jobs = *new Jobs;
std::mutex &g_mu = g_jobs.mu;

std::shared_ptr<Job> newjob(const std::string &name, bool local) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto j = std::make_shared<Job>();
  j->id = ++g_jobs.lastid;
  j->name = name;
  j->local = local;
  g_jobs.list.push_back(j);
  // Forget the oldest finished jobs.
  for (auto it = g_jobs.list.begin(); g_jobs.list.size() > KEEPJOBS && it != g_jobs.list.end();)
    it = (*it)->state == JOB_DONE ? g_jobs.list.erase(it) : it + 1;
  return j;
}

// A receiver check's report as the check shows it (its thread).
void shown(const char *name, const char *text, bool last) {
  std::lock_guard<std::mutex> lk(g_mu);
  for (auto &j : g_jobs.list)
    if (!j->local && j->state != JOB_DONE && j->name == name) {
      j->text += text;
      j->state = last ? JOB_DONE : JOB_RUNNING;
      return;
    }
}

void listdir(const char *dir, Json &out) {
  std::vector<std::string> names;
  if (DIR *d = dir[0] ? opendir(dir) : nullptr) {
    while (dirent *e = readdir(d)) {
      std::string path = std::string(dir) + (dir[strlen(dir) - 1] == '/' ? "" : "/") + e->d_name;
      struct stat st;
      if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(path);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > LISTMAX) names.resize(LISTMAX);
  out = names;
}

// The files to choose from.
int filesget(const Json &, Json &out, std::string &) {
  std::vector<std::string> rcvr;
  for (int i = 0, n = nfiles; i < n; i++)
    if (getstat(&filesdb[i]) != ST_EMPTY && filesdb[i].kind != 'F' && filesdb[i].kind != 'f')
      rcvr.push_back(filesdb[i].name);
  std::sort(rcvr.begin(), rcvr.end());
  rcvr.erase(std::unique(rcvr.begin(), rcvr.end()), rcvr.end());
  if (rcvr.size() > LISTMAX) rcvr.resize(LISTMAX);
  out["receiver"] = rcvr;
  listdir(g_set.lcldir, out["dest"]);
  listdir(g_set.tempdir, out["temp"]);
  return 0;
}

int checkpost(const Json &in, Json &out, std::string &err) {
  std::string where, name;
  if (!webtext(in, "where", 8, where, err)) return 400;
  bool local = where == "local";
  if (!local && where != "receiver") {
    err = "where: \"receiver\" or \"local\"";
    return 400;
  }
  if (!webtext(in, "name", local ? PATH_MAX_ : NAME_MAX_, name, err)) return 400;
  if (name.empty()) {
    err = local ? "name: type or pick the path of a file" : "name: type or pick a receiver file";
    return 400;
  }
  if (!local) {
    int ahead = mp2pending();
    std::shared_ptr<Job> j = newjob(name, false);
    mp2queue(name.c_str(), true);
    out["id"] = j->id;
    out["ahead"] = ahead;
    return 0;
  }
  struct stat st;
  if (name[0] != '/' || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "name: not a file on this machine (a full path is needed): " + name;
    return 400;
  }
  std::shared_ptr<Job> j = newjob(name, true);
  j->total = st.st_size;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    j->state = JOB_RUNNING;
  }
  // The job is shared with the page's polls; the thread holds it to the end.
  std::thread([j] {
    auto rep = std::make_unique<Mp2Report>();
    mp2checklocal(j->name.c_str(), rep.get(), &j->done, nullptr);
    conout(rep->text);
    std::lock_guard<std::mutex> lk(g_mu);
    j->text = rep->text;
    j->state = JOB_DONE;
  }).detach();
  out["id"] = j->id;
  out["ahead"] = 0;
  return 0;
}

int resultget(const Json &in, Json &out, std::string &err) {
  long id;
  if (!webint(in, "id", 1, 1L << 30, id, err)) return 400;
  std::lock_guard<std::mutex> lk(g_mu);
  for (auto &j : g_jobs.list)
    if (j->id == id) {
      out["name"] = j->name;
      out["state"] = kStates[j->state];
      out["text"] = j->text;
      out["done"] = j->done.load();
      out["total"] = j->total.load();
      if (!j->local && j->state == JOB_QUEUED) out["ahead"] = std::max(0, mp2pending() - 1);
      return 0;
    }
  err = "no such check (it was forgotten: start it again)";
  return 404;
}
} // namespace

void mp2check_routes() {
  mp2shown = shown;
  web_get("mp2files", filesget);
  web_post("mp2check", checkpost);
  web_get("mp2result", resultget);
}
