#!/usr/bin/env bash
# vsftpd on 127.0.0.1 for the tests and benchmarks: one server for plain FTP
# and explicit FTPS ("AUTH TLS"), one for implicit FTPS, both with passive
# ports and the test account, whose files are DIR/home. The certificate is
# made at start (DIR/cert.pem, trusted as its own CA).
#   vsftpd.sh start DIR   prints port=, implicit_port=, user=, password=,
#                         home=, cafile= (also in DIR/server.env)
#   vsftpd.sh stop DIR
# TVX_VSFTPD_DENIED=SIZE,... in the environment: commands the servers refuse
# ("550 Permission denied.").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmd=${1:?start or stop}
dir=$(cd "${2:?folder}" && pwd)

if [ "$cmd" = stop ]; then
  stoppid "$dir/vsftpd.pid"
  stoppid "$dir/vsftpd-implicit.pid"
  exit 0
fi
[ "$cmd" = start ] || die "usage: vsftpd.sh start|stop DIR"
[ -x /usr/sbin/vsftpd ] || die "vsftpd is not installed (scripts/setup-deps.sh)"
ensureuser
userhome "$dir"
makecert "$dir"
mkdir -p "$dir/empty"
chmod 755 "$dir/empty"

conf() { # name port implicit pasv-base
  cat >"$dir/$1.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$dir/home
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$4
pasv_max_port=$(($4 + 19))
ssl_enable=YES
implicit_ssl=$3
allow_anon_ssl=NO
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$dir/cert.pem
rsa_private_key_file=$dir/key.pem
xferlog_enable=NO
vsftpd_log_file=$dir/$1.log
dual_log_enable=NO
max_per_ip=0
max_clients=0
delay_failed_login=0
${TVX_VSFTPD_DENIED:+cmds_denied=$TVX_VSFTPD_DENIED}
CONF
}

port=$(freeport)
iport=$(freeport)
# Passive ports below the range the system hands out for outgoing connections.
base=$((20000 + (RANDOM % 500) * 20))
conf vsftpd "$port" NO "$base"
conf vsftpd-implicit "$iport" YES $((base + 10000))
for name in vsftpd vsftpd-implicit; do
  setsid /usr/sbin/vsftpd "$dir/$name.conf" </dev/null >"$dir/$name.out" 2>&1 &
  echo $! >"$dir/$name.pid"
done
waitport "$port" "$dir/vsftpd.pid" || die "vsftpd did not start: $(cat "$dir/vsftpd.out")"
waitport "$iport" "$dir/vsftpd-implicit.pid" || die "vsftpd (implicit) did not start"
tee "$dir/server.env" <<ENV
port=$port
implicit_port=$iport
user=$TVX_TEST_USER
password=$TVX_TEST_PASSWORD
home=$dir/home
cafile=$dir/cert.pem
ENV
