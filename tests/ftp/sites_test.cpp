// The FTP sites database, the site update engine and the site file fetch:
// record layouts against hand-built bytes, the text export, damaged input,
// and whole updates against vsftpd and sshd on loopback, delivered by the
// transfer processing.
#include "common/caltime.h"
#include "common/servers.h"
#include "common/sitesdb.h"
#include "common/tmpdir.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/log.h"
#include "core/settings.h"
#include "ftp/fetch.h"
#include "ftp/ftppeer.h"
#include "ftp/sites.h"
#include "ftp/update.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "transfer/filesdb.h"
#include "transfer/process.h"
#include "transfer/queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
// Builds a zeroed site record with only name, host, user "u", id and mode set. The id is narrowed
// to 16 bits and the mode to 8, the widths the record stores.
SiteRec mksite(const char *name, int id, int mode, const char *host = "127.0.0.1") {
  SiteRec s{};
  copytext(s.name, sizeof s.name, name);
  copytext(s.login.host, sizeof s.login.host, host);
  copytext(s.login.user, sizeof s.login.user, "u");
  s.id = (int16_t)id;
  s.mode = (uint8_t)mode;
  return s;
}

// Builds a program with fixed title and ministry text. airdays defaults to 0x7f, the seven low
// bits set.
FtpPgm mkpgm(int id, int siteid, const char *path, const char *pat, const char *lcl, int freq,
             int cktime, int airdays = 0x7f) {
  FtpPgm p{};
  p.id = (int16_t)id;
  p.siteid = (int16_t)siteid;
  copytext(p.rmtpath, sizeof p.rmtpath, path);
  copytext(p.pattern, sizeof p.pattern, pat);
  copytext(p.lclname, sizeof p.lclname, lcl);
  copytext(p.title, sizeof p.title, "The Title");
  copytext(p.ministry, sizeof p.ministry, "The Ministry");
  p.ckfreq = freq;
  p.cktime = (int16_t)cktime;
  p.airdays = (uint8_t)airdays;
  return p;
}

// Points pgmdata at the temp folder, so saveftp, saveftpfiles and readftpdb use files there. It
// also creates the logs folder, empties the in-memory database and fixes the clock, so dated
// patterns and hourly checks give the same result on every run.
class SitesDb : public TempDir {
protected:
  void SetUp() override {
    TempDir::SetUp();
    copytext(pgmdata, sizeof pgmdata, dir.c_str());
    mkdir(path("logs").c_str(), 0755);
    resetsitesdb();
    console_clear();
    clk::set_now(localat(2024, 3, 5, 9, 0));
  }
  void TearDown() override {
    // clk::reset also ends any instant sleep a test turned on.
    clk::reset();
    resetsitesdb();
    TempDir::TearDown();
  }
};
} // namespace

TEST_F(SitesDb, RecordsAtTheirOffsets) {
  // Builds little-endian site and program records by hand at fixed byte offsets. They are then
  // decoded, checked field by field and encoded back to the same bytes.
  uint8_t site[SITEREC_SIZE] = {}, pgm[PGMREC_SIZE] = {};
  put_le32(site, 0x11223344);
  memcpy(site + 4, "Site A", 6);
  memcpy(site + 68, "ftp.example", 11);
  memcpy(site + 132, "bob", 3);
  // A non-zero byte 195 sets login.mlsd, and byte 259 is the mode.
  site[195] = 1;
  memcpy(site + 196, "xy", 2);
  site[259] = 2;
  // Offset 260 holds the site's program count and 262 its id. The 32-bit value at 264 has no field
  // check, but it must survive the byte comparison below.
  put_le16(site + 260, 1);
  put_le16(site + 262, 7);
  put_le32(site + 264, 0x55667788);
  put_le16(site + 268, 2121);
  memcpy(site + 270, "/start", 6);
  memcpy(pgm + 4, "/news/yyyy", 10);
  pgm[130] = 0x3e;
  pgm[131] = 9; // cleared when read
  memcpy(pgm + 132, "Title", 5);
  memcpy(pgm + 196, "Ministry", 8);
  memcpy(pgm + 260, "news_yyyymmdd.mp3", 17);
  memcpy(pgm + 324, "NEWS", 4);
  // The value (uint32_t)-2 at 452 decodes as FREQ_HOURLY.
  put_le32(pgm + 452, (uint32_t)-2);
  put_le16(pgm + 456, 15);
  put_le16(pgm + 458, 12);
  // Puts three counters, 1, 2 and 4, at 460 to 468. The check below uses only their sum, 7, which
  // each counter must reach by being read exactly once, whichever field it lands in.
  put_le32(pgm + 460, 1);
  put_le32(pgm + 464, 2);
  put_le32(pgm + 468, 4);
  put_le32(pgm + 472, 5000);
  // The value at 476 gets no field check, but the round trip keeps it.
  put_le16(pgm + 476, 7);
  put_le16(pgm + 478, 3);

  SiteRec s;
  decodesite(site, &s);
  EXPECT_STREQ(s.name, "Site A");
  EXPECT_STREQ(s.login.host, "ftp.example");
  EXPECT_STREQ(s.login.user, "bob");
  EXPECT_TRUE(s.login.mlsd);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.npgms, 1);
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.login.port, 2121);
  EXPECT_STREQ(s.startdir, "/start");
  FtpPgm p;
  decodepgm(pgm, &p);
  EXPECT_STREQ(p.rmtpath, "/news/yyyy");
  EXPECT_EQ(p.airdays, 0x3e);
  EXPECT_STREQ(p.pattern, "news_yyyymmdd.mp3");
  EXPECT_EQ(p.ckfreq, FREQ_HOURLY);
  EXPECT_EQ(p.cktime, 15);
  EXPECT_EQ(p.id, 12);
  EXPECT_EQ(p.hqueued + p.hdone + p.hfailed, 7u);
  EXPECT_EQ(p.hsize, 5000);
  EXPECT_EQ(p.row, 3);
  s.pgms.push_back(p);

  // Written back: the same bytes, byte 131 cleared.
  uint8_t out[PGMREC_SIZE];
  // One buffer serves both encodings, so PGMREC_SIZE must be at least SITEREC_SIZE. Only the first
  // SITEREC_SIZE bytes are compared for the site.
  encodesite(s, out);
  EXPECT_EQ(memcmp(out, site, SITEREC_SIZE), 0);
  encodepgm(p, out);
  // Reading cleared byte 131, so the written record matches the source only once byte 131 is
  // cleared there too.
  pgm[131] = 0;
  EXPECT_EQ(memcmp(out, pgm, PGMREC_SIZE), 0);

  // "ftpdata": the two sizes, the site, its program; owner-only.
  g_sites.sites.push_back(s);
  g_sites.siteschanged = true;
  ASSERT_EQ(saveftp(), 0);
  std::string data = slurp(path("ftpdata"));
  // The file is a 4-byte header holding the two record sizes, followed by each site and then its
  // programs.
  ASSERT_EQ(data.size(), 4u + SITEREC_SIZE + PGMREC_SIZE);
  EXPECT_EQ(data.substr(0, 4), std::string("\x4c\x01\x10\x02", 4));
  EXPECT_EQ(memcmp(data.data() + 4, site, SITEREC_SIZE), 0);
  struct stat st;
  for (const char *f : {"ftpdata", "ftpexport.txt"}) {
    ASSERT_EQ(stat(path(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  console_clear();
  ASSERT_EQ(saveftp(), 0);
  // With nothing changed since the save above, the second call still returns 0 and logs that there
  // are no changes.
  EXPECT_NE(console_text().find("saveftp: no changes"), std::string::npos);
}

TEST_F(SitesDb, FilesRecordsAtTheirOffsets) {
  FileRec &r = ftpfiles[1];
  copytext(r.name, sizeof r.name, "news_20240305.mp3");
  r.kind = 'F';
  setstat(&r, ST_NEW);
  r.size = 1234;
  r.slot = 2;
  r.sortq = 2024 * 512 + 3 * 32 + 5;
  r.chainid = 7;
  r.olyid = 12;
  r.siteidx = 4;
  nftpfiles = 3; // record 2 is empty: not written
  ASSERT_EQ(saveftpfiles(), 0);
  std::string d = slurp(path("ftpfiles4"));
  // Two records are written. Record 0, though empty, is kept so record 1 stays at its index; only
  // the trailing empty record 2 is dropped.
  ASSERT_EQ(d.size(), 2u * FILEREC_SIZE);
  // Record 1 starts one FILEREC_SIZE in, and each of its fields sits at a fixed offset within it.
  const uint8_t *p = (const uint8_t *)d.data() + FILEREC_SIZE;
  EXPECT_STREQ((const char *)p, "news_20240305.mp3");
  EXPECT_EQ(p[223], 'F');
  EXPECT_EQ(get_le32(p + 256), (uint32_t)ST_NEW);
  EXPECT_EQ(get_le32(p + 260), 1234u);
  EXPECT_EQ(p[266], 2);
  EXPECT_EQ(get_le32(p + 268), (uint32_t)r.sortq);
  EXPECT_EQ(get_le16(p + 284), 7);
  EXPECT_EQ(get_le16(p + 286), 12);
  EXPECT_EQ(get_le16(p + 304), 4);
  struct stat st;
  ASSERT_EQ(stat(path("ftpfiles4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SitesDb, ExportThenImportGivesTheSameFtpdata) {
  SiteRec a = mksite("Alpha", 3, FTPMODE_FTPS);
  // Stores a 31-character password in its stored form; importing must bring back the same text.
  pwdstore("a secret of thirty-one chars!!!", a.login.pwd, sizeof a.login.pwd);
  a.login.port = 990;
  copytext(a.startdir, sizeof a.startdir, "/in");
  a.pgms.push_back(mkpgm(5, 3, "/news/yyyy", "news_yyyymmdd.mp3", "NEWS", FREQ_DAILY, 360, 0x3e));
  a.pgms.push_back(mkpgm(6, 3, "/", "hour.mp2", "HOURLY", FREQ_HOURLY, 15));
  SiteRec b = mksite("Beta", 4, FTPMODE_SFTP);
  b.pgms.push_back(mkpgm(9, 4, "/x", "x_mmdd*.wav", "X", FREQ_MONDAYS, 600, 0x02));
  g_sites.sites = {a, b};
  // Each site's npgms must agree with its pgms before saving, because the record carries the
  // count.
  for (SiteRec &s : g_sites.sites)
    s.npgms = (int16_t)s.pgms.size();
  g_sites.siteschanged = true;
  ASSERT_EQ(saveftp(), 0);
  std::string first = slurp(path("ftpdata"));
  std::string text = slurp(path("ftpexport.txt"));
  // The export is one "key value" line per field, each ended by \r\n: sn, sh, su and sp for the
  // site, then the program keys. pf is the frequency number and pt the check time in minutes (360
  // for the daily check, the minute of the hour for hourly ones). pi is the id, and pd is airdays
  // in decimal, so 0x3e becomes 62.
  EXPECT_NE(text.find("sn Alpha\r\nsh 127.0.0.1\r\nsu u\r\nsp "), std::string::npos);
  EXPECT_NE(text.find("pp /news/yyyy\r\npc The Title\r\npm The Ministry\r\npa news_yyyymmdd.mp3\r\n"
                      "pl NEWS\r\npf 2\r\npt 360\r\npi 5\r\npd 62\r\n"),
            std::string::npos);

  resetsitesdb();
  console_clear();
  // Called with false on the empty database, the import returns the two sites it read.
  ASSERT_EQ(importftp(path("ftpexport.txt").c_str(), false, true), 2);
  // The console shows the text, the password masked.
  EXPECT_EQ(console_text().find(a.login.pwd), std::string::npos);
  EXPECT_NE(console_text().find("su u\r\nsp ********\r\nsd /in"), std::string::npos);
  char pwd[64];
  pwdrecover(g_sites.sites[0].login.pwd, pwd, sizeof pwd);
  EXPECT_STREQ(pwd, "a secret of thirty-one chars!!!");
  g_sites.siteschanged = true;
  ASSERT_EQ(saveftp(), 0);
  // Export, then import, then save reproduces ftpdata byte for byte, password included.
  EXPECT_EQ(slurp(path("ftpdata")), first);

  // New ids follow the highest one.
  ASSERT_EQ(importftp(path("ftpexport.txt").c_str(), true, true), 2);
  // With true, the import adds copies under new ids. The highest site id is 4, so the copies get 5
  // and 6. The highest program id is 9, so Alpha's programs become 10 and 11 and Beta's becomes
  // 12, its siteid following its site to 6.
  ASSERT_EQ(g_sites.sites.size(), 4u);
  EXPECT_EQ(g_sites.sites[2].id, 5);
  EXPECT_EQ(g_sites.sites[3].id, 6);
  EXPECT_EQ(g_sites.sites[3].pgms[0].id, 12);
  EXPECT_EQ(g_sites.sites[3].pgms[0].siteid, 6);
}

TEST_F(SitesDb, BadExportLinesLoseNothingElse) {
  std::string longpath(200, 'p');
  // Lines before any "sn" belong to no site and are dropped. Lines may end in \r\n, \n or a lone
  // \r.
  put(path("in.txt"), "//comment\r\nsh orphan-host\r\npp /orphan\r\n"
                      "sn One\nsh h1\nzz what\r\npp /a\rpa a_mmdd.mp3\r\npl " +
                          longpath + "\r\npi 0\r\nbroken\r\npp /b\r\npl ../b\r\npi 4\r\n");
  // The whole file gives one site. Each bad line is reported and skipped without losing the lines
  // around it; the 200-character pl is refused outright.
  ASSERT_EQ(importftp(path("in.txt").c_str(), false, true), 1);
  ASSERT_EQ(g_sites.sites.size(), 1u);
  const SiteRec &s = g_sites.sites[0];
  EXPECT_STREQ(s.login.host, "h1");
  ASSERT_EQ(s.pgms.size(), 2u);
  EXPECT_STREQ(s.pgms[0].rmtpath, "/a");
  EXPECT_STREQ(s.pgms[0].pattern, "a_mmdd.mp3");
  EXPECT_STREQ(s.pgms[0].lclname, ""); // refused, not cut
  // pi 0 is not kept; with 4 the highest id, the program becomes 5.
  EXPECT_EQ(s.pgms[0].id, 5);          // numbered after the highest
  EXPECT_EQ(s.pgms[1].id, 4);
  std::string con = console_text();
  for (const char *m : {"unknown key zz", "pl value too long", "not a key line", "FIXING 1 pgm ids",
                        "refused name \"../b\" from ftpexport.txt"})
    EXPECT_NE(con.find(m), std::string::npos) << m;
  // A file that does not exist makes the import return -1.
  EXPECT_EQ(importftp(path("missing.txt").c_str(), false, true), -1);
}

TEST_F(SitesDb, DamagedFtpdataKeepsWhatCameBefore) {
  SiteRec a = mksite("Alpha", 1, FTPMODE_FTP);
  a.pgms.push_back(mkpgm(1, 1, "/a", "a_mmdd.mp3", "A", FREQ_DAILY, 60));
  g_sites.sites = {a, mksite("Beta", 2, FTPMODE_FTP)};
  g_sites.sites[1].pgms.push_back(mkpgm(2, 2, "/b", "b_mmdd.mp3", "B", FREQ_DAILY, 60));
  g_sites.siteschanged = true;
  ASSERT_EQ(saveftp(), 0);
  std::string whole = slurp(path("ftpdata"));
  // Installs a captureless sink that marks, through an environment variable, that a dialog whose
  // title contains "LOST" was shown.
  dlg_set_sink([](const char *title, const char *, const char *) {
    if (strstr(title, "LOST")) setenv("TVX_TEST_LOST", "1", 1);
  });
  unsetenv("TVX_TEST_LOST");
  // Cut inside Beta's program, and a count no file could hold.
  std::string bigcount = whole;
  // Offset 260 within the second site record is its program count, as in the first test. A count
  // of 30000 cannot fit in the bytes that follow.
  put_le16((uint8_t *)&bigcount[4 + SITEREC_SIZE + PGMREC_SIZE + 260], 30000);
  // Both kinds of damage start at Beta's record. readftpdb keeps Alpha, reports Beta's offset and
  // marks the database changed, so the next save rewrites it.
  for (const std::string &bad : {whole.substr(0, whole.size() - 100), bigcount}) {
    resetsitesdb();
    put(path("ftpdata"), bad);
    // Writes an empty files database, so only ftpdata's damage is under test.
    put(path("ftpfiles4"), "");
    EXPECT_EQ(readftpdb(), 1);
    ASSERT_EQ(g_sites.sites.size(), 1u);
    EXPECT_STREQ(g_sites.sites[0].name, "Alpha");
    EXPECT_TRUE(g_sites.siteschanged);
    EXPECT_NE(console_text().find("GARBAGE in ftpdata at offset " +
                                  std::to_string(4 + SITEREC_SIZE + PGMREC_SIZE)),
              std::string::npos);
  }
  EXPECT_TRUE(getenv("TVX_TEST_LOST"));
  dlg_set_sink(nullptr);
  // Other record sizes: the text export is read instead.
  resetsitesdb();
  // Changing the header's first byte makes it disagree with the record sizes, so ftpdata is not
  // used and the sites come from ftpexport.txt instead.
  put(path("ftpdata"), std::string("\x4d\x01\x10\x02", 4) + whole.substr(4));
  put(path("ftpexport.txt"), "sn FromText\r\nsh h\r\nsi 9\r\n");
  EXPECT_EQ(readftpdb(), 1);
  EXPECT_STREQ(g_sites.sites[0].name, "FromText");
  EXPECT_NE(console_text().find("ftpdata sizes wrong was 333 now 332"), std::string::npos);
}

TEST_F(SitesDb, DuplicateProgramIdsAreRenumberedWithTheirFiles) {
  SiteRec a = mksite("A", 1, FTPMODE_FTP), b = mksite("B", 2, FTPMODE_FTP);
  a.pgms.push_back(mkpgm(12, 1, "/a", "a_mmdd.mp3", "A", FREQ_DAILY, 60));
  b.pgms.push_back(mkpgm(12, 2, "/b", "b_mmdd.mp3", "B", FREQ_DAILY, 60));
  // Site C reuses B's site id 2.
  g_sites.sites = {a, b, mksite("C", 2, FTPMODE_FTP)};
  g_sites.maxpgmid = 12;
  // Ties files to programs by chainid, which matches the site id, and olyid, the program id. File
  // 0 belongs to A's program and file 1 to B's.
  for (int i = 0; i < 2; i++) {
    copytext(ftpfiles[i].name, sizeof ftpfiles[i].name, i ? "b_0305.mp3" : "a_0305.mp3");
    setstat(&ftpfiles[i], ST_NEW);
    ftpfiles[i].chainid = (int16_t)(i + 1);
    ftpfiles[i].olyid = 12;
  }
  nftpfiles = 2;
  // The first program keeps 12, and the later duplicate takes maxpgmid + 1 = 13. Only the file
  // with B's site id moves with it.
  ckftpids();
  EXPECT_EQ(g_sites.sites[0].pgms[0].id, 12);
  EXPECT_EQ(g_sites.sites[1].pgms[0].id, 13);
  EXPECT_EQ(ftpfiles[0].olyid, 12);
  EXPECT_EQ(ftpfiles[1].olyid, 13);
  std::string con = console_text();
  EXPECT_NE(con.find("DUPE PGM ID 12 for B site B - now 13 - 1 files changed"), std::string::npos);
  EXPECT_NE(con.find("DUPE SITE ID 2 for C"), std::string::npos);
}

TEST_F(SitesDb, PlainMp2GetsItsCartChunk) {
  put(path("a.mp2"), std::string(1000, 'x'));
  // sortq packs a day as year*512 + month*32 + day. The cart field at body offset 452 shows that
  // day, and the one at 470 shows the day five days later.
  ASSERT_EQ(addftpcart(path("a.mp2").c_str(), "T", "M", 2024 * 512 + 3 * 32 + 29), 0);
  std::string f = slurp(path("a.mp2"));
  // The layout is 12 bytes of RIFF/WAVE header, an 8-byte cart header with a 1024-byte body, the
  // 8-byte data header, then the 1000 audio bytes. That makes 12 + 1032 + 8 + 1000 = 2052 in all,
  // and the RIFF size is 2052 - 8 = 2044.
  ASSERT_EQ(f.size(), 2052u);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(get_le32((const uint8_t *)f.data() + 4), 2044u);
  EXPECT_EQ(f.substr(8, 8), "WAVEcart");
  // The cart body starts at file offset 20, so its fields at 452 and 470 sit at file offsets 472
  // and 490.
  EXPECT_EQ(f.substr(20 + 452, 10), "2024-03-29");
  EXPECT_EQ(f.substr(20 + 470, 10), "2024-04-03");
  EXPECT_EQ(f.substr(1044, 4), "data");
  EXPECT_EQ(f.substr(1052), std::string(1000, 'x'));
  // Already with a cart: left as it is. Behind an ID3 tag: the tag goes.
  ASSERT_EQ(addftpcart(path("a.mp2").c_str(), "T", "M", 0), 0);
  EXPECT_EQ(slurp(path("a.mp2")), f);
  // Builds a 10-byte ID3 header whose size field covers the 128 tag bytes that follow. After
  // carting, only the audio follows the data header.
  std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + std::string(128, 't');
  put(path("b.mp2"), id3 + "audio");
  ASSERT_EQ(addftpcart(path("b.mp2").c_str(), "T", "M", 0), 0);
  EXPECT_EQ(slurp(path("b.mp2")).substr(1052), "audio");
}

// ---- against the servers ----

namespace {
// A station with one site on the server, a destination and a temporary
// folder; the site's files are put under the server's home.
class SiteServer : public SitesDb {
protected:
  // Starts the FTP and SSH servers once for the whole suite and shares them. SetUp fails each test
  // if they could not start, and TearDown empties their home folders between tests.
  static FtpAndSsh *servers;
  static TestServer *ftpd, *sshd;
  static void SetUpTestSuite() {
    servers = new FtpAndSsh;
    ftpd = &servers->ftpd;
    sshd = &servers->sshd;
  }
  static void TearDownTestSuite() { delete servers; }
  void SetUp() override {
    ASSERT_EQ(servers->failed, "");
    SitesDb::SetUp();
    dest = path("dest");
    temp = path("temp") + "/";
    mkdir(dest.c_str(), 0755);
    mkdir(temp.c_str(), 0755);
    copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
    copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
    g_set.outtype = OUT_MP2;
    g_set.flags = 0;
    ASSERT_EQ(confset("ssh_known_hosts", path("known_hosts").c_str()), 0);
    ftp_init();
  }
  void TearDown() override {
    // Closes any site session still held before stopping FTP and wiping the servers' folders.
    ftpgetfile(nullptr, nullptr);
    ftp_stop();
    conf_defaults();
    for (TestServer *s : {ftpd, sshd})
      system(("rm -rf '" + s->get("home") + "'/*").c_str());
    SitesDb::TearDown();
  }
  // A plain FTP site on a scripted peer's port with the daily program 5,
  // and its file of the 5th of March as record 0, in status st.
  FileRec &peerfile(int port, uint32_t st) {
    // Adds a site with id 1 on the peer's port. refreshhits is called so the grid that cell()
    // reads includes it.
    SiteRec s = mksite("Site", 1, FTPMODE_FTP);
    s.login.port = (uint16_t)port;
    s.pgms.push_back(mkpgm(5, 1, "/pgm", "n_mmdd.mp3", "N", FREQ_DAILY, 360));
    g_sites.sites.push_back(s);
    refreshhits();
    FileRec &r = ftpfiles[0];
    copytext(r.name, sizeof r.name, "n_0305.mp3");
    r.kind = 'F';
    r.chainid = 1;
    r.olyid = 5;
    r.slot = 2;
    // This sortq is the clock's fixed day in the packed year*512 + month*32 + day form. Slot 2 is
    // the cell where that day's result is checked.
    r.sortq = 2024 * 512 + 3 * 32 + 5;
    setstat(&r, st);
    nftpfiles = 1;
    return r;
  }
  // The site of a mode with one program; its folder on the server.
  std::string addsite(int mode, const FtpPgm &p, TestServer *on = nullptr) {
    // Without an explicit server, SFTP sites go to sshd and the other modes to ftpd.
    TestServer *srv = on ? on : mode == FTPMODE_SFTP ? sshd : ftpd;
    SiteRec s = mksite("Site", 1, mode);
    copytext(s.login.user, sizeof s.login.user, srv->get("user").c_str());
    pwdstore(srv->get("password").c_str(), s.login.pwd, sizeof s.login.pwd);
    s.login.port = (uint16_t)srv->port();
    FtpPgm q = p;
    std::string home = srv->get("home");
    std::string full = home + q.rmtpath; // the servers' paths are not rooted at home
    copytext(q.rmtpath, sizeof q.rmtpath, full.c_str());
    s.pgms.push_back(q);
    g_sites.sites.push_back(s);
    // Sets the highest ids to this one site and program, as a loaded database would hold them.
    g_sites.maxsiteid = 1;
    g_sites.maxpgmid = p.id;
    refreshhits();
    std::string folder = home + p.rmtpath;
    // Creates the folder and opens the whole home to all users, so the server's login can read,
    // list and write there.
    system(("mkdir -p '" + folder + "' && chmod -R a+rwx '" + home + "'").c_str());
    return folder;
  }
  int findrec(const char *name) {
    for (int i = 0; i < nftpfiles; i++)
      if (getstat(&ftpfiles[i]) != ST_EMPTY && strcmp(ftpfiles[i].name, name) == 0) return i;
    return -1;
  }
  // Returns the grid cell of the given slot for the first site.
  int cell(int slot) { return g_sites.hits[0].cells[slot]; }
  std::string dest, temp;
};
FtpAndSsh *SiteServer::servers = nullptr;
TestServer *SiteServer::ftpd = nullptr;
TestServer *SiteServer::sshd = nullptr;
} // namespace

// Tests one mode per pattern form. The remote path ends in yyyy, which the update fills in with
// the year, so the file goes in a folder named for the year.
TEST_F(SiteServer, DatedProgramFoundQueuedFetchedAndDelivered) {
  struct Case {
    int mode;
    const char *pat, *file, *lcl, *out;
  } cases[] = {
      {FTPMODE_FTP, "news_yyyymmdd.mp3", "news_20240305.mp3", "NEWS%m%d", "NEWS0305.mp3"},
      {FTPMODE_FTPS, "show_mmdd*.mp2", "show_0305_v2.mp2", "SHOW", "SHOW.mp2"},
      {FTPMODE_SFTP, "talk-yyyy+mm+dd.mp3", "talk-2024-03-05.mp3", "TALK", "TALK.mp3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ftpgetfile(nullptr, nullptr); // each case's site is site 1
    resetsitesdb();
    // 09:00 on Tuesday 5 March; the program is checked at 06:00 daily.
    std::string folder = addsite(c.mode, mkpgm(5, 1, "/pgm/yyyy", c.pat, c.lcl, FREQ_DAILY, 360));
    std::string body(5000, 'a');
    // Replaces the folder's last four characters, the "yyyy", with the clock's year.
    folder.replace(folder.size() - 4, 4, "2024");
    system(("mkdir -p '" + folder + "' && chmod a+rwx '" + folder + "'").c_str());
    put(folder + "/" + c.file, body);
    put(folder + "/unrelated.txt", "x");
    // A single update must find the day's file among unrelated ones, record its size and queue it
    // in slot 2.
    ASSERT_EQ(updatesite({1, 0, true}), 0) << console_text();
    int i = findrec(c.file);
    ASSERT_GE(i, 0) << console_text();
    EXPECT_EQ(ftpfiles[i].kind, 'F');
    EXPECT_EQ(ftpfiles[i].size, 5000);
    EXPECT_EQ(ftpfiles[i].slot, 2);
    EXPECT_EQ(cell(2), CELL_QUEUED);
    // processfile fetches and delivers the file; after ftpdone, the record is ST_OK and its cell
    // is OK.
    ASSERT_EQ(processfile(FTPREF + i), 0) << console_text();
    ftpdone(FTPREF + i);
    EXPECT_EQ(getstat(&ftpfiles[i]), (uint32_t)ST_OK);
    EXPECT_EQ(cell(2), CELL_OK);
    std::string got = slurp(dest + "/" + c.out);
    // The extra 1052 bytes are the RIFF, cart and data headers added to the .mp2 file, as laid out
    // in the cart test; the .mp2 case happens to be the FTPS one.
    if (c.mode == FTPMODE_FTPS)
      EXPECT_EQ(got.size(), body.size() + 1052); // the cart chunk added
    else
      EXPECT_EQ(got, body);
  }
}

// A site file takes its local name only once the FTP files database holds
// it as ok: while that save fails it waits under its hidden name.
std::string g_heldout;
int g_ftpsavefails;
bool g_heldshown, g_errknown;
// Replaces rename. While g_ftpsavefails is above 0, renames onto ftpfiles4 fail with ENOSPC and
// count down; each failure notes whether the local name already exists. The last failing try also
// notes whether ftpfilessaveerr already reports ENOSPC from the try before. All other renames go
// through normally.
int failftpsave(const char *from, const char *to) {
  std::string t = to;
  if (t.size() > 10 && t.compare(t.size() - 10, 10, "/ftpfiles4") == 0 && g_ftpsavefails > 0) {
    // A try after a failed one: the failure is known meanwhile.
    if (g_ftpsavefails == 1) g_errknown = ftpfilessaveerr() == ENOSPC;
    g_ftpsavefails--;
    g_heldshown |= file_exists(g_heldout.c_str());
    errno = ENOSPC;
    return -1;
  }
  return rename(from, to);
}

TEST_F(SiteServer, SiteFileNameWaitsForItsSavedRecord) {
  std::string folder =
      addsite(FTPMODE_FTP, mkpgm(5, 1, "/pgm", "n_mmdd.mp3", "N", FREQ_DAILY, 360));
  put(folder + "/n_0305.mp3", std::string(3000, 'a'));
  ASSERT_EQ(updatesite({1, 0, true}), 0) << console_text();
  int i = findrec("n_0305.mp3");
  ASSERT_GE(i, 0) << console_text();
  g_heldout = dest + "/N.mp3";
  // With 2 failures: the first try drops the count to 1, the second checks the known error and
  // drops it to 0, and the third saves.
  g_ftpsavefails = 2;
  g_heldshown = false;
  g_file_syscalls.rename = failftpsave;
  clk::set_instant_sleep(true); // the waits between tries (the fixture's reset ends it)
  queuerunning = true;          // the save is tried again while the queue runs
  EXPECT_EQ(processfile(FTPREF + i), 0) << console_text();
  queuerunning = false;
  file_syscalls_reset();
  EXPECT_EQ(g_ftpsavefails, 0);
  // The file never appeared under its local name while its record was unsaved.
  EXPECT_FALSE(g_heldshown);
  EXPECT_TRUE(g_errknown);
  EXPECT_EQ(ftpfilessaveerr(), 0); // saved in the end
  EXPECT_EQ(slurp(g_heldout), std::string(3000, 'a'));
}

// For each mode, today's and tomorrow's files are found, and today's is deleted before its fetch.
TEST_F(SiteServer, FileGoneBeforeItsFetchMarksTheDayFailed) {
  for (int mode : {FTPMODE_SFTP, FTPMODE_FTPS, FTPMODE_FTP}) {
    SCOPED_TRACE(ftpmodename(mode));
    ftpgetfile(nullptr, nullptr);
    resetsitesdb();
    console_clear();
    std::string folder = addsite(mode, mkpgm(5, 1, "/pgm", "n_mmdd.mp3", "N", FREQ_DAILY, 360));
    put(folder + "/n_0305.mp3", "12345");
    put(folder + "/n_0306.mp3", "tomorrow");
    ASSERT_EQ(updatesite({1, 0, true}), 0);
    int today = findrec("n_0305.mp3"), tomorrow = findrec("n_0306.mp3");
    ASSERT_GE(today, 0) << console_text();
    ASSERT_GE(tomorrow, 0);
    // The add line names the record's index.
    EXPECT_NE(
        console_text().find("add n_0305.mp3 site 1 pgm 5 at " + std::to_string(today) + " ()\r\n"),
        std::string::npos);
    // Tomorrow's file stays in slot 3; today's result goes in slot 2.
    EXPECT_EQ(cell(3), CELL_FOUND); // waits for its day
    unlink((folder + "/n_0305.mp3").c_str());
    // Refused by the site: not tried again.
    EXPECT_EQ(processfile(FTPREF + today), -1);
    EXPECT_EQ(getstat(&ftpfiles[today]), (uint32_t)ST_EMPTY);
    EXPECT_EQ(cell(2), CELL_ERROR);
    std::string con = console_text();
    // The site answers -2 for the missing file and no retry follows: "2 retries left" shows once
    // and no later try is counted.
    EXPECT_NE(con.find("download returned -2, 2 retries left"), std::string::npos) << con;
    EXPECT_EQ(con.find("1 retries left"), std::string::npos);
    if (mode == FTPMODE_SFTP) {
      EXPECT_NE(con.find("ERROR opening sftp file " + folder + "/n_0305.mp3\r\n"),
                std::string::npos);
    }
    EXPECT_FALSE(file_exists((dest + "/N.mp3").c_str()));
  }

  // Gone from the listing: its record goes too; after a failed listing none.
  std::string folder = ftpd->get("home") + "/pgm";
  // The loop ended with plain FTP, so the site now lives on ftpd.
  unlink((folder + "/n_0306.mp3").c_str());
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  // With the folder gone, the listing fails, and tomorrow's record is kept although its file is
  // gone.
  ASSERT_EQ(updatesite({1, 0, false}), 0);
  EXPECT_GE(findrec("n_0306.mp3"), 0);
  mkdir(folder.c_str(), 0777);
  // Through the update thread, as the timer starts it.
  ASSERT_EQ(evl_init(), 0);
  // This time the update runs on its own thread, started by requestupdate, with ftp_msg handling
  // the loop's messages. The loop runs until g_upd.running is clear under its mutex.
  evl_set_msgproc([](unsigned msg, long w, long) -> long { return ftp_msg(msg, w); });
  console_clear();
  requestupdate({1, 0, false});
  evl_run_until([] {
    std::lock_guard<std::mutex> lk(g_upd.mu);
    return !g_upd.running;
  });
  evl_quit(0);
  // With the folder back and empty, the listing succeeds and the record is deleted.
  EXPECT_EQ(findrec("n_0306.mp3"), -1);
  std::string con = console_text();
  EXPECT_NE(con.find("ftpdel n_0306.mp3 from 1 no longer on site\r\n"), std::string::npos) << con;
  EXPECT_NE(con.find("updatesiteth Site/" + ftpd->get("user") + " returned\r\n"),
            std::string::npos);
}

// A listing cut short (the data connection stalls and the server ends it
// with 426) is a failed listing: no record goes, a delivered one included,
// and none comes.
TEST_F(SiteServer, AListingCutShortChangesNoRecord) {
  // A short data time-out makes the stalled listing fail quickly; it is put back after the update.
  g_ftp.datarecv_ms = 300;
  FtpPeer peer;
  peer.replies["CWD"] = "250 ok\r\n";
  // The second line is cut mid-line, and stall keeps the data connection open without sending
  // more.
  peer.listing = "-rw-r--r-- 1 o g 5 Mar 6 14:07 n_0306.mp3\r\n-rw-r--r-- 1 o g 5 Mar";
  peer.stall = true;
  peer.run();
  // Adds a delivered record that the cut listing must not remove.
  peerfile(peer.port, ST_OK);
  // The update itself still returns 0; the failure is counted as a directory error.
  EXPECT_EQ(updatesite({1, 0, false}), 0);
  g_ftp.datarecv_ms = 15000;
  EXPECT_EQ(getstat(&ftpfiles[0]), (uint32_t)ST_OK);
  EXPECT_EQ(findrec("n_0306.mp3"), -1);
  std::string con = console_text();
  EXPECT_NE(con.find("ERR listing of /pgm cut short"), std::string::npos) << con;
  EXPECT_NE(con.find("1 DIR ERRS at Site"), std::string::npos);
  EXPECT_EQ(con.find("ftpdel"), std::string::npos);
}

TEST_F(SiteServer, HostileNamesAndDeniedLoginsAreRefused) {
  // OUT_WAV48K routes the fetch through the temporary folder. A stored name with "../" is refused
  // when processed, and its record is emptied.
  std::string folder = addsite(FTPMODE_FTP, mkpgm(5, 1, "/pgm", "n_mmdd*", "N", FREQ_DAILY, 360));
  g_set.outtype = OUT_WAV48K; // through the temporary folder
  FileRec &r = ftpfiles[0];
  copytext(r.name, sizeof r.name, "../n_0305.mp2");
  copytext(r.lclname, sizeof r.lclname, "N.mp2");
  r.kind = 'F';
  r.chainid = 1;
  r.olyid = 5;
  r.sortq = 2024 * 512 + 3 * 32 + 5;
  setstat(&r, ST_QUEUED);
  nftpfiles = 1;
  EXPECT_EQ(processfile(FTPREF), -1);
  EXPECT_NE(console_text().find("not a site file name"), std::string::npos);
  EXPECT_EQ(getstat(&r), (uint32_t)ST_EMPTY);
  // Nor does a listing add one (a control byte: no plain file name).
  put(folder + "/n_0305\x01.mp3", "x");
  // A control byte in a remote name keeps it out of the records, though the name is still
  // reported.
  ASSERT_EQ(updatesite({1, 0, false}), 0);
  EXPECT_EQ(findrec("n_0305\x01.mp3"), -1);
  EXPECT_NE(console_text().find("n_0305"), std::string::npos);

  // A login denied: nothing fetched, the site's days failed.
  copytext(r.name, sizeof r.name, "n_0305.mp3");
  r.kind = 'F';
  r.chainid = 1;
  r.olyid = 5;
  setstat(&r, ST_QUEUED);
  nftpfiles = 1;
  console_clear();
  // With a wrong stored password, both the fetch and the update fail, and cell 5 shows the error.
  pwdstore("wrong", g_sites.sites[0].login.pwd, sizeof g_sites.sites[0].login.pwd);
  EXPECT_EQ(processfile(FTPREF), -1);
  EXPECT_NE(console_text().find("ERROR logging in"), std::string::npos);
  EXPECT_EQ(updatesite({1, 0, true}), -1);
  EXPECT_EQ(cell(5), CELL_ERROR);
}

// A copy that is not the size the site gave just before (cut short, or the
// file grew meanwhile) is no whole file: never delivered, the day failed.
// A scripted site, since a real one cannot be made to do either on cue.
TEST_F(SiteServer, FetchNotTheSizeAskedIsNotDelivered) {
  // One copy is short and one long, both against the 5000 the SIZE reply gives.
  struct Case {
    int sent;
    const char *says;
  } cases[] = {{3000, "ERR 5 received 3000 bytes of 5000"},
               {6000, "ERR 5 received 6000 bytes of 5000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    resetsitesdb();
    console_clear();
    FtpPeer peer;
    peer.replies["SIZE"] = "213 5000\r\n";
    // The peer sends its listing text as the body of the data transfer, here the file itself.
    peer.listing = std::string((size_t)c.sent, 'a');
    peer.run();
    FileRec &r = peerfile(peer.port, ST_QUEUED);
    r.size = 5000;
    EXPECT_EQ(processfile(FTPREF), -1);
    ftpgetfile(nullptr, nullptr); // the peer serves one session
    std::string con = console_text();
    EXPECT_NE(con.find(c.says), std::string::npos) << con;
    EXPECT_NE(con.find("n_0305.mp3 -- download FAILED!!!"), std::string::npos);
    EXPECT_EQ(getstat(&r), (uint32_t)ST_EMPTY);
    EXPECT_EQ(cell(2), CELL_ERROR);
    std::vector<DirEntry> left;
    EXPECT_EQ(list_dir(dest.c_str(), left), 0); // nor a part of it
  }
}

// SIZE is asked over FTPS only; a site that refuses it leaves the size of
// the listing to check the copy against.
TEST_F(SiteServer, FetchFromASiteWithoutSize) {
  { // Plain FTP: the scripted site hangs up on SIZE.
    // Over plain FTP no SIZE is sent, as the received lines show, so the copy is checked against
    // r.size.
    FtpPeer peer;
    peer.listing = std::string(5000, 'a');
    peer.run();
    FileRec &r = peerfile(peer.port, ST_QUEUED);
    r.size = 5000;
    EXPECT_EQ(processfile(FTPREF), 0) << console_text();
    ftpgetfile(nullptr, nullptr);
    std::vector<DirEntry> got;
    ASSERT_GE(list_dir(dest.c_str(), got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(slurp(dest + "/" + got[0].name), std::string(5000, 'a'));
    for (const std::string &l : peer.received())
      EXPECT_NE(l.compare(0, 5, "SIZE "), 0);
  }
  // FTPS: vsftpd with SIZE denied.
  resetsitesdb();
  // Sets the variable only while this server starts and clears it straight after, so other starts
  // are not affected.
  setenv("TVX_VSFTPD_DENIED", "SIZE", 1);
  TestServer nosize{"vsftpd.sh"};
  std::string failed = nosize.start();
  unsetenv("TVX_VSFTPD_DENIED");
  ASSERT_EQ(failed, "");
  std::string folder =
      addsite(FTPMODE_FTPS, mkpgm(5, 1, "/pgm", "m_mmdd.mp3", "M", FREQ_DAILY, 360), &nosize);
  put(folder + "/m_0305.mp3", "12345");
  ASSERT_EQ(updatesite({1, 0, true}), 0);
  int i = findrec("m_0305.mp3");
  ASSERT_GE(i, 0) << console_text();
  console_clear();
  ASSERT_EQ(processfile(FTPREF + i), 0) << console_text();
  EXPECT_EQ(slurp(dest + "/M.mp3"), "12345");
  // The refusal is logged, and the fetch goes on to deliver the 5 bytes the listing gave.
  EXPECT_NE(console_text().find("550 Permission denied"), std::string::npos) << console_text();
}

TEST_F(SiteServer, HourlyProgramOverTwoHours) {
  // Sets up an hourly program checked at minute 15 of each hour.
  std::string folder =
      addsite(FTPMODE_FTP, mkpgm(7, 1, "/hourly", "top.mp3", "TOP", FREQ_HOURLY, 15));
  put(folder + "/top.mp3", "hour ten");
  // The hour's bit in hdone marks that hour as fetched; it is read under the sites lock.
  auto fetched = [&](int hour) {
    std::lock_guard<std::recursive_mutex> lk(g_sites.lock);
    return (g_sites.sites[0].pgms[0].hdone >> hour) & 1;
  };
  // The queue's next reference is processed as the queue would.
  auto runqueued = [&]() {
    // Temporary references lie from MAXFILES up to FTPREF. The first queued one is processed,
    // finished and freed as the queue would do; a return of 1 means none was queued.
    for (int ref = MAXFILES; ref < FTPREF; ref++) {
      FileRec *r = filerec(ref);
      if (r->temp && getstat(r) == ST_QUEUED) {
        int rc = processfile(ref);
        ftpdone(ref);
        freetemprec(ref);
        return rc;
      }
    }
    return 1;
  };
  // At 10:14 it is before minute 15, so no fetch is queued yet.
  clk::set_now(localat(2024, 3, 5, 10, 14));
  ASSERT_EQ(updatesite({1, 0, true}), 0);
  EXPECT_EQ(runqueued(), 1); // not yet its minute
  clk::set_now(localat(2024, 3, 5, 10, 15));
  ASSERT_EQ(updatesite({1, 0, true}), 0);
  ASSERT_EQ(runqueued(), 0) << console_text();
  EXPECT_EQ(slurp(dest + "/TOP.mp3"), "hour ten");
  EXPECT_TRUE(fetched(10));
  clk::set_now(localat(2024, 3, 5, 10, 40));
  ASSERT_EQ(updatesite({1, 0, true}), 0);
  EXPECT_EQ(runqueued(), 1); // fetched this hour: left alone
  clk::set_now(localat(2024, 3, 5, 11, 0));
  // ftphour(11) moves to the new hour, so the changed file is fetched once minute 15 has passed.
  ftphour(11);
  put(folder + "/top.mp3", "hour eleven");
  clk::set_now(localat(2024, 3, 5, 11, 16));
  ASSERT_EQ(updatesite({1, 0, true}), 0);
  ASSERT_EQ(runqueued(), 0);
  EXPECT_EQ(slurp(dest + "/TOP.mp3"), "hour eleven");
  EXPECT_TRUE(fetched(11));
  EXPECT_NE(ftphourlytext().find("TT"), std::string::npos);
}
