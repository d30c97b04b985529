#!/bin/bash
# Guest side of the watchdog acceptance (scripts/boot.sh --watchdog): one
# scenario per boot, the boots linked by resets. Each boot counts itself in
# "boots" on the shared results folder, keeps its journal there as it is
# written (the journal is volatile and a reset loses it), runs the scenario
# of its number (N-name.sh) as run.sh runs one, and then ends the boot as
# the scenario's "# then:" line says:
#   freeze   PID 1 held by a tracer after a watchdog ping: the watchdog resets
#   crash    the kernel crashed after a ping (panic=0: it does not reboot itself)
#   reboot   systemctl reboot
#   finish   the summary, and power off
# A scenario that fails ends the sequence at once: the boots after it would
# wait for a reset that may never come.
set -u
here=$(dirname "$(readlink -f "$0")")
suite=$(dirname "$here")
results=/mnt/results
mkdir -p "$results"
if ! mountpoint -q "$results"; then
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results "$results" || {
    echo "watchdog acceptance: cannot mount the results folder" >&2
    systemctl poweroff --no-block
    exit 1
  }
fi

touch "$results/boots"
boot=$(($(wc -l < "$results/boots") + 1))
echo "$boot $(cat /proc/sys/kernel/random/boot_id)" >> "$results/boots"
dir=$results/boot-$boot
mkdir -p "$dir"
journalctl -b -f --no-pager -o short-precise > "$dir/journal" 2>&1 &
touch "$results/results" "$results/figures"
systemctl is-system-running --wait > "$dir/system-state" 2>&1

script=
for candidate in "$here/$boot"-*.sh; do
  [ -e "$candidate" ] && script=$candidate
done
action=finish
if [ -z "$script" ]; then
  echo "FAIL boot-$boot (a boot that no step asked for)" >> "$results/results"
else
  name=$(basename "$script" .sh)
  limit=$(sed -n 's/^# timeout: *\([0-9][0-9]*\).*/\1/p' "$script" | head -n 1)
  work=$(mktemp -d)
  echo "watchdog acceptance: boot $boot, $name"
  (cd "$work" && ACCEPTANCE_DIR=$suite SCENARIO=$name SCENARIO_RESULTS=$dir \
      ACCEPTANCE_RESULTS=$results BOOT=$boot timeout -k 10 "${limit:-300}" bash "$script") > "$dir/log" 2>&1
  status=$?
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    echo "PASS boot-$boot ($name)" >> "$results/results"
    action=$(sed -n 's/^# then: *\([a-z]*\).*/\1/p' "$script" | head -n 1)
  else
    [ "$status" -eq 124 ] && echo "# timed out after ${limit:-300} s" >> "$dir/log"
    echo "FAIL boot-$boot ($name, status $status)" >> "$results/results"
  fi
fi

echo "$action" > "$dir/action"
sync
case $action in
freeze | crash)
  # The hold, 5 s, is below systemd's shortest ping interval (a quarter of
  # the timeout), so the ping seen is the last one.
  exec python3 "$suite/tools/hang.py" "$action" 5 "$dir"
  ;;
reboot)
  systemctl reboot
  ;;
*)
  passed=$(grep -c '^PASS ' "$results/results")
  failed=$(grep -c '^FAIL ' "$results/results")
  echo "$passed passed, $failed failed" > "$results/summary.tmp"
  sync
  mv "$results/summary.tmp" "$results/summary"
  sync
  systemctl poweroff --no-block
  ;;
esac
