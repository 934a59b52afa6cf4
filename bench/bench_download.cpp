// Downloading a 200 MB capture from the stand-in receiver over loopback,
// against a plain socket copy of the same bytes (64 KB reads and writes, no
// protocol), and how much the process grows while it downloads.
//
//   bench_download [MB] [benchmark flags]
#include "audio/mp2fixture.h"
#include "core/log.h"
#include "core/settings.h"
#include "rcvrsim.h"
#include "receiver/rcvrconn.h"
#include "transfer/download.h"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The least disturbed repetition on a shared machine.
double best(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}

const char NAME[] = "BIGSHOW__12-11-26_01_01.MP2";
std::string g_store, g_src, g_local;
int64_t g_size;

// A receiver capture of about mb megabytes: cart, then MP2 frames (ten
// seconds of tone, repeated), written straight to the store.
bool makecapture(const std::string &path, int mb) {
  auto frames = mp2tone(10);
  // Rounds up: for 200 MB and a hypothetical 320000-byte tone block, 209715200 / 320000 = 655
  // whole blocks, and the +1 makes 656 so the capture reaches at least the size asked for.
  int64_t reps = ((int64_t)mb << 20) / (int64_t)frames.size() + 1;
  auto head = riffwrap({}, {{"cart", cartbody("Bench", "Bench", "BIGSHOW")}});
  // The header is built with no data, so its last four bytes hold a length that must be patched to
  // the frame bytes written after it.
  fixture_le32(&head[head.size() - 4], (uint32_t)(reps * frames.size()));
  // The RIFF size at offset 4 counts everything after the "RIFF" tag and this field, hence the
  // minus 8.
  fixture_le32(&head[4], (uint32_t)(head.size() - 8 + reps * frames.size()));
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
  for (int64_t i = 0; ok && i < reps; i++)
    ok = fwrite(frames.data(), 1, frames.size(), f) == frames.size();
  // Both benchmarks report this as the bytes moved per iteration.
  g_size = (int64_t)head.size() + reps * (int64_t)frames.size();
  return fclose(f) == 0 && ok;
}

// Returns the kB number after the named /proc/self/status field, or -1 when the file cannot be
// opened or the field is absent.
long rsskb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  size_t n = strlen(field);
  while (f && fgets(line, sizeof line, f))
    if (!strncmp(line, field, n)) kb = atol(line + n);
  if (f) fclose(f);
  return kb;
}

void Download(benchmark::State &st) {
  // Arg 0 downloads without MP2 verification and Arg 1 with it, so the two runs show its cost.
  g_set.flags = st.range(0) ? (uint32_t)FL_VERIFYMP2 : 0u;
  long before = rsskb("VmRSS:"), peak = 0;
  for (auto _ : st) {
    if (download(NAME, g_local.c_str(), nullptr, nullptr, nullptr) != 0)
      st.SkipWithError("download failed");
    // VmHWM is the process's high-water mark over its whole life, so it can include earlier
    // benchmarks.
    peak = std::max(peak, rsskb("VmHWM:"));
    console_clear();
    // Cleared every iteration so the logs' own growth does not count as download memory.
    activity_clear();
  }
  st.counters["rss_growth_kB"] = (double)(rsskb("VmRSS:") - before);
  st.counters["peak_rss_kB"] = (double)peak;
  st.SetBytesProcessed((int64_t)st.iterations() * g_size);
}

// The same bytes through a bare loopback connection into a local file.
void SocketCopy(benchmark::State &st) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  // Binding port 0 lets the kernel choose a free port, which getsockname then writes back into a
  // for connect.
  if (bind(ls, (sockaddr *)&a, sizeof a) != 0 || listen(ls, 4) != 0 ||
      getsockname(ls, (sockaddr *)&a, &al) != 0) {
    st.SkipWithError("no listener");
    return;
  }
  for (auto _ : st) {
    // Each iteration gets a fresh server that accepts one connection and streams the source file
    // in 64 KB reads.
    std::thread server([&] {
      int c = accept(ls, nullptr, nullptr);
      int fd = open(g_src.c_str(), O_RDONLY);
      std::vector<char> buf(65536);
      ssize_t n;
      while ((n = read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t put = 0, w; put < n; put += w)
          if ((w = write(c, buf.data() + put, (size_t)(n - put))) <= 0) break;
      close(fd);
      close(c);
    });
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) st.SkipWithError("no connection");
    int out = open(g_local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = read(s, buf.data(), buf.size())) > 0)
      if (write(out, buf.data(), (size_t)n) != n) st.SkipWithError("write failed");
    close(out);
    close(s);
    // The server closes its socket at end of file, which ends the client's read loop before this
    // join.
    server.join();
  }
  close(ls);
  st.SetBytesProcessed((int64_t)st.iterations() * g_size);
}

BENCHMARK(SocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", best);
BENCHMARK(Download)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);

} // namespace

int main(int argc, char **argv) {
  int mb = 200;
  // A leading argument that is not a flag is the size in MB; argv is shifted so the benchmark
  // library sees only the program name and its flags.
  if (argc > 1 && argv[1][0] != '-') {
    mb = atoi(argv[1]);
    argv[1] = argv[0];
    argv++, argc--;
  }
  // The store is the folder the receiver serves, and local is where downloads land.
  TmpDir store, local;
  g_store = store.dir;
  g_src = store.path(NAME);
  g_local = local.path("capture.mp2");
  if (!makecapture(g_src, mb)) return 1;
  RcvrsimConfig cfg;
  cfg.root = g_store;
  cfg.pingsec = 0;
  Rcvrsim *sim = rcvrsim_start(cfg);
  if (!sim) return 1;
  // Points the download code at the receiver on loopback, with its serial number and port.
  snprintf(g_set.rcvrip, sizeof g_set.rcvrip, "127.0.0.1");
  snprintf(g_set.sn, sizeof g_set.sn, "%s", cfg.sn.c_str());
  rcvrport = rcvrsim_port(sim);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rcvrsim_stop(sim);
  return 0;
}
