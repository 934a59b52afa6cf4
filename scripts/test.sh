#!/usr/bin/env bash
# Sets up, builds and runs every test; then the threaded tests and the real
# programs under ThreadSanitizer, the fuzz targets for a short while, and last the unit
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# The web interface in a real browser: Debian's chromium driven by the
# pinned playwright-core (never a browser download).
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node --test tests/browser/
# The README's first command: the main job end to end on the stand-in.
bash scripts/demo.sh >build/demo.log 2>&1 || { cat build/demo.log; exit 1; }
tail -n 1 build/demo.log

# The refresh, watch, queue, web server, RSS, backup and main threads share the tables: their tests
# and the real programs run again under ThreadSanitizer (a race makes a
# program's exit status, and so the test, fail).
cmake -S . -B build-tsan -DTVX_TSAN=ON -DTVX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$jobs" --target test_transfer test_app test_web test_rss test_services test_integration tvx-xfer rcvrsim
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L 'transfer|app|web|rss|services|integration'

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTVX_FUZZ=ON -DTVX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
bash tests/fuzz/run.sh build-fuzz

cmake -S . -B build-asan -DTVX_SANITIZE=ON -DTVX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE integration
