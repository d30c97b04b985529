#!/bin/sh
# watchdog-reset-cause against fake watchdog devices: a folder per case with
# the bootstatus (and identity) files that the kernel's watchdog class
# shows. The line comes with the card-reset flag alone, whatever else the
# driver sets; bootstatus 0 and other flags say nothing; a device whose
# bootstatus cannot be read or is no number fails, naming the file.
#   watchdog-reset-cause-test.sh SCRIPT
set -u
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# device BOOTSTATUS [IDENTITY]: a fake device folder; prints its path.
device() {
  dir=$(mktemp -d "$tree/watchdogXXXX")
  printf '%s\n' "$1" > "$dir/bootstatus"
  [ $# -lt 2 ] || printf '%s\n' "$2" > "$dir/identity"
  echo "$dir"
}

# expect DESCRIPTION STATUS STDOUT STDERR-PATTERN [ARGUMENT...]: runs the
# script with the arguments (a device folder); its exit status and standard output must be these exactly, its
# standard error must match the grep pattern (empty: must be empty).
expect() {
  what=$1 want_status=$2 want_out=$3 want_err=$4
  shift 4
  status=0
  out=$("$script" "$@" 2> "$tree/err") || status=$?
  err=$(cat "$tree/err")
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] ||
    { [ -z "$want_err" ] && [ -n "$err" ]; } ||
    { [ -n "$want_err" ] && ! printf '%s' "$err" | grep -q -- "$want_err"; }; then
    echo "not ok - $what: status $status, stdout '$out', stderr '$err'"
    failures=$((failures + 1))
  else
    echo "ok - $what"
  fi
}

said() {
  echo "<4>The last reset of the board was the hardware watchdog's: $1, bootstatus $2 (card reset)"
}

d=$(device 32 "i6300ESB timer")
expect "card reset: the line, with the device and its identity" 0 \
  "$(said "${d##*/} (i6300ESB timer)" 32)" "" "$d"
d=$(device 33 "i6300ESB timer")
expect "card reset beside another flag: the line" 0 "$(said "${d##*/} (i6300ESB timer)" 33)" "" "$d"
d=$(device 32)
expect "card reset, no identity file: the line with the device alone" 0 "$(said "${d##*/}" 32)" "" "$d"
for status in 0 1 16 31 64; do
  d=$(device "$status" "i6300ESB timer")
  expect "bootstatus $status: nothing" 0 "" "" "$d"
done
d=$(device 96 "wdt")
expect "bootstatus 96 (card reset and power over): the line" 0 "$(said "${d##*/} (wdt)" 96)" "" "$d"
d=$(device "" "wdt")
expect "an empty bootstatus: a failure naming the file" 1 "" "$d/bootstatus: not a number" "$d"
d=$(device "0x20" "wdt")
expect "a bootstatus that is no decimal number: a failure" 1 "" "$d/bootstatus: not a number" "$d"
d=$(device 32 "wdt")
rm "$d/bootstatus"
expect "no bootstatus: a failure naming the file" 1 "" "$d/bootstatus" "$d"
expect "no argument: the usage" 2 "" "usage: watchdog-reset-cause"

[ "$failures" -eq 0 ]
