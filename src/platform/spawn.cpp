#include "platform/spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

int spawn_start(const char *path, const char *const argv[]) {
  pid_t pid;
  // posix_spawn takes char *const[]; it does not write to the strings.
  int rc = posix_spawn(&pid, path, nullptr, nullptr, const_cast<char *const *>(argv), environ);
  return rc == 0 ? (int)pid : -rc;
}

int spawn_wait(const char *path, const char *const argv[]) {
  int pid = spawn_start(path, argv);
  if (pid < 0) return pid;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -errno;
  if (WIFSIGNALED(status)) return SPAWN_SIGNALED - WTERMSIG(status);
  return WEXITSTATUS(status);
}
