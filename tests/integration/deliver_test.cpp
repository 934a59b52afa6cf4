// Deliveries by the programs a station runs: captures arrive on the stand-in
// receiver, tvx-xfer delivers them by its renames, transfer times, output
// type and cart options (set through its commands), and outside readers
// (ffprobe, mediainfo) read what lands in the destination.
#include "audio/riff.h"
#include "procs.h"
#include "schedule/schedfix.h"

#include <httplib.h>

#include <cmath>
#include <ctime>
#include <set>

namespace {

const double FRAME = 1152.0 / 48000; // one MP2 frame: the tolerance on durations

// Today's air date as capture names carry it: transfer times of 00:00 on it
// have passed, so its captures are due at once.
std::string today() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char d[16];
  strftime(d, sizeof d, "%m-%d-%y", &tm);
  return d;
}

// A capture as the receiver keeps it, and how long it plays.
struct Cap {
  std::string bytes;
  double secs;
};
Cap makecap(double secs, const std::string &cutid, const Mp2Opts &o = Mp2Opts()) {
  auto frames = mp2tone(secs, o);
  auto f = riffwrap(frames, {{"cart", cartbody("Title", "Artist", cutid)}});
  return {std::string(f.begin(), f.end()),
          (double)(frames.size() / (size_t)(o.kbps * 144000 / o.rate)) * 1152 / o.rate};
}

// A text field of the file's cart chunk, found where mediainfo's walk of the
// chunks puts it; "<no cart>" when that walk finds none.
std::string cartfield(const std::string &path, size_t off, size_t width) {
  std::string trace = runcmd("mediainfo --Details=1 '" + path + "'");
  for (size_t at = 0, end; at < trace.size(); at = end + 1) {
    end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    unsigned long pos;
    char rest[16];
    if (sscanf(trace.substr(at, end - at).c_str(), "%lx cart %15s", &pos, rest) != 2 ||
        rest[0] != '(')
      continue;
    std::string f = slurp(path);
    size_t body = pos + CHUNK_HDR + off;
    if (body + width > f.size()) return "<short cart>";
    return std::string(f.c_str() + body, strnlen(f.c_str() + body, width));
  }
  return "<no cart>";
}

class Deliver : public Station {
protected:
  std::string day = today();

  // What the receiver holds before the captures come: its lists and the
  // overlays its playlist names.
  void SetUp() override {
    Station::SetUp();
    for (const char *f : {"PLAYLIST9.TXT", "BASELIST.TXT", "LIVECARTINFO.TXT", "QUETIMES.BIN"})
      put(store + "/" + f, fixturetext(f));
    for (const char *o : {"MRNG_SHW5_O1_LINER", "MRNG_SHW5_O1_WEST", "NITE_TLK3_O1_TAG"}) {
      auto v = olyfile(std::string("TELVOX-") + o);
      put(store + "/" + o + ".MP2", std::string(v.begin(), v.end()));
    }
  }
  void ok(const std::string &cmd) {
    int rc;
    std::string out = command(cmd, &rc);
    ASSERT_EQ(rc, 0) << cmd << ": " << out;
    ASSERT_EQ(out.find("refused"), std::string::npos) << cmd << ": " << out;
  }
  // The station's row for a program: its local name and a transfer time
  // that has passed.
  void station(const std::string &key, const std::string &pattern) {
    ok("Rename " + key + " " + pattern);
    ok("Transfer time " + key + " 00:00");
  }
  bool delivered(const std::string &lcl, int seconds = 30) {
    return until([&] { return file_there(dest + "/" + lcl); }, seconds);
  }
  // Nothing of ours half-written or hidden in the destination.
  std::set<std::string> hiddenindest() {
    std::set<std::string> h;
    for (const std::string &n : foldernames(dest))
      if (n[0] == '.') h.insert(n);
    return h;
  }
};

} // namespace

// Each output type, each cut id option, read back by ffprobe and through
// mediainfo's chunk walk: one running copy, its settings changed between
// deliveries as the station would.
TEST_F(Deliver, EveryOutputTypeAndCutIdOption) {
  startsim(0);
  startxfer();
  Mp2Opts mono;
  mono.mode = TWOLAME_MONO;
  mono.kbps = 128;
  struct Case {
    const char *type;
    std::vector<const char *> options; // on; every other of these off
    const char *code, *pattern;
    Mp2Opts audio;
    const char *codec;
    int rate, chans;
    bool bare;          // MP2 as received: readable as MPEG audio only
    std::string cutid;  // what the delivered cart holds
    std::string cat;    // its category, when set
    const char *conout; // the converter's console line
  } cases[] = {
      {"mp2", {}, "PGMA_MP23", "MPA%m%d", Mp2Opts(), "mp2", 48000, 2, true, "NETCUT", "", ""},
      {"mp2",
       {"fmtchunk", "nocutid"},
       "PGMB_MP23",
       "MPB%m%d",
       Mp2Opts(),
       "mp2",
       48000,
       2,
       false,
       "",
       "",
       ""},
      {"wav48k",
       {"fileiscutid"},
       "PGMC_W483",
       "W48C%m%d",
       Mp2Opts(),
       "pcm_s16le",
       48000,
       2,
       false,
       "W48C" + day.substr(0, 2) + day.substr(3, 2),
       "",
       ""},
      {"wav44100",
       {"catcutid", "keepcart"},
       "PGMD_W443",
       "ABC%m%d",
       Mp2Opts(),
       "pcm_s16le",
       44100,
       2,
       false,
       day.substr(0, 2) + day.substr(3, 2),
       "ABC",
       "converting to 44100\r\n"},
      {"wav44100hq",
       {"alwayscutid", "keepcart"},
       "PGME_HQW3",
       "HQE%m%d",
       mono,
       "pcm_s16le",
       44100,
       1,
       false,
       "PGME_HQW3",
       "",
       "converting to 44100 hi precision\r\n"},
  };
  const char *const alloptions[] = {"fmtchunk", "nocutid",     "fileiscutid",
                                    "catcutid", "alwayscutid", "keepcart"};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.code);
    ok(std::string("Output type ") + c.type);
    for (const char *o : alloptions) {
      bool on = std::find_if(c.options.begin(), c.options.end(),
                             [&](const char *x) { return !strcmp(x, o); }) != c.options.end();
      ok(std::string("Option ") + o + (on ? " on" : " off"));
    }
    station(c.code, c.pattern);
    std::string name = std::string(c.code) + "_" + day + "_01-01.MP2";
    Cap cap = makecap(3, "NETCUT", c.audio);
    arrive(name, cap.bytes);
    std::string lcl = std::string(c.pattern).substr(0, strlen(c.pattern) - 4) + day.substr(0, 2) +
                      day.substr(3, 2) + (strcmp(c.type, "mp2") == 0 ? ".mp2" : ".wav");
    ASSERT_TRUE(delivered(lcl)) << lcl << "\n" << slurp(xfer.err);
    std::string out = dest + "/" + lcl;
    Probe p = probe(out, c.bare);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.chans, c.chans);
    EXPECT_NEAR(p.secs, cap.secs, FRAME);
    if (c.bare) {
      EXPECT_EQ(slurp(out), cap.bytes); // as the receiver sent it
    }
    EXPECT_EQ(cartfield(out, CART_CUTID, CART_TEXTW), c.cutid);
    if (!c.cat.empty()) {
      EXPECT_EQ(cartfield(out, CART_CATEGORY, CART_TEXTW), c.cat);
    }
    if (c.conout[0]) {
      EXPECT_TRUE(has(xfer.err, c.conout));
    }
    EXPECT_TRUE(has(activitylog(), "xfer " + name + " " + lcl));
  }
  EXPECT_TRUE(until([&] { return hiddenindest().empty(); }, 5)) << *hiddenindest().begin();
  EXPECT_EQ(foldernames(dest).size(), sizeof cases / sizeof cases[0]);
  EXPECT_EQ(stop(xfer), 0) << slurp(xfer.err); // an orderly end, no race found
}

// The parts of a program come in the order 2, 3, 1: the first two wait and
// are joined to part 1 when it comes. A chained program waits for its
// missing segment, then is delivered with its segment and spot after it.
TEST_F(Deliver, ThreePartsQueuedTwoThreeOneAndAChain) {
  startsim(0);
  startxfer();
  ok("Output type wav48k");
  station("TALK_SHW3%p", "TALK%m%d");
  station("CHNS_NEWS", "NEWS%m%d");
  std::string md = day.substr(0, 2) + day.substr(3, 2);
  std::string part[4];
  double total = 0;
  for (int k : {2, 3, 1}) {
    part[k] = "TALK_SHW3_" + day + "_0" + std::to_string(k) + "-03.MP2";
    Mp2Opts o;
    o.hz = 300 + 100 * k;
    Cap c = makecap(k, "TALK" + std::to_string(k), o);
    total += c.secs;
    arrive(part[k], c.bytes);
  }
  ASSERT_TRUE(delivered("TALK" + md + ".wav")) << slurp(xfer.err);
  std::string log = slurp(activitylog());
  // One delivery, logged once it has its name: the parts that waited have
  // no xfer line of their own.
  size_t comb = log.find("comb " + part[1] + " TALK" + md),
         x1 = log.find("xfer " + part[1] + " TALK" + md);
  ASSERT_NE(comb, std::string::npos) << log;
  EXPECT_TRUE(comb < x1 && x1 != std::string::npos) << log;
  EXPECT_EQ(log.find("xfer " + part[2]), std::string::npos) << log;
  EXPECT_EQ(log.find("xfer " + part[3]), std::string::npos) << log;
  Probe p = probe(dest + "/TALK" + md + ".wav");
  EXPECT_EQ(p.rate, 48000);
  EXPECT_NEAR(p.secs, total, FRAME);
  EXPECT_EQ(cartfield(dest + "/TALK" + md + ".wav", CART_CUTID, CART_TEXTW), "TALK1");

  // The chain: its spot is there, its second segment comes after it.
  std::string news = "CHNS_NEWS_" + day + "_01-01.MP2", seg = "CHNS_NEWS_" + day + "_02.MP2";
  put(store + "/.rcvrsim.meta", news + ",-1,0,0,9201\n");
  Cap spot = makecap(1, "SPOT"), first = makecap(2, "NEWS"), second = makecap(1.5, "NEWS2");
  arrive("SPOT_WTHR_O1_A.MP2", spot.bytes);
  arrive(news, first.bytes);
  ASSERT_TRUE(until([&] { return has(activitylog(), "new watch " + news + " missing 1"); }))
      << slurp(activitylog());
  EXPECT_FALSE(file_there(dest + "/NEWS" + md + ".wav"));
  arrive(seg, second.bytes);
  ASSERT_TRUE(delivered("NEWS" + md + ".wav")) << slurp(xfer.err);
  log = slurp(activitylog());
  EXPECT_NE(log.find("add  " + seg), std::string::npos) << log;
  EXPECT_NE(log.find("add  SPOT_WTHR_O1_A.MP2"), std::string::npos) << log;
  p = probe(dest + "/NEWS" + md + ".wav");
  EXPECT_NEAR(p.secs, first.secs + second.secs + spot.secs, FRAME);
  EXPECT_EQ(cartfield(dest + "/NEWS" + md + ".wav", CART_CUTID, CART_TEXTW), "NEWS");

  // The segment stays on the receiver under the chain's rename key: a
  // refresh lists it, and the chain's file stays whole.
  size_t listed = count(slurp(xfer.err), "files on rcvr");
  ok("Refresh");
  ASSERT_TRUE(until([&] { return count(slurp(xfer.err), "files on rcvr") > listed; }));
  ASSERT_TRUE(until([&] {
    std::string st = command("status");
    return st.find("Transfer queue: 0 files") != std::string::npos &&
           st.find("in progress") == std::string::npos;
  }));
  EXPECT_EQ(slurp(activitylog()).find("xfer " + seg), std::string::npos) << slurp(activitylog());
  EXPECT_NEAR(probe(dest + "/NEWS" + md + ".wav").secs, first.secs + second.secs + spot.secs,
              FRAME);

  // Nothing of the work is left: no part waits, no segment stays.
  EXPECT_TRUE(until([&] { return hiddenindest().empty(); }, 5));
  EXPECT_EQ(foldernames(dest), (std::set<std::string>{"NEWS" + md + ".wav", "TALK" + md + ".wav"}));
  for (const std::string &n : foldernames(dir + "/tmp"))
    EXPECT_TRUE(n.compare(0, 4, "TALK") != 0 && n.compare(0, 4, "CHNS") != 0) << n;
  EXPECT_EQ(stop(xfer), 0) << slurp(xfer.err);
}

// Parts that come in their own order, 1, 2, 3: delivered joined. The
// network sends the program again with a new time (parts 3, 1, 2 this
// time): it is delivered again, joined from the new parts.
TEST_F(Deliver, PartsInOrderThenResentAreDeliveredAgain) {
  startsim(0);
  startxfer();
  ok("Output type wav48k");
  station("RSNT_SHW3%p", "RSNT%m%d");
  std::string lcl = "RSNT" + day.substr(0, 2) + day.substr(3, 2) + ".wav";
  std::string part1 = "RSNT_SHW3_" + day + "_01-03.MP2";
  struct Round {
    std::vector<int> order;
    double secs[4];
    time_t when;
  } rounds[] = {{{1, 2, 3}, {0, 1, 2, 3}, 0},
                {{3, 1, 2}, {0, 0.5, 0.5, 0.5}, time(nullptr) + 3600}};
  int n = 0;
  for (const Round &r : rounds) {
    SCOPED_TRACE("round " + std::to_string(++n));
    double total = 0;
    for (int k : r.order) {
      Mp2Opts o;
      o.hz = 300 + 100 * k + 50 * n;
      Cap c = makecap(r.secs[k], "RSNT" + std::to_string(k), o);
      total += c.secs;
      arrive("RSNT_SHW3_" + day + "_0" + std::to_string(k) + "-03.MP2", c.bytes, r.when);
    }
    ASSERT_TRUE(until([&] { return count(slurp(activitylog()), "comb " + part1) == (size_t)n; }))
        << slurp(activitylog());
    ASSERT_TRUE(until([&] {
      return file_there(dest + "/" + lcl) &&
             std::fabs(probe(dest + "/" + lcl).secs - total) < FRAME;
    })) << slurp(xfer.err);
  }
  EXPECT_EQ(slurp(activitylog()).find("for combining"), std::string::npos);
  EXPECT_EQ(stop(xfer), 0) << slurp(xfer.err);
}

// "Save as" from the files window: the delivered program once more, to a
// path of the station machine with ".mp2" added, while its record keeps its
// own local name and the destination keeps its file.
TEST_F(Deliver, SaveAsDeliversOnceMoreToThePathChosen) {
  startsim(0);
  startxfer();
  station("SAVE_SHW5", "SAVE%m%d");
  std::string cap = "SAVE_SHW5_" + day + "_01-01.MP2";
  std::string lcl = "SAVE" + day.substr(0, 2) + day.substr(3, 2) + ".mp2";
  Cap c = makecap(2, "SAVE1");
  arrive(cap, c.bytes);
  ASSERT_TRUE(delivered(lcl)) << slurp(xfer.err);
  std::string folder = dir + "/saved";
  mkdir(folder.c_str(), 0700);
  std::string out = command("Files/Transfers Ok");
  ASSERT_NE(out.find(cap + "  ok "), std::string::npos) << out;
  ok("Save file as " + cap + " " + folder + "/copy");
  ASSERT_TRUE(until([&] { return file_there(folder + "/copy.mp2"); })) << slurp(xfer.err);
  EXPECT_LT(std::fabs(probe(folder + "/copy.mp2", true).secs - c.secs), FRAME);
  EXPECT_EQ(slurp(folder + "/copy.mp2"), slurp(dest + "/" + lcl));
  EXPECT_EQ(foldernames(folder), std::set<std::string>{"copy.mp2"});
  EXPECT_EQ(foldernames(dest), std::set<std::string>{lcl});
  // The record as the next start reads it.
  ASSERT_EQ(stop(xfer), 0) << slurp(xfer.err);
  std::string db = slurp(data + "/filesdb4");
  bool found = false;
  for (size_t off = 0; off + FILEREC_SIZE <= db.size(); off += FILEREC_SIZE) {
    FileRec r;
    decoderec((const uint8_t *)db.data() + off, &r);
    if (cap != r.name) continue;
    found = true;
    EXPECT_STREQ(r.lclname, lcl.c_str());
    EXPECT_EQ(r.status, (uint32_t)ST_OK);
  }
  EXPECT_TRUE(found);
}

// Killed with SIGKILL while a slow download runs straight into the
// destination (MP2 as received): nothing appears under a name the automation
// system takes; the next start clears the hidden remains and delivers the
// capture exactly once, whole.
TEST_F(Deliver, KilledInADownloadDeliveredOnceAfterTheRestart) {
  startsim(0, {"--rate", "64"});
  startxfer();
  station("SLOW_PGM3", "SLOW%m%d");
  std::string name = "SLOW_PGM3_" + day + "_01-01.MP2";
  std::string lcl = "SLOW" + day.substr(0, 2) + day.substr(3, 2) + ".mp2";
  Cap cap = makecap(40, "SLOW"); // 1.3 MB: 20 s at 64 kB/s
  arrive(name, cap.bytes);
  std::string part = dest + "/." + lcl + ".tvxpart";
  ASSERT_TRUE(until([&] {
    struct stat st;
    return stat(part.c_str(), &st) == 0 && st.st_size > 64 * 1024;
  })) << slurp(xfer.err);
  stop(xfer, SIGKILL);
  for (const std::string &n : foldernames(dest))
    EXPECT_EQ(n[0], '.') << n << " appeared in the destination";

  // The receiver at full speed again, and the program restarted.
  stop(sim);
  startsim(port);
  startxfer(false);
  ASSERT_TRUE(delivered(lcl)) << slurp(xfer.err);
  EXPECT_EQ(slurp(dest + "/" + lcl), cap.bytes);
  // A refresh after the delivery finds it done.
  ASSERT_TRUE(until([&] { return command("status").find(" ok, ") != std::string::npos; }));
  ok("Refresh");
  ASSERT_TRUE(until([&] { return count(slurp(xfer.err), "files on rcvr") >= 2; }));
  ASSERT_TRUE(until(
      [&] { return command("status").find("Transfer queue: 0 files") != std::string::npos; }));
  EXPECT_EQ(count(slurp(activitylog()), "xfer " + name + " "), 1u) << slurp(activitylog());
  EXPECT_TRUE(hiddenindest().empty());
  EXPECT_EQ(foldernames(dest), std::set<std::string>{lcl});
  EXPECT_EQ(stop(xfer), 0);
}

// A monitoring system's scrape after a known day: two programs delivered and
// a capture with no audio in it failed, read by Prometheus's own text-format
// parser (Debian's python3-prometheus-client). Like the pages, it needs a
// session or the access token.
TEST_F(Deliver, MetricsReadByAPrometheusParser) {
  startsim(0, {"--ebno", "1200"});
  startxfer(true);
  int webport;
  std::string access;
  ASSERT_TRUE(webaddress(&webport, &access)) << slurp(xfer.err);
  httplib::Client web("127.0.0.1", webport);
  for (const std::string &path : {std::string("/metrics"), std::string("/metrics?token=0")}) {
    auto r = web.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 403) << path;
    EXPECT_EQ(r->body.find("tvx_"), std::string::npos) << path;
  }

  ok("Output type wav48k");
  const char *const codes[] = {"MTRA_OKA1", "MTRB_OKB1", "MTRC_BAD1"};
  for (const char *c : codes)
    station(c, std::string("M") + c[3] + "%m%d");
  arrive(std::string(codes[0]) + "_" + day + "_01-01.MP2", makecap(2, "CUTA").bytes);
  arrive(std::string(codes[1]) + "_" + day + "_01-01.MP2", makecap(3, "CUTB").bytes);
  auto noaudio = riffwrap(std::vector<uint8_t>(20000, 0x55), {{"cart", cartbody("T", "A", "C")}});
  arrive(std::string(codes[2]) + "_" + day + "_01-01.MP2",
         std::string(noaudio.begin(), noaudio.end()));
  std::string mmdd = day.substr(0, 2) + day.substr(3, 2);
  ASSERT_TRUE(delivered("MA" + mmdd + ".wav")) << slurp(xfer.err);
  ASSERT_TRUE(delivered("MB" + mmdd + ".wav")) << slurp(xfer.err);
  ASSERT_TRUE(until([&] { return has(activitylog(), ": no MPEG audio frames"); }))
      << slurp(xfer.err);

  // Each sample as the parser reads it: "name{label=value,...} value".
  std::string parsed;
  auto scrape = [&] {
    auto r = web.Get("/metrics?token=" + access);
    if (!r || r->status != 200) return false;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    put(dir + "/metrics.txt", r->body);
    parsed.clear();
    run("/usr/bin/python3",
        {"-c",
         "import sys\n"
         "from prometheus_client.parser import text_string_to_metric_families as read\n"
         "for f in read(open(sys.argv[1]).read()):\n"
         "  for s in f.samples:\n"
         "    l = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
         "    print('%s{%s} %r' % (s.name, l, s.value))\n",
         dir + "/metrics.txt"},
        &parsed);
    return parsed.find("tvx_ebno_db{} 12.0\n") != std::string::npos;
  };
  ASSERT_TRUE(until(scrape)) << parsed << slurp(dir + "/metrics.txt");
  for (const char *want :
       {"tvx_deliveries_today{result=ok} 2.0\n", "tvx_deliveries_today{result=failed} 1.0\n",
        "tvx_queue_files{} 0.0\n", "tvx_indicator_state{indicator=EbNo} 2.0\n",
        "tvx_indicator_state{indicator=Dest} 2.0\n", "tvx_indicator_state{indicator=Temp} 2.0\n",
        "tvx_indicator_state{indicator=Lan} ", "tvx_indicator_state{indicator=Rcvr inet} ",
        "tvx_free_bytes{folder=dest,path=", "tvx_free_bytes{folder=temp,path="}) {
    EXPECT_NE(parsed.find(want), std::string::npos) << want << "\n" << parsed;
  }
  size_t at = parsed.find("tvx_refresh_age_seconds{} ");
  ASSERT_NE(at, std::string::npos) << parsed;
  double age = atof(parsed.c_str() + at + 26);
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 600); // refreshed since the start
  at = parsed.find("tvx_free_bytes{folder=dest,path=" + dest + "} ");
  ASSERT_NE(at, std::string::npos) << parsed;
  EXPECT_GT(atof(parsed.c_str() + parsed.find("} ", at) + 2), 0);

  // A page's session serves it too.
  auto home = web.Get("/?token=" + access);
  ASSERT_TRUE(home && home->status == 200);
  std::string cookie = home->get_header_value("Set-Cookie");
  auto r = web.Get("/metrics", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("tvx_deliveries_today{result=\"ok\"} 2\n"), std::string::npos) << r->body;
}
