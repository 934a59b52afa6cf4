#!/usr/bin/env bash
# Builds the benchmarks, makes the test MP2 (10 minutes, 48000 Hz stereo,
# 256 kbit/s) and prints every figure bench/README.md records, each ratio
# measured in this one run. RUNS (default 5) rounds of the compared commands
# in turn, best kept; the in-process benchmarks interleave their repetitions.
# SECONDS_OF_AUDIO shortens the input while developing.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-build-bench}
RUNS=${RUNS:-5}
LEN=${SECONDS_OF_AUDIO:-600}
cmake -S . -B "$B" -DTVX_BENCH=ON >/dev/null # the build type that ships
cmake --build "$B" -j2 --target bench_audio bench_download bench_mix tvx-audio ssrc ssrc_hp \
  tvx-xfer rcvrsim >/dev/null
W=$(mktemp -d /tmp/tvxbench.XXXXXX)
trap 'rm -rf "$W"' EXIT
BA=$B/bench/bench_audio TA=$B/tools/tvx-audio/tvx-audio HP=$B/ssrc_hp
"$BA" --make "$W/prog.mp2" "$LEN"
t() { python3 bench/timeit.py "$RUNS" "$@"; }
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== decode to WAV (best of $RUNS, ratios against the first line)"
t "mp2towave (tvx-audio)" "'$TA' -q mp2wav '$W/prog.mp2'" \
  "ffmpeg" "ffmpeg -v error -y -i '$W/prog.mp2' '$W/ff.wav'" \
  "mpg123 -w" "mpg123 -q -w '$W/mpg.wav' '$W/prog.mp2'"

echo "== 44100 Hz high-quality path"
cp "$W/prog.mp2" "$W/hq.mp2"
t "mp2towave + ssrc_hp" "'$TA' -q mp2wav '$W/hq.mp2' && '$HP' --rate 44100 '$W/hq.wav' '$W/hq44.wav'" \
  "ffmpeg soxr 44100" "ffmpeg -v error -y -i '$W/prog.mp2' -af aresample=resampler=soxr -ar 44100 '$W/ff44.wav'"

echo "== THD+N of a 1 kHz sine at -1 dBFS through each path (dB)"
for k in 256 384; do
  S=$W/sine$k
  "$BA" --make "$S.mp2" 10 sine $k
  "$TA" -q mp2wav "$S.mp2" >/dev/null
  "$HP" --rate 44100 "$S.wav" "$S-hp.wav"
  "$B/ssrc" --rate 44100 "$S.wav" "$S-hq.wav"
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
"$BA" --mp2 "$W/prog.mp2" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=1

echo "== MP2 mix of a one-minute overlay into a ${MIX_MINUTES:-60}-minute 256 kbit/s program," \
  "best of ${MIXRUNS:-3}, against ffmpeg decoding, mixing and re-encoding the whole program"
"$BA" --make "$W/long.mp2" $((${MIX_MINUTES:-60} * 60))
"$B/bench/bench_mix" --wrap "$W/long.mp2" "$W/long.wav"
"$BA" --sine "$W/oly.wav" 60
AT=$((${MIX_MINUTES:-60} * 30000)) # the middle of the program, in ms
python3 bench/timeit.py "${MIXRUNS:-3}" \
  "tvx-audio mix" "'$TA' -q mix '$W/long.wav' '$W/oly.wav' $AT" \
  "ffmpeg amix + mp2" "ffmpeg -v error -y -i '$W/long.mp2' -i '$W/oly.wav' -filter_complex \
    '[1]adelay=delays=$AT:all=1[o];[0][o]amix=inputs=2:duration=first:normalize=0' \
    -c:a mp2 -b:a 256k '$W/ffmix.mp2'"
rm -f "$W/long.wav" "$W/ffmix.mp2"
echo "== re-encoding the frames around a one-minute overlay against bare libtwolame"
"$B/bench/bench_mix" --mp2 "$W/long.mp2" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
rm -f "$W/long.mp2"

echo "== download of a ${DOWNLOAD_MB:-200} MB capture from rcvrsim against a plain socket copy"
"$B/bench/bench_download" "${DOWNLOAD_MB:-200}" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

[ -d node_modules/playwright-core ] || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --silent
echo "== ${CAPTURES:-20} captures delivered as wav44100hq by tvx-xfer from rcvrsim against ffmpeg soxr," \
  "and again with ${PAGES:-3} pages of the web interface open"
python3 bench/deliver.py "$B" "$W/prog.mp2" "$W/deliver" "${DELIVERRUNS:-3}" "${CAPTURES:-20}" "${PAGES:-3}"

echo "== tvx-xfer's resident memory over 60 deliveries, 40 of them with ${PAGES:-3} pages open"
python3 bench/memory.py "$B" "$W/memory" 20 "${PAGES:-3}" 10

echo "== the web interface on loopback"
TVX_BUILD="$B" node bench/web.mjs
