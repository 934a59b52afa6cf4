# Sourced by the benchmarks that run against vsftpd and sshd on 127.0.0.1
# (started through the test helpers, so as root): makes the working folder
# $W (named after $1), starts both servers under it, and on exit stops them
# and removes the folder. "val FOLDER KEY" reads a value a server wrote.
W=$(mktemp -d "/tmp/$1.XXXXXX")
chmod 755 "$W" # the test account reaches its files below
mkdir -p "$W/ftp" "$W/ssh"
stopservers() {
  bash tests/servers/vsftpd.sh stop "$W/ftp" || true
  bash tests/servers/sshd.sh stop "$W/ssh" || true
  rm -rf "$W"
}
trap stopservers EXIT
bash tests/servers/vsftpd.sh start "$W/ftp" >/dev/null
bash tests/servers/sshd.sh start "$W/ssh" >/dev/null
val() { sed -n "s/^$2=//p" "$1/server.env"; }
