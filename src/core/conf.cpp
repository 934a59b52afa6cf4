/*
 * Keeps every configuration value as text in g_vals, parallel to the kKeys table and seeded with
 * the defaults before main runs. loadconf resets to the defaults, reads the file line by line, and
 * passes each key = value to confset, which checks the value against the key's kind and range
 * before storing it. The getters find keys by linear search and return the stored text or a parse
 * of it. Refusals and warnings go to both the activity log and the console.
 */
#include "core/conf.h"

#include "core/log.h"
#include "core/settings.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {
enum Kind { K_STR, K_INT, K_BOOL };

// One table row: the key's name, how its value is checked, the default text, the inclusive range
// for K_INT, and the help text confkeys prints.
struct ConfKey {
  const char *name;
  Kind kind;
  const char *defval;
  long min, max; // K_INT only
  const char *what;
};

// Every key the program reads, named by what reads it. A value the station
// must supply (a host, an account) has an empty default: whatever needs it
// fails with a line naming the key rather than reaching a made-up host.
const ConfKey kKeys[] = {
    {"receiver_port", K_INT, "49850", 1, 65535, "the receiver's command port"},
    {"smtp_host", K_STR, "", 0, 0, "the mail relay's host name"},
    {"smtp_ip", K_STR, "", 0, 0,
     "the mail relay's address, tried when the name cannot be looked up"},
    {"smtp_port", K_INT, "587", 1, 65535, "the mail relay's port (STARTTLS)"},
    {"smtp_ehlo", K_STR, "", 0, 0, "the domain the program gives in EHLO"},
    {"smtp_user", K_STR, "", 0, 0, "the relay account (an e-mail address, also the sender)"},
    {"smtp_password", K_STR, "", 0, 0, "the relay account's password"},
    {"support_email", K_STR, "", 0, 0, "the network's support address (Reply-To of every e-mail)"},
    {"support_ftp_host", K_STR, "", 0, 0, "the network's support FTP host"},
    {"support_ftp_ip", K_STR, "", 0, 0, "its address, tried when the name cannot be looked up"},
    {"support_ftp_user", K_STR, "hhuyluzmee", 0, 0, "the support FTP account"},
    {"support_ftp_password", K_STR, "", 0, 0, "the support FTP account's password"},
    {"backup_ftp_host", K_STR, "", 0, 0, "the network's backup FTP host"},
    {"backup_ftp_ip", K_STR, "", 0, 0, "its address, tried when the name cannot be looked up"},
    {"backup_ftp_port", K_INT, "21", 1, 65535, "the backup FTP host's port"},
    {"backup_sftp_host", K_STR, "", 0, 0, "the network's backup SFTP host (port 22)"},
    {"backup_sftp_port", K_INT, "22", 1, 65535, "the backup SFTP host's port"},
    {"backup_sftp_folder", K_STR, "", 0, 0,
     "the folder on the backup SFTP host that holds the installations (empty: the login folder)"},
    {"outside_ip_host", K_STR, "", 0, 0,
     "the web host whose page /ip gives this station's outside address (backup report)"},
    {"backup_user", K_STR, "ktdledb", 0, 0, "the backup account, on both backup hosts"},
    {"backup_password", K_STR, "", 0, 0, "the backup account's password"},
    {"udp_target", K_STR, "255.255.255.255", 0, 0,
     "where receiver UDP commands go (the broadcast address reaches every receiver)"},
    {"udp_port", K_INT, "10001", 1, 65535, "the receivers' UDP command port"},
    {"web_port", K_INT, "80", 1, 65535, "the port of outside web pages the program fetches"},
    {"web_host", K_STR, "", 0, 0,
     "the network's web host: its public EbNo pages (linked in alarm e-mails), the baselist "
     "request"},
    {"rss_host", K_STR, "", 0, 0, "the network's news feed host"},
    {"rss_ip", K_STR, "", 0, 0, "its address, tried when the name cannot be looked up"},
    {"rss_port", K_INT, "80", 1, 65535, "the news feed's port"},
    {"rss_path", K_STR, "/feed/", 0, 0, "the news feed's path"},
    {"xds_cmd_port", K_INT, "2000", 1, 65535, "the XDS receiver's command console port"},
    {"xds_web_port", K_INT, "80", 1, 65535, "the XDS receiver's web port (listing and files)"},
    {"xds_login", K_STR, "", 0, 0, "the XDS console's login line (18 characters)"},
    {"xds_support_email", K_STR, "", 0, 0, "where the \"xds\" request mails the XDS status"},
    {"tls_verify", K_BOOL, "no", 0, 0, "verify FTPS and mail servers' certificates and names"},
    {"tls_cafile", K_STR, "", 0, 0, "with tls_verify: a CA file trusted besides the system's"},
    {"ssh_known_hosts", K_STR, "", 0, 0, "SFTP known-hosts file (empty: ~/.ssh/known_hosts)"},
    {"web_listen", K_STR, "127.0.0.1:8470", 0, 0,
     "the web interface's address and port (port 0: any free one; off: no interface)"},
    {"web_password_hash", K_STR, "", 0, 0,
     "the web interface's password, as tvx-xfer --set-web-password prints it"},
    {"web_require_password", K_BOOL, "no", 0, 0,
     "ask for the web password on 127.0.0.1 too (any other address always asks)"},
    {"web_cert", K_STR, "", 0, 0, "the web interface's HTTPS certificate (PEM); empty: plain HTTP"},
    {"web_key", K_STR, "", 0, 0, "the private key of web_cert (PEM)"},
};
const size_t kNKeys = sizeof kKeys / sizeof kKeys[0];

// Built during static initialisation, so confstr works before loadconf runs; entry i holds the
// value of kKeys[i].
std::vector<std::string> g_vals = [] {
  std::vector<std::string> v;
  for (const ConfKey &k : kKeys)
    v.push_back(k.defval);
  return v;
}();

// Exact, case-sensitive match of the whole name; -1 when absent.
int keyindex(const char *key) {
  for (size_t i = 0; i < kNKeys; i++)
    if (strcmp(kKeys[i].name, key) == 0) return (int)i;
  return -1;
}

// Each side accepts four words in any letter case, such as "YES" or "Off"; any other text leaves
// *out untouched and returns false.
bool parsebool(const std::string &v, bool *out) {
  static const char *const yes[] = {"1", "yes", "true", "on"};
  static const char *const no[] = {"0", "no", "false", "off"};
  for (const char *y : yes)
    if (strcasecmp(v.c_str(), y) == 0) return *out = true, true;
  for (const char *n : no)
    if (strcasecmp(v.c_str(), n) == 0) return *out = false, true;
  return false;
}

bool valid(const ConfKey &k, const std::string &v) {
  if (k.kind == K_INT) {
    if (v.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long n = strtol(v.c_str(), &end, 10);
    // strtol must consume the whole text without overflow and land in range: for a port, "587"
    // passes, while "587x" and "70000" fail. strtol itself accepts leading blanks and a sign.
    return errno == 0 && *end == 0 && n >= k.min && n <= k.max;
  }
  bool b;
  // A string key accepts any text, including empty text; a bool key needs one of parsebool's
  // words.
  return k.kind == K_STR || parsebool(v, &b);
}

// Strips spaces, tabs and carriage returns at both ends, so CRLF files and indented lines read the
// same; an all-blank line gives "".
std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

void report(const char *fmt, const char *file, int line, const char *key) {
  char buf[600];
  // Two bytes are kept free for the "\r\n" that actlog appends in place before conout shows the
  // same buffer.
  snprintf(buf, sizeof buf - 2, fmt, file, line, key);
  actlog(buf);
  conout(buf);
}
} // namespace

void conf_defaults() {
  for (size_t i = 0; i < kNKeys; i++)
    g_vals[i] = kKeys[i].defval;
}

// A refused value leaves the previous one, which is not necessarily the default.
int confset(const char *key, const char *value) {
  int i = keyindex(key);
  if (i < 0 || !valid(kKeys[i], value)) return -1;
  g_vals[i] = value;
  return 0;
}

int loadconf() {
  conf_defaults();
  std::string path = datapath("tvx-xfer.conf");
  std::vector<uint8_t> data;
  long n = readwhole(path.c_str(), data, 1 << 20);
  // A missing file leaves every key at its default and counts as success.
  if (n == -ENOENT) return 0;
  if (n < 0) {
    char buf[600];
    snprintf(buf, sizeof buf - 2, "ERR %ld reading %s", -n, path.c_str());
    actlog(buf);
    conout(buf);
    return (int)n;
  }
  struct stat st;
  // Any group or other permission bit triggers the warning; loading goes on.
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & 077)) {
    char buf[600];
    snprintf(buf, sizeof buf - 2, "%s may hold passwords and can be read by others (chmod 600)",
             path.c_str());
    actlog(buf);
    conout(buf);
  }
  std::string text(data.begin(), data.end());
  int bad = 0, lineno = 0;
  size_t pos = 0;
  // Splits on '\n' only, so the '\r' of a CRLF line is removed by trim. A last line without a
  // newline is still read.
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    lineno++;
    // Everything after the first '#' is dropped, so a value cannot contain '#'.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    // With no '=', substr(0, npos) takes the whole line, so the report quotes the entire text as
    // the key.
    std::string key = trim(line.substr(0, eq));
    if (eq == std::string::npos) {
      report("%s line %d: '%s' is not key = value", path.c_str(), lineno, key.c_str());
      bad++;
      continue;
    }
    // The key is looked up here as well as in confset, so an unknown key and a bad value get
    // different messages.
    int i = keyindex(key.c_str());
    if (i < 0) {
      report("%s line %d: unknown key '%s'", path.c_str(), lineno, key.c_str());
      bad++;
    } else if (confset(key.c_str(), trim(line.substr(eq + 1)).c_str()) < 0) {
      report("%s line %d: bad value for '%s', the default stays", path.c_str(), lineno,
             key.c_str());
      bad++;
    }
  }
  return bad;
}

const std::string &confstr(const char *key) {
  // Static, so the reference returned for an unknown key stays valid.
  static const std::string none;
  int i = keyindex(key);
  return i < 0 ? none : g_vals[i];
}

long confint(const char *key) {
  // No error check: a stored integer value has already passed valid, and a text that is not a
  // number gives 0.
  return strtol(confstr(key).c_str(), nullptr, 10);
}

// The pointer refers into g_vals and stays valid only until that key is set again.
const char *confneed(const char *key, const char *what) {
  const std::string &v = confstr(key);
  if (!v.empty()) return v.c_str();
  char buf[300];
  snprintf(buf, sizeof buf - 2, "%s: set %s in tvx-xfer.conf", what, key);
  actlog(buf);
  conout(buf);
  return nullptr;
}

bool confbool(const char *key) {
  bool b = false;
  // Text that parsebool does not recognise leaves b false.
  parsebool(confstr(key), &b);
  return b;
}

// One line per key in table order, for example "udp_port = 10001  # the receivers' UDP command
// port".
std::string confkeys() {
  std::string out;
  for (const ConfKey &k : kKeys)
    out += std::string(k.name) + " = " + k.defval + "  # " + k.what + "\n";
  return out;
}
