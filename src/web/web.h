// The web interface: tvx-xfer serves its main window and dialogs to a
// browser from a server thread. Pages and scripts are the files of src/ui/,
// built into the program; state and commands are JSON under /api/; one
// event stream per page (/api/events) carries the live lists.
//
// Every API request is handed to the main thread (evl_call) and served there,
// as the window procedure served the window: handlers use the tables as the
// main thread always does. A question a handler asks (dlg_yesno...) becomes
// a modal on every open page; the first answer wins.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::json;

// A handler runs on the main thread. Returns 0 (HTTP 200, body = out), or an
// HTTP status (400 bad input, 404, 409 ...) with err holding the message the
// page shows (body {"error": err}). Nothing may be saved on failure.
typedef int (*webfn)(const Json &in, Json &out, std::string &err);
// GET /api/<name>?k=v: in = {"k": "v", ...} (strings).
void web_get(const char *name, webfn fn);
// POST /api/<name>: in = the JSON object of the body. The server has checked
// the session, its token, the size and the JSON before the handler runs.
void web_post(const char *name, webfn fn);

// A file for the browser to show in a tab or save, not JSON: GET
// /api/<name>?k=v answered with out's bytes as out's type, shown inline, or
// saved as out's name with "download=1". The handler runs on the server's
// worker thread, so it may wait (a download from the receiver); what needs
// the main thread's tables it takes through evl_call.
struct WebFile {
  std::string bytes, type, name;
};
typedef int (*webfilefn)(const Json &in, WebFile &out, std::string &err);
void web_getfile(const char *name, webfilefn fn);

// Pushes a named event to every open page (any thread).
void web_event(const char *event, const Json &data);
// JSON text of j; bytes that are not UTF-8 (a receiver's file name, say)
// become U+FFFD rather than failing.
std::string web_dump(const Json &j);
// The number of open event streams (pages).
int web_pages();

// The largest request body taken: an export file of 64 KB in base64 fits.
enum : size_t { WEB_BODYMAX = 131072 };
// The server's workers, started as connections come: a connection that is
// slow or idle holds one until its read time-out (seconds), an event stream
// while it is open.
enum { WEB_WORKERS = 200, WEB_READ_S = 3 };
// malloc arenas for the whole process (web_install sets the limit).
enum { WEB_ARENAS = 2 };

// Sets the hooks the interface follows (console, activity, queue, timed
// list, indicators, download progress), its question dialogs and the app's
// start and stop hooks. Called by main() before anything else runs.
void web_install();
// Start serving on web_listen (main thread, start-up's last step): 0 when
// serving, 1 when web_listen is off, -1 when refused (the reason is on the
// console and in the activity log).
int web_start();
// The shutdown has begun: requests are refused, streams end, open
// questions get the headless answer.
void web_closing();
// Stops the server thread (after the main loop).
void web_stop();
// "http://127.0.0.1:8470/" while serving, "" otherwise.
std::string web_url();
// The address to open: without a password, web_url() with the access token
// ("http://127.0.0.1:8470/?token=..."), which gives a browser its session.
// The token is kept in the data folder (webtoken, 0600) from one start to
// the next.
std::string web_accessurl();

// --set-web-password: reads the password (twice from a terminal, else one
// line of standard input) and prints the "web_password_hash = ..." line for
// tvx-xfer.conf. Returns the exit status.
int web_setpassword();
