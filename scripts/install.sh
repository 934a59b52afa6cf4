#!/usr/bin/env bash
# Installs tvx-xfer as a systemd service (run as root):
#   bash scripts/install.sh [--dest FOLDER] [--temp FOLDER] [--build DIR] [--root DIR]
#   bash scripts/install.sh --uninstall [--root DIR]
#
# Puts tvx-xfer, ssrc, ssrc_hp, tvx-audio and rcvrsim in /usr/local/bin
# (tvx-xfer runs the converters from its own folder), makes the system user
# tvx-xfer and its data folder /var/lib/tvx-xfer (0750), installs the unit
# and the template unit (one copy per receiver serial number, its data folder
# /var/lib/tvx-xfer/SERIAL), each with a drop-in naming the folders the
# program writes, and prints the first start. Running it again changes nothing that is already right; a run
# without --dest or --temp keeps the drop-in written before.
#
# --root DIR (or DESTDIR=DIR) installs into a tree under DIR instead of the
# machine (a package build, the tests): the user is then neither made nor
# given the folders, and systemctl is not called, so nothing outside DIR
# changes and root is not needed.
#
# --uninstall removes the programs, the unit and the drop-in. The data folder
# stays, and with it the user that owns it (a user made again later could get
# another uid and lose its own files).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
user=tvx-xfer
data=/var/lib/tvx-xfer
bindir=/usr/local/bin
unitdir=/etc/systemd/system
progs=(tvx-xfer ssrc ssrc_hp tvx-audio rcvrsim)

root=${DESTDIR:-}
build=$repo/build
dest=""
temp=""
uninstall=""
usage() {
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
  --root) [ $# -ge 2 ] || usage; root=$2; shift ;;
  --build) [ $# -ge 2 ] || usage; build=$2; shift ;;
  --dest) [ $# -ge 2 ] || usage; dest=$2; shift ;;
  --temp) [ $# -ge 2 ] || usage; temp=$2; shift ;;
  --uninstall) uninstall=1 ;;
  *) usage ;;
  esac
  shift
done
[ "$root" = / ] && root=""
# The real machine: make the user, hand it its folders, tell systemd.
real=""
[ -z "$root" ] && real=1
if [ -n "$real" ] && [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run it as root (or give --root DIR)" >&2
  exit 1
fi
# Only a running systemd can be told (not a container without it).
systemd=""
[ -n "$real" ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null && systemd=1

for f in "$dest" "$temp"; do
  case $f in
  "" | /*) ;;
  *) echo "install.sh: '$f': give an absolute folder" >&2; exit 2 ;;
  esac
done

units=(tvx-xfer.service tvx-xfer@.service)
dropin=$root$unitdir/tvx-xfer.service.d/paths.conf

if [ -n "$uninstall" ]; then
  if [ -n "$systemd" ]; then
    systemctl disable --now tvx-xfer.service 2>/dev/null || true
    # The template's copies: the enabled ones are links under wants folders.
    for l in "$root$unitdir"/*.wants/tvx-xfer@*.service; do
      [ -e "$l" ] || [ -L "$l" ] || continue
      systemctl disable --now "$(basename "$l")" 2>/dev/null || true
    done
  fi
  for p in "${progs[@]}"; do
    rm -f "$root$bindir/$p"
  done
  for u in "${units[@]}"; do
    rm -f "$root$unitdir/$u" "$root$unitdir/$u.d/paths.conf"
    # Drop-ins of the station's own (systemctl edit) stay, and their folder.
    rmdir "$root$unitdir/$u.d" 2>/dev/null || true
  done
  [ -n "$systemd" ] && systemctl daemon-reload
  echo "removed the programs from $root$bindir, the units and their drop-ins"
  echo "kept: the data folder $root$data and the user $user that owns it"
  exit 0
fi

# Where the build puts each program.
binpath() {
  case $1 in
  tvx-xfer | ssrc | ssrc_hp) echo "$build/$1" ;;
  *) echo "$build/tools/$1/$1" ;;
  esac
}
missing=()
for p in "${progs[@]}"; do
  [ -x "$(binpath "$p")" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "building ${missing[*]} in $build"
  # A build folder of its own keeps its settings; a new one skips the
  # benchmarks.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" >/dev/null
  else
    cmake -S "$repo" -B "$build" -DTVX_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target "${progs[@]}"
fi

for p in "${progs[@]}"; do
  install -D -m 0755 "$(binpath "$p")" "$root$bindir/$p"
done
echo "installed ${progs[*]} in $root$bindir"

if [ -n "$real" ]; then
  if ! getent passwd "$user" >/dev/null; then
    useradd --system --user-group --home-dir "$data" --no-create-home \
      --shell /usr/sbin/nologin --comment "tvx-xfer service" "$user"
    echo "made the system user $user"
  fi
fi
# A folder of the service's own: made when missing, owned by the user.
ownfolder() {
  install -d -m "$2" "$root$1"
  [ -n "$real" ] && chown "$user:$user" "$root$1"
  return 0
}
ownfolder "$data" 0750
# The drop-in is written when told the folders, or when there is none yet.
writedropin=""
[ -n "$dest$temp" ] || [ ! -e "$dropin" ] && writedropin=1
# Working files stay across restarts (multi-part programs wait there for
# their other parts), so the temporary folder is not under /tmp, which the
# service gets private and empty at every start.
[ -n "$temp" ] || temp=$data/temp
if [ ! -d "$root$temp" ]; then
  ownfolder "$temp" 0750
fi
if [ -n "$dest" ] && [ ! -d "$root$dest" ]; then
  ownfolder "$dest" 0755
fi
if [ -n "$real" ] && [ -n "$dest" ] && ! runuser -u "$user" -- test -w "$dest"; then
  echo "note: $user cannot write to $dest yet: give it the right (group or owner)"
fi

for u in "${units[@]}"; do
  install -D -m 0644 "$repo/systemd/$u" "$root$unitdir/$u"
done
# The unit's value with '%' doubled (systemd's specifiers) and quoted.
unitpath() {
  local p=${1//%/%%}
  printf '"%s"' "$p"
}
if [ -n "$writedropin" ]; then
  home=""
  for f in "$dest" "$temp"; do
    case $f in
    /home/* | /root/* | /run/user/*) home=1 ;;
    esac
  done
  install -d -m 0755 "$(dirname "$dropin")"
  {
    echo "# Written by scripts/install.sh: the folders tvx-xfer writes."
    echo "[Service]"
    for f in "$data" "$dest" "$temp"; do
      [ -n "$f" ] && echo "ReadWritePaths=$(unitpath "$f")"
    done
    if [ -n "$home" ]; then
      echo "# A folder under a home folder: homes read-only instead of hidden."
      echo "ProtectHome=read-only"
    fi
  } >"$dropin.new"
  chmod 0644 "$dropin.new"
  mv "$dropin.new" "$dropin"
  echo "wrote $dropin"
fi
# The template's copies write the same folders (theirs are under the data
# folder): the same drop-in, kept in step with the unit's.
tdropin=$root$unitdir/tvx-xfer@.service.d/paths.conf
if ! cmp -s "$dropin" "$tdropin"; then
  install -D -m 0644 "$dropin" "$tdropin"
  echo "wrote $tdropin"
fi
if [ -z "$writedropin" ]; then
  echo "kept $dropin (give --dest or --temp to write it again)"
fi
if [ -n "$systemd" ]; then
  systemctl daemon-reload
  if systemctl is-active --quiet tvx-xfer.service; then
    echo "tvx-xfer runs the programs it was started with: systemctl restart tvx-xfer"
  fi
fi

shown=FOLDER
[ -n "$dest" ] && shown=$(printf '%q' "$dest")
cat <<EOF

First start, once, as the user $user: it stores the receiver and the
destination in $data (the service's own start reads them from there).
Stop it with Ctrl-C once "status" shows the first refresh:

  runuser -u $user -- env -i HOME=$data TMPDIR=$temp/ \\
    $bindir/tvx-xfer --data $data --sn SERIAL --ip ADDRESS --dest $shown
  runuser -u $user -- $bindir/tvx-xfer --data $data --command status

Then start it as a service, now and at every boot:

  systemctl enable --now tvx-xfer
  journalctl -u tvx-xfer -f

A station with several receivers runs one copy per serial number instead,
each in its data folder $data/SERIAL: give each its own web port
(web_listen = 127.0.0.1:PORT in $data/SERIAL/tvx-xfer.conf), make its first
start as above with --data $data/SERIAL and TMPDIR=$data/SERIAL/temp/, then

  systemctl enable --now tvx-xfer@SERIAL
EOF
if [ -n "$writedropin" ] && [ -z "$dest" ]; then
  echo
  echo "The drop-in names no destination yet: run this script again with --dest FOLDER."
fi
