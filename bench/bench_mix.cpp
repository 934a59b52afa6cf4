// The MP2 mix's re-encoding against its floor: the frames around a
// one-minute overlay encoded by mp2encode and fitted into the program's
// frames (mp2conform), against bare libtwolame encoding the same samples.
//
//   bench_mix --wrap FILE.mp2 FILE.wav        MP2 frames as a receiver capture
//   bench_mix --mp2 FILE.mp2 [benchmark flags]  run the benchmarks on the
//                                             first minute of the MP2
#include "audio/mix.h"
#include "audio/mp2wav.h"
#include "audio/pcmwav.h"
#include "core/log.h"

#include <benchmark/benchmark.h>
#include <twolame.h>

namespace {

std::vector<int16_t> g_pcm;    // one minute of the program, decoded
std::vector<uint8_t> g_frames; // the program frames those samples came from
Mp2Head g_head;
long g_nframes;

void Reencode(benchmark::State &st) {
  std::vector<uint8_t> enc, out(g_frames.size());
  for (auto _ : st) {
    console_clear();
    if (mp2encode(g_pcm.data(), g_nframes, g_head, enc) < 0) st.SkipWithError("encode");
    size_t at = 0;
    for (long k = 0; k < g_nframes; k++)
      at += mp2conform(out.data() + at, enc.data() + k * g_head.framesize, g_frames.data() + at,
                       g_head);
    benchmark::DoNotOptimize(out.data());
  }
}

void BareTwolame(benchmark::State &st) {
  std::vector<uint8_t> enc(g_frames.size() + 1024);
  for (auto _ : st) {
    twolame_options *tl = twolame_init();
    twolame_set_num_channels(tl, 2);
    twolame_set_in_samplerate(tl, g_head.samplerate);
    twolame_set_out_samplerate(tl, g_head.samplerate);
    twolame_set_mode(tl, TWOLAME_STEREO);
    twolame_set_bitrate(tl, g_head.bitrate);
    twolame_init_params(tl);
    int got = twolame_encode_buffer_interleaved(tl, g_pcm.data(), (int)(g_nframes * 1152),
                                                enc.data(), (int)enc.size());
    got += twolame_encode_flush(tl, enc.data() + got, (int)enc.size() - got);
    twolame_close(&tl);
    benchmark::DoNotOptimize(got);
  }
}

BENCHMARK(Reencode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareTwolame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "--wrap")) {
    // Written whole as the receiver stores a capture: RIFF, a cart, "data".
    auto frames = getfile(argv[2]);
    return putfile(argv[3], riffwrap(frames, {{"cart", cartbody("Program", "Net", "PGM")}})) ? 0
                                                                                             : 1;
  }
  if (argc < 3 || strcmp(argv[1], "--mp2")) {
    fprintf(stderr, "usage: %s --wrap FILE.mp2 FILE.wav | --mp2 FILE.mp2 [benchmark flags]\n",
            argv[0]);
    return 2;
  }
  auto all = getfile(argv[2]);
  if (all.size() < 4 || mp2head(all.data(), &g_head) != MP2_OK || g_head.chans != 2 ||
      g_head.padding) {
    fprintf(stderr, "%s: want unpadded stereo Layer II frames\n", argv[2]);
    return 1;
  }
  g_nframes =
      std::min<long>(60L * g_head.samplerate / 1152 + 6, (long)all.size() / g_head.framesize);
  g_frames.assign(all.begin(), all.begin() + g_nframes * g_head.framesize);
  TmpDir tmp;
  std::string part = tmp.path("part.mp2");
  int chans;
  if (!putfile(part, g_frames) || mp2towave(part.c_str(), &chans, nullptr) < 0) return 1;
  g_pcm = readwav(tmp.path("part.wav")).samples();
  if (!loadtwolame()) return 1;
  console_clear();
  argv[2] = argv[0];
  int n = argc - 2;
  benchmark::Initialize(&n, argv + 2);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
