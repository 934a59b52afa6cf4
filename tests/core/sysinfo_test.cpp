/*
 * Tests the system-information form and the effects of saving it, serial-number bounds, saved
 * window positions and the debug options. SysInfo points XDG_CONFIG_HOME inside the test's folder
 * so positions start unsaved, and sends dialogs to g_shown so their title and text can be
 * compared. It also gives g_set a receiver address, serial number and temp folder so the form
 * starts valid. TearDown undoes the sink, the variable and altui, as they are process-wide.
 */
#include "common/env.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sysinfo.h"
#include "coretmp.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
std::string g_shown; // titles and texts the dialogs showed

void sink(const char *title, const char *text, const char *) {
  g_shown += std::string(title) + "|" + text + "\n";
}

class SysInfo : public DataDir {
protected:
  // Held in an optional so it can be made in SetUp and dropped in TearDown.
  std::optional<Env> cfg;
  void SetUp() override {
    DataDir::SetUp();
    cfg.emplace("XDG_CONFIG_HOME", (dir + "/cfg").c_str());
    dlg_set_sink(sink);
    g_shown.clear();
    console_clear();
    activity_clear();
    copytext(g_set.rcvrip, sizeof g_set.rcvrip, "10.0.0.1");
    copytext(g_set.sn, sizeof g_set.sn, "2001234");
    copytext(g_set.tempdir, sizeof g_set.tempdir, "/tmp/");
  }
  void TearDown() override {
    dlg_set_sink(nullptr);
    cfg.reset();
    altui = false;
    DataDir::TearDown();
  }
};
} // namespace

TEST(SerialNumber, SearchAndManualBounds) {
  struct Case {
    const char *sn;
    int search, manual;
  } cases[] = {{"2000000", 1, 1},  {"2003000", 1, 1}, {"2003001", 0, 1}, {"2010001", 0, 1},
               {"2099999", 0, 1},  {"2100001", 0, 0}, {"1999999", 0, 0}, {"200123", 0, 0},
               {"20012345", 0, 0}, {"200123x", 0, 0}, {"", 0, 0},        {" 200123", 0, 0}};
  // Search accepts only seven digits from 2000000 to 2003000. Manual entry also accepts up to
  // 2099999, but not 2100001 or anything below 2000000. Anything else is refused.
  for (const Case &c : cases) {
    EXPECT_EQ(cksn(c.sn, false), c.search) << c.sn;
    EXPECT_EQ(cksn(c.sn, true), c.manual) << c.sn;
  }
}

TEST_F(SysInfo, BlankValuesAreRefusedAndNothingChanges) {
  SysInfoForm f = sysinfo_form();
  f.rcvrip[0] = 0;
  f.flags = FL_NORMALIZE;
  // A blank receiver address returns -1 with a dialog, and the flags stay unset.
  EXPECT_EQ(sysinfo_save(f), -1);
  EXPECT_EQ(g_shown, "IP/SN error|Values cannot be blank\n");
  EXPECT_EQ(g_set.flags, 0u);

  g_shown.clear();
  f = sysinfo_form();
  f.flags = FL_XDS;
  // With FL_XDS the XDS address, blank from setup, is refused the same way and nothing is written.
  EXPECT_EQ(sysinfo_save(f), -1);
  EXPECT_EQ(g_shown, "IP is blank|IP address cannot be blank\n");
  EXPECT_FALSE(file_exists(path("info.bin").c_str()));
}

TEST_F(SysInfo, SaveTakesOverAndWritesOnlyWhenChanged) {
  SysInfoForm f = sysinfo_form();
  // An unchanged form returns 0 and writes nothing.
  EXPECT_EQ(sysinfo_save(f), 0);
  EXPECT_FALSE(file_exists(path("info.bin").c_str()));

  f.flags = FL_NOBKUPS;
  copytext(f.specext, sizeof f.specext, "mpg");
  copytext(f.tempdir, sizeof f.tempdir, "/var/tmp");
  copytext(f.sn, sizeof f.sn, "2001235");
  f.normpct = "5";
  // Saving adds the extension's dot and the folder's trailing slash, clamps 5 to 10, returns
  // SAVE_INFO and writes info.bin.
  EXPECT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_EQ(sysinfo_changed, SI_SN | SI_FLAGS | SI_OUTPUT | SI_TEMPDIR | SI_OTHER);
  EXPECT_STREQ(g_set.specext, ".mpg");
  EXPECT_STREQ(g_set.tempdir, "/var/tmp/");
  EXPECT_EQ(g_set.normpct, 10);
  ASSERT_FALSE(activity_lines().empty());
  EXPECT_NE(activity_lines()[0].find(" bkup INHIBITED"), std::string::npos);
  EXPECT_EQ(file_size(path("info.bin").c_str()), INFOBIN_SIZE);

  f = sysinfo_form();
  f.normpct = "250";
  EXPECT_EQ(sysinfo_save(f), SAVE_INFO);
  EXPECT_EQ(g_set.normpct, 100);
}

TEST_F(SysInfo, SaveSetsOffTheEffectsOfWhatChanged) {
  // static so the captureless hooks can reach it.
  static std::string calls; // hooks called, with the extension they saw
  xdsoff_hook = [] { calls += "xds "; };
  outputext_hook = [] { calls += std::string("ext") + g_set.specext + " "; };
  custext_hook = [] { calls += "cust "; };
  struct Case {
    uint32_t from, to;
    const char *extfrom, *extto;
    int outtype;
    const char *want;
  } cases[] = {
      {FL_XDS, 0, "", "", 0, "xds "},
      {0, FL_XDS, "", "", 0, ""},
      {FL_ALLCUSTMP2, 0, "", "", 0, "cust "},
      {0, FL_ALLCUSTMP2, "", "", 0, "cust "},
      {0, FL_ALLCUSTMP2, ".mpg", ".mpg", 0, ""},      // every name has the special extension
      {0, FL_ALLCUSTMP2, "", "", OUT_WAV48K, "ext "}, // re-derives the custom programs too
      {0, 0, "", "mpg", 0, "ext.mpg "},
      {0, 0, ".mpg", "", 0, "ext "},
      {FL_XDS, FL_SHOWSN, "", "", OUT_WAV48K, "xds ext "},
      {0, FL_SHOWSN, "", "", 0, ""},
  };
  copytext(g_set.xdsip, sizeof g_set.xdsip, "10.0.0.2");
  for (const Case &c : cases) {
    g_set.flags = c.from;
    g_set.outtype = OUT_MP2;
    copytext(g_set.specext, sizeof g_set.specext, c.extfrom);
    SysInfoForm f = sysinfo_form();
    f.flags = c.to;
    f.outtype = c.outtype;
    copytext(f.specext, sizeof f.specext, c.extto);
    calls.clear();
    // Clearing FL_XDS calls the XDS hook. Toggling FL_ALLCUSTMP2 calls the custom hook unless a
    // special extension is set, or calls the extension hook instead when the output type changes.
    // A new extension calls the extension hook, which sees it with its dot. SAVE_INFO comes back
    // when a hook ran or the flags changed.
    EXPECT_EQ(sysinfo_save(f), c.want[0] || c.from != c.to ? SAVE_INFO : 0) << c.want;
    EXPECT_EQ(calls, c.want) << c.from << " " << c.to << " " << c.extto;
  }
  xdsoff_hook = outputext_hook = custext_hook = nullptr;
}

TEST_F(SysInfo, WindowPositionsFitTheWorkArea) {
  WorkArea wa = {0, 40, 1000, 700};
  int x, y, w, h;
  // Before anything is saved the store cannot be opened, and reading logs ERR 2.
  EXPECT_EQ(readwinpos("ftpposn", wa, &x, &y, &w, &h), -1);
  EXPECT_NE(console_text().find("ERR 2 opening registry key for position\r\n"), std::string::npos);
  struct Case {
    int l, t, r, b;
    int x, y, w, h;
  } cases[] = {
      {100, 140, 500, 440, 100, 100, 400, 300}, // inside: top less the work area's top
      {-50, 0, 350, 300, 0, 0, 400, 300},       // off to the left and above
      {900, 40, 1300, 340, 600, 0, 400, 300},   // runs off the right
      {0, 40, 2000, 1740, 0, 0, 1000, 700},     // larger than the work area
  };
  // Saved as edges and read back as position and size, with y counted from the work area's top.
  // Windows off an edge are moved in and oversized ones cut to the work area, e.g. 900 to 1300
  // gives x 600.
  for (const Case &c : cases) {
    ASSERT_EQ(savewinpos("rssposn", c.l, c.t, c.r, c.b), 0);
    ASSERT_EQ(readwinpos("rssposn", wa, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, c.x) << c.l;
    EXPECT_EQ(y, c.y) << c.l;
    EXPECT_EQ(w, c.w) << c.l;
    EXPECT_EQ(h, c.h) << c.l;
  }
  console_clear();
  EXPECT_EQ(readwinpos("ftpposn", wa, &x, &y, &w, &h), -1);
  EXPECT_NE(console_text().find("no position in registry, using default\r\n"), std::string::npos);
  altui = true; // a second copy keeps its own positions
  // After saves an unknown name gives -1, and altui reads a separate store.
  EXPECT_EQ(readwinpos("rssposn", wa, &x, &y, &w, &h), -1);
}

TEST_F(SysInfo, DebugOptions) {
  // Plain numbers are minutes, h means hours, and other words give -1.
  for (auto [text, mins] : {std::pair{"30", 30}, {"2h", 120}, {" 5 min", 5}, {"none", -1}})
    EXPECT_EQ(parse_timeout(text), mins) << text;
  uint32_t before = g_set.emailflags;
  EXPECT_EQ(debug_save("45", true, true, before), 0);
  EXPECT_EQ(g_debugopts.updtimeout_min, 45);
  EXPECT_TRUE(g_debugopts.hourlyclean);
  EXPECT_FALSE(file_exists(path("info.bin").c_str())); // e-mail flags unchanged: no save
  debug_continuity(true);
  // debug_save writes info.bin only when the e-mail flags differ from the before value given, here
  // after debug_continuity set EM_CONTINUITY.
  EXPECT_EQ(debug_save("1h", false, false, before), 0);
  EXPECT_EQ(g_set.emailflags, (uint32_t)EM_CONTINUITY);
  EXPECT_TRUE(file_exists(path("info.bin").c_str()));
  EXPECT_EQ(debug_save("later", false, false, before), -1);
  // A bad timeout returns -1 and keeps the previous value.
  EXPECT_EQ(g_debugopts.updtimeout_min, 60);

  g_set.flags = FL_NEWRUNTIMES | FL_SHOWSN;
  debug_resetruntimes();
  // Only FL_NEWRUNTIMES is cleared.
  EXPECT_EQ(g_set.flags, (uint32_t)FL_SHOWSN);
  syserrs_clear();
  debug_makeerror();
  EXPECT_EQ(syserrs_count(), 1u);
  EXPECT_EQ(wintitle(), "QRV-100/200 User Interface -- 2001234");
}
