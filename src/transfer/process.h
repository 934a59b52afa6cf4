// Transfer processing: what the queue thread does with each record it takes
// (processfile is the queueproc given to startqueue). A receiver capture is
// downloaded (three tries), joined with its sister parts or its chain's
// segments, mixed with its overlay when it is a custom program, its cart
// chunk edited by the cart options, converted to the output type (a Scot
// chunk in place of the cart for the two Scot types) and placed under its
// local name in the destination folder.
//
// Working files live in the temporary folder under the receiver name
// (tempdir + name; the WAV beside it as name.wav, and name-48k.wav before
// resampling), and, for the Scot types, under the local name as
// name-scot.wav. Every path is absolute: the working directory is shared by
// all threads and never changed.
//
// Nothing is ever written under a final name in the destination, where the
// automation system takes whatever appears. The result is written (or linked)
// to a hidden name in the output's folder and flushed ("." + name +
// ".tvxpart"), renamed to a second hidden name once whole (".tvxdone"), the
// record marked ok and the files database saved, and only then renamed to its
// local name. Stopped at any moment, the program leaves no file, a hidden one
// that cleanxfers() removes at the next start, or a whole one whose record is
// ok, which cleanxfers() puts in place: each capture is delivered once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Per-file processing of a files database record (a reference as filerec()
// takes it). Returns 0 when the file is delivered (status ok) or, as one part
// of a multi-part program, waits for its sister parts (status part ok); -1 on
// failure, with status error and the reason in the activity log or on the
// console. Sister parts appended to the program end as combined. Runs on the
// queue thread; it saves the files database itself before a delivery's last
// step (see above).
//
// FTP items (source kind 'F', 'f') are fetched from their site through
// ftpget_hook; XDS captures ('X') from the XDS receiver through xdsget_hook.
int processfile(int ref);

// Deliveries made and failed since local midnight (since the start on the
// first day), as processfile ended them; any thread.
struct DeliveryDay {
  int ok = 0, failed = 0;
};
DeliveryDay deliveries_today();

// Hooks into the FTP sites, set by the FTP start-up (ftp/update.h).
//   ftpget_hook: fetch the site file of the record into path: 0, -1, or -2
//     when another try cannot help (the file is not on the site).
//   ftpfailed_hook: the fetch failed for good: mark the site program failed
//     and clear the record.
//   ftpfilessave_hook: write the FTP files database (a delivery's record is
//     saved as ok before the file takes its local name).
extern int (*ftpget_hook)(int ref, const char *path);
extern void (*ftpfailed_hook)(int ref);
extern int (*ftpfilessave_hook)(); // 0 when saved

// The XDS link's download of the record into path, wrapped in RIFF/WAVE with
// its cart (xds/xds.h): 0 or -1. Unset, an XDS capture cannot be fetched.
extern int (*xdsget_hook)(int ref, const char *path);

// Hooks into the schedule model, set by schedule_init(). Unset, a capture
// gets no live cart and a chain capture is incomplete. The chain check itself
// is ckchain_hook of transfer/queue.h.
//   livecart_hook: the live cart text for a 9-character key, copied into
//     text (size bytes); false when there is none.
//   chainsegs_hook: the receiver names of a chain program's segments after
//     the first (the capture itself), in order, as the chain sources name
//     them, and the whole chain's running time in milliseconds; 0, or -1
//     when the chain program is not known.
extern bool (*livecart_hook)(const char *key, char *text, size_t size);
extern int (*chainsegs_hook)(int chainid, std::vector<std::string> *segs, int32_t *totalms);

// getoverlay_hook: make the local WAV copy of overlay olyid current and put
//   its path in wav (size bytes); false when no usable copy can be had.
//   Unset, a custom program gets no overlay.
extern bool (*getoverlay_hook)(int olyid, char *wav, size_t size);

// A chain segment named with "##-##-##" at positions 11-18 takes the
// capture's date from the same positions.
void chaindate(char *seg, const char *capture);

// The local name a record is delivered under: its own, or, when that is
// empty or "x", the receiver name with the special extension (else ".wav"
// when delivered as WAV, ".mp2" otherwise). And the absolute output path:
// the destination folder + "/" + the local name. False when the local name
// would leave the destination folder (nameok NAME_LOCAL) or does not fit out.
bool localname(const char *name, const char *lclname, bool wav, char *out, size_t size);
bool outputpath(const char *lcl, char *out, size_t size);

// Start-up clean-up, after the files database and the FTP files database are
// loaded and the queue rebuilt: in the destination folder (and the folders of
// local names with a folder part), whole results whose record is ok are
// renamed to their local name and every other hidden name of ours is
// removed; in the temporary folder, working files named like receiver files,
// Scot work files and the working copies of site files ("%03d" program number
// + the name of an FTP files record) are removed unless they belong to a part
// that still waits for its sister parts. Returns the number of files removed
// or put in place.
int cleanxfers();
