// Audio hot paths against their floors, on a 10-minute 48000 Hz stereo
// 256 kbit/s MP2 made here (program-like content: tones over noise, so that
// every subband carries bits).
//
//   bench_audio --make FILE.mp2 [SECONDS] [prog|sine] [KBPS]   write a test MP2
//                (sine: a 1 kHz sine at -1 dBFS instead of program content)
//   bench_audio --sine FILE.wav SECONDS            a 16-bit 1 kHz sine at -1 dBFS
//   bench_audio --thdn FILE.wav                    THD+N of a 1 kHz sine, dB
//   bench_audio --mp2 FILE.mp2 [benchmark flags]   run the benchmarks
#include "audio/mp2check.h"
#include "audio/mp2wav.h"
#include "audio/pcmwav.h"
#include "core/log.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <fcntl.h>
#include <mad.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The least disturbed repetition on a shared machine.
double best(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}

std::string g_mp2;  // the input
std::string g_work; // scratch folder

int makemp2(const char *path, double seconds, bool sine, int kbps) {
  twolame_options *tl = twolame_init();
  twolame_set_num_channels(tl, 2);
  twolame_set_in_samplerate(tl, 48000);
  twolame_set_out_samplerate(tl, 48000);
  twolame_set_bitrate(tl, kbps);
  twolame_set_mode(tl, TWOLAME_STEREO);
  twolame_set_verbosity(tl, 0);
  if (twolame_init_params(tl) != 0) return 1;
  FILE *f = fopen(path, "wb");
  if (!f) return 1;
  std::vector<short> pcm(1152 * 2);
  std::vector<unsigned char> out(16384);
  uint32_t rnd = 12345;
  long n = (long)(seconds * 48000);
  const double amp = pow(10, -1 / 20.0);
  for (long done = 0; done < n; done += 1152) {
    for (int i = 0; i < 1152; i++) {
      double t = (double)(done + i) / 48000;
      for (int c = 0; c < 2; c++) {
        double v;
        if (sine) {
          v = amp * sin(2 * M_PI * 1000 * t);
        } else {
          rnd = rnd * 1664525 + 1013904223;
          double noise = ((int32_t)rnd / 2147483648.0) * 0.08;
          v = 0.25 * sin(2 * M_PI * (220 + 110 * c) * t) + 0.15 * sin(2 * M_PI * 3520 * t) +
              0.08 * sin(2 * M_PI * 9000 * t * (1 + 0.01 * sin(t))) + noise;
        }
        pcm[2 * i + c] = (short)lrint(v * 32767);
      }
    }
    int got = twolame_encode_buffer_interleaved(tl, pcm.data(), 1152, out.data(), (int)out.size());
    if (got > 0) fwrite(out.data(), 1, (size_t)got, f);
  }
  int got = twolame_encode_flush(tl, out.data(), (int)out.size());
  if (got > 0) fwrite(out.data(), 1, (size_t)got, f);
  twolame_close(&tl);
  return fclose(f) == 0 ? 0 : 1;
}

// The floor: libmad decoding and synthesizing every frame of the file in
// memory, nothing else.
void BareMadLoop(benchmark::State &st) {
  auto data = getfile(g_mp2);
  data.resize(data.size() + MAD_BUFFER_GUARD, 0);
  for (auto _ : st) {
    mad_stream s;
    mad_frame f;
    mad_synth y;
    mad_stream_init(&s);
    mad_frame_init(&f);
    mad_synth_init(&y);
    mad_stream_buffer(&s, data.data(), data.size());
    long frames = 0;
    for (;;) {
      if (mad_frame_decode(&f, &s) != 0) {
        if (MAD_RECOVERABLE(s.error)) continue;
        break;
      }
      mad_synth_frame(&y, &f);
      benchmark::DoNotOptimize(y.pcm.samples[0][0]);
      frames++;
    }
    mad_synth_finish(&y);
    mad_frame_finish(&f);
    mad_stream_finish(&s);
    st.counters["frames"] = (double)frames;
  }
}

// mp2towave from file to file; the argument is mp2splitmin (0: one thread).
void Mp2ToWave(benchmark::State &st) {
  std::string src = g_work + "/in.mp2";
  if (symlink(g_mp2.c_str(), src.c_str()) != 0 && errno != EEXIST) st.SkipWithError("no input");
  mp2splitmin = st.range(0);
  console_echo_stderr(false);
  for (auto _ : st) {
    int chans;
    if (mp2towave(src.c_str(), &chans, nullptr) != 0) st.SkipWithError("mp2towave failed");
    console_clear();
  }
  unlink((g_work + "/in.wav").c_str());
}

// Download verification of the MP2 as a receiver capture, against reading
// the file once.
void Verify(benchmark::State &st) {
  std::string cap = g_work + "/BENCH.MP2";
  auto bytes = riffwrap(getfile(g_mp2), {{"cart", cartbody("Bench", "Bench", "BENCH")}});
  if (!putfile(cap, bytes)) st.SkipWithError("no capture");
  console_echo_stderr(false);
  for (auto _ : st) {
    if (mp2verify(cap.c_str(), "BENCH.MP2") != 0) st.SkipWithError("verify failed");
    console_clear();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)bytes.size());
}

void ReadOnce(benchmark::State &st) {
  std::vector<uint8_t> buf(65536);
  int64_t total = 0;
  for (auto _ : st) {
    int fd = open(g_mp2.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
      total += n;
    close(fd);
  }
  st.SetBytesProcessed(total);
}

// CPU is the whole process's, so the split decode's second thread counts.
BENCHMARK(BareMadLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best)
    ->MeasureProcessCPUTime();
BENCHMARK(Mp2ToWave)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best)
    ->MeasureProcessCPUTime();
BENCHMARK(Verify)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", best);
BENCHMARK(ReadOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", best);

} // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && !strcmp(argv[1], "--make"))
    return makemp2(argv[2], argc > 3 ? atof(argv[3]) : 600, argc > 4 && !strcmp(argv[4], "sine"),
                   argc > 5 ? atoi(argv[5]) : 256);
  if (argc == 4 && !strcmp(argv[1], "--sine"))
    return putfile(argv[2],
                   pcmwav(2, 48000, sine16(atof(argv[3]), 48000, 2, 1000, pow(10, -1 / 20.0))))
               ? 0
               : 1;
  if (argc == 3 && !strcmp(argv[1], "--thdn")) {
    auto w = readwav(argv[2]);
    if (!w.find("fmt ") || !w.find("data")) return 1;
    auto s = w.samples();
    printf("%.1f\n", thdn_db(s, w.chans(), 0, 1000, w.rate(), w.rate() / 2));
    return 0;
  }
  if (argc < 3 || strcmp(argv[1], "--mp2")) {
    fprintf(stderr, "usage: %s --mp2 FILE.mp2 [benchmark flags]\n", argv[0]);
    return 2;
  }
  g_mp2 = argv[2];
  TmpDir tmp;
  g_work = tmp.dir;
  argv[2] = argv[0];
  int n = argc - 2;
  benchmark::Initialize(&n, argv + 2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
