// The schedule model against the stand-in receiver: its list files, its
// overlays, and every capture of its store named and planned.
#include "audio/mp2wav.h"
#include "common/env.h"
#include "core/bytes.h"
#include "core/tables.h"
#include "receiver/simfixture.h"
#include "schedfix.h"
#include "schedule/altxfer.h"
#include "schedule/names.h"
#include "schedule/timed.h"
#include "transfer/process.h"

#include "platform/eventloop.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// 2024-03-15 12:00 of the receiver's wall clock.
const int64_t kStoreTime = 1710504000;

class RcvrTest : public SimTest {
protected:
  TmpDir data;
  Env tz{"TZ"};
  void SetUp() override {
    SimTest::SetUp();
    schedreset_sim(data);
    g_caps.bindir = 0;
    fillstore(sim, kStoreTime);
  }
  void TearDown() override {
    ckchain_hook = nullptr;
    altxfers_hook = nullptr;
    getoverlay_hook = nullptr;
    cleartimed();
    SimTest::TearDown();
  }
  bool olyfile(const char *name) {
    return file_exists(data.path(std::string("olys/") + name).c_str());
  }
};

TEST_F(RcvrTest, ReadsTheReceiversLists) {
  EXPECT_EQ(readplaylist9(), 4);
  EXPECT_EQ(play9time, uint32_t(kStoreTime));
  EXPECT_EQ(chainpgms.size(), 1u);
  EXPECT_EQ(readbaselist(0), 0);
  EXPECT_EQ(basetime, uint32_t(kStoreTime));
  EXPECT_EQ(basefiles.size(), 7u);
  EXPECT_EQ(basefiles[size_t(findbasefile(102))].qtime, 1380);
  EXPECT_EQ(readbaselist(1234), 0);
  EXPECT_EQ(basetime, 1234u);
  EXPECT_EQ(readlivecarts(), 2);
  EXPECT_STREQ(findlivecart("LIVE_HOUR"), "Live Hour from the network news desk");

  // Capture-file list from the other playlists (PLAYLIST9.TXT is not one).
  std::string p1 = "[PROGRAMS]\r\n1,\"Talk Alts segment 1\",\"TALTS_TALK5_##-##-##_01-01.MP2\"\r\n";
  addfile("PLAYLIST1.TXT", p1);
  addfile("PLAYLISTX.TXT", p1);
  EXPECT_EQ(listcapturefiles(), 1);
  EXPECT_STREQ(capturefiles[0].pgm, "Talk Alts");
  EXPECT_TRUE(incon("1 capture files found\r\n"));
  addfile("PLAYLIST2.TXT", "[PROGRAMS]\r\n2,\"Two\",\"TALTS_TWO_5_##-##-##_01-01.MP2\"\r\n");
  EXPECT_EQ(listcapturefiles(), 1); // built once
  freecaptures();
  EXPECT_EQ(listcapturefiles(), 2);

  // A list that cannot be fetched: the playlist tables are left empty, the
  // base list as it was.
  stopsim();
  EXPECT_EQ(readplaylist9(), -1);
  EXPECT_TRUE(liners.empty());
  EXPECT_EQ(readbaselist(0), -1);
  EXPECT_EQ(basefiles.size(), 7u);
  startsim();
  // The console and the log count the same lines, a last line without its end included.
  addfile("BASELIST.TXT", "[SOURCES]\r\n101,MRNG_SHW5_##-##-##_01-01.MP2,R3600");
  EXPECT_EQ(readbaselist(0), 0);
  EXPECT_TRUE(incon("2 lines in BASELIST.TXT\r\n"));
  EXPECT_TRUE(logged("baselist: 2 lines, 0 pgms, 1 files"));
}

TEST_F(RcvrTest, OverlaysAreCopiedAndKeptCurrent) {
  ASSERT_EQ(readplaylist9(), 4);
  EXPECT_EQ(listolys(), 4);
  EXPECT_TRUE(incon("4 olys on rcvr, 2 alts\r\n"));
  ASSERT_EQ(olyinfo.size(), 4u);
  int w = findoly(9002);
  ASSERT_GE(w, 0);
  EXPECT_STREQ(olyinfo[size_t(w)].cutid, "TELVOX-09002-WEST_1");
  EXPECT_STREQ(olyinfo[size_t(w)].olyname, "WEST");
  EXPECT_EQ(olyinfo[size_t(w)].timestamp, uint32_t(kStoreTime));
  EXPECT_STREQ(olyinfo[size_t(findoly(9004))].olyname, "TAG");
  EXPECT_TRUE(olyfile("MRNG_SHW5_O1_WEST.MP2"));
  EXPECT_TRUE(olyfile("MRNG_SHW5_O1_WEST.wav"));
  // The alternates, each with its multi-use copy, are saved.
  EXPECT_EQ(altuses.size(), 4u);
  EXPECT_EQ(file_size(data.path("altuses.bin").c_str()), 4 * ALTREC_SIZE);
  EXPECT_EQ(file_size(data.path("olyinfo3.bin").c_str()), 4 * OLYREC_SIZE);

  // A second look finds the copies current.
  console_clear();
  char cut[80], wav[1024];
  EXPECT_TRUE(getoverlay(9002, 0, cut, wav, sizeof wav));
  EXPECT_TRUE(incon("oly file is up to date\r\n"));
  EXPECT_STREQ(cut, "TELVOX-09002-WEST_1");
  EXPECT_EQ(std::string(wav), data.path("olys/MRNG_SHW5_O1_WEST.wav"));

  // The receiver gets a new version: the watch event copies it again.
  auto v = ::olyfile("TELVOX-09002-WESTNEW_2");
  rcvrsim_addfile(sim, "MRNG_SHW5_O1_WEST.MP2", v.data(), v.size(), kStoreTime + 60);
  int c = addrec("MRNG_SHW5_03-15-24_01-01.MP2", ST_OK);
  filesdb[c].custom = 1;
  filesdb[c].olyid = 9002;
  filesdb[c].sortq = todaykey() + 1;
  onnewoly("MRNG_SHW5_O1_WEST.MP2", uint32_t(kStoreTime + 60));
  EXPECT_TRUE(logged("updt oly MRNG_SHW5_O1_WEST.MP2 (WESTNEW)"));
  EXPECT_STREQ(olyinfo[size_t(findoly(9002))].olyname, "WESTNEW");
  EXPECT_TRUE(logged("redo MRNG_SHW5_03-15-24_01-01.MP2 (ok) new overlay"));
  EXPECT_EQ(filesdb[c].status, (uint32_t)ST_QUEUED);
  EXPECT_TRUE(altsmenu);

  // Overlays removed from the receiver: local copies and records go.
  ASSERT_TRUE(onnewspot("SPOT_WTHR_O1_A.MP2", 4, 0));
  ondeletedoly("SPOT_WTHR_O1_*");
  EXPECT_EQ(chainsrcs[size_t(findchainsrcname("SPOT_WTHR_O1_A.MP2"))].pres[0], 0);
  EXPECT_TRUE(logged("chain spot 9102 SPOT_WTHR_O1_A.MP2 deleted"));
  ondeletedoly("MRNG_SHW5_O1_E*.MP2");
  EXPECT_TRUE(logged("del lcl oly MRNG_SHW5_O1_EAST.MP2"));
  EXPECT_FALSE(olyfile("MRNG_SHW5_O1_EAST.MP2"));
  EXPECT_FALSE(olyfile("MRNG_SHW5_O1_EAST.wav"));
  EXPECT_TRUE(olyfile("MRNG_SHW5_O1_WEST.wav"));
  EXPECT_EQ(findoly(9003), -1);
  EXPECT_EQ(liners[size_t(findliner(9002))].oly, findoly(9002));
  // A record saved without its cut id: at restart it asks the receiver,
  // which by then has a newer copy. The others load as saved.
  olyinfo[size_t(findoly(9002))].cutid[0] = 0;
  saveolyinfo();
  v = ::olyfile("TELVOX-09002-WEST3_3");
  rcvrsim_addfile(sim, "MRNG_SHW5_O1_WEST.MP2", v.data(), v.size(), kStoreTime + 90);

  olyinfo.clear();
  altuses.clear();
  EXPECT_EQ(loadolyinfo(), 3);
  EXPECT_EQ(altuses.size(), 4u);
  EXPECT_STREQ(olyinfo[size_t(findoly(9002))].olyname, "WEST3");
  EXPECT_STREQ(olyinfo[size_t(findoly(9004))].olyname, "TAG");

  // Failures: an unknown overlay, a file the receiver no longer has.
  EXPECT_FALSE(getoverlay(9999, 0, cut, wav, sizeof wav));
  EXPECT_TRUE(logged("OLYID 9999 NOT FOUND"));
  rcvrsim_delfile(sim, "NITE_TLK3_O1_TAG.MP2");
  unlink(data.path("olys/NITE_TLK3_O1_TAG.MP2").c_str());
  EXPECT_FALSE(getoverlay(9004, 1, cut, wav, sizeof wav));
  EXPECT_TRUE(logged("ERR downloading oly 9004 NITE_TLK3_O1_TAG.MP2"));
  // A copy that does not convert is copied again on the next call, never
  // taken as current.
  addfile("NITE_TLK3_O1_TAG.MP2", "not audio", kStoreTime + 120);
  EXPECT_FALSE(getoverlay(9004, 0, cut, wav, sizeof wav));
  EXPECT_TRUE(logged("ERR converting oly 9004 to wav"));
  auto tag = ::olyfile("TELVOX-09004-TAGNEW.1");
  rcvrsim_addfile(sim, "NITE_TLK3_O1_TAG.MP2", tag.data(), tag.size(), kStoreTime + 120);
  EXPECT_TRUE(getoverlay(9004, 0, cut, wav, sizeof wav));
  EXPECT_STREQ(cut, "TELVOX-09004-TAGNEW.1");
  EXPECT_EQ(olyinfo[size_t(findoly(9004))].timestamp, uint32_t(kStoreTime + 120));
}

// The queue thread's overlay copy waits on the receiver with the table lock
// free: the refresh, the watch stream and the main loop go on meanwhile.
TEST_F(RcvrTest, TheQueuesOverlayCopyWaitsWithTheTableLockFree) {
  schedule_init();
  ASSERT_EQ(readplaylist9(), 4);
  RcvrsimFaults f;
  f.stallfile = "MRNG_SHW5_O1_WEST.MP2";
  rcvrsim_setfaults(sim, f);
  bool ok = false;
  std::thread q([&] {
    char wav[1024];
    ok = getoverlay_hook(9002, wav, sizeof wav);
  });
  // Held on the receiver: the copy waits there now.
  for (int i = 0; i < 2000 && rcvrsim_held(sim) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool free = tablelock.try_lock();
  if (free) tablelock.unlock();
  rcvrsim_release(sim);
  q.join();
  EXPECT_TRUE(incon("Copying oly file from rcvr")) << console_text();
  EXPECT_TRUE(free);
  EXPECT_TRUE(ok) << console_text();
}

// A custom capture as the receiver lists it (overlay id and its start in
// the listing values): the queue thread's processing fetches the overlay
// named in the playlist, makes its WAV copy and mixes it in from there.
TEST_F(RcvrTest, CustomCaptureGetsTheOverlayFromTheReceiver) {
  schedule_init();
  ASSERT_EQ(readplaylist9(), 4);
  char line[512];
  ASSERT_GT(rcvrfetch("EXTDIR MRNG_SHW5_03-15-24_01-01.MP2", line, sizeof line), 0);
  char name[64];
  int altstart = 0, olyid = 0;
  ASSERT_EQ(sscanf(line, "%63[^,],%*d,%*[^,],%*d,%d,%d", name, &altstart, &olyid), 3) << line;
  EXPECT_EQ(altstart, 50);
  int i = addrec(name, ST_CONVERTING);
  filesdb[i].custom = 1;
  filesdb[i].olyid = int16_t(olyid);
  filesdb[i].olystart = altstart;
  snprintf(filesdb[i].lclname, sizeof filesdb[i].lclname, "AM0315.wav");
  std::string dest = data.path("dest"), tmp = data.path("tmp") + "/";
  ASSERT_EQ(make_dir(dest.c_str()), 0);
  ASSERT_EQ(make_dir(tmp.c_str()), 0);
  copytext(g_set.lcldir, sizeof g_set.lcldir, dest.c_str());
  copytext(g_set.tempdir, sizeof g_set.tempdir, tmp.c_str());
  g_set.outtype = OUT_WAV48K;

  ASSERT_EQ(processfile(i), 0) << console_text();
  EXPECT_TRUE(logged("oly  MRNG_SHW5_O1_LINER.wav"));
  EXPECT_TRUE(olyfile("MRNG_SHW5_O1_LINER.wav"));
  // The delivery is the capture as decoded up to 50 ms, mixed from within
  // the overlay's first frame (its copy was decoded from MP2 too, so it
  // opens with the decoder's delay).
  std::vector<uint8_t> cap(getfile(store + "/" + name));
  putfile(data.path("plain.mp2"), cap);
  int chans;
  ASSERT_EQ(mp2towave(data.path("plain.mp2").c_str(), &chans, nullptr), 0);
  std::string plain = slurp(data.path("plain.wav")), got = slurp(dest + "/AM0315.wav");
  ASSERT_EQ(plain.size(), got.size());
  size_t at = 0;
  while (at < plain.size() && plain[at] == got[at])
    at++;
  size_t datastart = plain.find("data") + 8, m = 48 * 50 * 2 * chans;
  EXPECT_GE(at, datastart + m);
  EXPECT_LT(at, datastart + m + 1152 * 2 * chans);
}

TEST_F(RcvrTest, RetiresRenamesOfProgramsGone) {
  std::string names;
  for (auto &c : storecaptures())
    names += std::string(c.name) + "\r\n";
  while (names.size() <= 4000)
    names += "FILL_PGM5_01-01-24_01-01.MP2\r\n";
  setrename("MRNG_SHW5", "AM%m%d");
  setrename("GONE_PGM5", "G%m%d");
  settimes("GONE_PGM5", "05:00");
  EXPECT_EQ(retirefromrcvr(), -1); // no FILENAMES.TXT yet
  EXPECT_EQ(g_renames.size(), 2u);
  addfile("FILENAMES.TXT", names);
  EXPECT_EQ(retirefromrcvr(), 2);
  ASSERT_EQ(g_renames.size(), 1u);
  EXPECT_STREQ(g_renames[0].key, "MRNG_SHW5");
  EXPECT_TRUE(g_times.empty());
}

// The whole road: read the lists and overlays, then name and plan every
// capture of the store by the station's renames and times.
TEST_F(RcvrTest, NamesAndPlansEveryCapture) {
  setenv("TZ", "UTC", 1); // the receiver's wall clock is the local one
  tzset();
  ASSERT_EQ(evl_init(), 0);
  evl_set_timerproc(timerfired);
  schedule_init();
  clk::set_now(kStoreTime - 12 * 3600); // 03-15 00:00
  ASSERT_EQ(readplaylist9(), 4);
  ASSERT_EQ(readbaselist(0), 0);
  ASSERT_EQ(listolys(), 4);
  // The tables: liners with their overlays copied, the chain, the base list.
  for (auto &l : liners) {
    ASSERT_GE(l.oly, 0) << l.name;
    EXPECT_STREQ(olyinfo[size_t(l.oly)].fname, l.name);
    EXPECT_TRUE(olyfile(std::string(l.name).replace(strlen(l.name) - 4, 4, ".wav").c_str()));
  }
  ASSERT_EQ(chainpgms.size(), 1u);
  EXPECT_EQ(chainpgms[0].count, 3);
  EXPECT_EQ(basefiles.size(), 7u);
  EXPECT_EQ(basepgms.size(), 7u);
  for (auto &a : altuses)
    if (!strcmp(a.olyname, "WEST")) snprintf(a.lclname, sizeof a.lclname, "AMW%%m%%d");
  setrename("MRNG_SHW5", "AM%m%d");
  setrename("NITE_TLK3%p", "NT%m%d");
  setrename("CHNS_NEWS", "NEWS%d");
  setrename("WKLY_PGM3", "x");
  settimes("MRNG_SHW5", "05:00");
  settimes("NITE_TLK3%p", "23:00");
  settimes("CHNS_NEWS", "04:00");
  markbasefiles();
  EXPECT_EQ(basefiles[size_t(findbasefile(101))].marks, BASE_RENAMED);
  EXPECT_EQ(basefiles[size_t(findbasefile(102))].marks, BASE_RENAMED);
  EXPECT_EQ(basefiles[size_t(findbasefile(108))].marks, 0);
  onnewchainseg("CHNS_NEWS_03-15-24_02.MP2", uint32_t(kStoreTime));
  onnewspot("SPOT_WTHR_O1_A.MP2", 1, 1);

  char list[8192];
  ASSERT_GT(rcvrfetch("EXTDIR ????_????_?\?-?\?-?\?_?\?-?\?.MP?", list, sizeof list), 0);
  char *save = nullptr;
  for (char *l = strtok_r(list, "\r\n", &save); l; l = strtok_r(nullptr, "\r\n", &save)) {
    char name[64];
    int olyid = 0, chain = 0;
    ASSERT_EQ(sscanf(l, "%63[^,],%*d,%*[^,],%*d,%*d,%d,%d", name, &olyid, &chain), 3) << l;
    int i = addrec(name);
    filesdb[i].custom = olyid != 0;
    filesdb[i].olyid = int16_t(olyid);
    filesdb[i].chainid = int16_t(chain);
    decide(i);
  }
  ASSERT_EQ(nfiles.load(), (int)storecaptures().size());
  struct {
    const char *name, *lcl;
    uint32_t status;
  } want[] = {
      {"CHNS_NEWS_03-15-24_01-01.MP2", "NEWS15.mp2", ST_TIMED}, // 04:00 today
      {"MISC_PGM5_03-15-24_01-01.MP4", "MISC_PGM5_03-15-24_01-01.mp4", ST_MISC},
      {"MRNG_SHW5_03-15-24_01-01.MP2", "AM0315.wav", ST_TIMED},  // custom: WAV for the mix
      {"NITE_TLK3_03-15-24_01-02.MP2", "NT0315.mp2", ST_QUEUED}, // 23:00 the evening before
      {"NITE_TLK3_03-15-24_02-02.MP2", "NT0315.mp2", ST_QUEUED},
      {"WKLY_PGM3_03-13-24_01-01.MP2", "WKLY_PGM3_03-13-24_01-01.mp2", ST_IGNORE},
  };
  for (int i = 0; i < nfiles; i++) {
    const FileRec &r = filesdb[i];
    EXPECT_STREQ(r.name, want[i].name);
    EXPECT_STREQ(r.lclname, want[i].lcl) << r.name;
    EXPECT_EQ(r.status, want[i].status) << r.name;
  }
  EXPECT_EQ(filesdb[3].combparts, 2);
  EXPECT_EQ(filesdb[4].combparts, 2);
  EXPECT_EQ(timedlist(),
            (std::vector<std::string>{"24/03/15 04:00 CHNS_NEWS_03-15-24_01-01.MP2 NEWS15.mp2",
                                      "24/03/15 05:00 MRNG_SHW5_03-15-24_01-01.MP2 AM0315.wav"}));
  // At 04:00 the chained news goes; at 05:00 the morning show, with its
  // alternate copy.
  clk::advance_ms(4 * 3600 * 1000);
  evl_run_once(0);
  EXPECT_EQ(filesdb[0].status, (uint32_t)ST_QUEUED);
  EXPECT_EQ(filesdb[2].status, (uint32_t)ST_TIMED);
  clk::advance_ms(3600 * 1000);
  evl_run_once(0);
  EXPECT_EQ(filesdb[2].status, (uint32_t)ST_QUEUED);
  EXPECT_TRUE(logged("altxfer AMW0315.wav olyid 9002"));
  EXPECT_TRUE(timedlist().empty());
}

} // namespace
