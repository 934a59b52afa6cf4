#!/usr/bin/env bash
# OpenSSH's sshd on 127.0.0.1 for the tests and benchmarks: its own
# configuration and host key in DIR, password logins of the test account
# only, SFTP; the account's files are DIR/home.
#   sshd.sh start DIR    prints port=, user=, password=, home=, hostkey=
#                        (also in DIR/server.env); a stopped server starts
#                        again on its port
#   sshd.sh newkey DIR   gives the running server a new host key (restart)
#   sshd.sh otherkey DIR gives it a new host key of another type, ECDSA
#                        (restart)
#   sshd.sh capreads DIR restarts it with SFTP reads cut to 20000 bytes
#                        (sftpcap.py), as servers with a small read limit do
#   sshd.sh stop DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmd=${1:?start, newkey or stop}
dir=$(cd "${2:?folder}" && pwd)

start() {
  local port
  port=$(sed -n 's/^port=//p' "$dir/server.env" 2>/dev/null || true)
  [ -n "$port" ] || port=$(freeport)
  [ -f "$dir/hostkey" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/hostkey"
  cat >"$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/hostkey
PidFile none
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers $TVX_TEST_USER
StrictModes no
AuthorizedKeysFile none
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp ${subsystem:-internal-sftp}
LogLevel ERROR
CONF
  mkdir -p /run/sshd
  chmod 755 /run/sshd
  setsid /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/sshd.pid"
  waitport "$port" "$dir/sshd.pid" || die "sshd did not start: $(cat "$dir/sshd.log")"
  tee "$dir/server.env" <<ENV
port=$port
user=$TVX_TEST_USER
password=$TVX_TEST_PASSWORD
home=$dir/home
hostkey=$dir/hostkey.pub
ENV
}

case $cmd in
stop) stoppid "$dir/sshd.pid" ;;
start)
  [ -x /usr/sbin/sshd ] || die "sshd is not installed (scripts/setup-deps.sh)"
  ensureuser
  userhome "$dir"
  start
  ;;
newkey)
  stoppid "$dir/sshd.pid"
  rm -f "$dir/hostkey" "$dir/hostkey.pub"
  start >/dev/null
  ;;
otherkey)
  stoppid "$dir/sshd.pid"
  rm -f "$dir/hostkey" "$dir/hostkey.pub"
  ssh-keygen -q -t ecdsa -N '' -f "$dir/hostkey"
  start >/dev/null
  ;;
capreads)
  stoppid "$dir/sshd.pid"
  cp "$here/sftpcap.py" "$dir/sftpcap.py"
  chmod 644 "$dir/sftpcap.py"
  subsystem="/usr/bin/python3 $dir/sftpcap.py 20000"
  start >/dev/null
  ;;
*) die "usage: sshd.sh start|newkey|otherkey|capreads|stop DIR" ;;
esac
