// The XDS link against the stand-in XDS receiver (tools/xdssim): the status
// report, the listing in both forms, the merge into the files database, the
// open with its ID3 tag skipped and the download wrapped with its cart, then
// one delivery through the transfer processing read back by ffprobe.
#include "audio/mp2check.h"
#include "audio/mp2fixture.h"
#include "audio/riff.h"
#include "core/bytes.h"
#include "core/conf.h"
#include "core/tables.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "transfer/dbfixture.h"
#include "transfer/process.h"
#include "xds/xds.h"
#include "xdssim.h"

#include <sys/stat.h>
#include <utime.h>

namespace {

const char LOGIN[] = "abcdefghijklmnopqr"; // 18 characters
const char TITLES[] = "Morning Show x of 3\tABC\r\n"
                      "Weekend Magazine*\tWKND\r\n"
                      "Daily Notes\tDLY\r\n"
                      "artist=Stand-in Supplier\r\n";

class Xds : public DbTest {
protected:
  Xdssim *sim = nullptr;
  std::string store;
  void SetUp() override {
    DbTest::SetUp();
    clk::set_instant_sleep(true);
    store = path("xds");
    ASSERT_EQ(make_dir(store.c_str()), 0);
    writebytes(xdstitlespath(), TITLES, strlen(TITLES));
    ASSERT_EQ(xds_init(), 0);
    start(XdssimConfig());
  }
  void TearDown() override {
    if (sim) xdssim_stop(sim);
    conf_defaults();
    g_xds.waitms = 10000;
    xdsconfigured = false;
    DbTest::TearDown();
  }
  void start(XdssimConfig cfg) {
    if (sim) xdssim_stop(sim);
    cfg.root = store;
    cfg.login = LOGIN;
    sim = xdssim_start(cfg);
    ASSERT_NE(sim, nullptr);
    snprintf(g_set.xdsip, sizeof g_set.xdsip, "127.0.0.1");
    xdsconfigured = true;
    g_set.flags = FL_XDS;
    confset("xds_cmd_port", std::to_string(xdssim_cmdport(sim)).c_str());
    confset("xds_web_port", std::to_string(xdssim_webport(sim)).c_str());
    confset("xds_login", LOGIN);
  }
  void addfile(const std::string &name, const std::string &bytes) {
    ASSERT_TRUE(writebytes(store + "/" + name, bytes.data(), bytes.size()));
  }
  int find(const char *name) {
    for (int i = 0; i < nfiles; i++)
      if (getstat(&filesdb[i]) != ST_EMPTY && strcmp(filesdb[i].name, name) == 0) return i;
    return -1;
  }
  int heads() {
    int n = 0;
    for (const std::string &r : xdssim_requests(sim))
      n += r.rfind("HEAD ", 0) == 0;
    return n;
  }
};

std::string id3(size_t tagbody) {
  std::string t = "ID3\x03";
  t += '\0';
  t += '\0';
  t += (char)((tagbody >> 21) & 0x7f);
  t += (char)((tagbody >> 14) & 0x7f);
  t += (char)((tagbody >> 7) & 0x7f);
  t += (char)(tagbody & 0x7f);
  return t + std::string(tagbody, 'T');
}

} // namespace

TEST(XdsNames, KeyStemTitleAndEndDate) {
  g_xds.titles = {{"Morning Show x of 3", "ABC"}, {"Weekend Magazine*", "WKND"}};
  char key[32];
  xdskey("ABC_02-2024-05-27-1200.mp2", key, sizeof key);
  EXPECT_STREQ(key, "ABC");
  xdskey("ABC-2024-05-27-1200.mp2", key, sizeof key);
  EXPECT_STREQ(key, "ABC");
  EXPECT_EQ(xdsstem("ABC_02-2024-05-27-1200.mp2"), "ABC");
  EXPECT_EQ(xdscarttitle("ABC_02-2024-05-27-1200.mp2"), "Morning Show 2 of 3");
  EXPECT_EQ(xdscarttitle("ABC_12-2024-05-27-1200.mp2"), "Morning Show 12 of 3");
  EXPECT_EQ(xdscarttitle("WKND-2024-05-27-1200.mp2"), "Weekend Magazine");
  EXPECT_EQ(xdscarttitle("ZZZ-2024-05-27-1200.mp2"), "ZZZ-2024-05-27-1200.mp2");
  struct {
    const char *start;
    bool weekly;
    const char *end;
    bool carry;
  } cases[] = {
      {"2024-05-27", true, "2024-06-03", true},   {"2024-05-30", false, "2024-06-04", true},
      {"2024-05-10", false, "2024-05-15", false}, {"2024-12-29", false, "2025-01-03", true},
      {"2024-02-26", false, "2024-03-02", true}, // a leap year's February
  };
  for (const auto &c : cases) {
    console_clear();
    char end[11];
    xdsenddate(c.start, c.weekly, end, "N-x-y-z");
    EXPECT_STREQ(end, c.end) << c.start;
    EXPECT_EQ(console_text().find(std::string(c.end) + " date from N-x-y-z") != std::string::npos,
              c.carry)
        << console_text();
  }
  g_xds.titles.clear();
}

// Both body kinds; names without '-' are not listed; the bodies that are not
// believed leave no table at all.
TEST(XdsListing, HtmlXmlAndBodiesRefused) {
  std::vector<XdsFile> f;
  const char html[] =
      "<html><body><table><tr><th>Name</th></tr>\n"
      "<tr><td><a href=\"x.cgi?f=./A_01-2024-05-27-1.mp2\">A</a></td><td> 2024-05-27 10:00:00 "
      "</td></tr>\n<tr><td><a href=\"x.cgi?f=./NODASH.mp2\">N</a></td><td>x</td></tr>\n"
      "</table></body></html>";
  ASSERT_EQ(xdsparse(html, strlen(html), f), 1);
  EXPECT_STREQ(f[0].name, "A_01-2024-05-27-1.mp2");
  EXPECT_STREQ(f[0].created, "2024-05-27 10:00:00");
  EXPECT_EQ(f[0].size, 0);
  const char xml[] = "<?xml version=\"1.0\"?><files><file><fname>B-2024-05-28-2.mp2</fname>"
                     "<size>4800</size><create>May 28 09:30:00 2024</create></file>"
                     "<file><fname>NODASH</fname><size>1</size><create>x</create></file></files>";
  ASSERT_EQ(xdsparse(xml, strlen(xml), f), 1);
  EXPECT_STREQ(f[0].name, "B-2024-05-28-2.mp2");
  EXPECT_EQ(f[0].size, 4800);
  EXPECT_STREQ(f[0].created, "May 28 09:30:00 2024");
  struct {
    std::string body, says;
  } bad[] = {
      {"just text, no markup", "neither HTML nor XML"},
      {std::string(html, strlen(html) - 20), "cut short"},
      {std::string(xml, strlen(xml) - 9), "cut short"},
      {"", "neither HTML nor XML"},
  };
  for (const auto &b : bad) {
    console_clear();
    EXPECT_EQ(xdsparse(b.body.data(), b.body.size(), f), -1) << b.body;
    EXPECT_NE(console_text().find(b.says), std::string::npos) << console_text();
    EXPECT_TRUE(f.empty());
  }
  // A table that overflows keeps what it holds and says so.
  activity_clear();
  std::string many = "<?xml version=\"1.0\"?><files>";
  for (int i = 0; i < XDS_MAXFILES + 5; i++)
    many += "<file><fname>F" + std::to_string(i) + "-2024-05-27-1</fname><create>x</create></file>";
  many += "</files>";
  EXPECT_EQ(xdsparse(many.data(), many.size(), f), XDS_MAXFILES);
  bool overflow = false;
  for (const std::string &l : activity_lines())
    overflow |= l.find("XDS FILE OVERFLOW") != std::string::npos;
  EXPECT_TRUE(overflow);
}

// A listing without sizes: each new file sized by HEAD before it is queued,
// keyed by its stem; names with the wrong count of '-' and creation times in
// neither form stay out; a newer file is taken again; a gone one is cleared.
TEST_F(Xds, MergeSizesKeysAndClears) {
  g_set.flags = FL_XDS | FL_ENABLEMISC | FL_NEWRUNTIMES;
  const char *abc = "ABC_02-2024-05-27-1200.mp2";
  addfile(abc, std::string(48000, 'a'));
  addfile("TWO-2024-05.mp2", "x");
  addfile("BAD-2024-05-27-1.mp2", "x");
  xdssim_setcreated(sim, "BAD-2024-05-27-1.mp2", "yesterday at noon");
  xdssim_setcreated(sim, abc, "2024-05-27 12:00:00");
  ASSERT_GE(xdsrefresh(), 1);
  int i = find(abc);
  ASSERT_GE(i, 0);
  FileRec &r = filesdb[i];
  EXPECT_EQ(r.kind, 'X');
  EXPECT_STREQ(r.renkey, "ABC");
  EXPECT_EQ(r.size, 48000);
  EXPECT_EQ(r.runtime, 2000);
  // Misc transfers on: queued with its size already known.
  EXPECT_NE(console_text().find("add2queue 0 ABC_02-2024-05-27-1200.mp2"), std::string::npos)
      << console_text();
  EXPECT_EQ(r.rmttime, 1716811200); // 2024-05-27 12:00:00 as wall-clock seconds
  EXPECT_EQ(heads(), 1);            // only the file that is merged
  EXPECT_TRUE(logged("rcvd ABC_02-2024-05-27-1200.mp2 new"));
  EXPECT_EQ(find("TWO-2024-05.mp2"), -1);
  EXPECT_EQ(find("BAD-2024-05-27-1.mp2"), -1);
  EXPECT_NE(console_text().find("bad creation time 'yesterday at noon'"), std::string::npos);

  // Delivered, then sent again with a new time: new again, then queued.
  setstat(&r, ST_OK);
  xdssim_setcreated(sim, abc, "May 28 06:00:00 2024");
  console_clear();
  xdsrefresh();
  EXPECT_NE(console_text().find("ABC_02-2024-05-27-1200.mp2 newer May 28 06:00:00 2024 vs "
                                "2024-05-27 12:00:00"),
            std::string::npos)
      << console_text();
  EXPECT_TRUE(logged("replx ABC_02-2024-05-27-1200.mp2 new"));
  EXPECT_EQ(getstat(&r), (uint32_t)ST_MISC); // decided again
  EXPECT_EQ(heads(), 2);

  // Unchanged: no HEAD, nothing logged.
  setstat(&r, ST_OK);
  xdsrefresh();
  EXPECT_EQ(heads(), 2);
  EXPECT_EQ(getstat(&r), (uint32_t)ST_OK);

  unlink((store + "/" + abc).c_str());
  console_clear();
  xdsrefresh();
  EXPECT_NE(console_text().find("xds del 'ABC_02-2024-05-27-1200.mp2' status ok"),
            std::string::npos);
  EXPECT_EQ(find(abc), -1);
}

// A listing the receiver cuts short, or one it never sends, changes nothing.
TEST_F(Xds, ListingFailuresKeepTheDatabase) {
  const char *name = "DLY-2024-05-27-0600.mp2";
  addfile(name, std::string(2400, 'd'));
  ASSERT_GE(xdsrefresh(), 1);
  ASSERT_GE(find(name), 0);
  unlink((store + "/" + name).c_str());
  XdssimFaults f;
  f.cutlisting = 60;
  xdssim_faults(sim, f);
  EXPECT_EQ(xdsrefresh(), -1);
  f = XdssimFaults();
  f.listbody = "Service Unavailable";
  xdssim_faults(sim, f);
  EXPECT_EQ(xdsrefresh(), -1);
  EXPECT_GE(find(name), 0);
  EXPECT_NE(console_text().find("XDS listing cut short"), std::string::npos);
  EXPECT_NE(console_text().find("neither HTML nor XML"), std::string::npos);
}

// The records whose size holds the marker get theirs by HEAD.
TEST_F(Xds, ResizeMarkedRecords) {
  addfile("DLY-2024-05-27-0600.mp2", std::string(4800, 'd'));
  int i = addrec("DLY-2024-05-27-0600.mp2", ST_OK, XDS_SIZEMARK);
  filesdb[i].kind = 'X';
  int j = addrec("DLY-2024-05-28-0600.mp2", ST_OK, 1234);
  filesdb[j].kind = 'X';
  EXPECT_EQ(xdsresize(), 1);
  EXPECT_EQ(filesdb[i].size, 4800);
  EXPECT_EQ(filesdb[i].runtime, 200);
  EXPECT_EQ(filesdb[j].size, 1234);
  EXPECT_NE(console_text().find("1 XDS FILES RESIZED"), std::string::npos);
}

TEST_F(Xds, StatusReportText) {
  std::string text;
  ASSERT_GT(xdsstatus(text), 0);
  EXPECT_EQ(text, "sn\r\nXDS-SIM-00042\r\n\r\n"
                  "time\r\n2024-05-27 12:00:00\r\n\r\n"
                  "ss show\r\nss show: ok\r\n\r\n"
                  "sf show\r\nsf show: ok\r\n\r\n"
                  "e0 www\r\ne0 www: ok\r\n\r\n"
                  "e0 dns\r\ne0 dns: ok\r\n\r\n"
                  "ver show\r\nVersion: 9.9.1\r\nBuild: stand-in\r\n\r\n"
                  "tuner show\r\nTuner 1: locked\r\nEb/No: 11.2 dB\r\n\r\n"
                  "istream show\r\nistream show: ok\r\n\r\n"
                  "port show\r\nport show: ok\r\n\r\n"
                  "port status\r\nport status: ok\r\n\r\n");
  EXPECT_EQ(xdssim_commands(sim).size(), 11u);

  // An old clock is set to UTC now.
  XdssimConfig old;
  old.time = "1999-12-31 00:00:00";
  start(old);
  ASSERT_GT(xdsreport(text), 0);
  auto cmds = xdssim_commands(sim);
  ASSERT_EQ(cmds.size(), 12u);
  EXPECT_EQ(cmds.back().rfind("shell \"date -u ", 0), 0u) << cmds.back();
  EXPECT_NE(console_text().find("SETTING XDS TIME: shell"), std::string::npos);
}

TEST_F(Xds, StatusReportFailures) {
  std::string text;
  // A wrong login: the console hangs up instead of the prompt.
  confset("xds_login", "wrong-login-line!!");
  EXPECT_EQ(xdsstatus(text), -1);
  confset("xds_login", "");
  console_clear();
  EXPECT_EQ(xdsstatus(text), -1);
  EXPECT_NE(console_text().find("set xds_login in tvx-xfer.conf"), std::string::npos);
  confset("xds_login", LOGIN);
  XdssimFaults f;
  f.noprompt = true;
  xdssim_faults(sim, f);
  g_xds.waitms = 300;
  console_clear();
  EXPECT_EQ(xdsstatus(text), -1);
  EXPECT_NE(console_text().find("XDS console showed no prompt"), std::string::npos);
  EXPECT_TRUE(text.empty());
  xdsconfigured = false;
  EXPECT_EQ(xdsstatus(text), -1);
  g_set.flags = 0;
  EXPECT_EQ(xdsreport(text), -1);
  EXPECT_EQ(text, "**** NO XDS RCVR **** XDS REQUEST IGNORED ****\r\n");
}

// The open skips an ID3 tag (its syncsafe size plus ten) and hands back the
// first data bytes; a tag larger than the file, a missing or lying length
// fail and leave no file.
TEST_F(Xds, OpenAndDownloadFailures) {
  std::string data = "\xff\xfd" + std::string(3000, 'm');
  addfile("TAG-2024-05-27-1.mp2", id3(300) + data);
  addfile("BIG-2024-05-27-1.mp2", id3(5000).substr(0, 10) + "short");
  int soc = -1, count = 0;
  std::vector<uint8_t> first(XDS_FIRSTMAX);
  EXPECT_EQ(xdsopen("TAG-2024-05-27-1.mp2", &soc, first.data(), &count), (int64_t)data.size());
  ASSERT_GT(count, 2);
  EXPECT_EQ(memcmp(first.data(), "\xff\xfd", 2), 0);
  EXPECT_NE(console_text().find("deleting ID3 tag 310 bytes"), std::string::npos);
  close(soc);
  EXPECT_EQ(xdsopen("BIG-2024-05-27-1.mp2", &soc, first.data(), &count), -1);
  EXPECT_EQ(xdsopen("NONE-2024-05-27-1.mp2", &soc, first.data(), &count), -1); // 404
  // A name that would change the request line is never sent.
  size_t asked = xdssim_requests(sim).size();
  EXPECT_EQ(xdsopen("A B-2024-05-27-1.mp2", &soc, first.data(), &count), -1);
  EXPECT_EQ(xdsheadsize("../x-2024-05-27-1.mp2"), -1);
  EXPECT_EQ(xdssim_requests(sim).size(), asked);

  FileRec r = {};
  snprintf(r.name, sizeof r.name, "TAG-2024-05-27-1.mp2");
  std::string out = path("out.wav");
  XdssimFaults f;
  f.nolength = true;
  xdssim_faults(sim, f);
  console_clear();
  EXPECT_EQ(xdsget(r, out.c_str(), 0), -1);
  EXPECT_NE(console_text().find("LENGTH NOT FOUND"), std::string::npos);
  f = XdssimFaults();
  f.lielength = 1000;
  xdssim_faults(sim, f);
  EXPECT_EQ(xdsget(r, out.c_str(), 0), -1);
  EXPECT_NE(console_text().find("SOCKET WAS CLOSED"), std::string::npos);
  EXPECT_NE(access(out.c_str(), F_OK), 0);

  xdssim_faults(sim, XdssimFaults());
  ASSERT_EQ(xdsget(r, out.c_str(), unix_to_filetime(1716811200)), 0);
  std::string got;
  ASSERT_TRUE(readbytes(out, got));
  ASSERT_EQ(got.size(), LIVE_HDR + data.size());
  EXPECT_EQ(got.substr(LIVE_HDR), data);
  EXPECT_EQ(get_le32((const uint8_t *)got.data() + 4), data.size() + 1044);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1716811200);
}

class XdsDeliver : public Xds {
protected:
  std::string dest;
  void SetUp() override {
    Xds::SetUp();
    dest = path("dest");
    std::string temp = path("tmp") + "/";
    ASSERT_EQ(make_dir(dest.c_str()), 0);
    ASSERT_EQ(make_dir(temp.c_str()), 0);
    copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
    copytext(g_set.tempdir, sizeof g_set.tempdir, temp.c_str());
    g_set.outtype = OUT_MP2;
    g_set.flags = FL_XDS | FL_FMTCHUNK;
  }
  double seconds(const std::string &file) {
    std::string d =
        runcmd("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
    return atof(d.c_str());
  }
};

// One program from the stand-in through the transfer processing, as MP2
// with the fmt chunk; ffprobe reads it and the cart holds the fields.
TEST_F(XdsDeliver, DeliveredAndReadBack) {
  auto frames = mp2tone(1.0);
  const char *name = "ABC_02-2024-05-30-0500.mp2";
  addfile(name, id3(100) + std::string(frames.begin(), frames.end()));
  ASSERT_GE(xdsrefresh(), 1);
  int i = find(name);
  ASSERT_GE(i, 0);
  snprintf(filesdb[i].lclname, sizeof filesdb[i].lclname, "ABC2.wav");
  filesdb[i].combparts = 0;
  setstat(&filesdb[i], ST_CONVERTING);
  ASSERT_EQ(processfile(i), 0) << console_text();
  std::string out = dest + "/ABC2.wav";
  std::string probe =
      runcmd("ffprobe -v error -show_entries stream=codec_name,sample_rate -of default=nw=1 '" +
             out + "'");
  EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
  std::string f;
  ASSERT_TRUE(readbytes(out, f));
  size_t at = f.find("cart");
  ASSERT_NE(at, std::string::npos);
  const char *c = f.c_str() + at + CHUNK_HDR;
  auto field = [&](size_t off, size_t w) { return std::string(c + off, strnlen(c + off, w)); };
  EXPECT_EQ(field(CART_VERSION, 4), "0100");
  EXPECT_EQ(field(CART_TITLE, CART_TEXTW), "Morning Show 2 of 3");
  EXPECT_EQ(field(CART_ARTIST, CART_TEXTW), "Stand-in Supplier");
  EXPECT_EQ(field(CART_CUTID, CART_TEXTW), "ABC_02");
  EXPECT_EQ(field(CART_STARTDATE, CART_DATEW), "2024-05-30");
  EXPECT_EQ(field(CART_ENDDATE, CART_DATEW), "2024-06-04");
  EXPECT_EQ(field(CART_APPVER, CART_TEXTW), "QRV-100/200 User Interface 1.36.6");
}

// The parts of a multi-part XDS program wait for each other and go out
// joined, in part order, whichever came last.
TEST_F(XdsDeliver, PartsJoined) {
  const char *names[] = {"ABC_01-2024-05-30-0500.mp2", "ABC_02-2024-05-30-0530.mp2",
                         "ABC_03-2024-05-30-0600.mp2"};
  double secs[] = {1.0, 2.0, 0.5};
  int ref[3];
  for (int k = 0; k < 3; k++) {
    Mp2Opts o;
    o.hz = 300 + 200 * k;
    auto frames = mp2tone(secs[k], o);
    addfile(names[k], std::string(frames.begin(), frames.end()));
    ref[k] = addrec(names[k], ST_CONVERTING);
    filesdb[ref[k]].kind = 'X';
    filesdb[ref[k]].combparts = 3;
    snprintf(filesdb[ref[k]].lclname, sizeof filesdb[ref[k]].lclname, "ABC.wav");
  }
  // A part of another day's program is no sister.
  int other = addrec("ABC_01-2024-05-31-0500.mp2", ST_PARTOK);
  filesdb[other].kind = 'X';
  for (int k : {1, 2, 0})
    ASSERT_EQ(processfile(ref[k]), 0) << console_text();
  EXPECT_EQ(getstat(&filesdb[ref[0]]), (uint32_t)ST_OK);
  EXPECT_EQ(getstat(&filesdb[ref[1]]), (uint32_t)ST_COMBINED);
  EXPECT_EQ(getstat(&filesdb[ref[2]]), (uint32_t)ST_COMBINED);
  EXPECT_EQ(getstat(&filesdb[other]), (uint32_t)ST_PARTOK);
  EXPECT_NEAR(seconds(dest + "/ABC.wav"), 3.5, 0.1);
}

// The mp2 check of a file on the XDS receiver: its frames after the ID3 tag.
TEST_F(Xds, Mp2CheckOfAnXdsFile) {
  auto frames = mp2tone(1.0);
  std::string good(frames.begin(), frames.end()), bad = good;
  bad[4000] ^= 0x55; // inside a frame's header or data
  bad.replace(bad.find("\xff\xfd", 5000), 2, "\x12\x34");
  addfile("GOOD-2024-05-27-1.mp2", id3(200) + good);
  addfile("BAD-2024-05-27-1.mp2", bad);
  Mp2Report r;
  EXPECT_EQ(mp2check("GOOD-2024-05-27-1.mp2", false, &r), 0) << r.text;
  EXPECT_NE(std::string(r.text).find("XDS file: GOOD-2024-05-27-1.mp2"), std::string::npos);
  EXPECT_GT(mp2check("BAD-2024-05-27-1.mp2", false, &r), 0) << r.text;
  EXPECT_EQ(mp2check("NONE-2024-05-27-1.mp2", false, &r), -1);
  EXPECT_NE(std::string(r.text).find("ERROR READING NONE-2024-05-27-1.mp2"), std::string::npos);
}
