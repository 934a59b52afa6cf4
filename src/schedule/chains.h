// Chained programs: a capture (segment 1) that the transfer joins with the
// further segments and spots its chain program lists. ckchain checks that
// every piece is on the receiver; what is missing is kept in a chain watch
// until the watch events report it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/filesdb.h"

enum {
  MAXWATCHNAMES = 8,
  MAXCHAINSEGS = 64,
  // The requeue timer (one-shot): the main window gives its firing to
  // requeue() after killing it.
  REQUEUE_TIMER = MAXFILES + 100,
};

struct ChainWatch {
  char capture[64]; // the capture's receiver name
  int ref;          // its record
  int pgm;          // index into chainpgms
  int nmissing;
  char missing[MAXWATCHNAMES][32];
};
struct ChainSeg {
  char name[32];
  uint32_t time;
};
extern std::vector<ChainWatch> chainwatches;
extern std::vector<ChainSeg> chainsegs;

// Check a chain capture (add2queue's hook): 0 when every segment is on the
// receiver, the number still missing (a watch is kept), or -1 when its chain
// program is not in the playlist.
int ckchain(int ref);
// The transfer's hook: the source names of the chain program's segments
// after the first, as they stand (substitutes in place), and its total
// running time in ms. 0, or -1 when the program is not in the playlist.
int chainparts(int chainid, std::vector<std::string> *segs, int32_t *totalms);
// Watch events. onnewspot returns false when no chain source has the name.
bool onnewspot(const char *name, int32_t a, int32_t b);
// The receiver no longer has the chain capture: its watches and the segments
// of its chain program under its date go (each step to the activity log).
void delchained(int ref);
void onnewchainseg(const char *name, uint32_t time);
// A chain segment's receiver name: '_' at 4, 9 and 18 and ".MP2" at 21
// (counting from 0), like "CHNS_NEWS_12-13-26_02.MP2".
bool ischainseg(const char *name);
