/*
 * Tests starting programs. spawn_wait returns the exit code, or SPAWN_SIGNALED minus the signal
 * number, and start failures come back as a negative errno. Arguments arrive as separate strings
 * with no shell splitting, and spawn_start returns a pid without waiting. The child keeps only
 * descriptors 0 to 2.
 */
#include "platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

TEST(Spawn, ExitStatusSignalAndStartFailure) {
  struct {
    const char *script;
    int want;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", SPAWN_SIGNALED - SIGTERM},
      {"kill -KILL $$", SPAWN_SIGNALED - SIGKILL},
  };
  // For example, a shell killed by SIGTERM reports SPAWN_SIGNALED - SIGTERM.
  for (auto &c : cases) {
    const char *argv[] = {"sh", "-c", c.script, nullptr};
    EXPECT_EQ(spawn_wait("/bin/sh", argv), c.want) << c.script;
  }
  const char *argv[] = {"none", nullptr};
  // A missing program gives -ENOENT from both calls.
  EXPECT_EQ(spawn_wait("/nonexistent/ssrc", argv), -ENOENT);
  EXPECT_EQ(spawn_start("/nonexistent/ssrc", argv), -ENOENT);
}

TEST(Spawn, ArgumentsArriveUnsplitAndStartDoesNotWait) {
  char out[] = "/tmp/tvxspawnXXXXXX";
  int fd = mkstemp(out);
  ASSERT_GE(fd, 0);
  close(fd);
  // Quoted paths with blanks stay one argument each.
  const char *argv[] = {"sh",
                        "-c",
                        "printf '%s|' \"$@\" > \"$0\"",
                        out,
                        "--rate",
                        "44100",
                        "in file.wav",
                        "out \"x\".wav",
                        nullptr};
  // The script receives the output file as $0 and the rest as $@, and writes each argument
  // followed by '|'.
  ASSERT_EQ(spawn_wait("/bin/sh", argv), 0);
  char buf[128] = {};
  FILE *f = fopen(out, "r");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  fclose(f);
  EXPECT_STREQ(buf, "--rate|44100|in file.wav|out \"x\".wav|");
  unlink(out);

  const char *cat[] = {"sh", "-c", "read x; exit 4", nullptr};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0); // the child waits on this pipe until we write
  int pid = spawn_start("/bin/sh", cat);
  // Stdin is restored right after the start; the child already holds its own copy of the pipe end.
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
  ASSERT_GT(pid, 0);
  // The child cannot finish before this write, so spawn_start returned while the child was still
  // running.
  ASSERT_EQ(write(fds[1], "go\n", 3), 3);
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(Spawn, ChildKeepsOnlyStandardDescriptors) {
  int fd = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
  ASSERT_GT(fd, 2);
  std::string script =
      "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && exit 1; [ -e /proc/$$/fd/1 ]";
  const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
  // The script exits 1 if the extra descriptor is open in the child; otherwise it succeeds only if
  // descriptor 1 exists.
  EXPECT_EQ(spawn_wait("/bin/sh", argv), 0);
  close(fd);
}
