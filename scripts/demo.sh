#!/bin/sh
# The main job on a fresh machine: sets up, builds, starts three simulated
# terminals on loopback (a ZK "TFT", a ZK "LCD" and a Suprema), lists them in
# a fresh application folder's database, runs `varnel-cli /AUTO`, and shows
# the records file, a backup copy, the log and what is left on the terminals.
# The terminals are registered with `varnel-cli terminal add`, as an
# administrator scripts a fleet.
#   scripts/demo.sh            the unattended run, varnel-cli /AUTO
#   scripts/demo.sh --window   the desktop window (needs a display) on the
#                              same terminals; the simulators stop when it closes
set -eu
cd "$(dirname "$0")/.."
window=""
case "${1:-}" in
  --window) window=1 ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--window]" >&2; exit 2 ;;
esac
if [ -n "$window" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "scripts/demo.sh --window needs a display (DISPLAY is not set)" >&2
  exit 2
fi
scripts/setup.sh
# Only what the demo runs: the two programs and the stand-in Suprema library
# the simulated Suprema terminal is read through (the window too with
# --window). scripts/test.sh builds everything else.
targets="varnel-cli varnel-sim varnel_bs_standin"
if [ -n "$window" ]; then targets="$targets varnel"; fi
VARNEL_BUILD_TARGETS="$targets" scripts/build.sh build

home="$(mktemp -d /tmp/varnel-demo-XXXXXX)"
export VARNEL_HOME="$home"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

# Terminal states: the TFT and LCD terminals hold punches; the Suprema log
# holds three punches and one door event (code 0x01), which is not a punch.
cat >"$home/tft.json" <<'JSON'
{"kind": "TFT", "punches": [
  {"user": "1001", "time": "2026-12-13 07:58:12", "state": 0, "verify": 1, "workcode": 0},
  {"user": "1002", "time": "2026-12-13 08:03:40", "state": 0, "verify": 1, "workcode": 0},
  {"user": "1001", "time": "2026-12-13 16:31:05", "state": 1, "verify": 1, "workcode": 0}]}
JSON
cat >"$home/lcd.json" <<'JSON'
{"kind": "LCD", "punches": [
  {"user": "2001", "time": "2026-12-13 06:55:00", "state": 0, "verify": 1, "workcode": 0},
  {"user": "2001", "time": "2026-12-13 15:02:30", "state": 1, "verify": 1, "workcode": 0}]}
JSON
cat >"$home/suprema.json" <<'JSON'
{"device_id": 1234567, "device_type": 1, "log": [
  {"event": 39, "tna": 0, "time": "2026-12-13 07:45:10", "user": 3001},
  {"event": 1, "tna": 0, "time": "2026-12-13 07:46:00", "user": 0},
  {"event": 39, "tna": 0, "time": "2026-12-13 07:49:59", "user": 3002},
  {"event": 55, "tna": 1, "time": "2026-12-13 17:10:20", "user": 3001}]}
JSON

echo "== starting varnel-sim: ZK TFT on 127.0.0.2, ZK LCD on 127.0.0.3, Suprema on 127.0.0.4"
fifo="$home/sim.out"
mkfifo "$fifo"
build/bin/varnel-sim --zk 127.0.0.2 --state "$home/tft.json" \
                     --zk 127.0.0.3 --state "$home/lcd.json" \
                     --suprema 127.0.0.4 --state "$home/suprema.json" >"$fifo" &
sim_pid=$!
read -r first <"$fifo"
if [ "$first" != "ready" ]; then echo "varnel-sim did not start" >&2; exit 1; fi

echo "== first start: varnel-cli creates DB.sqlite and config.ini in $home"
build/bin/varnel-cli >/dev/null
echo "== config.ini (the built-in default)"
cat "$home/config.ini"
echo "== registering the terminals: varnel-cli terminal add (prints each new ID)"
build/bin/varnel-cli terminal add --name "Entrance TFT" --number 1 --ip 127.0.0.2
build/bin/varnel-cli terminal add --name "Workshop LCD" --number 2 --ip 127.0.0.3
build/bin/varnel-cli terminal add --name "Office Suprema" --number 1 --ip 127.0.0.4 --suprema
echo "== varnel-cli info \"Entrance TFT\": the terminal's device information"
build/bin/varnel-cli info "Entrance TFT" 2>/dev/null | head -n 8
if [ -n "$window" ]; then
  echo "== varnel: check terminals and press \"הורד נתונים\"; close the window to end"
  build/bin/varnel || true
  echo "== application folder: $home"
  exit 0
fi
echo "== varnel-cli (no job word): the terminal list"
build/bin/varnel-cli

echo "== varnel-cli /AUTO"
status=0
build/bin/varnel-cli /AUTO || status=$?
echo "(exit status $status)"

records="$home/Records.dat"
echo "== records file $records"
cat "$records"
backup="$(ls "$home/backup" | sort | tail -n 1)"
echo "== backup copy backup/$backup"
cat "$home/backup/$backup"
echo "== log.txt"
cat "$home/log.txt"

echo "== varnel-cli command \"Workshop LCD\" set-number 5: the terminal takes its new number, the table follows"
build/bin/varnel-cli command "Workshop LCD" set-number 5
build/bin/varnel-cli terminals

cleanup
sim_pid=""
echo "== left on the terminals: ZK terminals are cleared, the Suprema keeps its log"
printf 'TFT punches: '; python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["punches"]))' "$home/tft.json"
printf 'LCD punches: '; python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["punches"]))' "$home/lcd.json"
printf 'Suprema log: '; python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["log"]))' "$home/suprema.json"
echo "== application folder: $home"
exit "$status"
