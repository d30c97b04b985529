#!/bin/bash
# Test of scripts/play.sh: a reading, a short and a long press of the power
# key and a press and release of the shield's reset button, made with the
# commands of its guide; the command's status comes back, and neither the
# directory, nor the mount, nor a program left in the background remains.
#   play_test.sh PLAY_SCRIPT BUILD_DIR
set -euo pipefail
play=$1
build=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

session=$(
  cat <<'EOF_SESSION'
set -eu
# Waits up to 20 s for the line $2 in the file $1.
until_line() {
  for _ in $(seq 200); do
    grep -qxF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no line \"$2\" in $1:" >&2
  cat "$1" >&2
  exit 1
}
echo "dir $PWD"
gy65-read -m 0
longpressd > longpress.out &
watcher=$!
shieldwatch -i 5 -o 6 -s ./reset -vv > shield.out &
# The watcher times a hold from when it reads the press: it must be reading
# already. A hold of 3.5 s leaves it 1.5 s to read the press, however
# loaded the machine.
for try in $(seq 200); do
  ls -l /proc/$watcher/fd 2>/dev/null | grep -q event1 && break
  [ "$try" != 200 ] || { echo "longpressd did not open the device" >&2; exit 1; }
  sleep 0.1
done
echo "event 1 116 1" > board/sim/input; echo "event 1 116 0" > board/sim/input
echo "event 1 116 1" > board/sim/input; sleep 3.5; echo "event 1 116 0" > board/sim/input
until_line longpress.out "setup tool started: --enableOneTimeSetup"
# The first level read: the button's changes count from here.
until_line shield.out "Gpio val:48"
echo "input 5 1" > board/sim/gpio
until_line shield.out "Sketch Reset button pressed:"
echo "input 5 0" > board/sim/gpio
until_line shield.out "reset script ran"
cat longpress.out shield.out
exit 7
EOF_SESSION
)
status=0
out=$("$play" -b "$build" "$session") || status=$?
[ "$status" = 7 ] || fail "status $status, not the command's 7: $out"
grep -qxF "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)" \
  <<<"$out" || fail "no reading: $out"
[ "$(grep -c "^setup tool started" <<<"$out")" = 1 ] || fail "not one long press: $out"
grep -qxF "Sketch Reset button released: Calling ./reset" <<<"$out" || fail "no release: $out"
dir=$(sed -n 's/^dir //p' <<<"$out")
[ -n "$dir" ] || fail "no directory named: $out"
[ ! -e "$dir" ] || fail "$dir is left"
! grep -qF " $dir/board " /proc/mounts || fail "the board is still mounted at $dir/board"
for proc in /proc/[0-9]*; do
  [ "$(readlink "$proc/cwd" 2>/dev/null)" != "$dir" ] || fail "${proc#/proc/} still runs in $dir"
done
echo "play.sh: reading, presses and clean-up as its guide says"
