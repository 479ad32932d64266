#!/bin/bash
# The Debian packages as an office gets them: builds them (scripts/package.sh),
# checks them (lintian, desktop-file-validate, systemd-analyze verify),
# installs them on this machine, runs the installed varnel-cli /AUTO against
# terminals of the installed varnel-sim with no VARNEL_HOME (so the user's data
# folder is used), removes them and checks that nothing of them is left but
# the user's data.
# It installs and removes packages: run it as root on a machine meant for
# that (CI's fresh machine), not on a workstation that has Varnel installed.
#   scripts/package-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root (it installs and removes the packages)" >&2
  exit 2
fi
for p in varnel varnel-sim; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
    # CI's machine is ours to change: a run that was cut short left it.
    if [ "${CI:-}" = "true" ]; then
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$p" >/dev/null
    else
      echo "package-test: $p is installed on this machine already; not touching it" >&2
      exit 2
    fi
  fi
done

fail() { echo "package-test: FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

work="$(mktemp -d /tmp/varnel-package-test-XXXXXX)"
chmod 755 "$work"
sim_pid=""
installed=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq varnel varnel-sim >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "building the packages"
mapfile -t debs < <(scripts/package.sh "$dir" | grep '\.deb$' | xargs -r realpath)
[ "${#debs[@]}" -eq 2 ] || fail "expected two packages, got: ${debs[*]:-none}"
for deb in "${debs[@]}"; do
  echo "-- $deb"
  dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Recommends\):/   \1:/p'
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print "   " $6}'
done

step "lintian (errors fail)"
lintian --fail-on error "${debs[@]}" ||
  fail "lintian found errors"

step "desktop entry"
mkdir "$work/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
desktop="$work/root/usr/share/applications/varnel.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Name\[he\]=תקשורת שעוני נוכחות' "$desktop" || fail "no Hebrew name in the desktop entry"
for size in 16 22 24 32 48 64 128 256; do
  icon="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/varnel.png"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon ${size}x${size}: $(file "$icon")"
done

step "installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
mapfile -t files < <(dpkg -L varnel varnel-sim | sort -u)
for f in /usr/bin/varnel /usr/bin/varnel-cli /usr/bin/varnel-sim \
         /usr/share/man/man1/varnel.1.gz /usr/share/man/man1/varnel-cli.1.gz /usr/share/man/man1/varnel-sim.1.gz \
         /usr/lib/systemd/system/varnel-auto@.service /usr/lib/systemd/system/varnel-auto@.timer \
         /usr/lib/systemd/system/varnel-serve@.service; do
  [ -e "$f" ] || fail "$f is not installed"
done
# The man pages are the programs' own --help.
zcat /usr/share/man/man1/varnel-cli.1.gz | grep -q 'XDG_DATA_HOME' || fail "varnel-cli(1) lacks the folder rule"

step "systemd units"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIPPED: systemd-analyze is not installed on this machine; the units were not verified"
else
  man_opt="--man=no"
  command -v man >/dev/null 2>&1 && man_opt="--man=yes"
  # A unit known to be good first: where the verifier itself cannot run
  # (no systemd in a container), that is said and the check skipped.
  mkdir "$work/units"
  printf '[Unit]\nDescription=check\n[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$work/units/varnel-probe.service"
  if ! systemd-analyze verify --man=no "$work/units/varnel-probe.service" >"$work/probe.log" 2>&1; then
    echo "SKIPPED: systemd-analyze verify cannot run here: $(head -n 3 "$work/probe.log" | tr '\n' ' ')"
  else
    # A template is verified as an instance, named for an ordinary user.
    cp /usr/lib/systemd/system/varnel-auto@.service "$work/units/varnel-auto@office.service"
    cp /usr/lib/systemd/system/varnel-auto@.timer "$work/units/varnel-auto@office.timer"
    cp /usr/lib/systemd/system/varnel-serve@.service "$work/units/varnel-serve@office.service"
    if ! systemd-analyze verify "$man_opt" "$work/units/varnel-auto@office.service" \
         "$work/units/varnel-auto@office.timer" "$work/units/varnel-serve@office.service" \
         >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
      cat "$work/verify.log"
      fail "systemd-analyze verify"
    fi
    echo "verified: varnel-auto@.service, varnel-auto@.timer, varnel-serve@.service"
  fi
fi

step "the installed programs, with no VARNEL_HOME"
unset VARNEL_HOME XDG_DATA_HOME
export HOME="$work/home"
mkdir "$HOME"
data="$HOME/.local/share/varnel"
/usr/bin/varnel --help | grep -q '~/.local/share/varnel' || fail "varnel --help lacks the folder rule"
/usr/bin/varnel-cli >"$work/first.out" 2>&1 || { cat "$work/first.out"; fail "first start of varnel-cli"; }
[ -f "$data/DB.sqlite" ] && [ -f "$data/config.ini" ] && [ -f "$data/log.txt" ] ||
  fail "the first start did not make its files in $data"

cat >"$work/zk.json" <<'JSON'
{"kind": "TFT", "punches": [
  {"user": "1001", "time": "2026-12-13 07:58:12", "state": 0, "verify": 1, "workcode": 0},
  {"user": "1002", "time": "2026-12-13 08:03:40", "state": 0, "verify": 1, "workcode": 0},
  {"user": "1001", "time": "2026-12-13 16:31:05", "state": 1, "verify": 1, "workcode": 0}]}
JSON
cat >"$work/suprema.json" <<'JSON'
{"device_id": 1234567, "device_type": 1, "log": [
  {"event": 39, "tna": 0, "time": "2026-12-13 07:45:10", "user": 3001},
  {"event": 55, "tna": 1, "time": "2026-12-13 17:10:20", "user": 3001}]}
JSON
# A loopback address and ports of our own, so that runs beside other tests
# do not meet.
mkfifo "$work/sim.out"
for attempt in 1 2 3 4 5; do
  ip="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
  zk_port=$((20000 + RANDOM % 20000))
  suprema_port=$((zk_port + 1))
  /usr/bin/varnel-sim --zk "$ip:$zk_port" --state "$work/zk.json" \
                      --suprema "$ip:$suprema_port" --state "$work/suprema.json" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  first=""
  read -r -t 30 first <"$work/sim.out" || true
  [ "$first" = "ready" ] && break
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
done
[ -n "$sim_pid" ] || { cat "$work/sim.err"; fail "the installed varnel-sim did not start"; }

if /usr/bin/varnel-cli --help | grep -q 'varnel-cli terminal add'; then
  /usr/bin/varnel-cli terminal add --name "Entrance" --number 1 --ip "$ip:$zk_port" >/dev/null ||
    fail "varnel-cli terminal add (ZK)"
  /usr/bin/varnel-cli terminal add --name "Office" --number 1 --ip "$ip:$suprema_port" --suprema >/dev/null ||
    fail "varnel-cli terminal add (Suprema)"
else
  sqlite3 "$data/DB.sqlite" "INSERT INTO TRmachines
    (ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords) VALUES
    (1, 'Entrance', '1', 'רשת', '$ip:$zk_port', '', '', '1', '0', ''),
    (2, 'Office', '1', 'רשת', '$ip:$suprema_port', '', '', '1', '1', '');"
fi

/usr/bin/varnel-cli /AUTO >"$work/auto.out" 2>&1 || { cat "$work/auto.out"; fail "varnel-cli /AUTO"; }
tail -n 1 "$work/auto.out"
grep -q '2 terminal(s) taken, 2 downloaded, 0 failed, 5 record(s)' "$work/auto.out" ||
  { cat "$work/auto.out"; fail "the download did not take 5 records from 2 terminals"; }
[ "$(wc -l <"$data/Records.dat")" -eq 5 ] || fail "Records.dat does not hold 5 lines"
ls "$data/backup/" | grep -q . || fail "no backup copy in $data/backup"

# An unprivileged user gets a folder of its own.
other="$work/other"
mkdir "$other"
chown nobody:nogroup "$other"
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i HOME="$other" PATH=/usr/bin:/bin \
  /usr/bin/varnel-cli >"$work/other.out" 2>&1 || { cat "$work/other.out"; fail "varnel-cli as nobody"; }
[ -f "$other/.local/share/varnel/DB.sqlite" ] || fail "nobody's data folder was not made"
[ "$(stat -c %U "$other/.local/share/varnel/DB.sqlite")" = "nobody" ] || fail "nobody's database is not its own"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

# Nothing was written beside the installed programs.
for f in DB.sqlite DB.sqlite-wal config.ini log.txt Records.dat backup; do
  for d in /usr/bin /usr/lib/x86_64-linux-gnu/varnel /; do
    [ ! -e "$d/$f" ] || fail "$d/$f was written"
  done
done

step "removing"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq varnel varnel-sim >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge"; }
installed=""
left=0
for f in "${files[@]}"; do
  # Folders the system shares (/usr/bin, /usr/share/man/man1) stay.
  if [ -e "$f" ] && { [ ! -d "$f" ] || [ -z "$(dpkg -S "$f" 2>/dev/null)" ]; }; then
    echo "left behind: $f"
    left=1
  fi
done
[ "$left" -eq 0 ] || fail "files of the packages are left after removal"
# The user's data outlives the program.
[ -f "$data/DB.sqlite" ] && [ -f "$data/Records.dat" ] || fail "the user's data folder was touched"
echo "package test: 1 passed, 0 failed"
