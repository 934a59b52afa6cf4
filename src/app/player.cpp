/*
 * Holds the one player window in g_player and turns its actions into receiver commands. playeropen
 * reads the Tmaps (REQUEST TMAPS, else REQUEST MAPS) and the capture list; tmapchange,
 * tmaporiginal and tmapdefault edit cur, and tmapsave sends each Tmap whose cur differs from
 * saved. cur, orig and saved hold one output index per Tmap, OUT_UNAVAIL for none: orig is what
 * the receiver reported at opening, saved what it was last sent. Receiver requests run inside
 * evl_await with busy set, and playeropen, tmapsave, playerplay and playerstop refuse while busy.
 * The pwcmd_ functions wrap these for the command table and mostly answer with playertext.
 */
#include "app/player.h"

#include "app/commands.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/tables.h"
#include "platform/dialogs.h"
#include "platform/eventloop.h"
#include "receiver/rcvrconn.h"
#include "receiver/webport.h"
#include "transfer/filesdb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char *const outputnames[NOUTPUTS + 1] = {
    "Stereo 1 (T1)",     "Mono 1 Left (T1L)",  "Mono 1 Right (T1R)", "Stereo 2 (T2)",
    "Mono 2 Left (T2L)", "Mono 2 Right (T2R)", "unavailable"};
const char *const outputcodes[NOUTPUTS + 1] = {"T1", "T1L", "T1R", "T2", "T2L", "T2R", "0x0"};
const char *const tmapvalues[NOUTPUTS] = {"Stereo 1 T1", "Mono 1 Left T1L", "Mono 1 Right T1R",
                                          "Stereo 2 T2", "Mono 2 Left T2L", "Mono 2 Right T2R"};
const char *const tmapnames[NTMAPS] = {"TMAP1", "TMAP2", "TMAP3", "TMAP4", "TMAP5", "TMAP6",
                                       "TMAP7", "TMAP8", "TMAP9", "TMAPA", "TMAPB", "TMAPC",
                                       "TMAPD", "TMAPE", "TMAPF", "TMAPG"};
const uint8_t tmapdefaults[NTMAPS] = {0, 3, 1, 2, 4, 5, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

PlayerWin g_player;

namespace {
// ARM_TMAP is TMAP7's index in tmapnames; REPLYMAX bounds a receiver reply.
enum { REPLYMAX = 512, ARM_TMAP = 6 }; // TMAP7 must be armed before use

const char kDangerTitle[] = "Danger! About to change your Tmap settings";
const char kDanger[] = "Changing your Tmaps can really mess things up.\rAre you sure you want to "
                       "do this?";

bool editing() {
  return (g_set.flags & FL_TMAPEDIT) != 0;
}
bool htmlmode() {
  return (g_player.flags & FL_HTML4PLAYANY) != 0;
}
} // namespace

int parsetmaps(const char *reply, uint8_t *map, int *arm) {
  int n = 0;
  // strnlen with 6 steps over "tmaps " (or to the end of a shorter reply); each following
  // character from '!' up is one Tmap, and the first blank or control character ends the list.
  // Example: "tmaps 031245 1" gives six Tmaps {0,3,1,2,4,5} and arm 1.
  const char *p = reply + strnlen(reply, 6);
  for (; n < NTMAPS && (unsigned char)*p >= '!'; p++, n++) {
    // A character that names no output is shown as unavailable rather than
    // read past the table.
    int v = *p - '0';
    map[n] = uint8_t(v >= 0 && v < NOUTPUTS ? v : OUT_UNAVAIL);
  }
  const char *blank = strchr(p, ' ');
  *arm = blank ? atoi(blank + 1) : 0;
  return n;
}

int parsemaps(const char *reply, uint8_t *map, int *arm) {
  std::vector<std::string> args(1);
  bool quoted = false;
  // Quotes toggle quoted and are dropped, so a quoted name keeps its commas; args always has at
  // least one element, the last taken as the arm state.
  for (const char *p = reply; *p; p++) {
    if (*p == '"')
      quoted = !quoted;
    else if (*p == ',' && !quoted)
      args.emplace_back();
    else
      args.back() += *p;
  }
  conoutf("%d TMAP args\r\n", (int)args.size());
  // More arguments than Tmaps: the rest are not Tmaps this window has.
  int n = std::min((int)args.size() - 1, (int)NTMAPS);
  for (int i = 0; i < n; i++) {
    map[i] = OUT_UNAVAIL;
    // A name that matches no long name exactly, case included, stays unavailable.
    for (int k = 0; k < NOUTPUTS; k++)
      if (args[size_t(i)] == outputnames[k]) map[i] = uint8_t(k);
  }
  *arm = atoi(args.back().c_str());
  return n;
}

int outputindex(const char *text) {
  for (int k = 0; k < NOUTPUTS; k++)
    if (strcasecmp(text, outputcodes[k]) == 0 || strcasecmp(text, outputnames[k]) == 0 ||
        strcasecmp(text, tmapvalues[k]) == 0)
      return k;
  // A lone digit 0-5 is an output index, so "3" means T2 and never a Tmap.
  if (text[0] >= '0' && text[0] < '0' + NOUTPUTS && !text[1]) return text[0] - '0';
  return -1;
}

int tmapindex(const char *text) {
  // After an optional TMAP prefix exactly one character must remain, matched case-insensitively to
  // each name's fifth character: "tmapa" and "A" give 9, "7" gives 6, "TMAP" and "10" give -1.
  if (strncasecmp(text, "TMAP", 4) == 0) text += 4;
  if (!text[0] || text[1]) return -1;
  for (int n = 0; n < NTMAPS; n++)
    if (toupper((unsigned char)text[0]) == tmapnames[n][4]) return n;
  return -1;
}

int playeropen() {
  PlayerWin &w = g_player;
  if (w.busy) return -1;
  // Reopening resets everything, confirms included, so a new window asks the danger question
  // again.
  w = PlayerWin();
  w.busy = true;
  std::fill(w.cur, w.cur + NTMAPS, uint8_t(OUT_UNAVAIL));
  // Asked off the main thread: the loop turns while the receiver answers.
  uint8_t map[NTMAPS];
  std::fill(map, map + NTMAPS, uint8_t(OUT_UNAVAIL));
  int count = 0, arm = 0;
  // The lambda writes only the locals map, count and arm (and its own reply buffer); w takes them
  // after evl_await returns. If both requests fail, count stays 0 and every Tmap unavailable.
  evl_await([&] {
    char reply[REPLYMAX];
    if (quickcmd("REQUEST TMAPS\r\n\r\n", reply, sizeof reply) == 0 &&
        strncmp(reply, "tmaps ", 6) == 0) {
      conoutf("%s\r\n", reply);
      count = parsetmaps(reply, map, &arm);
    } else if (quickcmd("REQUEST MAPS\r\n\r\n", reply, sizeof reply) == 0) {
      conoutf("%s\r\n", reply);
      count = parsemaps(reply, map, &arm);
    }
    return 0;
  });
  memcpy(w.cur, map, NTMAPS);
  w.count = count;
  w.arm = arm;
  // orig serves Original values; saved is the baseline tmapsave compares against.
  memcpy(w.orig, w.cur, NTMAPS);
  memcpy(w.saved, w.cur, NTMAPS);
  {
    std::lock_guard<std::recursive_mutex> lk(tablelock);
    // The capture list is every used files database entry of kind 0, read under tablelock.
    for (int i = 0, n = nfiles; i < n; i++)
      if (getstat(&filesdb[i]) != ST_EMPTY && filesdb[i].kind == 0)
        w.files.push_back(filesdb[i].name);
  }
  conoutf("%d files\r\n", (int)w.files.size());
  w.flags = g_set.flags;
  w.open = true;
  w.busy = false;
  return 0;
}

int tmapchange(int n, int idx) {
  PlayerWin &w = g_player;
  if (!w.open || !editing() || n < 0 || n >= w.count || idx < 0 || idx >= NOUTPUTS) return -1;
  conoutf("tmap %d changed to %s\r\n", n + 1, outputcodes[idx]);
  w.cur[n] = uint8_t(idx);
  w.origon = w.saveon = true;
  return 0;
}

void tmaporiginal() {
  PlayerWin &w = g_player;
  conout("restore original values\r\n");
  memcpy(w.cur, w.orig, NTMAPS);
  w.saveon = true;
}

int tmapdefault() {
  PlayerWin &w = g_player;
  if (!editing()) return -1;
  conout("restore default values\r\n");
  memcpy(w.cur, tmapdefaults, NTMAPS);
  w.saveon = true;
  return 0;
}

int tmapsave(bool confirmed) {
  PlayerWin &w = g_player;
  if (!w.open || !w.saveon || w.busy) return -1;
  // Cleared first, so a refused save also leaves Save disabled until the next change, restore or
  // default.
  w.saveon = false;
  if (w.confirms == 0) {
    // Asked only while confirms is 0; a No puts the receiver's values back in cur and disables
    // Original values.
    if (!confirmed && dlg_yesno(kDangerTitle, kDanger) != DLG_YES) {
      memcpy(w.cur, w.orig, NTMAPS);
      w.origon = false;
      return -1;
    }
    w.confirms++;
  }
  conout("saving tmaps...\r\n");
  // Only the Tmaps the receiver has, and only to an output: a Tmap shown as
  // unavailable is never sent as one.
  std::vector<std::string> cmds;
  // Example: count 7, saved[1] 3 and cur[1] 5 give the one command "TMAP2 T2R"; Tmaps at or beyond
  // count are never sent.
  for (int n = 0; n < w.count; n++)
    if (w.cur[n] != w.saved[n] && w.cur[n] < NOUTPUTS)
      cmds.push_back(std::string(tmapnames[n]) + " " + outputcodes[w.cur[n]]);
  // html and cmds are fixed on the main thread before the wait, so the lambda reads no window
  // state.
  bool html = htmlmode();
  w.busy = true;
  evl_await([&] {
    for (const std::string &c : cmds)
      playercmd(c.c_str(), html);
    return 0;
  });
  w.busy = false;
  conout("done\r\n");
  // saved now follows cur for each real output, so the next save sends only later changes.
  for (int n = 0; n < w.count; n++)
    if (w.cur[n] < NOUTPUTS) w.saved[n] = w.cur[n];
  return (int)cmds.size();
}

int playerplay(const char *file, const char *output) {
  PlayerWin &w = g_player;
  if (!w.open || w.busy || !file[0]) return -1;
  // The output forms are tried before the Tmap ones, and a Tmap must be below count.
  int k = outputindex(output), t = k < 0 ? tmapindex(output) : -1;
  if (k < 0 && (t < 0 || t >= w.count)) return -1;
  const char *to = k >= 0 ? outputcodes[k] : tmapnames[t];
  // Playing on TMAP7 clears the window's arm state.
  if (t == ARM_TMAP) w.arm = 0;
  char cmd[600];
  snprintf(cmd, sizeof cmd, "AUDPLAY %s ON %s", file, to);
  conoutf("%s\r\n", cmd);
  bool html = htmlmode();
  w.busy = true;
  int rc = evl_await([&] { return playercmd(cmd, html); });
  w.busy = false;
  return rc;
}

int playerstop() {
  PlayerWin &w = g_player;
  if (!w.open || w.busy) return -1;
  bool html = htmlmode();
  w.busy = true;
  int rc = evl_await([&] { return playercmd("AUDSTOP", html); });
  w.busy = false;
  return rc;
}

void playerhtml(bool on) {
  PlayerWin &w = g_player;
  w.flags = on ? w.flags | FL_HTML4PLAYANY : w.flags & ~uint32_t(FL_HTML4PLAYANY);
}

void playerclose() {
  PlayerWin &w = g_player;
  if (!w.open) return;
  // Only the window's own box goes back: a flag changed elsewhere while the
  // window was open is not undone by the copy taken at its opening.
  if ((w.flags ^ g_set.flags) & FL_HTML4PLAYANY) {
    g_set.flags ^= FL_HTML4PLAYANY;
    savesettings(SAVE_INFO);
  }
  w.open = false;
  w.files.clear();
}

// ---- commands ----

std::string playertext() {
  const PlayerWin &w = g_player;
  if (!w.open) return "the player window is not open (\"Play any file / Edit Tmaps\" opens it)\n";
  std::string s = editing() ? "Tmaps can be changed here. Changes do not take effect until saved.\n"
                            : "Tmap editing is disabled\n";
  // All sixteen are listed, those at or beyond count marked disabled.
  for (int n = 0; n < NTMAPS; n++) {
    s += std::string(tmapnames[n]) + "  " +
         (w.cur[n] < NOUTPUTS ? tmapvalues[w.cur[n]] : outputnames[OUT_UNAVAIL]);
    if (n >= w.count) s += "  (disabled)";
    s += "\n";
  }
  s += std::string("Arm TMAP7 - must be armed before use: ") + (w.arm ? "on" : "off") + "\n";
  s += std::string("HTML mode: ") + (htmlmode() ? "on" : "off") + "\n";
  s += std::string("Save Tmaps: ") + (w.saveon ? "enabled" : "disabled") +
       ", Original values: " + (w.origon ? "enabled" : "disabled") + "\n";
  s += std::to_string(w.files.size()) + " files\n";
  return s;
}

namespace {
bool notopen(std::string &out) {
  if (g_player.open) return false;
  out = playertext();
  return true;
}
int busy(std::string &out) {
  out = "the player window is waiting for the receiver\n";
  return CMD_OK;
}
} // namespace

int pwcmd_open(const std::string &, std::string &out, bool) {
  if (playeropen() != 0) return busy(out);
  for (const std::string &f : g_player.files)
    out += f + "\n";
  out += playertext();
  return CMD_OK;
}

int pwcmd_tmap(const std::string &args, std::string &out, bool) {
  char tmap[16], value[64];
  int k = -1, n = -1;
  // The value takes the rest of the line, so long names with blanks such as "Mono 1 Left T1L"
  // parse.
  if (sscanf(args.c_str(), "%15s %63[^\n]", tmap, value) == 2) {
    n = tmapindex(tmap);
    k = outputindex(value);
  }
  if (n < 0 || k < 0) {
    out = "usage: Tmap 1-9|A-G T1|T1L|T1R|T2|T2L|T2R\n";
    return CMD_UNKNOWN;
  }
  if (notopen(out)) return CMD_OK;
  // The window is open here, so a failure means editing is off or n is at or beyond count, and the
  // message picks between them.
  if (tmapchange(n, k) != 0) {
    out = std::string(tmapnames[n]) + " cannot be changed (" +
          (!editing() ? "Tmap editing is disabled" : "the receiver has no such Tmap") + ")\n";
    return CMD_OK;
  }
  out = playertext();
  return CMD_OK;
}

int pwcmd_original(const std::string &, std::string &out, bool) {
  if (notopen(out)) return CMD_OK;
  if (!g_player.origon) {
    out = "Original values is disabled: nothing changed\n";
    return CMD_OK;
  }
  tmaporiginal();
  out = playertext();
  return CMD_OK;
}

int pwcmd_default(const std::string &, std::string &out, bool) {
  if (notopen(out)) return CMD_OK;
  out = tmapdefault() != 0 ? "Tmap editing is disabled\n" : playertext();
  return CMD_OK;
}

int pwcmd_save(const std::string &, std::string &out, bool confirmed) {
  if (notopen(out)) return CMD_OK;
  if (g_player.busy) return busy(out);
  if (!g_player.saveon) {
    out = "Save Tmaps is disabled: nothing changed\n";
    return CMD_OK;
  }
  int n = tmapsave(confirmed);
  // open, saveon and busy are checked above, so -1 here means the danger question was answered No.
  out = n < 0 ? "not saved: the values read from the receiver are back\n"
              : std::to_string(n) + " Tmaps sent\n";
  out += playertext();
  return CMD_OK;
}

int pwcmd_play(const std::string &args, std::string &out, bool) {
  // Split at the last blank so a file name may hold blanks: "my take.wav T1" gives file "my
  // take.wav" and output T1.
  size_t sp = args.find_last_of(' ');
  if (sp == std::string::npos || sp == 0) {
    out = "usage: Play FILE T1|T1L|T1R|T2|T2L|T2R|TMAPn\n";
    return CMD_UNKNOWN;
  }
  if (notopen(out)) return CMD_OK;
  if (g_player.busy) return busy(out);
  std::string file = args.substr(0, sp), to = args.substr(sp + 1);
  // Checked here to answer with the usage; playerplay can still refuse a Tmap at or beyond count.
  if (outputindex(to.c_str()) < 0 && tmapindex(to.c_str()) < 0) {
    out = "usage: Play FILE T1|T1L|T1R|T2|T2L|T2R|TMAPn\n";
    return CMD_UNKNOWN;
  }
  out = playerplay(file.c_str(), to.c_str()) == 0 ? "playing " + file + " on " + to + "\n"
                                                  : "not played (see the console)\n";
  return CMD_OK;
}

int pwcmd_stop(const std::string &, std::string &out, bool) {
  if (notopen(out)) return CMD_OK;
  if (g_player.busy) return busy(out);
  out = playerstop() == 0 ? "stopped\n" : "not stopped (see the console)\n";
  return CMD_OK;
}

int pwcmd_html(const std::string &args, std::string &out, bool) {
  // on and off are matched case-insensitively; anything else, an empty argument included, is a
  // usage error.
  bool on = strcasecmp(args.c_str(), "on") == 0;
  if (!on && strcasecmp(args.c_str(), "off") != 0) {
    out = "usage: Tmaps html on|off\n";
    return CMD_UNKNOWN;
  }
  if (notopen(out)) return CMD_OK;
  playerhtml(on);
  out = playertext();
  return CMD_OK;
}

int pwcmd_close(const std::string &, std::string &out, bool) {
  if (notopen(out)) return CMD_OK;
  if (g_player.busy) return busy(out);
  playerclose();
  out = "player window closed\n";
  return CMD_OK;
}
