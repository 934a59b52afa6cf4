/*
 * Tests the files database: loading filesdb4 or converting filesdb3, saving it back, and the
 * helpers that repair, age out, allocate and sort records. Records are laid out by hand at fixed
 * byte offsets with small local little-endian writers, not the codec under test, so each test
 * checks the layout itself and not only that reader and writer agree. Every test starts from
 * DbTest's empty table in its own data folder. Renames and writes are made to fail through
 * g_file_syscalls and put back with file_syscalls_reset before the results are read.
 */
#include <cerrno>
#include <dirent.h>
#include <unistd.h>

#include "dbfixture.h"

namespace {

// Little-endian value of n bytes at off, written without the codec under test.
void le(std::vector<uint8_t> &b, size_t off, uint64_t v, int n) {
  // Byte i takes bits 8i to 8i+7 of v, lowest first; for example n=2 with (uint16_t)-2 stores FE
  // then FF.
  for (int i = 0; i < n; i++)
    b[off + i] = (uint8_t)(v >> (8 * i));
}
// Copies the text without its NUL; the terminator comes from the zeroed bytes that handrec's
// resize adds.
void text(std::vector<uint8_t> &b, size_t off, const char *s) {
  memcpy(&b[off], s, strlen(s));
}

// One record laid out by hand at the documented offsets, appended to b.
void handrec(std::vector<uint8_t> &b, const char *name, uint32_t st, int seed) {
  size_t o = b.size();
  // Each record is 308 bytes; resize zero-fills them, so any text field shorter than its width
  // ends in NUL and unset bytes read 0.
  b.resize(o + 308);
  text(b, o + 0, name);
  text(b, o + 64, "KEY");
  text(b, o + 96, "local name.wav");
  b[o + 223] = 'X';
  text(b, o + 224, "5/27/2024 10:00");
  b[o + 255] = 2;
  le(b, o + 256, st, 4);
  // The seed makes size and ftime differ from record to record, so a record read from the wrong
  // slot would not match.
  le(b, o + 260, 123456 + seed, 4);
  b[o + 264] = 1;
  b[o + 265] = 1;
  b[o + 266] = 17;
  b[o + 267] = 0x5A;
  le(b, o + 268, 1036475, 4);
  le(b, o + 272, 0x01DAB0C0FFEE0000ULL + seed, 8);
  le(b, o + 280, 3600000, 4);
  le(b, o + 284, 9901, 2);
  // olyid is signed: -2 is stored as the 16-bit pattern of (uint16_t)-2 and must decode back to
  // -2.
  le(b, o + 286, (uint16_t)-2, 2);
  le(b, o + 288, 1716804000, 8);
  le(b, o + 296, 15000, 4);
  le(b, o + 300, 1, 4);
  le(b, o + 304, 511, 2);
}

std::vector<uint8_t> fileof(const std::string &p) {
  std::vector<uint8_t> b;
  EXPECT_GE(readwhole(p.c_str(), b), 0) << p;
  return b;
}

void putfile(const std::string &p, const std::vector<uint8_t> &b) {
  ASSERT_EQ(writewhole(p.c_str(), b.data(), b.size()), 0);
}

} // namespace

TEST_F(DbTest, LoadDecodesDocumentedOffsetsAndSaveWritesThemBack) {
  std::vector<uint8_t> b;
  handrec(b, "ABCD_EFG1_05-27-24_01-01.MP2", ST_OK, 0);
  handrec(b, "", ST_EMPTY, 1); // a free slot between records is kept
  handrec(b, "SECOND", ST_PARTOK, 2);
  std::vector<uint8_t> kept = b;
  handrec(b, "", ST_EMPTY, 3); // trailing empty: not written back
  b.resize(b.size() + 100);    // partial record: ignored
  putfile(path("filesdb4"), b);

  // All four whole records count, the trailing empty one included; the 100 bytes after them do not
  // make a record.
  ASSERT_EQ(loadfilesdb(), 4);
  const FileRec &r = filesdb[0];
  EXPECT_STREQ(r.name, "ABCD_EFG1_05-27-24_01-01.MP2");
  EXPECT_STREQ(r.renkey, "KEY");
  EXPECT_STREQ(r.lclname, "local name.wav");
  EXPECT_EQ(r.kind, 'X');
  EXPECT_STREQ(r.datetext, "5/27/2024 10:00");
  EXPECT_EQ(r.combparts, 2);
  EXPECT_EQ(getstat(&r), (uint32_t)ST_OK);
  EXPECT_EQ(r.size, 123456);
  EXPECT_EQ(r.custom, 1);
  EXPECT_EQ(r.temp, 1);
  EXPECT_EQ(r.slot, 17);
  EXPECT_EQ(r.spare, 0x5A);
  EXPECT_EQ(r.sortq, 1036475);
  EXPECT_EQ(r.ftime, 0x01DAB0C0FFEE0000ULL);
  EXPECT_EQ(r.runtime, 3600000);
  EXPECT_EQ(r.chainid, 9901);
  EXPECT_EQ(r.olyid, -2);
  EXPECT_EQ(r.rmttime, 1716804000);
  EXPECT_EQ(r.olystart, 15000);
  EXPECT_EQ(r.rflag, 1);
  EXPECT_EQ(r.siteidx, 511);
  EXPECT_EQ(getstat(&filesdb[2]), (uint32_t)ST_PARTOK);
  EXPECT_TRUE(contains(console_text(), "4 entries in "));

  ASSERT_EQ(savefilesdb(), 0);
  // The save keeps the empty slot between records but drops the trailing empty one, so the file is
  // the first three records byte for byte.
  EXPECT_EQ(fileof(path("filesdb4")), kept);
  // The next run reads back what this one wrote, unchanged.
  ASSERT_EQ(loadfilesdb(), 3);
  ASSERT_EQ(savefilesdb(), 0);
  EXPECT_EQ(fileof(path("filesdb4")), kept);
}

TEST_F(DbTest, LoadStopsAt4096RecordsAndFullTextFieldsAreTerminated) {
  std::vector<uint8_t> b;
  // MAXFILES + 1 records on disk: the load returns MAXFILES and leaves the extra record out.
  for (int i = 0; i < MAXFILES + 1; i++)
    handrec(b, "F", ST_MISC, i);
  // Record 0's 64-byte name has no NUL; the loaded name is cut to 63 characters so it still ends
  // in a terminator.
  memset(&b[0], 'A', 64); // name field with no NUL
  putfile(path("filesdb4"), b);
  EXPECT_EQ(loadfilesdb(), MAXFILES);
  EXPECT_EQ(strlen(filesdb[0].name), 63u);
}

TEST_F(DbTest, Filesdb3IsConvertedWhenFilesdb4IsMissing) {
  std::vector<uint8_t> b, want;
  for (int i = 0; i < 2; i++) {
    std::vector<uint8_t> rec;
    handrec(rec, i ? "TWO" : "ONE", ST_OK, i);
    // A filesdb3 record is the first 296 bytes of a filesdb4 record; conversion pads each one with
    // 12 zero bytes to reach 308.
    b.insert(b.end(), rec.begin(), rec.begin() + 296);
    want.insert(want.end(), rec.begin(), rec.begin() + 296);
    want.resize(want.size() + 12); // olystart, flag, site index, zero: cleared
  }
  putfile(path("filesdb3"), b);

  ASSERT_EQ(loadfilesdb(), 2);
  EXPECT_TRUE(contains(console_text(), "CONVERTING FILESDB from filesdb3 to filesdb4 - old size "
                                       "296 new size 308\r\n"));
  EXPECT_STREQ(filesdb[1].name, "TWO");
  EXPECT_EQ(filesdb[1].rmttime, 1716804000);
  EXPECT_EQ(filesdb[1].olystart, 0);
  // The converted records are written to filesdb4 during the load.
  EXPECT_EQ(fileof(path("filesdb4")), want);

  // From now on filesdb4 is the database, whatever filesdb3 holds.
  putfile(path("filesdb3"), std::vector<uint8_t>(296 * 5));
  // Since filesdb4 exists, the five zeroed filesdb3 records are ignored and the two converted ones
  // load.
  EXPECT_EQ(loadfilesdb(), 2);
}

TEST_F(DbTest, UnreadableFilesdb4IsNeitherConvertedOverNorSavedOver) {
  ASSERT_EQ(make_dir(path("filesdb4").c_str()), 0); // exists, cannot be read as a file
  std::vector<uint8_t> old;
  handrec(old, "STALE", ST_NEW, 0);
  // Cut to filesdb3's 296 bytes, so it would be converted if the load fell back to filesdb3.
  old.resize(296);
  putfile(path("filesdb3"), old);

  // Reading a directory fails with EISDIR (errno 21); the load returns -1, leaves the table empty
  // and does not convert.
  EXPECT_EQ(loadfilesdb(), -1);
  EXPECT_EQ(nfiles.load(), 0);
  EXPECT_FALSE(contains(console_text(), "CONVERTING"));
  EXPECT_TRUE(logged("ERR 21 reading "));
  // Saves stay refused even once the path could be written.
  ASSERT_EQ(rmdir(path("filesdb4").c_str()), 0);
  addrec("NEW", ST_NEW);
  // The error from the load is kept: the save returns -EISDIR and writes nothing, even though the
  // path is free after rmdir.
  EXPECT_EQ(savefilesdb(), -EISDIR);
  EXPECT_TRUE(logged("ERR  21 saving files database"));
  EXPECT_FALSE(file_exists(path("filesdb4").c_str()));
}

TEST_F(DbTest, NoDatabaseIsAFreshStart) {
  EXPECT_EQ(loadfilesdb(), 0);
  EXPECT_FALSE(file_exists(path("filesdb4").c_str()));
}

TEST_F(DbTest, ReceiverTimesComeFromFileTimesOnce) {
  // A has rflag set; E is empty but has an ftime; LAST is new and has no ftime.
  int a = addrec("A", ST_OK);
  filesdb[a].ftime = unix_to_filetime(1700000000);
  filesdb[a].rflag = 1;
  int e = addrec("E", ST_EMPTY);
  filesdb[e].ftime = unix_to_filetime(1700000000);
  addrec("LAST", ST_NEW);

  // The count is 2 with three records; the empty record E keeps rmttime 0 despite its ftime, and
  // A's rflag is cleared.
  EXPECT_EQ(convertrmttimes(), 2);
  EXPECT_EQ(filesdb[a].rmttime, 1700000000);
  EXPECT_EQ(filesdb[a].rflag, 0);
  EXPECT_EQ(filesdb[e].rmttime, 0);
  EXPECT_TRUE(g_set.flags & FL_UXTIME);
  EXPECT_TRUE(file_exists(path("info.bin").c_str())); // the flag is saved
  EXPECT_TRUE(contains(console_text(), "2 rmttimes converted to unix timestamp\r\n"));
  // The converted table is saved at once: three records of 308 bytes.
  EXPECT_EQ(file_size(path("filesdb4").c_str()), 3 * 308);

  filesdb[a].rmttime = 5;
  // With FL_UXTIME already set, a second call returns -1 and leaves rmttime alone.
  EXPECT_EQ(convertrmttimes(), -1);
  EXPECT_EQ(filesdb[a].rmttime, 5);
}

TEST_F(DbTest, ReceiverTimesFlagWaitsForTheConvertedDatabaseOnDisk) {
  addrec("A", ST_OK);
  // The rename that would put the converted database in place fails with EIO; the count of 1 is
  // still returned, but FL_UXTIME stays clear and info.bin is not written.
  g_file_syscalls.rename = [](const char *, const char *) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(convertrmttimes(), 1);
  file_syscalls_reset();
  EXPECT_FALSE(g_set.flags & FL_UXTIME);
  EXPECT_FALSE(file_exists(path("info.bin").c_str()));
}

TEST_F(DbTest, RepairRules) {
  struct Case {
    const char *name;
    uint8_t kind;
    uint32_t st;
    int32_t size;
    int32_t rflag;
    int16_t chainid;
    uint32_t wantst; // ST_EMPTY with an empty name: wiped
    int16_t wantchain;
  } cases[] = {
      {"TIMED", 0, ST_TIMED, 10, 0, 0, ST_NEW, 0},
      {"CONV", 0, ST_CONVERTING, 10, 0, 0, ST_NEW, 0},
      {"QZERO", 0, ST_QUEUED, 0, 0, 0, ST_EMPTY, 0},
      {"QSIZED", 0, ST_QUEUED, 10, 0, 0, ST_QUEUED, 0},
      {"FLAGGED", 0, ST_OK, 10, 1, 0, ST_OK, 0},
      {"CHAINLOW", 0, ST_OK, 10, 0, 9899, ST_OK, 0},
      {"CHAINFIRST", 0, ST_OK, 10, 1, 9900, ST_OK, 9900},
      {"CHAINLAST", 0, ST_OK, 10, 0, 9999, ST_OK, 9999},
      {"CHAINHIGH", 0, ST_OK, 10, 0, 10000, ST_OK, 0},
      {"XPART_02-2024-05-27-1", 'X', ST_OK, 10, 0, 0, ST_EMPTY, 0},
      {"XPLAIN-2024-05-27-1_a", 'X', ST_OK, 10, 0, 0, ST_OK, 0},
      {"CAPT_02-2024-05-27-1", 0, ST_OK, 10, 0, 0, ST_OK, 0},
      {"BADSTATUS", 0, 40, 10, 0, 0, 40, 0},
  };
  // temp and rflag are set on every record, so the check below proves the repair clears them for
  // every status.
  for (const Case &c : cases) {
    int i = addrec(c.name, c.st, c.size);
    filesdb[i].kind = c.kind;
    filesdb[i].rflag = c.rflag;
    filesdb[i].chainid = c.chainid;
    filesdb[i].temp = 1;
  }
  // Expected: TIMED and CONVERTING go back to NEW; QUEUED with size 0 becomes EMPTY but keeps its
  // name, because only 'X' records are wiped; chainid survives only from 9900 to 9999; status 40
  // is left as it is.
  repairfilesdb();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case &c = cases[i];
    const FileRec &r = filesdb[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getstat(&r), c.wantst);
    EXPECT_EQ(r.chainid, c.wantchain);
    EXPECT_EQ(r.temp, 0);
    EXPECT_EQ(r.rflag, 0);
    EXPECT_EQ(r.name[0] == 0, c.kind == 'X' && c.wantst == ST_EMPTY);
  }
  std::string con = console_text();
  EXPECT_TRUE(contains(con, "stat timed to new TIMED\r\n"));
  EXPECT_TRUE(contains(con, "stat converting to new CONV\r\n"));
  EXPECT_TRUE(contains(con, "deleting XPART_02-2024-05-27-1 from files\r\n"));
  EXPECT_TRUE(contains(con, "2 false combines fixed\r\n"));
  // Counted as found, before the repair.
  EXPECT_TRUE(logged("13 db entries 1 timed 2 queued 8 ok 1 converting 1 unknown"));
}

TEST_F(DbTest, OldXdsRecordsGoAMonthBackAcrossTheYear) {
  clk::set_now(1768478400); // 2026-01-15 12:00 UTC
  // Only 'X' records age out. A month before 2026-01-15 is 2025-12-15, so 12-14 is deleted and
  // 12-15 stays. The non-X record from a year earlier is kept.
  int older = addrec("SHOW-2025-12-14-1000", ST_OK);
  int cutoff = addrec("SHOW-2025-12-15-1000", ST_OK);
  int recent = addrec("SHOW-2026-01-10-1000", ST_NEW);
  int capture = addrec("SHOW-2025-01-01-1000", ST_OK);
  for (int i : {older, cutoff, recent})
    filesdb[i].kind = 'X';

  EXPECT_EQ(deloldxds(), 1);
  EXPECT_EQ(getstat(&filesdb[older]), (uint32_t)ST_EMPTY);
  EXPECT_EQ(filesdb[older].name[0], 0);
  for (int i : {cutoff, recent, capture})
    EXPECT_NE(getstat(&filesdb[i]), (uint32_t)ST_EMPTY);
  EXPECT_TRUE(
      contains(console_text(), " -- looking for old xds files\r\ndel SHOW-2025-12-14-1000\r\n"));
}

TEST_F(DbTest, NewRecordsFillFreeSlotsFirstAndStopWhenFull) {
  addrec("A", ST_OK);
  int freed = addrec("B", ST_EMPTY);
  filesdb[freed].size = 77; // left over from the record that was here
  // The first empty slot is reused and cleared, so the size 77 left in it reads 0.
  EXPECT_EQ(newfilerec("C", ST_NEW), freed);
  EXPECT_STREQ(filesdb[freed].name, "C");
  EXPECT_EQ(filesdb[freed].size, 0);
  // With no empty slot left, the record goes at index nfiles and nfiles grows to 3.
  EXPECT_EQ(newfilerec("D", ST_NEW), 2);
  EXPECT_EQ(nfiles.load(), 3);
  while (nfiles < MAXFILES)
    ASSERT_GE(newfilerec("FILL", ST_MISC), 0);
  // Once nfiles reaches MAXFILES, newfilerec returns -1 and nfiles does not grow.
  EXPECT_EQ(newfilerec("ONEMORE", ST_NEW), -1);
  EXPECT_EQ(nfiles.load(), MAXFILES);
}

TEST_F(DbTest, SortKeyFromName) {
  struct {
    const char *name;
    int key;
  } cases[] = {
      {"ABCD_EFG1_05-27-24_01-01.MP2", packdate(2024, 5, 27)},
      {"PROGRAM-2024-11-03-rest", packdate(2024, 11, 3)},
      {"AB-2024", 2024 * 512}, // the name ends before month and day
      {"PLAINNAME.MP2", 0},
      {"", 0},
      // Fields read no further than their width, however many digits follow.
      {"ABCD_EFG1_05-27-2417654471991765447199.MP2", packdate(2024, 5, 27)},
      {"PROGRAM-2024-11-0317654471999", packdate(2024, 11, 3)},
  };
  // Both date forms are read, _MM-DD-YY_ and -YYYY-MM-DD-; a two-digit year of 24 gives the same
  // key as 2024.
  for (const auto &c : cases)
    EXPECT_EQ(namesortkey(c.name), c.key) << c.name;
}

namespace {
// Writes half of what is asked once, then fails as a full disk does.
int g_writes;
long halfwrite(int fd, const void *buf, size_t len) {
  // The first call writes half of len and returns that count; every later call fails with ENOSPC,
  // so a save that keeps writing after a short write fails part way through.
  if (g_writes++ == 0) return (long)::write(fd, buf, len / 2);
  errno = ENOSPC;
  return -1;
}
} // namespace

TEST_F(DbTest, SaveThatFailsHalfWayKeepsThePreviousDatabase) {
  // These 50 records form the good copy that must survive the failed save.
  for (int i = 0; i < 50; i++)
    addrec("KEEP", ST_OK);
  ASSERT_EQ(savefilesdb(), 0);
  std::vector<uint8_t> before = fileof(path("filesdb4"));

  for (int i = 0; i < 50; i++)
    addrec("MORE", ST_NEW);
  g_writes = 0;
  g_file_syscalls.write = halfwrite;
  // The save returns -ENOSPC, and filesdb4 still holds the first 50 records.
  EXPECT_EQ(savefilesdb(), -ENOSPC);
  file_syscalls_reset();

  EXPECT_EQ(fileof(path("filesdb4")), before);
  EXPECT_TRUE(logged("ERR  28 saving files database"));
  int entries = 0;
  DIR *d = opendir(dir.c_str());
  while (struct dirent *e = readdir(d))
    entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1); // no temporary file left behind
}
