# Shared by the test-server helpers: free ports, waiting for a listener,
# stopping by pid file and the test account. Every server listens on
# 127.0.0.1 only.

# The test account, with a password, shared by the FTP and SSH servers.
TVX_TEST_USER=tvxtest
TVX_TEST_PASSWORD=tvx-test-pw1

die() {
  echo "$*" >&2
  exit 1
}

# A port nobody listens on now.
freeport() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s until something accepts connections on the port.
waitport() {
  local port=$1 pidfile=$2 i
  for i in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    if [ -n "$pidfile" ] && ! kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Stops the process whose id the file holds, if it still runs.
stoppid() {
  local f=$1 pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  rm -f "$f"
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# The test account exists with its password (the servers log it in through
# the system's password check). Needs root; safe to run again.
ensureuser() {
  # Tests start servers side by side: one of them at a time changes the
  # account (chpasswd refuses to run while another holds the password file).
  exec 9>/tmp/tvxtest-account.lock
  flock -w 60 9 || die "cannot lock /tmp/tvxtest-account.lock"
  if ! id "$TVX_TEST_USER" >/dev/null 2>&1; then
    useradd -M -d / -s /bin/sh "$TVX_TEST_USER" 2>/dev/null ||
      id "$TVX_TEST_USER" >/dev/null 2>&1 || die "cannot create user $TVX_TEST_USER"
  fi
  # The servers change to the home folder first; the files live elsewhere.
  [ "$(getent passwd "$TVX_TEST_USER" | cut -d: -f6)" = / ] || usermod -d / "$TVX_TEST_USER"
  echo "$TVX_TEST_USER:$TVX_TEST_PASSWORD" | chpasswd
  exec 9>&-
}

# The folder the account owns for its files: DIR/home, reachable from /.
userhome() {
  local dir=$1
  chmod 755 "$dir"
  mkdir -p "$dir/home"
  chown "$TVX_TEST_USER" "$dir/home"
  chmod 755 "$dir/home"
}

# A self-signed certificate for 127.0.0.1 and localhost, made now.
makecert() {
  local dir=$1
  [ -f "$dir/cert.pem" ] && return 0
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || die "openssl req failed"
  chmod 600 "$dir/key.pem"
}
