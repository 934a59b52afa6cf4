#!/usr/bin/env bash
# Builds the benchmarks, makes the test MP2 (10 minutes, 48000 Hz stereo,
# 256 kbit/s) and prints every figure bench/README.md records, each ratio
# measured in this one run. RUNS (default 5) runs per command, best kept.
# SECONDS_OF_AUDIO shortens the input while developing.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-build-bench}
RUNS=${RUNS:-5}
LEN=${SECONDS_OF_AUDIO:-600}
cmake -S . -B "$B" -DTVX_BENCH=ON >/dev/null # the build type that ships
cmake --build "$B" -j2 --target bench_audio bench_download tvx-audio ssrc ssrc_hp >/dev/null
W=$(mktemp -d /tmp/tvxbench.XXXXXX)
trap 'rm -rf "$W"' EXIT
BA=$B/bench/bench_audio TA=$B/tools/tvx-audio/tvx-audio HP=$B/tools/ssrc/ssrc_hp
"$BA" --make "$W/prog.mp2" "$LEN"
t() { python3 bench/timeit.py "$RUNS" "$@"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
wall() { echo "${1%% *}"; }

echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== decode to WAV (wall s, cpu s; best of $RUNS)"
ours=$(t "$TA" -q mp2wav "$W/prog.mp2")
ff=$(t ffmpeg -v error -y -i "$W/prog.mp2" "$W/ff.wav")
mpg=$(t mpg123 -q -w "$W/mpg.wav" "$W/prog.mp2")
echo "mp2towave (tvx-audio)  $ours"
echo "ffmpeg                 $ff   ratio ours/ffmpeg $(ratio "$(wall "$ours")" "$(wall "$ff")")"
echo "mpg123 -w              $mpg   ratio ours/mpg123 $(ratio "$(wall "$ours")" "$(wall "$mpg")")"

echo "== 44100 Hz high-quality path"
cp "$W/prog.mp2" "$W/hq.mp2"
path=$(t sh -c "'$TA' -q mp2wav '$W/hq.mp2' && '$HP' --rate 44100 '$W/hq.wav' '$W/hq44.wav'")
ff44=$(t ffmpeg -v error -y -i "$W/prog.mp2" -af aresample=resampler=soxr -ar 44100 "$W/ff44.wav")
echo "mp2towave + ssrc_hp    $path"
echo "ffmpeg soxr 44100      $ff44   ratio ours/ffmpeg $(ratio "$(wall "$path")" "$(wall "$ff44")")"

echo "== THD+N of a 1 kHz sine at -1 dBFS through each path (dB)"
for k in 256 384; do
  S=$W/sine$k
  "$BA" --make "$S.mp2" 10 sine $k
  "$TA" -q mp2wav "$S.mp2" >/dev/null
  "$HP" --rate 44100 "$S.wav" "$S-hp.wav"
  "$B/tools/ssrc/ssrc" --rate 44100 "$S.wav" "$S-hq.wav"
  "$TA" -q resample "$S.wav" "$S-lo.wav"
  ffmpeg -v error -y -i "$S.mp2" -af aresample=resampler=soxr -ar 44100 "$S-ff.wav"
  echo "$k kbit/s MP2: decode only $("$BA" --thdn "$S.wav"), + ssrc_hp $("$BA" --thdn "$S-hp.wav")," \
    "+ ssrc $("$BA" --thdn "$S-hq.wav"), + to44100 $("$BA" --thdn "$S-lo.wav")," \
    "ffmpeg soxr $("$BA" --thdn "$S-ff.wav")"
done
# The resampler alone, from a 16-bit 48000 Hz sine (no MP2 coding).
"$BA" --sine "$W/pcm.wav" 10
"$HP" --rate 44100 "$W/pcm.wav" "$W/pcm-hp.wav"
"$TA" -q resample "$W/pcm.wav" "$W/pcm-lo.wav"
echo "16-bit WAV: ssrc_hp $("$BA" --thdn "$W/pcm-hp.wav"), to44100 $("$BA" --thdn "$W/pcm-lo.wav")"

echo "== in-process: decoder against its floor, verification against one read"
"$BA" --mp2 "$W/prog.mp2" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=1

echo "== download of a ${DOWNLOAD_MB:-200} MB capture from rcvrsim against a plain socket copy"
"$B/bench/bench_download" "${DOWNLOAD_MB:-200}" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
