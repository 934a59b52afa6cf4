#include "schedule/chains.h"

#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "schedfix.h"
#include "schedule/altxfer.h"
#include "transfer/process.h"

#include <gtest/gtest.h>

namespace {

struct ChainTest : ::testing::Test {
  TmpDir tmp;
  void SetUp() override {
    schedreset(tmp);
    ASSERT_EQ(evl_init(), 0);
    schedule_init();
    std::string text = fixturetext("PLAYLIST9.TXT");
    parseplaylist9(text.data(), text.size());
  }
  void TearDown() override {
    ckchain_hook = nullptr;
    altxfers_hook = nullptr;
    chainsegs_hook = nullptr;
    livecart_hook = nullptr;
  }
  int chaincapture(const char *name, int16_t chain = 9201) {
    int i = addrec(name);
    filesdb[i].chainid = chain;
    return i;
  }
};

TEST_F(ChainTest, WatchUntilEveryPieceArrives) {
  int i = chaincapture("CHNS_NEWS_03-15-24_01-01.MP2");
  // Segment 2 (dated like the capture) and the spot are missing: not queued.
  EXPECT_EQ(add2queue(i), -1);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_ERROR);
  ASSERT_EQ(chainwatches.size(), 1u);
  EXPECT_EQ(chainwatches[0].nmissing, 2);
  EXPECT_STREQ(chainwatches[0].missing[0], "CHNS_NEWS_03-15-24_02.MP2");
  EXPECT_TRUE(logged("new watch CHNS_NEWS_03-15-24_01-01.MP2 missing 2"));
  EXPECT_TRUE(logged("chain missing CHNS_NEWS_03-15-24_02.MP2"));
  EXPECT_TRUE(logged("chain missing SPOT_WTHR_O1_A.MP2 (9102) sub 9103"));
  EXPECT_TRUE(logged("chain missing spot SPOT_WTHR_O1_A.MP2"));
  EXPECT_TRUE(logged("ckchain failed CHNS_NEWS_03-15-24_01-01.MP2"));

  onnewchainseg("CHNS_NEWS_03-14-24_02.MP2", 100); // another day's segment
  onnewchainseg("CHNS_NEWS_03-15-24_02.MP2", 100);
  EXPECT_EQ(chainwatches[0].nmissing, 1);
  EXPECT_EQ(ckchain(i), 1); // the watch is kept while the spot is missing
  EXPECT_FALSE(onnewspot("SPOT_NONE_O1_X.MP2", 1, 1));
  EXPECT_TRUE(onnewspot("SPOT_WTHR_O1_A.MP2", 5, 6));
  EXPECT_TRUE(logged("rcvd SPOT_WTHR_O1_A.MP2 spot 9102 1 present"));
  EXPECT_TRUE(chainwatches.empty());
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_QUEUED); // was error: queued again

  // Delivered; then the spot changes: the program is made again.
  filesdb[i].status = ST_OK;
  EXPECT_TRUE(onnewspot("SPOT_WTHR_O1_A.MP2", 5, 6)); // same values: nothing
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_OK);
  EXPECT_FALSE(evl_timer_armed(REQUEUE_TIMER));
  EXPECT_TRUE(onnewspot("SPOT_WTHR_O1_A.MP2", 7, 8));
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_REQUEUE);
  EXPECT_TRUE(logged("redo CHNS_NEWS_03-15-24_01-01.MP2 new spot"));
  EXPECT_TRUE(evl_timer_armed(REQUEUE_TIMER));
  evl_killtimer(REQUEUE_TIMER);

  // A segment arriving again with a new time remakes the chain's master file.
  filesdb[i].status = ST_OK;
  onnewchainseg("CHNS_NEWS_03-15-24_02.MP2", 100);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_OK);
  onnewchainseg("CHNS_NEWS_03-15-24_02.MP2", 200);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_REQUEUE);
  EXPECT_TRUE(evl_timer_armed(REQUEUE_TIMER));
  evl_killtimer(REQUEUE_TIMER);
}

TEST_F(ChainTest, SubstituteSpotAndUnknownChain) {
  onnewspot("SPOT_WTHR_O1_B.MP2", 1, 1); // only the substitute is on the receiver
  onnewchainseg("CHNS_NEWS_03-16-24_02.MP2", 1);
  int i = chaincapture("CHNS_NEWS_03-16-24_01-01.MP2");
  EXPECT_EQ(add2queue(i), 0);
  EXPECT_EQ(filesdb[i].status, (uint32_t)ST_QUEUED);
  EXPECT_TRUE(logged("chain sub SPOT_WTHR_O1_B.MP2 for SPOT_WTHR_O1_A.MP2"));
  ChainPgm &g = chainpgms[0];
  EXPECT_EQ(g.substituted, 1);
  EXPECT_STREQ(chainsrcs[size_t(g.seg[2])].name, "SPOT_WTHR_O1_B.MP2");
  // The real spot arrives: the next check switches back.
  onnewspot("SPOT_WTHR_O1_A.MP2", 2, 2);
  EXPECT_EQ(ckchain(i), 0);
  EXPECT_EQ(g.substituted, 0);
  EXPECT_STREQ(chainsrcs[size_t(g.seg[2])].name, "SPOT_WTHR_O1_A.MP2");

  int u = chaincapture("CHNS_NEWS_03-16-24_01-01.MP2", 9999);
  EXPECT_EQ(add2queue(u), -1);
  EXPECT_EQ(filesdb[u].status, (uint32_t)ST_ERROR);
  EXPECT_TRUE(logged("ERR chain 9999 CHNS_NEWS_03-16-24_01-01.MP2 undefined in playlist9"));
}

// What the transfer asks through its hooks: a chain's further segments as
// they stand (a substitute in place) with the chain's running time, and a
// live cart's text.
TEST_F(ChainTest, TransferHooks) {
  std::vector<std::string> segs;
  int32_t total = 0;
  ASSERT_NE(chainsegs_hook, nullptr);
  EXPECT_EQ(chainsegs_hook(9999, &segs, &total), -1);
  onnewspot("SPOT_WTHR_O1_B.MP2", 1, 1);
  onnewchainseg("CHNS_NEWS_03-16-24_02.MP2", 1);
  EXPECT_EQ(ckchain(chaincapture("CHNS_NEWS_03-16-24_01-01.MP2")), 0);
  ASSERT_EQ(chainsegs_hook(9201, &segs, &total), 0);
  EXPECT_EQ(segs, (std::vector<std::string>{"CHNS_NEWS_##-##-##_02.MP2", "SPOT_WTHR_O1_B.MP2"}));
  EXPECT_EQ(total, 930500);

  std::string text = fixturetext("LIVECARTINFO.TXT");
  ASSERT_GT(parselivecarts(text.data(), text.size()), 0);
  char cart[80];
  ASSERT_NE(livecart_hook, nullptr);
  EXPECT_TRUE(livecart_hook(livecarts[0].key, cart, sizeof cart));
  EXPECT_STREQ(cart, livecarts[0].text);
  EXPECT_FALSE(livecart_hook("NONE_NONE", cart, sizeof cart));
}

TEST_F(ChainTest, BoundedWatchAndSegmentTable) {
  // A program of 12 segments: the watch keeps 8 names and reports 8.
  std::string t = "sources=0\r\n[SOURCES]\r\n[SOURCES]\r\n";
  for (int i = 0; i < 12; i++)
    t += "91" + std::to_string(10 + i) + ",\"LONG_CHN5_##-##-##_" + std::to_string(10 + i) +
         ".MP2\"\r\n";
  t += "[PROGRAMS]\r\n9300,\"Long\"";
  for (int i = 0; i < 12; i++)
    t += ",S91" + std::to_string(10 + i);
  t += "\r\n";
  parseplaylist9(t.data(), t.size());
  int i = chaincapture("LONG_CHN5_03-15-24_01-01.MP2", 9300);
  EXPECT_EQ(ckchain(i), MAXWATCHNAMES);
  ASSERT_EQ(chainwatches.size(), 1u);
  // The 8 tracked names arrive: the capture is checked again, and a new watch
  // holds the 3 still missing.
  filesdb[i].status = ST_ERROR;
  for (int k = 11; k < 19; k++)
    onnewchainseg(("LONG_CHN5_03-15-24_" + std::to_string(k) + ".MP2").c_str(), 1);
  ASSERT_EQ(chainwatches.size(), 1u);
  EXPECT_EQ(chainwatches[0].nmissing, 3);

  // The segment table: 64 entries; then an entry no record uses is replaced.
  chainsegs.clear();
  for (int k = 0; k < MAXCHAINSEGS; k++) {
    char n[32];
    snprintf(n, sizeof n, "SEGS_TST5_03-15-24_%02d.MP2", k);
    addrec(n);
    onnewchainseg(n, 1);
  }
  ASSERT_EQ((int)chainsegs.size(), MAXCHAINSEGS);
  onnewchainseg("SEGS_TST5_03-16-24_01.MP2", 1);
  EXPECT_NE(console_text().find("chainsegs[] FULL"), std::string::npos);
  filesdb[5].status = ST_EMPTY; // SEGS_TST5_03-15-24_04.MP2
  onnewchainseg("SEGS_TST5_03-16-24_02.MP2", 1);
  EXPECT_EQ((int)chainsegs.size(), MAXCHAINSEGS);
  bool found = false;
  for (auto &s : chainsegs)
    found |= strcmp(s.name, "SEGS_TST5_03-16-24_02.MP2") == 0;
  EXPECT_TRUE(found);
  // Names that are not segment names are ignored.
  onnewchainseg("SEGS_TST5_03-16-24_02.MP3", 1);
  onnewchainseg("SHORT.MP2", 1);
  EXPECT_EQ((int)chainsegs.size(), MAXCHAINSEGS);
}

TEST_F(ChainTest, AlternateTransfers) {
  OlyInfo west = {};
  west.olyid = 9002;
  west.baseid = 9001;
  strcpy(west.fname, "MRNG_SHW5_O1_WEST.MP2");
  strcpy(west.olyname, "WEST");
  olyinfo.push_back(west);
  addalt("AMWEST%m%d", west);
  OlyInfo east = west;
  east.olyid = 9003;
  strcpy(east.olyname, "EAST");
  addalt("", east); // no local name yet: not delivered
  int i = addrec("MRNG_SHW5_03-15-24_01-01.MP2");
  filesdb[i].custom = 1;
  filesdb[i].olyid = 9001;
  strcpy(filesdb[i].lclname, "AM0315.wav");
  EXPECT_EQ(add2queue(i), 0);
  QueueView v = queue_view();
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_NE(v.lines[1].find("AMWEST0315.wav"), std::string::npos);
  EXPECT_TRUE(logged("altxfer AMWEST0315.wav olyid 9002"));
  // Offered again while it waits: neither it nor its copies go twice.
  add2queue(i);
  EXPECT_EQ(queue_view().lines.size(), 2u);

  // The list behind the window, and transferring from it.
  auto list = listaltxfers();
  ASSERT_EQ(list.size(), 1u); // the east alternate's overlay is not in olyinfo
  EXPECT_EQ(list[0].ref, i);
  EXPECT_EQ(transferalts(list), 1);
  EXPECT_NE(console_text().find("xfer MRNG_SHW5_03-15-24_01-01.MP2 with MRNG_SHW5_O1_WEST.MP2 "
                                "olyid=9002 to AMWEST0315.wav\r\n"),
            std::string::npos);
  // Renamed and saved.
  EXPECT_EQ(savealtnames({{list[0].alt, "WEST%y%m%d"}}), 0);
  EXPECT_STREQ(altuses[size_t(list[0].alt)].lclname, "WEST%y%m%d");
  EXPECT_TRUE(file_exists(tmp.path("altuses.bin").c_str()));
  // Closing with changes asks first; "no" keeps the file as it was.
  std::vector<std::pair<int, std::string>> change = {{list[0].alt, "CLOSED%d"}};
  EXPECT_EQ(closealtnames(change), 0);
  EXPECT_STREQ(altuses[size_t(list[0].alt)].lclname, "WEST%y%m%d");
  dlg_answer("Local names have been changed", "yes");
  EXPECT_EQ(closealtnames(change), 1);
  dlg_clear_answers();
  AltUse back;
  auto f = getfile(tmp.path("altuses.bin"));
  decodealt(f.data() + ALTREC_SIZE * size_t(list[0].alt), &back);
  EXPECT_STREQ(back.lclname, "CLOSED%d");
}

} // namespace
