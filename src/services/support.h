// Small network jobs for the network's support staff, each on a thread of its
// own: files relayed from the receiver to the support FTP site, the custom
// program report (to the backup FTP site or by e-mail), and the address
// request that also asks the network for a fresh baselist.
#pragma once
#include <string>

enum {
  EV_SUPPORTDONE = 0x400 + 11, // the support upload thread ended: wparam 0 or -1
  EV_CUSTOMDONE = 0x400 + 23,  // the custom check thread ended
};

// The names waiting for the support upload, as the upload takes them: the
// oldest, and that one done.
struct SupportQueue {
  virtual bool front(std::string &name) = 0;
  virtual void pop() = 0;
  virtual ~SupportQueue() = default;
};

// The upload: every waiting name relayed from the receiver to the support
// FTP site as "<serial>-<name>". 0 when the queue was emptied, else -1.
int ftpsupport(SupportQueue &q);

// The custom program report; cmd is "checkcustom" (mailed to support) or
// "rptcustom [N]" (stored on the backup FTP site, after N x the serial
// number's tail milliseconds when N > 1). 0, or -1.
int rptcustom(const std::string &cmd);
// The report text the last rptcustom built (for tests and the page).
std::string lastcustomreport();

// The address request: the outside address, and the network asked for a
// fresh baselist. 0, or -1.
int getip();
// The backup's look-up: "/ip" of the outside-address service
// (outside_ip_host); "ip_unknown" when it fails.
std::string lookupoutside();
// "ip_unknown" until a look-up succeeded.
std::string outsideaddress();
