/*
 * Tests the dialog layer when no interface is present. Each question gets a preset answer for its
 * title or else the caller's safe answer, and each shown dialog is reported to a sink as it is
 * answered. An installed implementation answers instead and bypasses the sink. SetUp installs the
 * recording sink and clears presets. TearDown also removes any implementation, so no test leaks
 * state into the next.
 */
#include "platform/dialogs.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Holds one title|text|answer line per dialog reported to the sink, in call order.
std::string g_seen;

void sink(const char *title, const char *text, const char *answer) {
  // A null answer, as for a plain message, is recorded as (none).
  g_seen += std::string(title) + "|" + text + "|" + (answer ? answer : "(none)") + "\n";
}

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override {
    g_seen.clear();
    dlg_set_sink(sink);
    dlg_clear_answers();
  }
  void TearDown() override {
    dlg_set_sink(nullptr);
    dlg_clear_answers();
    dlg_set_impl(nullptr);
  }
};

} // namespace

TEST_F(Dialogs, HeadlessGivesTheSafeAnswerUnlessConfigured) {
  const char *t = "a UI is already running", *q = "Do you wish to start a second UI?";
  struct {
    const char *configured; // null: none
    int safe, want;
  } cases[] = {
      {nullptr, DLG_NO, DLG_NO}, {nullptr, DLG_YES, DLG_YES}, {"yes", DLG_NO, DLG_YES},
      {"N", DLG_YES, DLG_NO},    {"maybe", DLG_NO, DLG_NO},
  };
  // Each case replaces the preset for the same title. The unrecognised answer maybe ends up equal
  // to the safe answer passed with it.
  for (auto &c : cases) {
    dlg_answer(t, c.configured);
    EXPECT_EQ(dlg_yesno(t, q, c.safe), c.want) << (c.configured ? c.configured : "none");
  }
  // With no safe answer passed and no preset for this title, the result is DLG_NO.
  EXPECT_EQ(dlg_yesno("other title", q), DLG_NO);
  // A message only has an OK answer, so the sink records (none).
  EXPECT_EQ(dlg_message("Receiver info needed", "Please enter"), DLG_OK);
  EXPECT_EQ(g_seen, "a UI is already running|Do you wish to start a second UI?|no\n"
                    "a UI is already running|Do you wish to start a second UI?|yes\n"
                    "a UI is already running|Do you wish to start a second UI?|yes\n"
                    "a UI is already running|Do you wish to start a second UI?|no\n"
                    "a UI is already running|Do you wish to start a second UI?|no\n"
                    "other title|Do you wish to start a second UI?|no\n"
                    "Receiver info needed|Please enter|(none)\n");
}

TEST_F(Dialogs, TextAndFolderAnswersAreBoundedOrCancelled) {
  char sn[8] = "keep";
  // With no preset for a text prompt the call cancels, and the buffer keeps its old contents.
  EXPECT_EQ(dlg_input("Alt UI select SN", "SN", sn, sizeof sn), DLG_CANCEL);
  EXPECT_STREQ(sn, "keep");
  // Lines are name=value with LF or CR LF endings. The blank line is skipped, so the count is 2.
  ASSERT_EQ(dlg_load_answers("Alt UI select SN=2001234567890\r\n\nChoose a folder=/srv/in"), 2);
  // The 13-digit preset is cut to 7 characters plus the terminator to fit the 8-byte buffer.
  EXPECT_EQ(dlg_input("Alt UI select SN", "SN", sn, sizeof sn), DLG_OK);
  EXPECT_STREQ(sn, "2001234"); // cut to the buffer, terminated
  char dir[64];
  EXPECT_EQ(dlg_folder("Choose a folder", dir, sizeof dir), DLG_OK);
  EXPECT_STREQ(dir, "/srv/in");
  // A zero-size buffer cannot hold even the terminator, so the call cancels.
  EXPECT_EQ(dlg_input("Alt UI select SN", "SN", sn, 0), DLG_CANCEL);
  // The line without '=' fails the load with -EINVAL. As the next two checks show, a=yes before it
  // still took effect and b=yes after it did not.
  EXPECT_EQ(dlg_load_answers("a=yes\nno equals sign\nb=yes"), -EINVAL);
  EXPECT_EQ(dlg_yesno("a", "?"), DLG_YES);
  EXPECT_EQ(dlg_yesno("b", "?"), DLG_NO);
}

namespace {
int always_yes(const char *, const char *, int) {
  return DLG_YES;
}
int ok_message(const char *, const char *) {
  return DLG_OK;
}
int no_text(const char *, const char *, char *, size_t) {
  return DLG_CANCEL;
}
int no_folder(const char *, char *, size_t) {
  return DLG_CANCEL;
}
} // namespace

TEST_F(Dialogs, InstalledImplementationAnswersInstead) {
  // Positional initialisation: each helper's signature fixes which slot it fills.
  static const DialogImpl yes = {ok_message, always_yes, no_text, no_folder};
  dlg_set_impl(&yes);
  EXPECT_EQ(dlg_yesno("Close interface program?", "Are you sure?"), DLG_YES);
  // The implementation answers directly, so nothing reaches the sink.
  EXPECT_EQ(g_seen, "");
  dlg_set_impl(nullptr);
  // Once it is removed, the headless default answers again.
  EXPECT_EQ(dlg_yesno("Close interface program?", "Are you sure?"), DLG_NO);
}
