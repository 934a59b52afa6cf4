#!/usr/bin/env bash
# The program's FTP, FTPS and SFTP downloads against curl, on the same
# servers (vsftpd and sshd on 127.0.0.1, started here by the test helpers,
# so run as root) and the same file of MB megabytes (default 200). RUNS
# (default 5) rounds of the compared commands in turn, best kept; every
# wall ratio is ours over curl's (below 1: faster). The program flushes
# every file it writes to the disk before renaming it into place; curl
# leaves it in the page cache, so "curl + sync" (curl, then the same flush
# of its file) is the like-for-like line. Then the peak resident memory of
# one download of each kind.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${BUILD:-build-bench}
RUNS=${RUNS:-5}
MB=${MB:-200}
cmake -S . -B "$B" -DTVX_BENCH=ON >/dev/null
cmake --build "$B" -j2 --target bench_net >/dev/null
source bench/servers.sh tvxnet
mkdir -p "$W/out"
FP=$(val "$W/ftp" port) FI=$(val "$W/ftp" implicit_port) SP=$(val "$W/ssh" port)
U=$(val "$W/ftp" user) P=$(val "$W/ftp" password)
head -c $((MB * 1048576)) /dev/urandom >"$W/ftp/home/big.bin"
cp "$W/ftp/home/big.bin" "$W/ssh/home/big.bin"
BN=$B/bench/bench_net O=$W/out
t() { python3 bench/timeit.py "$RUNS" "$@"; }
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores; ${MB} MB file"
echo "$(curl --version | head -1)"

echo "== FTP RETR (ratios against curl, the first line)"
t "curl ftp://" "curl -s -u $U:$P -o $O/c1 ftp://127.0.0.1:$FP/big.bin" \
  "curl ftp:// + sync" "curl -s -u $U:$P -o $O/c1 ftp://127.0.0.1:$FP/big.bin && sync $O/c1" \
  "ftpretr (bench_net)" "$BN ftp $FP $U $P big.bin $O/t1"
echo "== FTPS explicit TLS RETR"
t "curl ftp:// --ssl-reqd" "curl -s -k --ssl-reqd -u $U:$P -o $O/c2 ftp://127.0.0.1:$FP/big.bin" \
  "curl --ssl-reqd + sync" "curl -s -k --ssl-reqd -u $U:$P -o $O/c2 ftp://127.0.0.1:$FP/big.bin && sync $O/c2" \
  "tlsretr (bench_net)" "$BN ftps $FP $U $P big.bin $O/t2"
echo "== FTPS implicit TLS RETR"
t "curl ftps://" "curl -s -k -u $U:$P -o $O/c3 ftps://127.0.0.1:$FI/big.bin" \
  "curl ftps:// + sync" "curl -s -k -u $U:$P -o $O/c3 ftps://127.0.0.1:$FI/big.bin && sync $O/c3" \
  "tlsretr implicit" "$BN ftpsi $FI $U $P big.bin $O/t3"
echo "== SFTP download"
t "curl sftp://" "curl -s -k -u $U:$P -o $O/c4 sftp://127.0.0.1:$SP$W/ssh/home/big.bin" \
  "curl sftp:// + sync" "curl -s -k -u $U:$P -o $O/c4 sftp://127.0.0.1:$SP$W/ssh/home/big.bin && sync $O/c4" \
  "sftpget (bench_net)" "$BN sftp $SP $U $P $W/ssh/home/big.bin $O/t4 $W/known_hosts"
for f in t1 t2 t3 t4; do cmp -s "$O/$f" "$W/ftp/home/big.bin" || echo "$f differs"; done
echo "== memory of one ${MB} MB download"
for m in "ftp $FP" "ftps $FP" "ftpsi $FI"; do
  echo "$m: $($BN $m $U $P big.bin $O/m)"
done
echo "sftp: $($BN sftp $SP $U $P $W/ssh/home/big.bin $O/m $W/known_hosts)"
