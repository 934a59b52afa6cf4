/*
 * Tests the three settings files: the fixed-layout info.bin record, strings.bin with its
 * name=count lists, and rename.bin led by a length word. It also tests loading, saving and flag
 * setting built on them. Each test runs in a fresh data folder with default settings, so
 * loadsettings reads only what the test put there. sample() puts a distinct value in each info.bin
 * field so that a field at another's offset shows as a wrong value, and putinfo writes that
 * encoding cut to a chosen length. Tests that make writes fail through g_file_syscalls reset it
 * before checking.
 */
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "coretmp.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {
class SettingsFiles : public DataDir {
protected:
  void SetUp() override {
    DataDir::SetUp();
    console_clear();
  }
  // A valid set of settings with a distinct value in every field.
  static Settings sample() {
    Settings s;
    s.flags = 0x80000401;
    s.outtype = 3;
    s.outchans = 2;
    s.normpct = 85;
    s.winx = 11, s.winy = 12, s.winw = 800, s.winh = 550;
    s.webport = 8080;
    copytext(s.rcvrip, sizeof s.rcvrip, "192.168.100.200");
    copytext(s.xdsip, sizeof s.xdsip, "10.0.0.9");
    copytext(s.sn, sizeof s.sn, "2001234");
    copytext(s.specext, sizeof s.specext, ".mpg");
    copytext(s.bkstatus, sizeof s.bkstatus, "ok 3/4 12:00");
    copytext(s.lcldir, sizeof s.lcldir, "/srv/dest");
    copytext(s.oldlog, sizeof s.oldlog, "/old/log.txt");
    copytext(s.tempdir, sizeof s.tempdir, "/tmp/");
    s.ebnored = 210, s.ebnoyellow = 710, s.ebnodrop = 220;
    s.diskred = 230, s.diskyellow = 1040;
    s.emailflags = 0x1000c;
    s.popupdelay = 1500;
    // Stored as two little-endian words, the low one at 3620 and the high one at 3624.
    s.helpfiletime = 0x01d9a0b1c2d3e4f5ULL;
    s.namechgbits = 0x5;
    copytext(s.namechgdate, sizeof s.namechgdate, "03/04/2024");
    copytext(s.resv1, sizeof s.resv1, "r1");
    copytext(s.resv2, sizeof s.resv2, "r2");
    s.ckmaintime = 75;
    return s;
  }
  void putinfo(const Settings &s, size_t len) {
    // The encoding always fills INFOBIN_SIZE bytes; a smaller len keeps only the front, e.g. 600
    // for a cut-short file.
    uint8_t b[INFOBIN_SIZE];
    encode_info(s, b);
    put(path("info.bin"), std::string((const char *)b, len));
  }
};

RenameRec rr(const char *key, const char *pat) {
  // Zeroed first so bytes past the copied text stay NUL and encoded records compare byte for byte.
  RenameRec r = {};
  copytext(r.key, sizeof r.key, key);
  copytext(r.pat, sizeof r.pat, pat);
  return r;
}
TimesRec tr(const char *key, const char *time) {
  TimesRec t = {};
  copytext(t.key, sizeof t.key, key);
  copytext(t.time, sizeof t.time, time);
  return t;
}
} // namespace

TEST_F(SettingsFiles, InfoBinFieldsSitAtTheirOffsets) {
  uint8_t b[INFOBIN_SIZE];
  encode_info(sample(), b);
  struct Int {
    int off;
    uint32_t v;
  } ints[] = {{0, 0x80000401},
              {4, 3},
              {8, 2},
              {12, 85},
              {16, 11},
              {20, 12},
              {24, 800},
              {28, 550},
              {32, 8080},
              {3592, 210},
              {3596, 710},
              {3600, 220},
              {3604, 230},
              {3608, 1040},
              {3612, 0x1000c},
              {3616, 1500},
              {3620, 0xc2d3e4f5},
              {3624, 0x01d9a0b1},
              {3628, 5},
              {3692, 75}};
  // Each number is a little-endian 32-bit word at its offset.
  for (const Int &i : ints)
    EXPECT_EQ(get_le32(b + i.off), i.v) << "offset " << i.off;
  struct Text {
    int off, width;
    const char *v;
  } texts[] = {{72, 16, "192.168.100.200"},
               {88, 16, "10.0.0.9"},
               {104, 32, "2001234"},
               {136, 32, ".mpg"},
               {168, 32, "ok 3/4 12:00"},
               {200, 7, "1.36.6"},
               {520, 1024, "/srv/dest"},
               {1544, 1024, "/old/log.txt"},
               {2568, 1024, "/tmp/"},
               {3632, 20, "03/04/2024"},
               {3652, 20, "r1"},
               {3672, 20, "r2"}};
  for (const Text &t : texts) {
    EXPECT_STREQ((const char *)b + t.off, t.v) << "offset " << t.off;
    // Every byte from the text's end to its field's width must be zero, so each field is NUL
    // padded in full.
    for (int i = (int)strlen(t.v); i < t.width; i++)
      ASSERT_EQ(b[t.off + i], 0) << t.off + i;
  }
  // The unused spans before 72 and between 207 and 520 must be zero too.
  for (int i = 36; i < 72; i++)
    ASSERT_EQ(b[i], 0) << i;
  for (int i = 207; i < 520; i++)
    ASSERT_EQ(b[i], 0) << i;
}

TEST_F(SettingsFiles, SaveAndLoadKeepEverySetting) {
  g_set = sample();
  g_set.ckignores = {"ABC_SHOWX", "DEF_SHOWY"};
  g_set.stemails = {"ops@example.org"};
  g_renames = {rr("ZZZ_PGM_A", "zzz%d.wav"), rr("AAA_PGM_B", "aaa.wav")};
  g_times = {tr("AAA_PGM_B", "06:00 1")};
  savesettings(SAVE_ALL);
  EXPECT_EQ(file_size(path("info.bin").c_str()), INFOBIN_SIZE);
  Settings want = g_set;
  // Defaults wipe g_set so only what loadsettings reads can match; its 1 means the settings were
  // taken over.
  settings_defaults();
  ASSERT_EQ(loadsettings(), 1);
  uint8_t a[INFOBIN_SIZE], b[INFOBIN_SIZE];
  encode_info(want, a);
  encode_info(g_set, b);
  // Comparing the two encodings checks every info.bin field at once.
  EXPECT_EQ(memcmp(a, b, INFOBIN_SIZE), 0);
  EXPECT_EQ(g_set.ckignores, want.ckignores);
  EXPECT_EQ(g_set.stemails, want.stemails);
  EXPECT_TRUE(g_set.ckemails.empty());
  ASSERT_EQ(g_renames.size(), 2u); // sorted by key on load
  EXPECT_STREQ(g_renames[0].key, "AAA_PGM_B");
  EXPECT_STREQ(g_renames[1].pat, "zzz%d.wav");
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_STREQ(g_times[0].time, "06:00 1");
  // xdsconfigured follows the loaded XDS address; an invalid address clears both, as the range
  // test shows.
  EXPECT_TRUE(xdsconfigured);
}

// A rename.bin written elsewhere with patterns that would leave the
// destination: each is named once with its source and kept (the editor
// shows it; deliveries refuse it).
TEST_F(SettingsFiles, RenameBinPatternsLeavingTheDestinationAreNamed) {
  g_renames = {rr("AAA_PGM_B", "../aaa%m%d"), rr("BBB_PGM_B", "/srv/bbb"), rr("CCC_PGM_B", "ok")};
  savesettings(SAVE_RENAMES);
  activity_clear();
  // Loading twice still gives one line per bad pattern: one climbs out with ../ and one is
  // absolute. All three records are kept.
  loadtables();
  loadtables();
  ASSERT_EQ(g_renames.size(), 3u);
  std::vector<std::string> acts = activity_lines();
  ASSERT_EQ(acts.size(), 2u);
  EXPECT_NE(acts[1].find("refused name \"../aaa%m%d\" from rename.bin"), std::string::npos);
  EXPECT_NE(acts[0].find("refused name \"/srv/bbb\" from rename.bin"), std::string::npos);
}

TEST_F(SettingsFiles, FailedSaveKeepsTheOldFileAndSaysSo) {
  g_set = sample();
  ASSERT_EQ(savesettings(SAVE_INFO), 0);
  std::string before = slurp(path("info.bin"));
  // A changed value, so the failed save has something new that must not reach info.bin.
  g_set.normpct = 50;
  g_file_syscalls.write = [](int, const void *, size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  console_clear();
  // Failing writes make savesettings return the negated errno; info.bin keeps its earlier bytes
  // and no saved line appears.
  EXPECT_EQ(savesettings(SAVE_ALL), -ENOSPC);
  file_syscalls_reset();
  EXPECT_EQ(console_text().find("saved"), std::string::npos) << console_text();
  EXPECT_NE(console_text().find(path("info.bin") + " <<--ERROR writing file\r\n"),
            std::string::npos);
  EXPECT_NE(console_text().find("ERR 28 creating " + path("rename.bin")), std::string::npos);
  EXPECT_EQ(slurp(path("info.bin")), before);
}

TEST_F(SettingsFiles, InvalidInfoBinIsAFirstStart) {
  struct Case {
    const char *what;
    void (*spoil)(Settings &);
    size_t len;
  } cases[] = {
      {"window all zero", [](Settings &s) { s.winx = s.winy = s.winw = s.winh = 0; }, INFOBIN_SIZE},
      {"no serial number", [](Settings &s) { s.sn[0] = 0; }, INFOBIN_SIZE},
      {"no IP", [](Settings &s) { s.rcvrip[0] = 0; }, INFOBIN_SIZE},
      {"no destination", [](Settings &s) { s.lcldir[0] = 0; }, INFOBIN_SIZE},
      {"no temp folder", [](Settings &s) { s.tempdir[0] = 0; }, INFOBIN_SIZE},
      {"cut short", [](Settings &) {}, 600},
  };
  // Any one of these makes loadsettings return 0 with the too-many-zeros line and take over
  // nothing. settings_defaults before each case keeps the empty serial check meaningful.
  for (const Case &c : cases) {
    Settings s = sample();
    c.spoil(s);
    putinfo(s, c.len);
    settings_defaults();
    console_clear();
    EXPECT_EQ(loadsettings(), 0) << c.what;
    EXPECT_NE(console_text().find("info.bin file corrupt. too many zeros\r\n"), std::string::npos);
    EXPECT_STREQ(g_set.sn, "") << c.what; // nothing taken over
  }
  // An all-zero file of full size is refused the same way.
  put(path("info.bin"), std::string(INFOBIN_SIZE, '\0'));
  EXPECT_EQ(loadsettings(), 0);
  // A fresh installation has no info.bin: nothing to take over, and no
  // word of a damaged file.
  unlink(path("info.bin").c_str());
  console_clear();
  // With no file at all, loadsettings reports 0 bytes and no corruption.
  EXPECT_EQ(loadsettings(), 0);
  EXPECT_EQ(console_text().find("corrupt"), std::string::npos) << console_text();
  EXPECT_NE(console_text().find("info.bin 0 bytes\r\n"), std::string::npos);
}

namespace {
std::string g_dialogs;
// Collects title|text of each dialog so tests compare them instead of showing them.
void dialogsink(const char *title, const char *text, const char *) {
  g_dialogs += std::string(title) + "|" + text;
}
} // namespace

TEST_F(SettingsFiles, CorruptRenameBinStillLoadsTheSettings) {
  g_set = sample();
  g_renames = {rr("AAA", "a.wav")};
  savesettings(SAVE_ALL);
  std::string ren = slurp(path("rename.bin"));
  // With one 224-byte rename the little-endian length word is 224; setting its low byte to 0xff
  // makes it 255 against a 228-byte file.
  ren[0] = (char)0xff; // length word far past the end
  put(path("rename.bin"), ren);
  dlg_set_sink(dialogsink);
  g_dialogs.clear();
  settings_defaults();
  // The rest of the settings still load and 1 is returned. The renames are dropped, one dialog
  // reports it, and rename.bin stays as it was.
  EXPECT_EQ(loadsettings(), 1);
  dlg_set_sink(nullptr);
  EXPECT_STREQ(g_set.sn, "2001234");
  EXPECT_TRUE(g_renames.empty());
  EXPECT_EQ(g_dialogs, "rename.bin corrupt - please import renames|RENAME.BIN CORRUPT. 255 renames "
                       "in 228 filesize\r\n");
  EXPECT_EQ(slurp(path("rename.bin")), ren); // left for a later save
}

TEST_F(SettingsFiles, OlderInfoBinAndOutOfRangeValues) {
  Settings s = sample();
  s.ckmaintime = 75;
  putinfo(s, INFOBIN_OLDSIZE);
  // An older, shorter file ends before ckmaintime at 3692, so it takes 60 rather than the 75
  // written.
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_set.ckmaintime, 60);

  s.normpct = 250;
  copytext(s.xdsip, sizeof s.xdsip, "10.0.0.x");
  putinfo(s, INFOBIN_SIZE);
  ASSERT_EQ(loadsettings(), 1);
  EXPECT_EQ(g_set.normpct, 100);
  EXPECT_STREQ(g_set.xdsip, "");
  EXPECT_FALSE(xdsconfigured);
  // clampnormpct raises anything under 10 to 10 and lowers anything over 100 to 100.
  for (auto [in, out] : {std::pair{5, 10}, {10, 10}, {100, 100}, {250, 100}, {-3, 10}, {55, 55}})
    EXPECT_EQ(clampnormpct(in), out) << in;
}

TEST_F(SettingsFiles, SetClearFlagArguments) {
  struct Case {
    uint32_t before;
    const char *arg;
    int rc;
    uint32_t after;
    const char *line;
  } cases[] = {
      {0, "ON", 1, FL_TESTING, "testingflag FLAG IS NOW SET\r\n"},
      {0, "On", 1, FL_TESTING, "testingflag FLAG IS NOW SET\r\n"},
      {0, "on", 1, FL_TESTING, "testingflag FLAG IS NOW SET\r\n"},
      {0, "1", 1, FL_TESTING, "testingflag FLAG IS NOW SET\r\n"},
      {FL_TESTING, "OFF", 1, 0, "testingflag FLAG IS NOW CLR\r\n"},
      {FL_TESTING, "0", 1, 0, "testingflag FLAG IS NOW CLR\r\n"},
      {FL_TESTING, "of", -1, FL_TESTING, "testingflag BAD ARG FOR set: 'of'\r\n"},
      {0, "yes", -1, 0, "testingflag BAD ARG FOR set: 'yes'\r\n"},
      {0, "10", -1, 0, "testingflag BAD ARG FOR set: '10'\r\n"},
      {FL_TESTING, "on", 0, FL_TESTING, "testingflag no change for flag\r\n"},
      {0, "off", 0, 0, "testingflag no change for flag\r\n"},
  };
  for (const Case &c : cases) {
    g_set = sample();
    g_set.flags = c.before;
    unlink(path("info.bin").c_str());
    console_clear();
    // ON in any case or 1 sets the flag, and OFF, off or 0 clears it, each returning 1. Any other
    // word returns -1 and leaves flags alone, and asking for the state already set returns 0.
    EXPECT_EQ(setclrflag("testingflag", c.arg, FL_TESTING), c.rc) << c.arg;
    EXPECT_EQ(g_set.flags, c.after) << c.arg;
    EXPECT_NE(console_text().find(c.line), std::string::npos) << c.arg;
    // info.bin is removed before each case, so its presence shows a save happened only when rc was
    // 1.
    EXPECT_EQ(file_exists(path("info.bin").c_str()), c.rc == 1) << c.arg; // saved only on change
  }
  // Each set flag's name comes with a leading space.
  EXPECT_EQ(flagstext(FL_SHOWSN | FL_1SECPRESILENCE | FL_FUTURE), " showsn 1sec-presilence future");
}

TEST_F(SettingsFiles, StringsBin) {
  Settings s;
  s.ckignores = {"LONGNAME_EXTRA"};
  s.cktimes = {"12:00 x", "13:00 y"};
  s.stemails = {"a@b.c"};
  std::vector<uint8_t> b = encode_strings(s);
  const char want[] = "ckignores=1\0LONGNAME_EXTRA\0cktimes=2\0"
                      "12:00 x\0"
                      "13:00 y\0"
                      "stemails=1\0a@b.c";
  // Each list is name=count followed by that many NUL-ended strings; the last string's NUL is the
  // literal's own, so the sizes match with sizeof.
  ASSERT_EQ(b.size(), sizeof want);
  EXPECT_EQ(memcmp(b.data(), want, sizeof want), 0);

  Settings r;
  decode_strings(b.data(), b.size(), r);
  EXPECT_EQ(r.ckignores, std::vector<std::string>{"LONGNAME_"}); // names keep 9 characters
  EXPECT_EQ(r.cktimes, s.cktimes);
  EXPECT_EQ(r.stemails, s.stemails);

  const char unknown[] = "other=1\0x\0ckemails=1\0a@b.c";
  // Decoding clears every list first, so lists absent from the data end empty, and an unknown name
  // is skipped with its strings.
  decode_strings((const uint8_t *)unknown, sizeof unknown, r);
  EXPECT_TRUE(r.ckemails.empty() && r.ckignores.empty() && r.cktimes.empty());

  // A count larger than what follows, and a last string without its NUL.
  const char cut[] = {'c', 'k', 'e', 'm', 'a', 'i', 'l', 's', '=', '9', 0, 'x', '@', 'y'};
  decode_strings((const uint8_t *)cut, sizeof cut, r);
  // A count beyond the strings present takes those there are, and an unended last string runs to
  // the buffer's end.
  EXPECT_EQ(r.ckemails, std::vector<std::string>{"x@y"});
}

TEST_F(SettingsFiles, RenameBinLengthWord) {
  std::vector<RenameRec> r0 = {rr("BBB", "b"), rr("AAA", "a")};
  std::vector<TimesRec> t0 = {tr("AAA", "06:00"), tr("BBB", "07:00")};
  std::vector<uint8_t> whole = encode_renames(r0, t0);
  // A 4-byte length word of rename bytes, then 224 bytes per rename, then 96-byte times records
  // filling the rest: 4 + 448 + 192.
  ASSERT_EQ(whole.size(), 4u + 2 * 224 + 2 * 96);
  EXPECT_EQ(get_le32(whole.data()), 448u);

  struct Case {
    const char *what;
    int32_t L;   // length word written
    size_t size; // file size
    int rc;
    size_t renames, times;
  } cases[] = {
      {"whole", 448, whole.size(), 0, 2, 2},
      {"last times record cut", 448, whole.size() - 10, 0, 2, 1},
      {"L past the file size by 4", (int32_t)whole.size() + 4, whole.size(), 0, 2, 0},
      {"L past the file size by 5", (int32_t)whole.size() + 5, whole.size(), -1, 0, 0},
      {"L far past the end", 1000000, whole.size(), -1, 0, 0},
      {"negative L", -224, whole.size(), -1, 0, 0},
      {"second rename cut short", 448, 448, 0, 1, 0},
  };
  // A partial times record is dropped. A length word up to 4 past the file size still loads the
  // renames that fit, while 5 past or negative is corrupt and loads nothing. A 448-byte file holds
  // one whole rename after the word.
  for (const Case &c : cases) {
    std::vector<uint8_t> b(whole.begin(), whole.begin() + c.size);
    put_le32(b.data(), (uint32_t)c.L);
    std::vector<RenameRec> r;
    std::vector<TimesRec> t;
    console_clear();
    EXPECT_EQ(decode_renames(b.data(), b.size(), r, t), c.rc) << c.what;
    EXPECT_EQ(r.size(), c.renames) << c.what;
    EXPECT_EQ(t.size(), c.times) << c.what;
    if (c.rc < 0) {
      char line[128];
      // On corruption the console names the length word and the file size.
      snprintf(line, sizeof line, "RENAME.BIN CORRUPT. %d renames in %d filesize\r\n", c.L,
               (int)c.size);
      EXPECT_NE(console_text().find(line), std::string::npos) << c.what;
    }
  }
}
