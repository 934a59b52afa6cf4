#!/usr/bin/env bash
# The main job, end to end, on this machine alone: a stand-in receiver
# (rcvrsim) holding a morning's captures, and tvx-xfer delivering them to a
# destination folder as 44100 Hz broadcast WAV with their cart chunks.
#
#   bash scripts/demo.sh          (DEMO_DIR=folder to choose where it works)
#   bash scripts/demo.sh --keep   (then leaves both running for the web interface)
#
# Installs what is missing and builds when needed, then: makes the captures
# (ffmpeg encodes MP2; the receiver's RIFF and cart wrapping is done here),
# starts rcvrsim and a fresh tvx-xfer against it on 127.0.0.1, sets the
# station's renames, transfer times and output through tvx-xfer's own
# commands, puts the captures on the receiver, waits until every expected file
# is in the destination, shows each one as ffprobe reads it and the activity
# log of the run, and stops both programs. With vsftpd installed, the station
# also has one FTP site, a vsftpd on 127.0.0.1 serving a dated news program,
# fetched and delivered as it is. A stand-in XDS receiver (xdssim) holds one
# program as a bare MPEG file with an ID3 tag: tvx-xfer lists it, wraps it
# with its cart and delivers it like the captures. Exit status 0 only when every file arrived
# whole. The folders stay for a look afterwards. With --keep, tvx-xfer and
# rcvrsim stay up after the checks: the script prints the web interface's
# address (open it in a browser: the deliveries, and new ones live) and
# Ctrl-C stops both. DEMO_WEB_LISTEN chooses the interface's address and port
# (default 127.0.0.1:0, any free port).
set -euo pipefail
KEEP=0
case "${1:-}" in
--keep) KEEP=1 ;;
"") ;;
*)
  echo "usage: bash scripts/demo.sh [--keep]" >&2
  exit 2
  ;;
esac
cd "$(dirname "$0")/.."
B=${BUILD:-build}

# ---- set up and build (quick when nothing changed)
echo "== setting up and building tvx-xfer, rcvrsim, the converters and tvx-audio in $B"
bash scripts/setup-deps.sh
[ -f "$B/CMakeCache.txt" ] || cmake -S . -B "$B" -DTVX_BENCH=OFF >/dev/null
cmake --build "$B" -j"$(nproc)" --target tvx-xfer rcvrsim xdssim ssrc ssrc_hp tvx-audio >/dev/null
XFER=$PWD/$B/tvx-xfer
SIM=$PWD/$B/tools/rcvrsim/rcvrsim
XSIM=$PWD/$B/tools/xdssim/xdssim

W=${DEMO_DIR:-$(mktemp -d /tmp/tvx-demo.XXXXXX)}
mkdir -p "$W"
W=$(cd "$W" && pwd)
STORE=$W/receiver DATA=$W/data DEST=$W/destination MADE=$W/captures XSTORE=$W/xds
FTPSRV=$W/ftpsrv
[ ! -f "$FTPSRV/vsftpd.pid" ] || bash tests/servers/vsftpd.sh stop "$FTPSRV"
rm -rf "$STORE" "$DATA" "$DEST" "$MADE" "$XSTORE" "$W/run" "$W/cfg" "$W/tmp" "$FTPSRV"
mkdir -p "$STORE" "$DATA" "$DEST" "$MADE" "$XSTORE" "$W/run" "$W/cfg" "$W/tmp"
# Its own lock, stored values and temporary folder: a station's copy
# running on this machine is left alone.
export XDG_RUNTIME_DIR=$W/run XDG_CONFIG_HOME=$W/cfg TMPDIR=$W/tmp
unset ProgramData ALLUSERSPROFILE TVX_ANSWERS

SIMPID="" XFERPID="" FTPUP="" XSIMPID=""
stopall() {
  [ -z "$XSIMPID" ] || { kill "$XSIMPID" 2>/dev/null || true; wait "$XSIMPID" 2>/dev/null || true; }
  [ -z "$XFERPID" ] || { kill "$XFERPID" 2>/dev/null || true; wait "$XFERPID" 2>/dev/null || true; }
  [ -z "$SIMPID" ] || { kill "$SIMPID" 2>/dev/null || true; wait "$SIMPID" 2>/dev/null || true; }
  [ -z "$FTPUP" ] || bash tests/servers/vsftpd.sh stop "$FTPSRV" || true
  XFERPID="" SIMPID="" FTPUP="" XSIMPID=""
}
trap stopall EXIT
fail() {
  echo "demo: $*" >&2
  echo "demo: tvx-xfer's console: $W/tvx-xfer.console.txt; folders in $W" >&2
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
waitfor() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# ---- the captures
D=$(date +%m-%d-%y) # air date: today
le32() {
  printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"
  printf "\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"
}
field() { # text, width: NUL-padded
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
# MP2 frames: seconds, tone frequency, channels.
frames() {
  ffmpeg -v error -y -f lavfi -i "sine=frequency=$3:sample_rate=48000:duration=$2" -ac "$4" \
    -c:a mp2 -b:a "$((128 * $4))k" -f mp2 "$1"
}
# A capture as the receiver stores it: RIFF/WAVE, a 1024-byte cart chunk
# (version, title, artist, cut id), the frames as "data", no "fmt " chunk.
capture() { # name, seconds, tone, channels, title, cutid
  frames "$MADE/frames.mp2" "$2" "$3" "$4"
  local n
  n=$(stat -c %s "$MADE/frames.mp2")
  {
    printf RIFF
    le32 $((4 + 8 + 1024 + 8 + n))
    printf WAVEcart
    le32 1024
    printf 0101
    field "$5" 64
    field "Telvox network" 64
    field "$6" 64
    head -c $((1024 - 4 - 3 * 64)) /dev/zero
    printf data
    le32 "$n"
    cat "$MADE/frames.mp2"
  } >"$MADE/$1"
  rm "$MADE/frames.mp2"
}
echo "== making a morning's captures for $D in $MADE"
capture "WAKE_SHW3_${D}_01-01.MP2" 20 440 2 "Wake-up show" "TVX-1001-WAKE"
capture "FARM_RPT3_${D}_01-01.MP2" 8 550 1 "Farm report" "TVX-1002-FARM"
capture "TALK_SHW3_${D}_01-03.MP2" 12 330 2 "Talk show part 1" "TVX-1003-TALK1"
capture "TALK_SHW3_${D}_02-03.MP2" 10 370 2 "Talk show part 2" "TVX-1003-TALK2"
capture "TALK_SHW3_${D}_03-03.MP2" 6 410 2 "Talk show part 3" "TVX-1003-TALK3"
capture "CHNS_NEWS_${D}_01-01.MP2" 10 660 2 "Morning news" "TVX-1004-NEWS"
capture "CHNS_NEWS_${D}_02.MP2" 6 700 2 "Morning news segment 2" "TVX-1004-NEWS2"
capture "SPOT_WTHR_O1_A.MP2" 2 880 2 "Weather spot" "TVX-1005-WTHR"
capture "SPRT_WKY3_${D}_01-01.MP2" 9 500 2 "Sports weekly" "TVX-1006-SPRT"
# A custom program (its overlay, liner 9001, is among the receiver's below)
# and a program delivered later as a Scot file.
capture "MRNG_SHW5_${D}_01-01.MP2" 12 440 2 "Morning show" "TVX-1007-MRNG"
capture "EVNG_RPT3_${D}_01-01.MP2" 8 620 2 "Special report" "TVX-1008-EVNG"
# A live capture comes as bare MPEG frames; tvx-xfer wraps it with the live cart.
frames "$MADE/ALTS_HOUR_${D}_01-01.MP2" 7 600 2
# What the receiver already holds: its lists (the chain program of the news
# with its second segment and the weather spot; the base programs; the live
# program's cart text), the overlays its playlist names, a note to stations.
cp tools/rcvrsim/fixtures/{PLAYLIST9.TXT,BASELIST.TXT,QUETIMES.BIN} "$STORE/"
printf 'ALTS_HOUR Live hour from the news desk\r\n' >"$STORE/LIVECARTINFO.TXT"
printf 'Network news for stations, %s\r\n' "$D" >"$STORE/NETNEWS.TXT"
for o in MRNG_SHW5_O1_LINER:09001-LINER_1 MRNG_SHW5_O1_WEST:09002-WEST_1 \
  MRNG_SHW5_O1_EAST:09003-EAST_1 NITE_TLK3_O1_TAG:09004-TAG.1; do
  capture "${o%%:*}.MP2" 1 1000 2 "Liner" "TELVOX-${o#*:}"
  mv "$MADE/${o%%:*}.MP2" "$STORE/"
done

# The XDS receiver's program: bare MPEG behind an ID3 tag (10 bytes of header,
# 20 of frames' worth of text), named stem-date-time.
XDAY=$(date +%Y-%m-%d)
XNAME=DAYBRK-$XDAY-0500.mp2
frames "$MADE/xds-frames.mp2" 7 520 2
{
  printf 'ID3\x03\x00\x00\x00\x00\x00\x14'
  printf 'TIT2 demo id3 text..'
  cat "$MADE/xds-frames.mp2"
} >"$MADE/$XNAME"
rm "$MADE/xds-frames.mp2"
cp "$MADE/$XNAME" "$XSTORE/"
printf 'Daybreak Magazine\tDAYBRK\r\nartist=Demo Supplier\r\n' >"$DATA/xdstitles.txt"

# ---- the FTP site: a vsftpd on 127.0.0.1 with today's news as an MP3
NEWSSRC=""
if [ -x /usr/sbin/vsftpd ]; then
  echo "== an FTP site: vsftpd on 127.0.0.1 serving today's news"
  mkdir -p "$FTPSRV"
  chmod 755 "$W" # the server's account reaches its files below
  bash tests/servers/vsftpd.sh start "$FTPSRV" >/dev/null
  FTPUP=1
  ftpenv() { sed -n "s/^$1=//p" "$FTPSRV/server.env"; }
  fport=$(ftpenv port) fuser=$(ftpenv user) fpass=$(ftpenv password) fhome=$(ftpenv home)
  mkdir -p "$fhome/news"
  NEWSSRC=$fhome/news/news_$(date +%Y%m%d).mp3
  ffmpeg -v error -y -f lavfi -i "sine=frequency=500:sample_rate=44100:duration=5" -ac 1 \
    -c:a libmp3lame -b:a 64k "$NEWSSRC"
  chmod -R a+rwx "$fhome"
  echo "   port $fport, user $fuser, program NEWS from $fhome/news/news_yyyymmdd.mp3"
fi

# ---- the receiver and tvx-xfer
# With its time pings, as a receiver sends them: tvx-xfer's watch stream ends
# after 80 s without a word from the receiver and comes back only 3 minutes
# later, so a quiet stand-in would leave a capture dropped in later waiting.
"$SIM" --root "$STORE" --port 0 --sn 2001234 --ping 30 >"$W/rcvrsim.out.txt" 2>&1 &
SIMPID=$!
waitfor 10 grep -q serving "$W/rcvrsim.out.txt" || fail "rcvrsim did not start"
PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$W/rcvrsim.out.txt")
cat "$W/rcvrsim.out.txt"
XLOGIN=demo-xds-login-42
"$XSIM" --root "$XSTORE" --login "$XLOGIN" >"$W/xdssim.out.txt" 2>&1 &
XSIMPID=$!
waitfor 10 grep -q "xdssim console" "$W/xdssim.out.txt" || fail "xdssim did not start"
read -r XCMD XWEB < <(sed -n 's/xdssim console \([0-9]*\) web \([0-9]*\)/\1 \2/p' "$W/xdssim.out.txt")
echo "xdssim: console on 127.0.0.1:$XCMD, web on 127.0.0.1:$XWEB"
printf '# the stand-in receiver of the demo\nreceiver_port = %s\nweb_listen = %s\n' "$PORT" \
  "${DEMO_WEB_LISTEN:-127.0.0.1:0}" >"$DATA/tvx-xfer.conf"
printf '# the stand-in XDS receiver\nxds_cmd_port = %s\nxds_web_port = %s\nxds_login = %s\n' \
  "$XCMD" "$XWEB" "$XLOGIN" >>"$DATA/tvx-xfer.conf"
chmod 600 "$DATA/tvx-xfer.conf"
"$XFER" --data "$DATA" --console --sn 2001234 --ip 127.0.0.1 --dest "$DEST" \
  >"$W/tvx-xfer.out.txt" 2>"$W/tvx-xfer.console.txt" &
XFERPID=$!
cmd() { "$XFER" --data "$DATA" --command "$*"; }
refreshed() { [[ $(cmd status 2>/dev/null) == *" ok, "* ]]; }
waitfor 30 refreshed || fail "tvx-xfer's first refresh did not succeed"
echo "== $("$XFER" --version) is running against it (pid $XFERPID)"
# The address with its access token, as the program's own user asks for it.
WEBURL=$(cmd "web url" 2>/dev/null | grep '^http' || true)
echo "== its web interface: ${WEBURL:-not started (see $W/tvx-xfer.console.txt)}"
if [ -n "$NEWSSRC" ]; then
  echo "== the FTP site and its program, through tvx-xfer's commands"
  cmd "add site FTP 127.0.0.1:$fport $fuser $fpass Demo site"
  cmd "add program $fhome/news news_yyyymmdd.mp3 NEWS daily 00:00 Demo site"
  # The first site update comes 30 s after start; the demo asks for it now.
  cmd "update all"
fi

echo "== the station's settings, through tvx-xfer's commands"
cmd "Output type wav44100hq"
cmd "Option keepcart on"
cmd "Option capturecart on"
for row in "WAKE_SHW3 WAKEUP%m%d" "FARM_RPT3 FARM%m%d" "TALK_SHW3%p TALK%m%d" \
  "CHNS_NEWS NEWS%m%d" "ALTS_HOUR LIVE%m%d" "MRNG_SHW5 MORN%m%d" "EVNG_RPT3 SP2468"; do
  cmd "Rename $row"
done
for key in WAKE_SHW3 FARM_RPT3 "TALK_SHW3%p" CHNS_NEWS ALTS_HOUR SPRT_WKY3 MRNG_SHW5 EVNG_RPT3; do
  cmd "Transfer time $key 00:00" # passed this morning: due at once
done
# The XDS receiver: its address (the export file's XI line) and the switch.
cmd "Export system info $W/export.txt" >/dev/null
sed -i 's/^XI .*/XI 127.0.0.1\r/' "$W/export.txt"
cmd "Import system info $W/export.txt" | tail -1
cmd "Option xds on"
cmd "Rename DAYBRK DAYBRK%m%d"
cmd "Transfer time DAYBRK 00:00"
# The live programs' cart texts are read by the refresh that follows.
cmd Refresh
waitfor 20 grep -q "livecartinfo.txt 1 entries" "$W/tvx-xfer.console.txt" ||
  fail "the live cart list was not read"

echo "== the captures arrive on the receiver (the talk show's parts in the order 2, 3, 1)"
printf 'CHNS_NEWS_%s_01-01.MP2,-1,0,0,9201\n' "$D" >"$STORE/.rcvrsim.meta" # a chain program
# the custom program: overlay 9001 from 3000 ms
printf 'MRNG_SHW5_%s_01-01.MP2,-1,3000,9001,0\n' "$D" >>"$STORE/.rcvrsim.meta"
arrive() {
  cp "$MADE/$1" "$STORE/.$1"
  mv "$STORE/.$1" "$STORE/$1"
}
for f in "WAKE_SHW3_${D}_01-01.MP2" "FARM_RPT3_${D}_01-01.MP2" "TALK_SHW3_${D}_02-03.MP2" \
  "TALK_SHW3_${D}_03-03.MP2" "TALK_SHW3_${D}_01-03.MP2" "CHNS_NEWS_${D}_02.MP2" \
  SPOT_WTHR_O1_A.MP2 "CHNS_NEWS_${D}_01-01.MP2" "ALTS_HOUR_${D}_01-01.MP2" \
  "SPRT_WKY3_${D}_01-01.MP2" "MRNG_SHW5_${D}_01-01.MP2"; do
  arrive "$f"
done

# ---- what must arrive: local name, source captures (played in a row), cut id
MD=${D:0:2}${D:3:2}
secs() { ffprobe -v error -f mp3 -show_entries format=duration -of csv=p=0 "$MADE/$1"; }
expected=(
  "WAKEUP$MD.wav|WAKE_SHW3_${D}_01-01.MP2|TVX-1001-WAKE"
  "FARM$MD.wav|FARM_RPT3_${D}_01-01.MP2|TVX-1002-FARM"
  "TALK$MD.wav|TALK_SHW3_${D}_01-03.MP2 TALK_SHW3_${D}_02-03.MP2 TALK_SHW3_${D}_03-03.MP2|TVX-1003-TALK1"
  "NEWS$MD.wav|CHNS_NEWS_${D}_01-01.MP2 CHNS_NEWS_${D}_02.MP2 SPOT_WTHR_O1_A.MP2|TVX-1004-NEWS"
  "LIVE$MD.wav|ALTS_HOUR_${D}_01-01.MP2|ALTS_HOUR"
  "SPRT_WKY3_${D}_01-01.wav|SPRT_WKY3_${D}_01-01.MP2|TVX-1006-SPRT"
  "MORN$MD.wav|MRNG_SHW5_${D}_01-01.MP2|TVX-1007-MRNG"
  "DAYBRK$MD.wav|$XNAME|DAYBRK"
)
alldelivered() {
  local e
  for e in "${expected[@]}"; do
    [ -f "$DEST/${e%%|*}" ] || return 1
  done
}
waitfor 40 alldelivered || {
  ls -la "$DEST" >&2
  fail "not every file was delivered within 40 seconds"
}
waitfor 10 sh -c "! ls -A '$DEST' | grep -q '^\\.'" || fail "hidden files stayed in $DEST"

if [ -n "$NEWSSRC" ]; then
  waitfor 30 test -f "$DEST/NEWS.mp3" || fail "the FTP site's news was not delivered"
  cmp -s "$NEWSSRC" "$DEST/NEWS.mp3" || fail "NEWS.mp3 is not the file on the FTP site"
  echo "== the FTP site's status table"
  cmd "ftp status"
fi

echo "== one more program, delivered as wav48k Scot WideOrbit"
cmd "Output type wav48kscot"
arrive "EVNG_RPT3_${D}_01-01.MP2"
waitfor 30 test -f "$DEST/SP2468.wav" || fail "the Scot file was not delivered"
waitfor 10 sh -c "! ls -A '$DEST' | grep -q '^\\.'" || fail "hidden files stayed in $DEST"

# ---- what arrived
# The cart chunk's cut id (64 bytes at 132 into its body); mediainfo's walk of
# the chunks says where the chunk is.
cutid() {
  local at
  at=$(mediainfo --Details=1 "$1" | awk '!at && $2 == "cart" && $3 ~ /^\(/ {at = $1} END {print at}')
  [ -n "$at" ] || return 0
  dd if="$1" bs=1 skip=$((0x$at + 8 + 132)) count=64 status=none | tr -d '\0'
}
echo "== delivered to $DEST"
bad=0
for e in "${expected[@]}"; do
  IFS='|' read -r lcl srcs want <<<"$e"
  f=$DEST/$lcl
  IFS=, read -r fmt <<<"$(ffprobe -v error -show_entries format=format_name -of csv=p=0 "$f")"
  IFS=, read -r codec rate chans dur <<<"$(ffprobe -v error -show_entries \
    stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 "$f" | paste -sd,)"
  id=$(cutid "$f")
  printf '%-30s %s %s, %s Hz, %s ch, %7.3f s, CutID %s\n' "$lcl" "$fmt" "$codec" "$rate" "$chans" \
    "$dur" "${id:-(none)}"
  # Whole: it decodes without an error, at 44100 Hz, as long as its captures
  # within one MP2 frame, with the cut id it should carry.
  total=$(for s in $srcs; do secs "$s"; done | awk '{t += $1} END {printf "%.3f", t}')
  errs=$(ffmpeg -v error -i "$f" -f null - 2>&1 || echo "ffmpeg failed")
  if [ "$rate" != 44100 ] || [ -n "$errs" ] || [ "$id" != "$want" ] ||
    ! awk -v d="$dur" -v t="$total" 'BEGIN {exit !(d - t <= 0.024 && t - d <= 0.024)}'; then
    echo "   NOT AS SENT: expected $total s at 44100 Hz, CutID $want${errs:+; ${errs%%$'\n'*}}"
    bad=1
  fi
done

if [ -n "$NEWSSRC" ]; then
  IFS=, read -r codec rate chans dur <<<"$(ffprobe -v error -show_entries \
    stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 "$DEST/NEWS.mp3" | paste -sd,)"
  printf '%-30s mp3 %s, %s Hz, %s ch, %7.3f s, as on the FTP site (%s)\n' NEWS.mp3 "$codec" \
    "$rate" "$chans" "$dur" "${NEWSSRC##*/}"
fi

# The custom program: its overlay (a 1000 Hz liner) from 3 s on, louder there
# than the program alone just before.
level() { # file, start, seconds: mean volume in dB
  ffmpeg -hide_banner -nostats -ss "$2" -t "$3" -i "$1" -af volumedetect -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB/\1/p'
}
m=$DEST/MORN$MD.wav
before=$(level "$m" 2.0 0.9) after=$(level "$m" 3.1 0.9)
echo "MORN$MD.wav: mean level $before dB before 3 s, $after dB with the overlay"
awk -v a="$after" -v b="$before" 'BEGIN {exit !(a - b >= 1.5)}' || {
  echo "   NOT AS SENT: the overlay is not in MORN$MD.wav from 3 s"
  bad=1
}
grep -q "oly  MRNG_SHW5_O1_LINER.wav" "$DATA"/logs/activity*.txt || bad=1
# The Scot file: PCM at 48000 Hz, no cart, a scot chunk (at 60, 424 bytes)
# whose name (body offset 4, 43 blank-padded characters) is the cart's title.
s=$DEST/SP2468.wav
IFS=, read -r codec rate chans dur <<<"$(ffprobe -v error -show_entries \
  stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 "$s" | paste -sd,)"
scot=$(dd if="$s" bs=1 skip=60 count=4 status=none)
name=$(dd if="$s" bs=1 skip=72 count=43 status=none | sed 's/ *$//')
copy=$(dd if="$s" bs=1 skip=115 count=4 status=none)
total=$(secs "EVNG_RPT3_${D}_01-01.MP2")
printf '%-30s %s, %s Hz, %s ch, %7.3f s, %s chunk: name "%s", copy %s\n' SP2468.wav "$codec" \
  "$rate" "$chans" "$dur" "$scot" "$name" "$copy"
if [ "$codec" != pcm_s16le ] || [ "$rate" != 48000 ] || [ "$scot" != scot ] ||
  [ "$name" != "Special report" ] || [ "$copy" != 2468 ] ||
  ! awk -v d="$dur" -v t="$total" 'BEGIN {exit !(d - t <= 0.024 && t - d <= 0.024)}'; then
  echo "   NOT AS SENT: expected $total s of PCM at 48000 Hz with a scot chunk"
  bad=1
fi

echo "== the activity log of the run"
cat "$DATA"/logs/activity*.txt | tr -d '\r'

if [ "$KEEP" = 1 ]; then
  [ "$bad" = 0 ] || echo "demo: some files did not arrive as sent" >&2
  echo "== tvx-xfer and rcvrsim keep running. Open the web interface in a browser:"
  echo "   ${WEBURL:-(not started: see $W/tvx-xfer.console.txt)}"
  echo "   A capture copied into $STORE (as .NAME, then renamed to NAME) is delivered live."
  echo "   Ctrl-C stops both."
  trap 'exit 0' INT TERM
  wait "$XFERPID" || true
  exit 0
fi
cmd Exit >/dev/null
waitfor 15 sh -c "! kill -0 $XFERPID 2>/dev/null" || fail "tvx-xfer did not stop"
wait "$XFERPID" || fail "tvx-xfer stopped with an error"
XFERPID=""
stopall
echo "== stopped. Everything stays in $W:"
echo "   receiver/ (what rcvrsim served), destination/ (the delivered files), captures/"
echo "   (the captures as made), data/ (tvx-xfer's data folder and logs/), tvx-xfer.console.txt"
[ "$bad" = 0 ] || fail "some files did not arrive as sent"
echo "demo: every file arrived whole"
