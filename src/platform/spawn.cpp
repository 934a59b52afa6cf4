#include "platform/spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

int spawn_start(const char *path, const char *const argv[]) {
  // The child gets only standard input, output and error: a socket or lock
  // file left open here must not live on in a converter.
  posix_spawn_file_actions_t fa;
  int rc = posix_spawn_file_actions_init(&fa);
  if (rc != 0) return -rc;
  rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  // posix_spawn takes char *const[]; it does not write to the strings.
  if (rc == 0) rc = posix_spawn(&pid, path, &fa, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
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
