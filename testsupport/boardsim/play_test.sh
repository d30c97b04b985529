#!/bin/bash
# Test of scripts/play.sh: a reading, a short and a long press of the power
# key and a press and release of the shield's reset button, made with the
# commands of its guide; the chip mode by label, name, number and offset,
# with debounce, which the bridges refuse as hid-cp2112 does, and a second
# watcher refused; a user without the group i2c refused, then let in by
# adduser, and the buses' owners changed as on the board; the chips root's
# alone, as on the board; the Python module and gy65-log.py; boardsim on PATH. The command's
# status comes back, and neither the directory, nor the mount, nor a program
# left in the background, nor the user, group or chip files made in the
# shell remain. The trees lie below a folder that other users cannot enter,
# as in root's home, on a fresh /tmp of the test's own.
#   play_test.sh NSRUN SOURCE_DIR BUILD_DIR
set -euo pipefail
home=/tmp/root-home
if [ "${PLAY_TEST_NAMESPACE:-}" != $$ ]; then
  PLAY_TEST_NAMESPACE=$$ exec "$1" --tmpfs /tmp --keep "$2" --keep "$3" \
    --bind "$2" "$home/source" --bind "$3" "$home/build" \
    -- "$0" "$@"
fi
chmod 700 "$home"
play=$home/source/scripts/play.sh
build=$home/build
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

# The chip mode: gpiochip1 and 2 share a label, which names neither.
status=0
shieldwatch -c cp2112 -i button -o reset -s ./reset 2> shared.err || status=$?
echo "shared label: status $status: $(head -n 1 shared.err)"
shieldwatch -c gpiochip1 -i button -o reset -s ./reset -vv > chip1.out 2>&1 &
until_line chip1.out "Gpio val:48"
grep -xF "Edge line:/dev/gpiochip1 line 0, debounce 0 ms" chip1.out
grep -x "chip 1 1 reset shieldwatch o0 o1" board/sim/gpio
status=0
shieldwatch -c 1 -i 0 -o 1 -s ./reset 2> busy.err || status=$?
echo "second watcher: status $status: $(cat busy.err)"
echo "chip 1 0 1" > board/sim/gpio
until_line chip1.out "Sketch Reset button pressed:"
echo "chip 1 0 0" > board/sim/gpio
until_line chip1.out "reset script ran"
status=0
# Bounded: a bridge that took the debounce would have it watch for good.
timeout 10 shieldwatch -c 2 -i 0 -o 1 -d 20 -s ./reset 2> nodebounce.err || status=$?
echo "bridge debounce: status $status: $(cat nodebounce.err)"
shieldwatch -c 2 -i 0 -o 1 -s ./reset -vv > chip2.out 2>&1 &
until_line chip2.out "Gpio val:48"
echo "chip 2 0 1" > board/sim/gpio
until_line chip2.out "Sketch Reset button pressed:"
echo "chip 2 0 0" > board/sim/gpio
until_line chip2.out "reset script ran"
shieldwatch -c 0 -i 0 -o 1 -d 20 -s ./reset -vv > chip0.out 2>&1 &
until_line chip0.out "Gpio val:48"
grep -xF "Edge line:/dev/gpiochip0 line 0, debounce 20 ms" chip0.out
echo "chip 0 0 1" > board/sim/gpio
until_line chip0.out "Sketch Reset button pressed:"
echo "chip 0 0 0" > board/sim/gpio
until_line chip0.out "reset script ran"
echo "chip mode: three watchers reset"

# Another user: refused by the bus's group, let in by it.
ls -l board/dev/i2c-1
useradd velmarplay
runuser -u velmarplay -- gy65-read 2>&1 || echo "velmarplay: status $?"
runuser -u velmarplay -- chmod 0666 board/dev/i2c-1 2>&1 || echo "chmod by velmarplay: status $?"
adduser --quiet velmarplay i2c
runuser -u velmarplay -- gy65-read | sed 's/^/velmarplay in i2c: /'
chgrp velmarplay board/dev/i2c-0 && chmod 0640 board/dev/i2c-0
stat -c "changed: %U %G %a" board/dev/i2c-0
stat -c "chip: %U %G %a %F" /dev/gpiochip1
runuser -u velmarplay -- shieldwatch -c 1 -i 0 -o 1 -s ./reset 2>&1 || echo "velmarplay chip: status $?"

python3 -c 'from orvek.baro import GY65; print("python:", GY65(1).pressure())'
gy65-log.py --interval 0 --count 1 | sed 's/^/log: /'
echo "boardsim: $(command -v boardsim)"
exit 7
EOF_SESSION
)
# What the shell's changes must not reach: the machine's own users and groups
# and devices.
machine() {
  getent passwd velmarplay || true
  getent group i2c || true
  ls /dev/gpiochip* 2>/dev/null || true
}
before=$(machine)
status=0
out=$("$play" -b "$build" "$session") || status=$?
[ "$status" = 7 ] || fail "status $status, not the command's 7: $out"
grep -qxF "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)" \
  <<<"$out" || fail "no reading: $out"
[ "$(grep -c "^setup tool started" <<<"$out")" = 1 ] || fail "not one long press: $out"
grep -qxF "Sketch Reset button released: Calling ./reset" <<<"$out" || fail "no release: $out"
grep -qxF "chip mode: three watchers reset" <<<"$out" || fail "the chip mode: $out"
grep -qxF "bridge debounce: status 1: gpiochip2 [cp2112] line 0: the chip cannot debounce it (20 ms): Invalid argument" \
  <<<"$out" || fail "a bridge took a debounce: $out"
grep -qxF "chip: root root 600 regular empty file" <<<"$out" || fail "the chips are not root:root 0600: $out"
grep -qxF "Cannot open GPIO chip 1: Permission denied" <<<"$out" && grep -qxF "velmarplay chip: status 1" <<<"$out" ||
  fail "another user opened a chip: $out"
grep -qxF "shared label: status 1: More than one GPIO chip is labelled cp2112; the chips present:" \
  <<<"$out" || fail "a shared label was not refused: $out"
grep -qE '^second watcher: status 1: .*gpiochip1 \[cp2112\] line 1: cannot request it as an output: Device or resource busy' \
  <<<"$out" || fail "no busy line for a second watcher: $out"
grep -qE '^crw-rw---- 1 root i2c |^-rw-rw---- 1 root i2c ' <<<"$out" || fail "the bus is not root:i2c 0660: $out"
grep -qF "gy65-read: cannot open I2C bus 1 (board/dev/i2c-1): Permission denied" <<<"$out" ||
  fail "a user outside i2c was not refused: $out"
grep -qxF "chmod by velmarplay: status 1" <<<"$out" || fail "another user changed the bus's mode: $out"
grep -qxF "velmarplay in i2c: temperature 15.0 °C, pressure 69963 Pa, altitude 3016.85 m (sea level 101325 Pa)" \
  <<<"$out" || fail "a user in i2c got no reading: $out"
grep -qxF "changed: root velmarplay 640" <<<"$out" || fail "chgrp and chmod: $out"
grep -qxF "python: 69963" <<<"$out" || fail "the Python module: $out"
grep -qE '^log: \{.*"pressure_pa": 69963,' <<<"$out" || fail "gy65-log.py: $out"
grep -qE "^boardsim: /.*/bin/boardsim$" <<<"$out" || fail "boardsim is not on PATH: $out"
[ "$(machine)" = "$before" ] || fail "the shell changed the machine: $(machine)"
dir=$(sed -n 's/^dir //p' <<<"$out")
[ -n "$dir" ] || fail "no directory named: $out"
[ ! -e "$dir" ] || fail "$dir is left"
# The board's mount lives in the shell's namespace, as long as boardsim.
for proc in /proc/[0-9]*; do
  [ "$(readlink "$proc/cwd" 2>/dev/null)" != "$dir" ] || fail "${proc#/proc/} still runs in $dir"
  ! grep -qaF "$dir/board" "$proc/cmdline" 2>/dev/null || fail "${proc#/proc/} still serves $dir/board"
done
echo "play.sh: reading, presses and clean-up as its guide says"
