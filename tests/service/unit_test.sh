#!/usr/bin/env bash
# The unit as installed, with the drop-in the install script writes, passes
# systemd-analyze verify without a word. verify needs the program the unit
# starts: the copy checked here starts the one installed in the temporary
# root. A unit with a fault in it must not pass the same check.
# Usage: unit_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
bash "$repo/scripts/install.sh" --root "$root" --build "$build" --dest /srv/dest >/dev/null
units=$root/check
mkdir "$units"
cp "$root/etc/systemd/system/tvx-xfer.service" "$units/"
cp -r "$root/etc/systemd/system/tvx-xfer.service.d" "$units/"
sed -i "s#^ExecStart=/usr/local/bin/tvx-xfer #ExecStart=$root/usr/local/bin/tvx-xfer #" \
  "$units/tvx-xfer.service"
grep -q "^ExecStart=$root/" "$units/tvx-xfer.service" || { echo "FAIL: no ExecStart to point"; exit 1; }

# Passes only with status 0 and nothing said (unknown keys are only warned of).
check() {
  local said
  said=$(systemd-analyze verify "$units/tvx-xfer.service" 2>&1) && [ -z "$said" ] || {
    echo "$said"
    return 1
  }
}
check || { echo "FAIL: systemd-analyze verify"; exit 1; }
echo "WatchdogSecs=120" >>"$units/tvx-xfer.service.d/paths.conf"
if check >/dev/null; then
  echo "FAIL: a misspelt key passed"
  exit 1
fi
echo "unit: verified"
