/*
 * Checks the overlay info store: the fixed byte layout of olyinfo3.bin and altuses.bin records,
 * loading that keeps only records whose liner is still known and fills or clears their fields,
 * translation of the older olyinfo.bin and olyinfo2.bin files, and the alternate-use table with
 * its multi-use copies, its limit and its conversion from altlclnames.bin. SetUp resets the
 * schedule state in a fresh folder and parses PLAYLIST9.TXT first, so every load is judged against
 * the liners that file lists.
 */
#include "schedule/olyinfo.h"

#include "core/bytes.h"
#include "schedfix.h"

#include <gtest/gtest.h>

namespace {

struct OlyTest : ::testing::Test {
  TmpDir tmp;
  void SetUp() override {
    schedreset(tmp);
    std::string text = fixturetext("PLAYLIST9.TXT");
    parseplaylist9(text.data(), text.size());
  }
};

// A present record with every text field cut to its size by snprintf and a distinctive timestamp.
OlyInfo oly(int32_t id, int32_t base, const char *fname, const char *cutid, const char *name) {
  OlyInfo o = {};
  o.olyid = id;
  o.baseid = base;
  o.present = 1;
  snprintf(o.fname, sizeof o.fname, "%s", fname);
  snprintf(o.cutid, sizeof o.cutid, "%s", cutid);
  snprintf(o.olyname, sizeof o.olyname, "%s", name);
  o.timestamp = 0x89abcdef;
  return o;
}

TEST_F(OlyTest, RecordLayouts) {
  uint8_t b[OLYREC_SIZE];
  // Filling with 0xee shows which bytes the encoder writes: ids little-endian at 0 and 4, zeros
  // through 26, present at 27, cut id at 28 ending by 59, name at 60, file name at 76, timestamp
  // at 112 and a zero word at 116.
  memset(b, 0xee, sizeof b);
  encodeoly(oly(9002, 9001, "MRNG_SHW5_O1_WEST.MP2", "CUT0123456789WEST_1", "WEST"), b);
  EXPECT_EQ(get_le32(b), 9002u);
  EXPECT_EQ(get_le32(b + 4), 9001u);
  for (int i = 8; i < 27; i++)
    EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[27], 1);
  EXPECT_STREQ((char *)b + 28, "CUT0123456789WEST_1");
  EXPECT_EQ(b[59], 0);
  EXPECT_STREQ((char *)b + 60, "WEST");
  EXPECT_STREQ((char *)b + 76, "MRNG_SHW5_O1_WEST.MP2");
  EXPECT_EQ(get_le32(b + 112), 0x89abcdefu);
  EXPECT_EQ(get_le32(b + 116), 0u);
  OlyInfo back;
  decodeoly(b, &back);
  EXPECT_EQ(back.olyid, 9002);
  EXPECT_STREQ(back.cutid, "CUT0123456789WEST_1");
  EXPECT_EQ(back.timestamp, 0x89abcdefu);
  // Full fields without a NUL are read back terminated.
  memset(b + 60, 'n', 16);
  decodeoly(b, &back);
  EXPECT_EQ(strlen(back.olyname), 15u);

  uint8_t a[ALTREC_SIZE];
  memset(a, 0xee, sizeof a);
  // Alternate record: olyid at 0, stem at 4, olyname at 16, local name at 32, and byte 159 left
  // zero.
  AltUse u = {};
  u.olyid = -7;
  strcpy(u.stem, "MRNG_SHW5");
  strcpy(u.olyname, "WEST");
  strcpy(u.lclname, "AMWEST%m%d");
  encodealt(u, a);
  EXPECT_EQ(get_le32(a), uint32_t(-7));
  EXPECT_EQ(memcmp(a + 4, "MRNG_SHW5\0\0\0", 12), 0); // NUL at 13, zero 14-15
  EXPECT_STREQ((char *)a + 16, "WEST");
  EXPECT_STREQ((char *)a + 32, "AMWEST%m%d");
  EXPECT_EQ(a[159], 0);
  AltUse ub;
  decodealt(a, &ub);
  EXPECT_STREQ(ub.lclname, "AMWEST%m%d");
}

TEST_F(OlyTest, LoadKeepsKnownLinersAndCleans) {
  std::vector<uint8_t> file(4 * OLYREC_SIZE);
  OlyInfo recs[4] = {
      oly(9001, -1, "", "CUT0000000001LINER_A", ""),         // base from liner, fname from liner
      oly(9005, 0, "OLDS_PGM3_O1_GONE.MP2", "CUTX", "GONE"), // liner obsolete: dropped
      oly(9777, 0, "XXXX_XXX5_O1_X.MP2", "CUTX", "X"),       // liner gone: dropped
      oly(9002, 9001, "MRNG_SHW5_O1_WEST.MP2", "bad\x01cut", "ok"), // control char: cut id cleared
  };
  for (int i = 0; i < 4; i++)
    encodeoly(recs[i], file.data() + i * OLYREC_SIZE);
  putfile(tmp.path("olyinfo3.bin"), file);
  // Two of four survive: 9001 gets its base, file name and name from its liner, and 9002 stays but
  // loses a cut id holding a control byte.
  EXPECT_EQ(loadolyinfo(), 2);
  ASSERT_EQ(olyinfo.size(), 2u);
  EXPECT_EQ(olyinfo[0].baseid, 0);
  EXPECT_STREQ(olyinfo[0].fname, "MRNG_SHW5_O1_LINER.MP2");
  EXPECT_STREQ(olyinfo[0].olyname, "LINER");
  EXPECT_STREQ(olyinfo[1].cutid, "");
  // Loading links each liner to its kept record's index, 0 for 9001, and -1 for a liner with none.
  EXPECT_EQ(liners[size_t(findliner(9001))].oly, 0);
  EXPECT_EQ(liners[size_t(findliner(9004))].oly, -1);
  EXPECT_TRUE(logged("read olylist 2 entries"));
  // The cleaned list was saved.
  auto saved = getfile(tmp.path("olyinfo3.bin"));
  ASSERT_EQ(saved.size(), 2u * OLYREC_SIZE);
  EXPECT_STREQ((char *)saved.data() + 76, "MRNG_SHW5_O1_LINER.MP2");
}

TEST_F(OlyTest, TranslatesOlderFiles) {
  // olyinfo.bin: 116-byte records with the copy's date text at 4.
  std::vector<uint8_t> old(OLYREC1_SIZE, 0);
  put_le32(old.data(), 9004);
  strcpy((char *)old.data() + 4, "03/15/2024 05:06:07");
  old[27] = 1;
  strcpy((char *)old.data() + 28, "CUT0000000001TAG_X");
  strcpy((char *)old.data() + 60, "TAG");
  strcpy((char *)old.data() + 76, "NITE_TLK3_O1_TAG.MP2");
  putfile(tmp.path("olyinfo.bin"), old);
  EXPECT_EQ(loadolyinfo(), 1);
  EXPECT_TRUE(logged("TRANSLATING olyinfo.bin to olyinfo3.bin"));
  // The date text at offset 4 becomes the timestamp through rcvrtime.
  EXPECT_EQ(olyinfo[0].timestamp, uint32_t(rcvrtime("03/15/2024 05:06:07")));
  EXPECT_EQ(olyinfo[0].baseid, 0); // -1 from the translation, then the liner's
  EXPECT_STREQ(olyinfo[0].olyname, "TAG");

  // olyinfo2.bin wins over olyinfo.bin: same records, baseid unknown.
  unlink(tmp.path("olyinfo3.bin").c_str());
  std::vector<uint8_t> v2(OLYREC_SIZE);
  encodeoly(oly(9003, 1234, "MRNG_SHW5_O1_EAST.MP2", "CUT0000000001EAST", "EAST"), v2.data());
  // Bytes 8-26 hold junk, and the stored base 1234 is not kept: 9001 is loaded instead.
  memset(v2.data() + 8, 0x55, 19);
  putfile(tmp.path("olyinfo2.bin"), v2);
  EXPECT_EQ(loadolyinfo(), 1);
  EXPECT_TRUE(logged("TRANSLATING olyinfo2.bin to olyinfo3.bin"));
  EXPECT_EQ(olyinfo[0].olyid, 9003);
  EXPECT_EQ(olyinfo[0].baseid, 9001);
  EXPECT_EQ(olyinfo[0].timestamp, 0x89abcdefu);

  // The new file cannot be made (a folder holds its name): reported, nothing loads.
  unlink(tmp.path("olyinfo3.bin").c_str());
  // A folder under the new file's name makes the write fail; the load returns 0 and logs the file
  // name with the error.
  ASSERT_EQ(make_dir(tmp.path("olyinfo3.bin").c_str()), 0);
  EXPECT_EQ(loadolyinfo(), 0);
  EXPECT_TRUE(logged("olyinfo3.bin: "));
}

TEST_F(OlyTest, AlternatesWithMultiUseAndLimit) {
  OlyInfo west = oly(9002, 9001, "MRNG_SHW5_O1_WEST.MP2", "", "WEST");
  // addalt returns 1 for a new pair and also adds a copy for MRNG_SAT3 with the same pattern; the
  // second call returns 0 and keeps the first pattern.
  EXPECT_EQ(addalt("AMW%m%d", west), 1);
  EXPECT_EQ(addalt("other", west), 0); // same stem and olyname
  ASSERT_EQ(altuses.size(), 2u);       // with its multi-use copy
  EXPECT_STREQ(altuses[0].stem, "MRNG_SAT3");
  EXPECT_STREQ(altuses[1].stem, "MRNG_SHW5");
  EXPECT_STREQ(altuses[0].lclname, "AMW%m%d");
  EXPECT_NE(console_text().find("ADD MULTIUSE 9002 MRNG_SHW5 MRNG_SAT3\r\n"), std::string::npos);
  EXPECT_EQ(savealtuses(), 0);
  EXPECT_EQ(file_size(tmp.path("altuses.bin").c_str()), 2 * ALTREC_SIZE);

  // A file of 65 records: the 65th is not read back. The table takes no more.
  std::vector<uint8_t> file(65 * ALTREC_SIZE);
  for (int i = 0; i < 65; i++) {
    AltUse a = {};
    a.olyid = 9002;
    snprintf(a.stem, sizeof a.stem, "S%08d", i);
    snprintf(a.olyname, sizeof a.olyname, "N%d", i);
    encodealt(a, file.data() + i * ALTREC_SIZE);
  }
  putfile(tmp.path("altuses.bin"), file);
  // Loading reads at most 64 records, and a full table makes addalt return -1.
  loadolyinfo();
  ASSERT_EQ(altuses.size(), 64u);
  EXPECT_STREQ(altuses[63].stem, "S00000063");
  EXPECT_EQ(addalt("x", oly(9003, 9001, "MRNG_SHW5_O1_EAST.MP2", "", "EAST")), -1);

  // An emptied table removes the file.
  altuses.clear();
  // Saving an empty table deletes altuses.bin rather than writing an empty file.
  EXPECT_EQ(savealtuses(), 0);
  EXPECT_FALSE(file_exists(tmp.path("altuses.bin").c_str()));
}

TEST_F(OlyTest, ConvertsAltLocalNames) {
  std::vector<uint8_t> file(OLYREC_SIZE);
  encodeoly(oly(9003, 9001, "MRNG_SHW5_O1_EAST.MP2", "CUT0000000001EAST", "EAST"), file.data());
  putfile(tmp.path("olyinfo3.bin"), file);
  // Old records of ALTLCL_SIZE hold an olyid at 0 and a local name at 4; the known 9003 is added
  // with its multi-use copy and the result saved as altuses.bin.
  std::vector<uint8_t> lcl(2 * ALTLCL_SIZE, 0);
  put_le32(lcl.data(), 9003);
  strcpy((char *)lcl.data() + 4, "AMEAST%m%d");
  put_le32(lcl.data() + ALTLCL_SIZE, 9999); // unknown overlay: skipped
  putfile(tmp.path("altlclnames.bin"), lcl);
  loadolyinfo();
  EXPECT_TRUE(logged("CONVERTING altlclnames.bin to altuses.bin"));
  EXPECT_TRUE(logged("altuse 2 entries 1 new"));
  ASSERT_EQ(altuses.size(), 2u);
  EXPECT_STREQ(altuses[1].lclname, "AMEAST%m%d");
  EXPECT_EQ(file_size(tmp.path("altuses.bin").c_str()), 2 * ALTREC_SIZE);
}

} // namespace
