// The support jobs' threads as the main window keeps them: one support
// upload and one custom check at a time, each joined when its end arrives.
#pragma once
#include <string>

// The running support upload's handle, or null (for the console).
const void *supporthandle();
// Starts the support upload over the FTP ring unless one runs (main thread).
void supportstart();
// Starts the custom check ("checkcustom" or "rptcustom [N]"): false when one
// runs already.
bool customstart(const std::string &cmd);
// The main thread's handling of the jobs' ends; true when msg was theirs.
bool supportjobs_msg(unsigned msg, long wparam);
// Shutdown: waits for both (their connections are cut by the shutdown).
void supportjobs_join();
