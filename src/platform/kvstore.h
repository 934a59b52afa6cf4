// A small store of named binary values (window handle, window positions),
// kept in "$XDG_CONFIG_HOME/Veltrax/tvx-xfer/values" (default ~/.config);
// a sub-store (a second instance's serial number) lives in a folder of that
// name beside it. sub may be null or "" for the main store.
//
// The file is text, rewritten whole on every change:
//   tvx-xfer values 1
//   <name>=<value as lower-case hex>
// A file that does not read back exactly this way is treated as empty.
#pragma once
#include <cstddef>

const int KV_NOVALUE = -61; // -ENODATA: the store opened, the value is missing

// Copies the value into buf and returns its length; KV_NOVALUE when the
// store has no such value; -EMSGSIZE when it is longer than size (nothing
// copied); -EINVAL for a bad name; any other -errno when the store itself
// cannot be opened (-ENOENT: never written).
int kv_get(const char *sub, const char *name, void *buf, size_t size);

// Sets the value (at most KV_MAXVALUE bytes), creating the store and its
// folders when missing. Names are 1-64 printable characters without '='.
// Returns 0 or -errno.
const size_t KV_MAXVALUE = 4096;
int kv_set(const char *sub, const char *name, const void *data, size_t len);
