// Alternate transfers: a custom program whose stem has alternate overlays
// (altuses.bin) is also delivered once per alternate, mixed with that
// overlay, under the alternate's local name. Copies are temporary records
// that the queue frees once processed.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Set the queue's hooks (the chain check and the alternate transfers) and
// the transfer processing's (live carts, chain segments, overlays).
void schedule_init();

// add2queue's hook: queue the record's alternate copies. Returns the count.
int altxfers(int ref);

// The alternate-transfers list: one entry per (custom record, olyinfo
// record, alternate), in record name order.
struct AltEntry {
  int ref;
  int oly; // index into olyinfo
  int alt; // index into altuses
};
std::vector<AltEntry> listaltxfers();
// Queue a copy for each selected entry. Returns the number queued.
int transferalts(const std::vector<AltEntry> &sel);
// Write changed local names (alternate index, new name) to altuses.bin.
int savealtnames(const std::vector<std::pair<int, std::string>> &changes);
// Closing with unsaved changes: ask, and save on yes. Returns 1 when saved.
// Asks with the table lock free and takes it to save: call it without.
int closealtnames(const std::vector<std::pair<int, std::string>> &changes);
