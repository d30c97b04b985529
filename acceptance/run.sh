#!/bin/bash
# Guest side of the acceptance suite: mounts the host's results folder (9p
# tag "results"), runs every scenarios/*.sh in name order (only those that
# the kernel command line's velmar.scenarios=NAME,NAME names, for trying a
# few), each in a scratch directory of its own and under its time limit,
# writes one PASS/FAIL line per scenario and the summary line "N passed, N
# failed", then powers the board off. The host reads only that folder,
# never the console.
# With velmar.acceptance=upgrade on the command line it runs upgrade/*.sh
# instead. A scenario may have the board rebooted after it (reboot_after):
# the runner then goes on with the next one after the boot, the results so
# far kept; its progress lies in ACCEPTANCE_STATE, on the board's disk.
set -u
here=$(dirname "$(readlink -f "$0")")
results=${ACCEPTANCE_RESULTS:-/mnt/results}
suite=scenarios
grep -qw 'velmar\.acceptance=upgrade' /proc/cmdline && suite=upgrade
state=${ACCEPTANCE_STATE:-/var/lib/velmar-acceptance}
mkdir -p "$state"
mkdir -p "$results"
if ! mountpoint -q "$results"; then
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results "$results" || {
    echo "acceptance: cannot mount the results folder" >&2
    systemctl poweroff --no-block
    exit 1
  }
fi

# The suite starts on a booted board: everything that boot starts has ended.
systemctl is-system-running --wait >> "$results/system-state" 2>&1

only=$(sed -n 's/.*velmar\.scenarios=\([^ ]*\).*/\1/p' /proc/cmdline)
passed=0
failed=0
if [ -e "$state/progress" ]; then
  . "$state/progress"
else
  : > "$results/results"
  : > "$results/figures"
fi
for script in "$here/$suite"/*.sh; do
  name=$(basename "$script" .sh)
  [ -z "$only" ] || [[ ",$only," == *",$name,"* ]] || continue
  grep -qxF "$name" "$state/done" 2>/dev/null && continue
  dir=$results/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  limit=$(sed -n 's/^# timeout: *\([0-9][0-9]*\).*/\1/p' "$script" | head -n 1)
  work=$(mktemp -d)
  echo "acceptance: $name"
  (cd "$work" && ACCEPTANCE_DIR=$here SCENARIO=$name SCENARIO_RESULTS=$dir \
      ACCEPTANCE_RESULTS=$results ACCEPTANCE_STATE=$state timeout -k 10 "${limit:-300}" bash "$script") > "$dir/log" 2>&1
  status=$?
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $name" >> "$results/results"
  else
    failed=$((failed + 1))
    [ "$status" -eq 124 ] && echo "# timed out after ${limit:-300} s" >> "$dir/log"
    echo "FAIL $name (status $status)" >> "$results/results"
  fi
  echo "$name" >> "$state/done"
  if [ -e "$state/reboot" ]; then
    rm "$state/reboot"
    echo "passed=$passed failed=$failed" > "$state/progress"
    journalctl -b --no-pager -o short-monotonic > "$results/journal-$name" 2>&1
    sync
    systemctl reboot --no-block
    exit 0
  fi
done

# For people looking into a failure: the whole boot's journal.
journalctl -b --no-pager -o short-monotonic > "$results/journal" 2>&1

# Written last and whole: a run cut short leaves no summary at all.
echo "$passed passed, $failed failed" > "$results/summary.tmp"
sync
mv "$results/summary.tmp" "$results/summary"
sync
if [ "${ACCEPTANCE_NO_POWEROFF:-0}" != 1 ]; then
  systemctl poweroff --no-block
fi
