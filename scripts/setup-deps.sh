#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# demo need. Safe to run again: apt-get skips what is already there.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libssh-dev libsystemd-dev systemd libmad0-dev libtwolame-dev libtwolame0 libsoxr-dev
  ffmpeg mpg123 mediainfo sndfile-programs
  vsftpd openssh-server openssh-client python3-aiosmtpd python3-prometheus-client openssl curl
  libcpp-httplib-dev nlohmann-json3-dev chromium iproute2
)
# The browser tests run under Node with npm; a machine that has them from
# elsewhere keeps its own.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # The tests start their own FTP and SSH servers on loopback: the packages
  # must not start system-wide daemons on every address while installing.
  norc=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    norc=1
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
