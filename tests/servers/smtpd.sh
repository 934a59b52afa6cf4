#!/usr/bin/env bash
# The SMTP relay stand-in (smtpd.py, python3-aiosmtpd) on 127.0.0.1 with
# STARTTLS and AUTH PLAIN; the messages it takes land in DIR/mail.
#   smtpd.sh start DIR   prints port=, user=, password=, maildir=, cafile=
#                        (also in DIR/server.env)
#   smtpd.sh stop DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmd=${1:?start or stop}
dir=$(cd "${2:?folder}" && pwd)
user=relay@station.test
password=relay-pw-9
case $cmd in
stop) stoppid "$dir/smtpd.pid" ;;
start)
  /usr/bin/python3 -c "import aiosmtpd" 2>/dev/null ||
    die "python3-aiosmtpd is not installed (scripts/setup-deps.sh)"
  makecert "$dir"
  rm -f "$dir/port"
  setsid /usr/bin/python3 "$here/smtpd.py" "$dir" "$user" "$password" </dev/null \
    >"$dir/smtpd.log" 2>&1 &
  echo $! >"$dir/smtpd.pid"
  for _ in $(seq 100); do
    [ -f "$dir/port" ] && break
    kill -0 "$(cat "$dir/smtpd.pid")" 2>/dev/null || die "smtpd.py failed: $(cat "$dir/smtpd.log")"
    sleep 0.1
  done
  [ -f "$dir/port" ] || die "smtpd.py did not start"
  tee "$dir/server.env" <<ENV
port=$(cat "$dir/port")
user=$user
password=$password
maildir=$dir/mail
cafile=$dir/cert.pem
ENV
  ;;
*) die "usage: smtpd.sh start|stop DIR" ;;
esac
