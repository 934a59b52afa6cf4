#!/usr/bin/env bash
# scripts/install.sh into a temporary root, checked file by file: a first
# install, a second run (nothing changes, the drop-in stays), a destination
# under /home, and the uninstall (the data folder stays).
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fails=0
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
}
# Every file and folder under the root with its mode.
tree() { (cd "$root" && find . -mindepth 1 -printf '%p %M\n' | LC_ALL=C sort); }
install() { bash "$repo/scripts/install.sh" --root "$root" --build "$build" "$@"; }

out=$(install --dest /srv/station/dest)
progs="rcvrsim ssrc ssrc_hp tvx-audio tvx-xfer"
for p in $progs; do
  case $p in
  tvx-xfer | ssrc | ssrc_hp) src=$build/$p ;;
  *) src=$build/tools/$p/$p ;;
  esac
  cmp -s "$src" "$root/usr/local/bin/$p" || fail "$p is not the built program"
done
for u in tvx-xfer.service tvx-xfer@.service; do
  cmp -s "$repo/systemd/$u" "$root/etc/systemd/system/$u" || fail "the unit differs from systemd/$u"
done
expected="./etc drwxr-xr-x
./etc/systemd drwxr-xr-x
./etc/systemd/system drwxr-xr-x
./etc/systemd/system/tvx-xfer.service -rw-r--r--
./etc/systemd/system/tvx-xfer.service.d drwxr-xr-x
./etc/systemd/system/tvx-xfer.service.d/paths.conf -rw-r--r--
./etc/systemd/system/tvx-xfer@.service -rw-r--r--
./etc/systemd/system/tvx-xfer@.service.d drwxr-xr-x
./etc/systemd/system/tvx-xfer@.service.d/paths.conf -rw-r--r--
./srv drwxr-xr-x
./srv/station drwxr-xr-x
./srv/station/dest drwxr-xr-x
./usr drwxr-xr-x
./usr/local drwxr-xr-x
./usr/local/bin drwxr-xr-x
./usr/local/bin/rcvrsim -rwxr-xr-x
./usr/local/bin/ssrc -rwxr-xr-x
./usr/local/bin/ssrc_hp -rwxr-xr-x
./usr/local/bin/tvx-audio -rwxr-xr-x
./usr/local/bin/tvx-xfer -rwxr-xr-x
./var drwxr-xr-x
./var/lib drwxr-xr-x
./var/lib/tvx-xfer drwxr-x---
./var/lib/tvx-xfer/temp drwxr-x---"
[ "$(tree)" = "$expected" ] || fail "installed tree:
$(diff <(echo "$expected") <(tree) || true)"
dropin=$root/etc/systemd/system/tvx-xfer.service.d/paths.conf
tdropin=$root/etc/systemd/system/tvx-xfer@.service.d/paths.conf
expdropin='# Written by scripts/install.sh: the folders tvx-xfer writes.
[Service]
ReadWritePaths="/var/lib/tvx-xfer"
ReadWritePaths="/srv/station/dest"
ReadWritePaths="/var/lib/tvx-xfer/temp"'
[ "$(cat "$dropin")" = "$expdropin" ] || fail "drop-in:
$(cat "$dropin")"
cmp -s "$dropin" "$tdropin" || fail "the template's drop-in differs from the unit's"
for said in "runuser -u tvx-xfer -- env -i HOME=/var/lib/tvx-xfer TMPDIR=/var/lib/tvx-xfer/temp/" \
  "/usr/local/bin/tvx-xfer --data /var/lib/tvx-xfer --sn SERIAL --ip ADDRESS --dest /srv/station/dest" \
  "systemctl enable --now tvx-xfer" "systemctl enable --now tvx-xfer@SERIAL"; do
  [[ $out == *"$said"* ]] || fail "the first-start text lacks '$said':
$out"
done

# A second run without folders: the same tree, the drop-in kept; the station's
# files stay.
echo station >"$root/var/lib/tvx-xfer/info.bin"
echo capture >"$root/srv/station/dest/NEWS.wav"
before=$(tree)
out=$(install)
[ "$(tree)" = "$before" ] || fail "a second run changed the tree:
$(diff <(echo "$before") <(tree) || true)"
[ "$(cat "$dropin")" = "$expdropin" ] || fail "a second run changed the drop-in"
[[ $out == *"kept $dropin"* ]] || fail "a second run does not say it kept the drop-in: $out"

# A destination and a temporary folder of the station's own, one under /home:
# homes become read-only, not hidden, and both folders are writable.
install --dest "/home/st/my dest" --temp /srv/tvx%tmp >/dev/null
exp2='# Written by scripts/install.sh: the folders tvx-xfer writes.
[Service]
ReadWritePaths="/var/lib/tvx-xfer"
ReadWritePaths="/home/st/my dest"
ReadWritePaths="/srv/tvx%%tmp"
# A folder under a home folder: homes read-only instead of hidden.
ProtectHome=read-only'
[ "$(cat "$dropin")" = "$exp2" ] || fail "drop-in with a home destination:
$(cat "$dropin")"
cmp -s "$dropin" "$tdropin" || fail "the template's drop-in was not written again"
[ -d "$root/home/st/my dest" ] && [ -d "$root/srv/tvx%tmp" ] || fail "folders not made"

# A relative folder is refused before anything is written.
rc=0
install --dest relative/dest >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || fail "a relative --dest gave $rc, not 2"
[ ! -e "$root/relative" ] && [ ! -e "relative" ] || fail "a relative --dest made a folder"

# The uninstall removes what the install put there, twice without error;
# the data folder with its files and the destination stay.
for i in 1 2; do
  bash "$repo/scripts/install.sh" --root "$root" --uninstall >/dev/null || fail "uninstall $i failed"
done
for f in usr/local/bin/tvx-xfer usr/local/bin/ssrc usr/local/bin/ssrc_hp usr/local/bin/tvx-audio \
  usr/local/bin/rcvrsim etc/systemd/system/tvx-xfer.service etc/systemd/system/tvx-xfer.service.d \
  etc/systemd/system/tvx-xfer@.service etc/systemd/system/tvx-xfer@.service.d; do
  [ ! -e "$root/$f" ] || fail "uninstall left $f"
done
[ "$(cat "$root/var/lib/tvx-xfer/info.bin")" = station ] || fail "uninstall touched the data folder"
[ -f "$root/srv/station/dest/NEWS.wav" ] || fail "uninstall touched the destination"

# DESTDIR does what --root does.
DESTDIR=$root/pkg bash "$repo/scripts/install.sh" --build "$build" >/dev/null
[ -x "$root/pkg/usr/local/bin/tvx-xfer" ] || fail "DESTDIR was not used"

[ "$fails" = 0 ] && echo "install: all checks passed"
exit $((fails > 0))
