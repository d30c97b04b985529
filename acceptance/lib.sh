# Helpers for acceptance scenarios; a scenario sources this first:
#   . "$ACCEPTANCE_DIR/lib.sh"
# A scenario passes when it ends with status 0, made at least one check and
# none of its checks failed. Cleanups registered with at_exit run in reverse
# order whatever way the scenario ends.
set -u

checks=0
failures=0
cleanups=()

# check DESCRIPTION COMMAND...: runs the command; its status is the verdict.
check() {
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok - $what"
  else
    failures=$((failures + 1))
    echo "not ok - $what"
  fi
}

# require DESCRIPTION COMMAND...: a check that ends the scenario when it
# fails, for steps that the rest depends on.
require() {
  local before=$failures
  check "$@"
  [ "$failures" -eq "$before" ] || exit 1
}

# wait_until SECONDS COMMAND...: polls the command every 0.1 s until it
# succeeds (status 0) or the seconds are up (status 1). The words are
# expanded once, by the call: a value to read anew each time belongs in a
# function that the command names.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# figure NAME VALUE UNIT: a measurement for the report, kept beside the
# scenario's log and in the run's figures file.
figure() {
  echo "figure: $1 = $2 $3"
  printf '%s\t%s\t%s\t%s\n' "$SCENARIO" "$1" "$2" "$3" >> "$ACCEPTANCE_RESULTS/figures"
}

# idle_figures NAME PID: the system calls that PID makes in 10 s with
# nothing to do, and its PSS, as the figures NAME-idle-syscalls-10s and
# NAME-pss. strace -c writes no table at all when it saw no call.
idle_figures() {
  local tracer
  strace -c -f -q -o idle.strace -p "$2" 2> strace.err &
  tracer=$!
  sleep 10
  check "strace stays attached through the idle time" kill -0 "$tracer"
  kill -INT "$tracer"
  wait "$tracer"
  keep idle.strace strace.err
  figure "$1-idle-syscalls-10s" "$(awk '$NF == "total" { n = $4 } END { print n + 0 }' idle.strace)" calls
  figure "$1-pss" "$(awk '/^Pss:/ { print $2 }' "/proc/$2/smaps_rollup")" kB
}

# keep FILE...: copies files into the scenario's results folder.
keep() {
  cp -a "$@" "$SCENARIO_RESULTS/"
}

# unit_prop UNIT PROPERTY: one property of a unit, as its value alone.
unit_prop() {
  systemctl show -p "$2" --value "$1"
}

# journal_mark; ...; journal_since_mark [journalctl options]: the journal
# entries written after the mark. The mark is a time, not a cursor: with a
# match such as -u, journalctl --after-cursor drops the first matching entry
# whenever the cursor's own entry does not match.
journal_mark() {
  journal_since=@${EPOCHREALTIME}
}
journal_since_mark() {
  journalctl --no-pager -q --since="$journal_since" "$@"
}

# no_task_in_d: no task of the board is in uninterruptible sleep (state
# D), as one stuck in the kernel is.
no_task_in_d() {
  ! ps -eo stat= | grep -q '^D'
}

# now_us: the wall clock in microseconds, for intervals within a scenario.
now_us() {
  echo "${EPOCHREALTIME/./}"
}

# start_key [mouse]: the power key as a uinput device (with "mouse", a
# mouse in its place), there until stop_key: commands go in on fd 3, its
# "sent" lines come out in key.out.
start_key() {
  mkfifo key.in 2>/dev/null || true
  python3 "$ACCEPTANCE_DIR/tools/powerkey.py" device "$@" < key.in > key.out 2> key.err &
  key_pid=$!
  exec 3> key.in
  wait_until 10 grep -q '^/dev/input/' key.out
}
stop_key() {
  exec 3>&-
  wait "$key_pid" 2>/dev/null || true
}

# reboot_after: the board is rebooted when this scenario has ended, and the
# runner goes on with the next one; what it needs to know of this one it
# reads from files in ACCEPTANCE_STATE, which stay.
reboot_after() {
  touch "$ACCEPTANCE_STATE/reboot"
}

# at_exit COMMAND...: one cleanup step, run when the scenario ends.
at_exit() {
  cleanups+=("$(printf '%q ' "$@")")
}

finish_scenario() {
  local status=$? i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
    eval "${cleanups[i]}" || true
  done
  if [ "$checks" -eq 0 ]; then
    echo "scenario made no check"
    exit 1
  fi
  echo "$checks checks, $failures failed"
  [ "$failures" -eq 0 ] || exit 1
  exit "$status"
}
trap finish_scenario EXIT
