#!/bin/sh
# Footprint and idle cost of the deliverables, per built tree (default:
# those of build/host and build/board from the presets that are built; a
# tree named that is not there fails it): stripped size and NEEDED of
# each deliverable; for each daemon waiting on the simulated board, its
# resident memory beside that of a minimal C program blocked in poll() (the
# floor) and the system calls it makes over IDLE_SECONDS (default 3).
# Needs the trees built with tests (boardsim and the test copies), and strace.
#   scripts/footprint.sh [TREE]...
set -eu
. "$(dirname "$0")/usage.sh"
for arg; do
  case $arg in -*) usage "$arg" ;; esac
done
cd "$(dirname "$0")/.."
idle=${IDLE_SECONDS:-3}
if [ $# -eq 0 ]; then
  defaults="build/host build/board"
  for tree in $defaults; do
    [ ! -d "$tree" ] || set -- "$@" "$tree"
  done
  [ $# -gt 0 ] || { echo "$0: none of $defaults is built" >&2; exit 1; }
fi
for tree; do
  [ -d "$tree" ] || { echo "$0: $tree: not built" >&2; exit 1; }
done
work=$(mktemp -d)
mnt=""
cleanup() {
  for pid in $(cat "$work"/pids 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  [ -z "$mnt" ] || fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Resident memory in kB: all of it, its private (anonymous) part, and its
# file-backed part (library pages, shared with every process that maps them).
rss_kb() {
  awk '/^VmRSS:/ {t=$2} /^RssAnon:/ {a=$2} /^RssFile:/ {f=$2}
       END {printf "%10s %10s %10s", t, a, f}' "/proc/$1/status"
}

# System calls a process makes over the idle period. The call it is blocked
# in when strace attaches shows as a restart or resumption: not counted.
idle_syscalls() {
  timeout -s INT "$idle" strace -qq -f -p "$1" -o "$work/trace" 2>/dev/null || true
  grep -cvE 'restart_syscall|resumed>|<detached \.\.\.>|<unfinished \.\.\.>$|\+\+\+|--- SIG' "$work/trace" || true
}

for tree in "$@"; do
  flavour=$(basename "$tree")
  m32=""
  file -L "$tree/lowio/liblowio.so.0" | grep -q 'ELF 32-bit' && m32=-m32
  echo "== $flavour =="
  printf '%-22s %10s  %s\n' deliverable "stripped" "NEEDED"
  for f in baro/liborvek-baro.so.0 baro/gy65-read lowio/liblowio.so.0 \
           shieldwatch/shieldwatch pulsekeeper/pulsekeeper longpressd/longpressd; do
    [ -e "$tree/$f" ] || continue
    strip -o "$work/stripped" "$tree/$f"
    needed=$(readelf -d "$tree/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    printf '%-22s %10s  %s\n' "$(basename "$f")" "$(stat -c %s "$work/stripped")" "$needed"
  done

  printf 'int main(void){poll(0,0,-1);}\n' | sed '1i #include <poll.h>' > "$work/floor.c"
  cc $m32 -O2 -fPIE -pie -o "$work/floor" "$work/floor.c"

  run="$work/run-$flavour"
  mkdir -p "$run/board"
  mnt="$run/board"
  "$tree/testsupport/boardsim/boardsim" "$mnt"
  for _ in $(seq 100); do [ -e "$mnt/sim/gpio" ] && break; sleep 0.05; done
  printf '#!/bin/sh\n' > "$run/reset.sh"
  chmod +x "$run/reset.sh"
  : > "$work/pids"
  start() { (cd "$run" && exec "$@" >/dev/null 2>&1) & echo $! >> "$work/pids"; eval "$name=\$!"; }
  name=floor_pid start "$work/floor"
  name=lp_pid start "$PWD/$tree/longpressd/tests/longpressd_boardsim"
  name=sw_pid start "$PWD/$tree/shieldwatch/tests/shieldwatch_boardsim" -i 5 -o 6 -s ./reset.sh
  name=pk_pid start env -u NOTIFY_SOCKET "$PWD/$tree/pulsekeeper/tests/pulsekeeper_cwd" 600
  sleep 1
  printf '%-22s %10s %10s %10s  %s\n' "waiting process" "RSS (kB)" "anon" "file" "system calls in ${idle}s idle"
  for entry in "poll() floor:$floor_pid" "longpressd:$lp_pid" "shieldwatch:$sw_pid" "pulsekeeper:$pk_pid"; do
    label=${entry%:*}
    pid=${entry##*:}
    # pulsekeeper runs as "env"'s exec'd child: same pid.
    printf '%-22s %s  %s\n' "$label" "$(rss_kb "$pid")" "$(idle_syscalls "$pid")"
  done
  for pid in $(cat "$work/pids"); do kill -9 "$pid" 2>/dev/null || true; done
  fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"
  mnt=""
  echo
done
