// The player and Tmap window: play any capture the receiver holds on one of
// its outputs, stop it, and read, change and save the receiver's sixteen
// tone maps (TMAP1 .. TMAPG, each routed to an output). Every command goes
// by the receiver's web command form or by the UDP command (receiver/webport).
//
// One window at a time, shared by the pages and the control socket; it lives
// on the main thread. Receiver requests run off it (evl_await), so the loop
// keeps turning while the receiver answers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum { NOUTPUTS = 6, OUT_UNAVAIL = 6, NTMAPS = 16 };

// Outputs 0-5 and "unavailable" (6): the long name (radio button and MAPS
// reply text), the code sent, the Tmap list's entry.
extern const char *const outputnames[NOUTPUTS + 1];
extern const char *const outputcodes[NOUTPUTS + 1];
extern const char *const tmapvalues[NOUTPUTS];
extern const char *const tmapnames[NTMAPS]; // "TMAP1" .. "TMAP9", "TMAPA" .. "TMAPG"
extern const uint8_t tmapdefaults[NTMAPS];

struct PlayerWin {
  bool open = false;
  bool busy = false; // a receiver request is under way: the window waits for it
  uint8_t cur[NTMAPS] = {}, orig[NTMAPS] = {}, saved[NTMAPS] = {};
  int count = 0;      // Tmaps the receiver reported
  int arm = 0;        // nonzero: "Arm TMAP7" ticked
  uint32_t flags = 0; // the window's copy of the flags word (its "HTML mode" box)
  int confirms = 0;   // saves confirmed while open: the danger question is asked once
  bool saveon = false, origon = false; // "Save Tmaps" and "Original values" enabled
  std::vector<std::string> files;      // the receiver's captures, by name
};
extern PlayerWin g_player;

// A "tmaps " reply (from its seventh character) into map; the Tmap count
// (at most NTMAPS), the arm state in *arm.
int parsetmaps(const char *reply, uint8_t *map, int *arm);
// A MAPS reply: comma-separated arguments (double quotes may hold commas),
// each but the last a Tmap's output by its long name, the last the arm
// state. Returns the Tmap count (at most NTMAPS).
int parsemaps(const char *reply, uint8_t *map, int *arm);
// The output index of a code ("T1L"), a long name or a digit 0-5; -1 if none.
int outputindex(const char *text);
// The Tmap index of "TMAP7", "7" or "A"; -1 if none.
int tmapindex(const char *text);

// Opening: the Tmaps from the receiver and the file list. 0, or -1 while
// the window is busy with the receiver.
int playeropen();
// A change in Tmap list n to output idx. 0, or -1 when the list is
// disabled (editing off, beyond the count, bad values).
int tmapchange(int n, int idx);
// "Original values", "Default values" (-1 when editing is off).
void tmaporiginal();
int tmapdefault();
// "Save Tmaps": the danger question the first time (confirmed: the sender
// already said yes), then each changed Tmap sent. The number sent, or -1
// when refused (No, disabled, busy).
int tmapsave(bool confirmed);
// "Play": file on an output code ("T1") or a Tmap ("TMAP7"); "Stop". 0, or
// -1 (bad output, a Tmap beyond the count, a failed send, busy).
int playerplay(const char *file, const char *output);
int playerstop();
// The "HTML mode" box; "Close" keeps it in the settings.
void playerhtml(bool on);
void playerclose();

// Commands of the command table (Play any file / Edit Tmaps and its
// buttons), as app/commands.cpp lists them.
int pwcmd_open(const std::string &args, std::string &out, bool confirmed);
int pwcmd_tmap(const std::string &args, std::string &out, bool confirmed);
int pwcmd_original(const std::string &args, std::string &out, bool confirmed);
int pwcmd_default(const std::string &args, std::string &out, bool confirmed);
int pwcmd_save(const std::string &args, std::string &out, bool confirmed);
int pwcmd_play(const std::string &args, std::string &out, bool confirmed);
int pwcmd_stop(const std::string &args, std::string &out, bool confirmed);
int pwcmd_html(const std::string &args, std::string &out, bool confirmed);
int pwcmd_close(const std::string &args, std::string &out, bool confirmed);
// What the window shows, as text.
std::string playertext();
