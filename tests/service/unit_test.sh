#!/usr/bin/env bash
# The unit and the template unit as installed, with the drop-ins the install
# script writes, pass systemd-analyze verify without a word (the template as
# the instance for one serial number). verify needs the program the unit
# starts: the copies checked here start the one installed in the temporary
# root. A unit with a fault in its drop-in must not pass the same check.
# Usage: unit_test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
bash "$repo/scripts/install.sh" --root "$root" --build "$build" --dest /srv/dest >/dev/null

# Passes only with status 0 and nothing said (unknown keys are only warned of).
check() {
  local said
  said=$(systemd-analyze verify "$1" 2>&1) && [ -z "$said" ] || {
    echo "$said"
    return 1
  }
}
for unit in tvx-xfer.service tvx-xfer@.service; do
  units=$root/check-$unit
  mkdir "$units"
  cp "$root/etc/systemd/system/$unit" "$units/"
  cp -r "$root/etc/systemd/system/$unit.d" "$units/"
  sed -i "s#^ExecStart=/usr/local/bin/tvx-xfer #ExecStart=$root/usr/local/bin/tvx-xfer #" \
    "$units/$unit"
  grep -q "^ExecStart=$root/" "$units/$unit" || { echo "FAIL: $unit: no ExecStart to point"; exit 1; }
  verified=$units/${unit/@/@2001234}
  check "$verified" || { echo "FAIL: systemd-analyze verify $unit"; exit 1; }
  echo "WatchdogSecs=120" >>"$units/$unit.d/paths.conf"
  if check "$verified" >/dev/null; then
    echo "FAIL: $unit: a misspelt key passed"
    exit 1
  fi
done
echo "unit: verified"
