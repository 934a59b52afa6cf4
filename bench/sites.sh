#!/usr/bin/env bash
# One update of many sites (SITES, default 50, of PGMS programs each,
# default 10; FTP, FTPS and SFTP in turn) against vsftpd and sshd on
# 127.0.0.1, started here by the test helpers (so run as root): the wall
# time of the update and the share of it that was the program's own work
# (CPU time) rather than waiting on the servers. Best of ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-build-bench}
cmake -S . -B "$B" -DTVX_BENCH=ON >/dev/null
cmake --build "$B" -j2 --target bench_sites >/dev/null
source bench/servers.sh tvxsites
mkdir -p "$W/data"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
"$B/bench/bench_sites" "$(val "$W/ftp" port)" "$(val "$W/ssh" port)" "$(val "$W/ftp" user)" \
  "$(val "$W/ftp" password)" "$(val "$W/ftp" home)" "$(val "$W/ssh" home)" "$W/data" \
  "${SITES:-50}" "${PGMS:-10}" "${ROUNDS:-3}"
