#!/bin/bash
# Guest side of the acceptance suite: mounts the host's results folder (9p
# tag "results"), runs every scenarios/*.sh in name order (only those that
# the kernel command line's velmar.scenarios=NAME,NAME names, for trying a
# few), each in a scratch directory of its own and under its time limit,
# writes one PASS/FAIL line per scenario and the summary line "N passed, N
# failed", then powers the board off. The host reads only that folder,
# never the console.
set -u
here=$(dirname "$(readlink -f "$0")")
results=${ACCEPTANCE_RESULTS:-/mnt/results}
mkdir -p "$results"
if ! mountpoint -q "$results"; then
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results "$results" || {
    echo "acceptance: cannot mount the results folder" >&2
    systemctl poweroff --no-block
    exit 1
  }
fi

# The suite starts on a booted board: everything that boot starts has ended.
systemctl is-system-running --wait > "$results/system-state" 2>&1

only=$(sed -n 's/.*velmar\.scenarios=\([^ ]*\).*/\1/p' /proc/cmdline)
passed=0
failed=0
: > "$results/results"
: > "$results/figures"
for script in "$here"/scenarios/*.sh; do
  name=$(basename "$script" .sh)
  [ -z "$only" ] || [[ ",$only," == *",$name,"* ]] || continue
  dir=$results/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  limit=$(sed -n 's/^# timeout: *\([0-9][0-9]*\).*/\1/p' "$script" | head -n 1)
  work=$(mktemp -d)
  echo "acceptance: $name"
  (cd "$work" && ACCEPTANCE_DIR=$here SCENARIO=$name SCENARIO_RESULTS=$dir \
      ACCEPTANCE_RESULTS=$results timeout -k 10 "${limit:-300}" bash "$script") > "$dir/log" 2>&1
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
