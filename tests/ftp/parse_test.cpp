// Listing lines, PASV replies, the TLS reply reader and the stored
// password form, without a server.
#include "core/log.h"
#include "ftp/ftpdir.h"
#include "ftp/tls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Feeds the text in pieces of the given size, keeping one dirparse across them so a line split
// between pieces is joined again; each dirfeed call consumes used bytes and returns true when an
// entry is complete.
std::vector<ftpentry> parseall(const std::string &text, bool mlsd, size_t piece) {
  dirparse p;
  p.mlsd = mlsd;
  std::vector<ftpentry> out;
  for (size_t at = 0; at < text.size(); at += piece) {
    std::string chunk = text.substr(at, piece);
    size_t pos = 0;
    while (pos < chunk.size()) {
      size_t used = 0;
      ftpentry e{};
      if (dirfeed(p, chunk.data() + pos, chunk.size() - pos, &used, e, nullptr)) out.push_back(e);
      pos += used;
    }
  }
  return out;
}

struct Want {
  const char *name;
  bool isfile;
  int64_t size;
  uint32_t date;
};

// Checks the same result three ways: the text in one piece, byte by byte, and in 7-byte pieces
// that cut lines at odd places.
void expect(const std::string &text, bool mlsd, const std::vector<Want> &want) {
  // The same entries whatever the receives were cut into.
  for (size_t piece : {text.size(), (size_t)1, (size_t)7}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::vector<ftpentry> got = parseall(text, mlsd, piece);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(std::string(got[i].name), want[i].name);
      EXPECT_EQ(got[i].isfile, want[i].isfile) << want[i].name;
      EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
      EXPECT_EQ(got[i].date, want[i].date) << want[i].name;
    }
  }
}
} // namespace

TEST(Listing, UnixAndDosLines) {
  // Unix lines with a time instead of a year come out with year 2013; the unknown month Xyz gives
  // month 0; a link keeps only the part before " -> " and, like a directory, has size -1. Lines
  // without an owner or a link count still parse, and trailing blanks stay in the name. DOS lines
  // map 02:07PM to 14:07, 12:30AM to 0:30 and 12:05PM to 12:05, two-digit years land in 2000s, and
  // <DIR> gives size -1.
  expect("-rw-r--r--   1 owner  group   1234567 Mar  5 14:07 show 0305.mp3\r\n"
         "drwxr-xr-x   2 owner  group      4096 Jan 31  2020 archive\r\n"
         "lrwxrwxrwx   1 owner  group         8 Dec  1 09:30 latest -> show.mp3\r\n"
         "-rw-r--r--   1 o g 10 Jan 15 09:00 caf\xc3\xa9  two  blanks.mp3 \r\n"
         "-rw-r--r--   0 group 55 Feb  2 10:11 nogroup.mp3\r\n"
         "-rw-r--r-- folder 77 Xyz  2 10:11 mac.mp3\r\n"
         "03-05-24  02:07PM                 1234 show.mp3\r\n"
         "03-05-24  12:30AM       <DIR>          old shows\r\n"
         "03-05-24  12:05PM                 5 noon.mp3\r\n",
         false,
         {{"show 0305.mp3", true, 1234567, packdate(2013, 3, 5, 14, 7)},
          {"archive", false, -1, packdate(2020, 1, 31, 0, 0)},
          {"latest", false, -1, packdate(2013, 12, 1, 9, 30)},
          {"caf\xc3\xa9  two  blanks.mp3 ", true, 10, packdate(2013, 1, 15, 9, 0)},
          {"nogroup.mp3", true, 55, packdate(2013, 2, 2, 10, 11)},
          {"mac.mp3", true, 77, packdate(2013, 0, 2, 10, 11)},
          {"show.mp3", true, 1234, packdate(2024, 3, 5, 14, 7)},
          {"old shows", false, -1, packdate(2024, 3, 5, 0, 30)},
          {"noon.mp3", true, 5, packdate(2024, 3, 5, 12, 5)}});
}

TEST(Listing, MlsdFacts) {
  // Fact names match in any case, and facts end at the first "; ", so "size=99 type=dir" is taken
  // as a name. Seconds are dropped from modify, a missing modify gives date 0, and a line with no
  // facts gives an empty entry with size 0.
  expect("type=file;size=2048;modify=20240305140759; show.mp3\r\n"
         "type=dir;modify=20240101000000; sub dir\r\n"
         "TYPE=file;SIZE=5;MODIFY=20231231235959; UPPER.MP3\r\n"
         "type=file;size=1;modify=20240101000000; size=99 type=dir\r\n" // facts in a name
         "type=file;size=3; nodate.mp3\r\n"
         "nofacts.mp3\r\n",
         true,
         {{"show.mp3", true, 2048, packdate(2024, 3, 5, 14, 7)},
          {"sub dir", false, 0, packdate(2024, 1, 1, 0, 0)},
          {"UPPER.MP3", true, 5, packdate(2023, 12, 31, 23, 59)},
          {"size=99 type=dir", true, 1, packdate(2024, 1, 1, 0, 0)},
          {"nodate.mp3", true, 3, 0},
          {"", false, 0, 0}});
}

TEST(Listing, OversizedNamesAreSkippedAndUnfinishedLinesDropped) {
  console_clear();
  std::string longname(300, 'x');
  for (bool mlsd : {false, true}) {
    std::string line1 = mlsd ? "type=file;size=1; " + longname + "\r\n"
                             : "-rw-r--r-- 1 o g 1 Mar 5 14:07 " + longname + "\r\n";
    std::string line2 =
        mlsd ? "type=file;size=2; ok.mp3\r\n" : "-rw-r--r-- 1 o g 2 Mar 5 14:07 ok.mp3\r\n";
    // The overlong first line is skipped, and the last line, which has no line end, is never
    // reported.
    std::vector<ftpentry> got = parseall(line1 + line2 + "-rw-r--r-- 1 o g 3 Mar", mlsd, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].name, "ok.mp3");
    EXPECT_EQ(got[0].size, 2);
  }
  EXPECT_NE(console_text().find("listing entry too long, skipped"), std::string::npos);
  // A name of exactly the maximum fits.
  std::vector<ftpentry> got =
      parseall("-rw-r--r-- 1 o g 1 Mar 5 14:07 " + std::string(FTPNAME_MAX, 'n') + "\n", false, 50);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(got[0].name), std::string(FTPNAME_MAX, 'n'));
}

TEST(Pasv, PlainRepliesAndThePrivateAddressRule) {
  struct {
    const char *reply;
    int result;
    const char *addr;
    unsigned port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80).\r\n", 0, "127.0.0.1", 50000},
      {"227 Entering Passive Mode (192,168,1,20,195,80)\r\n", 0, "203.0.113.9", 50000},
      {"227 =10,1,2,3,0,21\r\n", 0, "203.0.113.9", 21},
      {"227 (172,16,0,1,1,1)\r\n", 0, "203.0.113.9", 257},
      {"227 (172,31,0,1,1,1)\r\n", 0, "203.0.113.9", 257},
      {"227 (172,32,0,1,1,1)\r\n", 0, "172.32.0.1", 257},
      {"227 (192,169,0,1,1,1)\r\n", 0, "192.169.0.1", 257},
      {"227 (1,2,3,256,1,1)\r\n", -1, "", 0},
      {"227 (1,2,3,4,1,99999999999999)\r\n", -1, "", 0},
      {"227 (1,2,3)\r\n", -1, "", 0},
      {"227 (1,2,3,4,a,b)\r\n", -1, "", 0},
      {"227 no numbers at all\r\n", -1, "", 0},
      {"227", -1, "", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    char addr[32] = "";
    unsigned port = 0;
    EXPECT_EQ(pasvaddr(c.reply, "203.0.113.9", addr, sizeof addr, &port), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(addr, c.addr);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(Pasv, TlsRepliesAreTakenAsGiven) {
  struct {
    const char *reply;
    int result;
    const char *addr;
    int port;
  } cases[] = {
      {"227 Entering Passive Mode (192,168,1,20,195,80)\r\n", 0, "192.168.1.20", 50000},
      {"227 Entering Passive Mode 127,0,0,1,1,1\r\n", -1, "", 0},
      {"227 (127,0,0,1,1,256)\r\n", -1, "", 0},
      {"227 (127,0,0,1,1)\r\n", -1, "", 0},
      {"227 (-1,0,0,1,1,1)\r\n", -1, "", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    char addr[32] = "";
    int port = 0;
    EXPECT_EQ(tlspasvaddr(c.reply, addr, sizeof addr, &port), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(addr, c.addr);
      EXPECT_EQ(port, c.port);
    }
  }
}

namespace {
// A byte source that hands out the given pieces, then reports the end.
struct Pieces {
  std::vector<std::string> list;
  size_t next = 0;
  // Hands out at most len bytes of the current piece, moves to the next piece once it is used up,
  // and returns 0 when all are gone.
  static long read(void *ctx, char *buf, int len) {
    Pieces *p = (Pieces *)ctx;
    if (p->next == p->list.size()) return 0;
    std::string &s = p->list[p->next];
    size_t n = std::min(s.size(), (size_t)len);
    memcpy(buf, s.data(), n);
    s.erase(0, n);
    if (s.empty()) p->next++;
    return (long)n;
  }
};

std::string reply(Pieces &src, std::string &carry, int n = 1024) {
  std::vector<char> buf((size_t)n);
  int r = readreply(Pieces::read, &src, carry, buf.data(), n);
  // The text is read as a C string, so readreply must end the buffer with a NUL even when it
  // returns no length.
  std::string text(buf.data());
  if (r > 0) {
    EXPECT_EQ((size_t)r, text.size());
  }
  return text;
}
} // namespace

TEST(TlsReply, SplitMultiLineAndCarriedOverReplies) {
  std::string carry;
  // Pieces cut the reply inside a code; a line that begins with a blank is not taken as the final
  // line.
  Pieces p{{"220-Welcome\r\n22", "0-more\r\n 220 indented\r\n220", " ready\r\n",
            "150 ok\r\n226 done\r\n", "331 pass"}};
  EXPECT_EQ(reply(p, carry), "220-Welcome\r\n220-more\r\n 220 indented\r\n220 ready\r\n");
  EXPECT_EQ(reply(p, carry), "150 ok\r\n");
  // "226 done" came in the same piece as "150 ok" and waits in the carry-over.
  EXPECT_EQ(reply(p, carry), "226 done\r\n"); // from the carry-over alone
  // "331 pass" never gets its line end before the source ends.
  EXPECT_EQ(reply(p, carry), "NO REPLY\r\n"); // the final line never ends
}

TEST(TlsReply, MissingFinalLinesAndOversizedReplies) {
  std::string carry;
  Pieces cutoff{{"211-Features:\r\n MLST\r\n"}};
  EXPECT_EQ(reply(cutoff, carry), "NO REPLY\r\n");

  // An endless reply: the final line is still found, and it alone is given.
  std::string body;
  // 5000 continuation lines, far more than the 8192-byte buffer, still lead to the final line.
  for (int i = 0; i < 5000; i++)
    body += "250-line " + std::to_string(i) + "\r\n";
  Pieces endless{{body, "250 last\r\n"}};
  carry.clear();
  EXPECT_EQ(reply(endless, carry, 8192), "250 last\r\n");
  // A reply larger than the caller's buffer gives its final line, cut to fit.
  Pieces big{{"220-" + std::string(100, 'a') + "\r\n220 the end of it\r\n"}};
  carry.clear();
  EXPECT_EQ(reply(big, carry, 64), "220 the end of it\r\n");
  Pieces tiny{{"220 " + std::string(100, 'b') + "\r\n"}};
  carry.clear();
  // A buffer of 10 holds 9 characters and the NUL, so the final line is cut to "220 bbbbb".
  EXPECT_EQ(reply(tiny, carry, 10), "220 bbbbb");
}

TEST(StoredPassword, RoundTripsAndKnownForm) {
  // The stored form takes two characters per password character, so 31 characters need 62 plus the
  // NUL and fit in 63 bytes, while 32 characters do not and give -1.
  char stored[63], back[64];
  ASSERT_EQ(pwdstore("a", stored, sizeof stored), 0);
  EXPECT_STREQ(stored, "QN");
  for (const char *pwd : {"", "x", "s3cret-Pass word!", "0123456789abcdefghijklmnopqrstu"}) {
    SCOPED_TRACE(pwd);
    ASSERT_EQ(pwdstore(pwd, stored, sizeof stored), 0);
    EXPECT_EQ(strlen(stored), 2 * strlen(pwd));
    pwdrecover(stored, back, sizeof back);
    EXPECT_STREQ(back, pwd);
  }
  EXPECT_EQ(pwdstore("0123456789abcdefghijklmnopqrstuv", stored, sizeof stored), -1); // 32
}
