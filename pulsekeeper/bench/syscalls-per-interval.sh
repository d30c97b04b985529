#!/bin/sh
# Counts the system calls that pulsekeeper makes per pass of its ping loop.
#   syscalls-per-interval.sh PROGRAM [PERIOD [SECONDS]]
# PROGRAM must be a build whose marker path is relative (the pulsekeeper_cwd
# test copy): it runs in a temporary directory, with NOTIFY_SOCKET naming a
# socket that a small receiver reads, under strace for SECONDS (default 6)
# with the watchdog period PERIOD (default 2, a pass per second), then with
# the marker removed until two seconds into hang mode. The table gives each
# call's count over the whole passes of the ping loop (from one existence
# test to the next) and per pass; the last line counts the calls made in hang
# mode.
set -eu

program=$(realpath "$1")
period=${2:-2}
seconds=${3:-6}
dir=$(mktemp -d "${TMPDIR:-/tmp}/pulsekeeper-bench-XXXXXX")
receiver=""
cleanup() {
  [ -z "$receiver" ] || kill "$receiver" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
while True:
    s.recv(4096)
' "$dir/notify" &
receiver=$!
while [ ! -S "$dir/notify" ]; do sleep 0.05; done

(cd "$dir" && NOTIFY_SOCKET="$dir/notify" exec strace -qq -s 64 -o "$dir/trace" \
  "$program" "$period" 2>/dev/null) &
tracer=$!
sleep "$seconds"
# Then into hang mode, which must make no call at all.
rm "$dir/pulsekeeper.tmp"
tries=0
until grep -q 'falling in hang mode' "$dir/trace" || [ $tries -ge 600 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
sleep 2
# strace's child is the program; ending it ends strace too.
pkill -TERM -P "$tracer" || true
wait "$tracer" 2>/dev/null || true

# A pass ends with its existence test; the first pass and an unfinished last
# one are left out.
awk '
  /^\+\+\+|^---/ { next }
  { name = $0; sub(/\(.*/, "", name) }
  /^access\(.*F_OK/ && !started { started = 1; next }
  !started { next }
  {
    pending[name]++
    if (!(name in seen)) { seen[name] = 1; order[++names] = name }
  }
  /^access\(.*F_OK/ {
    passes++
    for (n in pending) count[n] += pending[n]
    delete pending
  }
  END {
    if (passes < 1) { print "no whole pass of the ping loop was traced"; exit 1 }
    printf "%d whole passes of the ping loop\n", passes
    printf "%-16s %7s %9s\n", "call", "total", "per pass"
    for (i = 1; i <= names; i++)
      if (order[i] in count)
        printf "%-16s %7d %9.2f\n", order[i], count[order[i]], count[order[i]] / passes
  }
' "$dir/trace"
echo "one pass, as traced:"
awk '/^access\(.*F_OK/ { if (++n == 2) { print; exit } if (n == 1) next } n == 1' "$dir/trace" |
  sed 's/^/  /'
# Hang mode starts once the hang text is on standard error, the last of its
# reports; then nothing until the signal.
awk '/^write\(2, .*falling in hang mode/ { hung = 1; next }
     hung && !/^\+\+\+|^---/ { n++ }
     END { if (!hung) { print "no hang notification traced"; exit 1 }
           printf "calls in hang mode over 2 s: %d\n", n }' "$dir/trace"
