/*
 * Tests the file helpers, swapping system calls through g_file_syscalls to inject failures.
 * Whole-file and piecewise saves must either replace the target completely or leave it and the
 * folder as they were, with no temporary left. It also covers FILETIME conversion limits, creation
 * and write times, renewing and moving files, existence and size checks, folder listing and free
 * space. Each test runs in its own temporary folder, and TearDown restores the real calls before
 * that folder is removed.
 */
#include "platform/files.h"

#include "common/tmpdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds read and write helpers that fail the test on error, plus a count of the folder's entries
// used to detect leftover temporaries.
class Files : public TempDir {
protected:
  void TearDown() override {
    // The real calls are restored here as well as inside tests, so an injected failure cannot
    // reach the next test.
    file_syscalls_reset();
    TempDir::TearDown();
  }
  std::string read(const std::string &p) {
    std::vector<uint8_t> v;
    EXPECT_GE(readwhole(p.c_str(), v), 0);
    return std::string(v.begin(), v.end());
  }
  void write(const std::string &p, const std::string &s) {
    ASSERT_EQ(writewhole(p.c_str(), s.data(), s.size()), 0);
  }
  int entries() {
    int n = 0;
    DIR *d = opendir(dir.c_str());
    // Skips names starting with a dot, which covers . and ..
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
  }
};

// Failure injection state shared by the replacement system calls below.
int g_writes_ok;         // writes that succeed before the failing one
int g_fail_errno;        // errno of the failing call
std::string g_fail_from; // rename source that fails (empty: any)

// Lets g_writes_ok writes through, each cut to at most 3 bytes so the writer must loop, then fails
// with g_fail_errno. For example, with 2 allowed, 6 of 1000 bytes are written before ENOSPC.
long write_then_fail(int fd, const void *buf, size_t len) {
  // Post-decrement: with g_writes_ok at 0 the very first call fails.
  if (g_writes_ok-- > 0) return (long)::write(fd, buf, len < 3 ? len : 3);
  errno = g_fail_errno;
  return -1;
}
int fsync_fail(int) {
  errno = g_fail_errno;
  return -1;
}
int rename_fail(const char *from, const char *to) {
  // An empty g_fail_from fails every rename. Otherwise only renames from that path fail and the
  // others go through.
  if (g_fail_from.empty() || g_fail_from == from) {
    errno = g_fail_errno;
    return -1;
  }
  return ::rename(from, to);
}
// One byte per call, with an EINTR before each: the writer must retry both.
long write_trickle(int fd, const void *buf, size_t len) {
  // The static toggle starts false, so calls alternate between EINTR and a one-byte write, and
  // every byte is preceded by one interrupted call.
  static bool interrupt;
  interrupt = !interrupt;
  if (interrupt) {
    errno = EINTR;
    return -1;
  }
  // A zero length stays a zero-byte write rather than becoming one byte.
  return (long)::write(fd, buf, len ? 1 : 0);
}

} // namespace

TEST_F(Files, WriteThenReadWholeAndBoundedRead) {
  std::string p = path("a.bin");
  // The embedded NUL and CR LF check that data is handled as raw bytes.
  std::string data("ab\0cd\r\n", 7);
  write(p, data);
  EXPECT_EQ(read(p), data);
  std::vector<uint8_t> v;
  // The third argument caps the read at 3 bytes, and the result is the number of bytes read.
  EXPECT_EQ(readwhole(p.c_str(), v, 3), 3);
  EXPECT_EQ(std::string(v.begin(), v.end()), data.substr(0, 3));
  EXPECT_EQ(readwhole(path("missing").c_str(), v), -ENOENT);
  // A failed read leaves the vector empty instead of holding the previous contents.
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(readwhole(dir.c_str(), v), -EISDIR);
  // Empty data still produces a file, of length zero.
  write(p, "");
  EXPECT_EQ(file_size(p.c_str()), 0);
  EXPECT_EQ(entries(), 1); // no temporary left behind
}

TEST_F(Files, FailedSaveLeavesPreviousFileAndNoTemporary) {
  struct Case {
    const char *what;
    int writes_ok; // -1: write not replaced
    bool fsync, rename;
    int err;
  } cases[] = {
      {"disk full half-way", 2, false, false, ENOSPC},
      {"disk full at once", 0, false, false, ENOSPC},
      {"flush fails", -1, true, false, EIO},
      {"rename refused", -1, false, true, EACCES},
  };
  std::string p = path("filesdb");
  std::string big(1000, 'x');
  // Each case restores the previous contents first, then fails one step of the save: a write
  // part-way, the first write, the flush, or the final rename.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(p, "previous contents");
    g_fail_errno = c.err;
    g_writes_ok = c.writes_ok;
    g_fail_from.clear();
    // Only the chosen calls are replaced; the others stay real for this case.
    if (c.writes_ok >= 0) g_file_syscalls.write = write_then_fail;
    if (c.fsync) g_file_syscalls.fsync = fsync_fail;
    if (c.rename) g_file_syscalls.rename = rename_fail;
    // The failing call's errno comes back negated.
    EXPECT_EQ(writewhole(p.c_str(), big.data(), big.size()), -c.err);
    // Reset before checking, so read() uses the real calls.
    file_syscalls_reset();
    EXPECT_EQ(read(p), "previous contents");
    // A single entry shows the temporary was removed on this failure path.
    EXPECT_EQ(entries(), 1);
  }
}

TEST_F(Files, PiecewiseWriteCommitsOrLeavesTheOldFile) {
  std::string p = path("out.wav");
  write(p, "old");
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  // The SafeFile carries the pending write from begin through write to commit or abort.
  SafeFile sf;
  ASSERT_EQ(safe_begin(sf, p.c_str()), 0);
  ASSERT_EQ(safe_write(sf, "RIFF", 4), 0);
  EXPECT_EQ(read(p), "old"); // nothing shows until the commit
  safe_abort(sf);
  EXPECT_EQ(read(p), "old");
  EXPECT_EQ(entries(), 1);
  // After an abort the handle is closed, so both a write and a commit report -EBADF.
  EXPECT_EQ(safe_write(sf, "x", 1), -EBADF);
  EXPECT_EQ(safe_commit(sf), -EBADF);

  ASSERT_EQ(safe_begin(sf, p.c_str()), 0);
  ASSERT_EQ(safe_write(sf, "RIFF", 4), 0);
  ASSERT_EQ(safe_write(sf, "WAVE", 4), 0);
  int64_t when = 1600000000;
  // The optional time becomes the committed file's write time.
  ASSERT_EQ(safe_commit(sf, &when), 0);
  EXPECT_EQ(read(p), "RIFFWAVE");
  int64_t written = 0;
  ASSERT_EQ(filetimes(p.c_str(), nullptr, &written), 0);
  EXPECT_EQ(written, when);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u); // a rewrite keeps the permissions
  EXPECT_EQ(entries(), 1);
  // Begin fails at once when the target's folder does not exist.
  EXPECT_EQ(safe_begin(sf, path("no/such").c_str()), -ENOENT);
}

TEST_F(Files, ShortWritesAndInterruptsAreRetried) {
  // With write_trickle, the 11-byte save takes 22 write calls, 11 of them EINTR.
  g_file_syscalls.write = write_trickle;
  std::string p = path("t");
  write(p, "hello world");
  file_syscalls_reset();
  EXPECT_EQ(read(p), "hello world");
}

// Per the cases, Unix 0 maps to 116444736000000000, -11644473600 maps to 0, and each second adds
// 10,000,000 ticks.
TEST(FileTime, Conversions) {
  struct {
    int64_t unix_secs;
    uint64_t ft;
  } cases[] = {
      {0, 116444736000000000ULL},
      {-11644473600LL, 0},
      {1700000000, 116444736000000000ULL + 1700000000ULL * 10000000ULL},
      {4102444800LL, 116444736000000000ULL + 4102444800ULL * 10000000ULL}, // 2100
  };
  for (auto &c : cases) {
    EXPECT_EQ(unix_to_filetime(c.unix_secs), c.ft) << c.unix_secs;
    EXPECT_EQ(filetime_to_unix(c.ft), c.unix_secs);
  }
  EXPECT_EQ(unix_to_filetime(-11644473601LL), 0u);              // before 1601 clamps, never wraps
  const uint64_t last = UINT64_MAX / 10000000ULL * 10000000ULL; // so does the far end
  EXPECT_EQ(unix_to_filetime(INT64_MAX), last);
  // Unix second 1844674407370 - 11644473600 is the last whole second that fits in 64 bits, so one
  // more second clamps to last.
  EXPECT_EQ(unix_to_filetime(1844674407370LL - 11644473600LL + 1), last);
  EXPECT_EQ(filetime_to_unix(116444736000000000ULL + 9999999), 0); // sub-second dropped
}

TEST_F(Files, WriteTimeAndCreationTime) {
  std::string p = path("f");
  int64_t before = time(nullptr);
  write(p, "x");
  int64_t created = 0, written = 0;
  ASSERT_EQ(filetimes(p.c_str(), &created, &written), 0);
  // Allows a second of slack either side, since the clock is read around the write.
  EXPECT_GE(created, before - 1);
  EXPECT_LE(created, time(nullptr) + 1);
  ASSERT_EQ(set_write_time(p.c_str(), 1500000000), 0);
  ASSERT_EQ(filetimes(p.c_str(), nullptr, &written), 0);
  EXPECT_EQ(written, 1500000000);
  EXPECT_EQ(filetimes(path("none").c_str(), &created, &written), -ENOENT);
  EXPECT_EQ(set_write_time(path("none").c_str(), 1), -ENOENT);
}

TEST_F(Files, RenewMakesANewFileKeepingOrDroppingContents) {
  std::string p = path("log.txt");
  write(p, "old lines");
  ASSERT_EQ(set_write_time(p.c_str(), 1500000000), 0);
  struct stat st0, st1;
  ASSERT_EQ(stat(p.c_str(), &st0), 0);

  // renew_file puts a new file in place. With true it keeps the contents and the write time.
  ASSERT_EQ(renew_file(p.c_str(), true), 0);
  ASSERT_EQ(stat(p.c_str(), &st1), 0);
  EXPECT_NE(st0.st_ino, st1.st_ino); // a new file, so a new creation time
  EXPECT_EQ(read(p), "old lines");
  int64_t written = 0;
  ASSERT_EQ(filetimes(p.c_str(), nullptr, &written), 0);
  EXPECT_EQ(written, 1500000000);

  // With false the new file is empty.
  ASSERT_EQ(renew_file(p.c_str(), false), 0);
  EXPECT_EQ(file_size(p.c_str()), 0);
  // A missing file is simply created.
  ASSERT_EQ(renew_file(path("new").c_str(), true), 0);
  EXPECT_TRUE(file_exists(path("new").c_str()));
  // Two entries, log.txt and new, show that renewing leaves nothing behind.
  EXPECT_EQ(entries(), 2);
}

TEST_F(Files, MoveReplacesTargetAndCopiesAcrossFileSystems) {
  std::string a = path("a"), b = path("b");
  write(a, "first");
  write(b, "stale");
  // On the same file system the move replaces the stale target.
  ASSERT_EQ(move_file(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(file_exists(a.c_str()));
  EXPECT_EQ(read(b), "first");

  // A different file system shows as EXDEV from rename: copy, keep the time.
  std::string big(200000, 'q');
  // One changed byte deep in the 200000 bytes catches a copy that drops or reorders chunks.
  big[123456] = 'Z';
  write(a, big);
  ASSERT_EQ(chmod(a.c_str(), 0604), 0);
  ASSERT_EQ(set_write_time(a.c_str(), 1400000000), 0);
  g_file_syscalls.rename = rename_fail;
  // Only renames whose source is a fail with EXDEV, so renames of any other path still go through.
  g_fail_from = a;
  g_fail_errno = EXDEV;
  ASSERT_EQ(move_file(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(file_exists(a.c_str()));
  EXPECT_EQ(read(b), big);
  int64_t written = 0;
  ASSERT_EQ(filetimes(b.c_str(), nullptr, &written), 0);
  // The copy keeps the source's write time and its permissions.
  EXPECT_EQ(written, 1400000000);
  struct stat st;
  ASSERT_EQ(stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);

  // The copy failing must keep the source.
  write(a, "keep me");
  // The copy's first write now fails with ENOSPC. The source must remain, and b must keep its
  // earlier contents.
  g_file_syscalls.write = write_then_fail;
  g_writes_ok = 0;
  g_fail_errno = ENOSPC;
  g_fail_from = a;
  EXPECT_EQ(move_file(a.c_str(), b.c_str()), -ENOSPC);
  file_syscalls_reset();
  EXPECT_EQ(read(a), "keep me");
  EXPECT_EQ(read(b), big);
  // A missing source reports -ENOENT.
  EXPECT_EQ(move_file(path("none").c_str(), b.c_str()), -ENOENT);
  // Two entries, a and b, show that no temporary is left.
  EXPECT_EQ(entries(), 2);
}

TEST_F(Files, ExistenceSizeFoldersAndFreeSpace) {
  std::string f = path("f"), d = path("d");
  write(f, "12345");
  EXPECT_EQ(make_dir(d.c_str()), 0);
  EXPECT_EQ(make_dir(d.c_str()), -EEXIST);
  EXPECT_EQ(make_dir(path("no/such").c_str()), -ENOENT);
  EXPECT_TRUE(file_exists(f.c_str()));
  // file_exists is false for a folder, and dir_exists is false for a file.
  EXPECT_FALSE(file_exists(d.c_str()));
  EXPECT_TRUE(dir_exists(d.c_str()));
  EXPECT_FALSE(dir_exists(f.c_str()));
  EXPECT_FALSE(file_exists(path("none").c_str()));
  EXPECT_EQ(file_size(f.c_str()), 5);
  EXPECT_EQ(file_size(path("none").c_str()), -ENOENT);
  uint64_t avail = 0, total = 0;
  ASSERT_EQ(disk_free(dir.c_str(), &avail, &total), 0);
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  // total may be null when only the available space is wanted.
  EXPECT_EQ(disk_free(path("none").c_str(), &avail, nullptr), -ENOENT);
}

TEST_F(Files, ListsAFoldersEntriesWithSizesAndTimes) {
  write(path("a.wav"), "12345");
  write(path("b"), "");
  ASSERT_EQ(set_write_time(path("a.wav").c_str(), 1500000000), 0);
  ASSERT_EQ(make_dir(path("sub").c_str()), 0);
  std::vector<DirEntry> list;
  // The result is the entry count: a.wav, b and sub, with . and .. left out.
  ASSERT_EQ(list_dir(dir.c_str(), list), 3);
  // Sorted by name, so the test does not depend on the listing order.
  std::sort(list.begin(), list.end(),
            [](const DirEntry &x, const DirEntry &y) { return x.name < y.name; });
  EXPECT_EQ(list[0].name, "a.wav");
  EXPECT_EQ(list[0].size, 5);
  EXPECT_EQ(list[0].written, 1500000000);
  EXPECT_FALSE(list[0].is_dir);
  // set_write_time leaves the creation time alone, so it stays at the real, later time.
  EXPECT_GT(list[0].created, 1500000000);
  EXPECT_EQ(list[1].name, "b");
  EXPECT_EQ(list[1].size, 0);
  EXPECT_TRUE(list[2].is_dir);
  EXPECT_EQ(list_dir(path("none").c_str(), list), -ENOENT);
  // On failure the list from the previous call is cleared.
  EXPECT_TRUE(list.empty());
}
