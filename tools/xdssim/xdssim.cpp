// The stand-in XDS receiver: one accept thread polls both listeners; each
// connection gets a thread of its own. Stopping shuts every socket down so
// that each thread ends, then joins them.
#include "xdssim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

struct Xdssim {
  XdssimConfig cfg;
  int cmdfd = -1, webfd = -1, cmdport = 0, webport = 0;
  // The pipe that wakes the accept thread: writing to wake[1] makes acceptloop return.
  int wake[2] = {-1, -1};
  std::thread acceptth;
  std::mutex lock; // everything below
  XdssimFaults faults;
  std::map<std::string, std::string> created;
  std::vector<std::string> commands, requests;
  // Open connection sockets; each one is removed and closed by its own serve thread, and
  // xdssim_stop shuts down the ones still listed.
  std::vector<int> conns;
  std::vector<std::thread> threads;
};

namespace {

const char PROMPT[] = "Hudson>";

// Binds to the loopback address only; with port 0 the kernel picks one, and getsockname reads the
// actual number back into *got. SO_REUSEADDR allows a fixed port to be bound again while old
// connections linger.
int listener(int port, int *got) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 32) != 0 ||
      getsockname(fd, (sockaddr *)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  *got = ntohs(a.sin_port);
  return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a false return instead of
// SIGPIPE.
bool sendstr(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// One line from the peer (CR LF or LF ended, without them); false at the end.
bool readline(int fd, std::string &buf, std::string &line) {
  for (;;) {
    // buf keeps any bytes received past the line, so a connection must use the same buf on every
    // call. A final fragment with no newline is dropped when the peer closes.
    size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buf.erase(0, nl + 1);
      return true;
    }
    char piece[512];
    ssize_t n = recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buf.append(piece, (size_t)n);
  }
}

std::string answer(Xdssim *sim, const std::string &cmd) {
  if (cmd == "sn") return "XDS-SIM-00042";
  if (cmd == "time") return sim->cfg.time;
  if (cmd == "ver show") return "Version: 9.9.1\r\r\nBuild: stand-in";
  if (cmd == "tuner show") return "Tuner 1: locked\r\r\nEb/No: 11.2 dB";
  if (cmd.compare(0, 6, "shell ") == 0) return "";
  // Any unknown command is echoed back with ": ok"; "shell " commands get an empty reply.
  return cmd + ": ok";
}

void console(Xdssim *sim, int fd) {
  // The faults are copied once per connection, so a later xdssim_faults call does not affect
  // connections already open.
  XdssimFaults f;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    f = sim->faults;
  }
  // Reads until the peer closes or xdssim_stop shuts the socket down.
  if (f.noprompt) {
    sendstr(fd, "XDS stand-in console\r\nbusy\r\n");
    char c;
    while (recv(fd, &c, 1, 0) > 0) {
    }
    return;
  }
  sendstr(fd, "\r\nXDS stand-in console\r\n\r\n" + std::string(PROMPT));
  std::string buf, line;
  if (!readline(fd, buf, line)) return;
  // The first line must equal the login exactly; there is no second try.
  if (line != sim->cfg.login) {
    sendstr(fd, "\r\nLogin incorrect\r\n");
    return;
  }
  sendstr(fd, "\r\n" + std::string(PROMPT));
  while (readline(fd, buf, line)) {
    // "quit" is not added to the recorded commands.
    if (line == "quit") {
      sendstr(fd, "\r\nbye\r\n");
      return;
    }
    {
      std::lock_guard<std::mutex> lk(sim->lock);
      sim->commands.push_back(line);
    }
    // Each reply is framed as "\r\n", the answer, "\r\r\n", then the prompt again; a failed send
    // ends the session.
    if (!sendstr(fd, "\r\n" + answer(sim, line) + "\r\r\n" + PROMPT)) return;
  }
}

// A time set with xdssim_setcreated takes priority; otherwise the modification time is formatted
// in UTC in one of two layouts, chosen by textdates.
std::string created(Xdssim *sim, const std::string &name, time_t mtime) {
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    auto it = sim->created.find(name);
    if (it != sim->created.end()) return it->second;
  }
  struct tm t;
  gmtime_r(&mtime, &t);
  char buf[64];
  strftime(buf, sizeof buf, sim->cfg.textdates ? "%b %d %H:%M:%S %Y" : "%Y-%m-%d %H:%M:%S", &t);
  return buf;
}

std::string listing(Xdssim *sim) {
  std::vector<std::string> names;
  if (DIR *d = opendir(sim->cfg.root.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out = sim->cfg.xml ? "<?xml version=\"1.0\"?>\n<files>\n"
                                 : "<html><body><table>\n<tr><th>Name</th><th>Created</th></tr>\n";
  for (const std::string &n : names) {
    struct stat st;
    if (stat((sim->cfg.root + "/" + n).c_str(), &st) != 0) continue;
    std::string c = created(sim, n, st.st_mtime);
    if (sim->cfg.xml)
      out += "<file><fname>" + n + "</fname><size>" +
             std::to_string(sim->cfg.sizes ? (long long)st.st_size : 0) + "</size><create>" + c +
             "</create></file>\n";
    else
      out += "<tr><td><a href=\"play.cgi?file=./" + n + "\">" + n + "</a></td><td>" + c +
             "</td></tr>\n";
  }
  out += sim->cfg.xml ? "</files>\n" : "</table></body></html>\n";
  return out;
}

void web(Xdssim *sim, int fd) {
  std::string buf, line, req;
  // The first line is the request line; the header lines after it are read and discarded up to the
  // blank line.
  if (!readline(fd, buf, req)) return;
  while (readline(fd, buf, line) && !line.empty()) {
  }
  XdssimFaults f;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    // The request is recorded before the stall fault is checked, so a stalled request still shows
    // up in xdssim_requests.
    sim->requests.push_back(req);
    f = sim->faults;
  }
  if (f.webstall) {
    char c;
    while (recv(fd, &c, 1, 0) > 0) {
    }
    return;
  }
  char method[8] = "", path[1024] = "";
  // The field widths leave room for the terminators; a malformed request leaves an empty method or
  // path and ends in the 404 reply.
  sscanf(req.c_str(), "%7s %1023s", method, path);
  std::string m = method, p = path;
  if (m == "GET" && p == "/search.cgi") {
    std::string body = f.listbody.empty() ? listing(sim) : f.listbody;
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    // Content-Length was computed before this cut, so the reply announces more bytes than it
    // sends.
    if (f.cutlisting >= 0 && (size_t)f.cutlisting < body.size()) body.resize((size_t)f.cutlisting);
    sendstr(fd, head + body);
    return;
  }
  const std::string prefix = "/content/audio/";
  std::string name = p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : "";
  // Only a non-empty name after the prefix, with no '/' and no leading '.', is opened; this limits
  // requests to entries directly in root that the listing would show.
  int in = name.empty() || name[0] == '.' || name.find('/') != std::string::npos
               ? -1
               : open((sim->cfg.root + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Any method other than GET and HEAD also gets 404; its Content-Length of 9 matches "not found".
  if (in < 0 || (m != "GET" && m != "HEAD") || fstat(in, &st) != 0) {
    if (in >= 0) close(in);
    sendstr(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    return;
  }
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n";
  if (!f.nolength)
    head += "Content-Length: " + std::to_string((long long)st.st_size + f.lielength) + "\r\n";
  head += "\r\n";
  bool ok = sendstr(fd, head);
  char piece[16384];
  ssize_t n;
  while (ok && m == "GET" && (n = read(in, piece, sizeof piece)) > 0)
    ok = sendstr(fd, std::string(piece, (size_t)n));
  close(in);
}

void serve(Xdssim *sim, int fd, bool cmd) {
  if (cmd)
    console(sim, fd);
  else
    web(sim, fd);
  // Shutting down the write side tells the peer the reply is complete. The socket is closed only
  // while it is still listed in conns, under the lock, so it is not closed here once xdssim_stop
  // has taken over.
  shutdown(fd, SHUT_WR);
  std::lock_guard<std::mutex> lk(sim->lock);
  auto it = std::find(sim->conns.begin(), sim->conns.end(), fd);
  if (it != sim->conns.end()) {
    sim->conns.erase(it);
    close(fd);
  }
}

void acceptloop(Xdssim *sim) {
  for (;;) {
    pollfd p[3] = {{sim->cmdfd, POLLIN, 0}, {sim->webfd, POLLIN, 0}, {sim->wake[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is retried.
    if (poll(p, 3, -1) < 0) continue;
    // The wake pipe is checked before the listeners, so after a stop request no further connection
    // is accepted.
    if (p[2].revents) return;
    for (int i = 0; i < 2; i++) {
      if (!p[i].revents) continue;
      int c = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lk(sim->lock);
      sim->conns.push_back(c);
      // Index 0 is the command listener. The new thread waits on the lock held here before it can
      // remove its socket from conns.
      sim->threads.emplace_back(serve, sim, c, i == 0);
    }
  }
}
} // namespace

Xdssim *xdssim_start(const XdssimConfig &cfg) {
  Xdssim *sim = new Xdssim;
  sim->cfg = cfg;
  sim->cmdfd = listener(cfg.cmdport, &sim->cmdport);
  sim->webfd = listener(cfg.webport, &sim->webport);
  // On failure, whatever listener was opened is closed and nullptr is returned.
  if (sim->cmdfd < 0 || sim->webfd < 0 || pipe2(sim->wake, O_CLOEXEC) != 0) {
    if (sim->cmdfd >= 0) close(sim->cmdfd);
    if (sim->webfd >= 0) close(sim->webfd);
    delete sim;
    return nullptr;
  }
  sim->acceptth = std::thread(acceptloop, sim);
  return sim;
}

int xdssim_cmdport(const Xdssim *sim) {
  return sim->cmdport;
}
int xdssim_webport(const Xdssim *sim) {
  return sim->webport;
}

void xdssim_faults(Xdssim *sim, const XdssimFaults &f) {
  std::lock_guard<std::mutex> lk(sim->lock);
  sim->faults = f;
}

void xdssim_setcreated(Xdssim *sim, const std::string &name, const std::string &created) {
  std::lock_guard<std::mutex> lk(sim->lock);
  sim->created[name] = created;
}

std::vector<std::string> xdssim_commands(Xdssim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  return sim->commands;
}
std::vector<std::string> xdssim_requests(Xdssim *sim) {
  std::lock_guard<std::mutex> lk(sim->lock);
  return sim->requests;
}

void xdssim_stop(Xdssim *sim) {
  // The order matters. Joining the accept thread first stops new threads from being added.
  // Shutting down every listed socket makes blocked reads and sends return. The threads are moved
  // out and joined without the lock, because serve needs it to finish. sim is freed at the end and
  // must not be used again.
  if (write(sim->wake[1], "x", 1) != 1) {
  }
  sim->acceptth.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(sim->lock);
    for (int fd : sim->conns)
      shutdown(fd, SHUT_RDWR);
    threads.swap(sim->threads);
  }
  for (std::thread &t : threads)
    t.join();
  for (int fd : sim->conns)
    close(fd);
  close(sim->cmdfd);
  close(sim->webfd);
  close(sim->wake[0]);
  close(sim->wake[1]);
  delete sim;
}
