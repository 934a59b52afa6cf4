// The XDS receiver: a second satellite receiver on the LAN that keeps its
// programs as plain MPEG files. Its web port lists them ("/search.cgi", an
// HTML table or an XML document) and serves them ("/content/audio/NAME",
// GET and HEAD, HTTP/1.0); its command console (a "Hudson>" prompt) answers
// the status report. Listed files are merged into the files database as
// records of source kind 'X' and delivered through the queue like captures,
// each wrapped in RIFF/WAVE with a cart chunk on the way down.
//
// The receiver's address is the XDS receiver IP of the settings; its ports
// and the console's login line come from tvx-xfer.conf (xds_cmd_port,
// xds_web_port, xds_login). The program titles are the station's table
// "xdstitles.txt" in the data folder, one "title<TAB>stem" line each, and
// one "artist=NAME" line for the supplier's name (the cart's Artist).
//
// Network work never runs under the table lock: xdslist and the HEAD sizes
// run with it free, xdsmerge and xdsneedsize take it themselves.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct FileRec;

enum {
  XDS_NAMEW = 64,         // file table entry: name
  XDS_CREATEDW = 32,      //   creation time as listed
  XDS_MAXFILES = 1000,    // entries the file table holds
  XDS_PIECE = 5040,       // listing and download receives
  XDS_LISTMAX = 4 << 20,  // a larger listing is refused
  XDS_HEADMAX = 512,      // a HEAD reply
  XDS_GETHDR = 240,       // the first receive of a GET
  XDS_HDRMAX = 4096,      // a GET header larger than this is refused
  XDS_FIRSTMAX = 2520,    // body bytes handed back by xdsopen at most
  XDS_REPLYMAX = 1023,    // a console command's reply
  XDS_SIZEMARK = 4282504, // size field of records whose size is to be fetched again
  XDS_BYTERATE = 24,      // bytes a millisecond at 192 kbit/s
};

struct XdsFile {
  char name[XDS_NAMEW];
  char created[XDS_CREATEDW];
  int32_t size; // 0 when not listed
};

struct XdsTitle {
  std::string title, stem;
};

struct XdsState {
  std::vector<XdsFile> files; // the file table of the last listing
  std::vector<XdsTitle> titles;
  std::string artist;
  int waitms = 10000; // a console or web reply that takes longer is given up

  // The report thread ("XDS report"): the last report, and whether one runs.
  std::mutex lock; // report, reportstatus
  std::string report, reportstatus;
  std::atomic<bool> reporting{false};
};
extern XdsState &g_xds; // never destroyed: a report thread may outlive main()

// Start-up: the title table, and the hooks of the mp2 check, the naming and
// the transfer processing. 0, or -1 when the title file exists but cannot
// be read.
int xds_init();
int loadxdstitles(const char *path); // entries read, -1 on a read failure
std::string xdstitlespath();         // "<data folder>/xdstitles.txt"

// Whether the link is on: the xds flag set and an address configured.
bool xdson();

// The status report: the answer of each console command, "\r\n\r\n" after
// each. Its length, or -1 when XDS is not configured or the console cannot
// be reached or logged into.
int xdsstatus(std::string &text);
// The report as the "xds" request makes it: the status, and the receiver's
// clock set to UTC when it reads before 2020. Lines as the console shows
// them go to text; -1 as xdsstatus.
int xdsreport(std::string &text);
// The report on its own thread (the window and the command wait on nothing):
// false when one is running.
bool xdsreportstart();

// The listing parsed from a reply body into files: the count, or -1 when the
// body is neither HTML nor XML or is cut short (the reason on the console).
int xdsparse(const char *body, size_t len, std::vector<XdsFile> &files);
// List the receiver into g_xds.files: the count, or -1 (table left empty).
int xdslist();
// The size of a file by HEAD: bytes, or -1.
int64_t xdsheadsize(const char *name);
// Fill in the sizes of the listed files that the merge will store (new or
// changed records listed without a size), by HEAD. Count fetched.
int xdsneedsize();
// Merge the file table into the files database (table lock taken): records
// of gone files cleared, new and newer ones stored and decided. Returns the
// records in use after the merge.
int xdsmerge();
// Records of kind 'X' whose size holds XDS_SIZEMARK get their size by HEAD.
// Count fetched.
int xdsresize();
// The refresh's step: list, size, merge. -1 when the listing failed (the
// database is left as it was).
int xdsrefresh();

// Rename key of an XDS name: up to its first '-', less a trailing "_NN".
void xdskey(const char *name, char *out, size_t size);
// The stem that finds the title: up to the first '-' or the first '_'
// followed by a digit.
std::string xdsstem(const char *name);
// The table's title for a name, "" when its stem is not in the table.
const char *xdstitle(const char *name);
// The cart's title: the table's title with " x of " numbered and a trailing
// '*' removed; the name itself without a table row. At most 64 characters.
std::string xdscarttitle(const char *name);
// The cart's EndDate: start plus 5 days, 7 for a weekly title.
void xdsenddate(const char *start10, bool weekly, char *out11, const char *name);
// The RIFF header, cart chunk and data header (1052 bytes) before len bytes
// of the file's MPEG data.
void xdswrap(uint8_t *hdr, const char *name, uint32_t len);

// Open a file on the receiver: the content length less a leading ID3 tag,
// with the connection in *soc and the body bytes already received in first
// (at most XDS_FIRSTMAX), their count in *count. -1 on failure (no socket).
int64_t xdsopen(const char *name, int *soc, uint8_t *first, int *count);
// Download the record's file into path, wrapped with its cart unless it is
// RIFF already; the file gets the capture time (a FILETIME; 0 leaves it).
// 0, or -1 with no file left.
int xdsget(const FileRec &r, const char *path, uint64_t captime);
