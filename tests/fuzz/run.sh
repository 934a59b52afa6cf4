#!/usr/bin/env bash
# Run every fuzz target in the build folder for a short while each.
# Usage: tests/fuzz/run.sh BUILD_DIR [seconds per target, default 25]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
secs=${2:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
# Undefined behaviour counts as a crash.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$work/$name"
  seeds="$here/seeds/$name"
  [ -d "$seeds" ] && cp "$seeds"/* "$work/$name/"
  echo "== $name ($secs s)"
  if ! (cd "$work" && "$bin" -max_total_time="$secs" -max_len=16384 -rss_limit_mb=2048 \
        -artifact_prefix="$build/$name-" \
        -print_final_stats=1 "$work/$name" 2>"$work/$name.log"); then
    tail -n 60 "$work/$name.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work/$name.log" || true
  fi
done
exit $status
