#!/bin/bash
# Mounts the simulated board in a fresh temporary directory and opens a shell
# there, with the test copies of the programs on PATH under their own names
# and LD_LIBRARY_PATH naming the build of lowio whose buses are the board's:
#   scripts/play.sh [-b BUILD_DIR] [COMMAND]
# BUILD_DIR is a configured and built tree with tests (default build/host).
# With COMMAND, runs it there with sh -c instead of the shell and exits with
# its status. The board and the directory go when the shell or command ends.
set -euo pipefail
. "$(dirname "$0")/usage.sh"

build=build/host
while [ $# -gt 0 ]; do
  case $1 in
  -b)
    [ $# -ge 2 ] || usage_error "-b needs a BUILD_DIR"
    build=$2
    shift 2
    ;;
  --) shift; break ;;
  -*) usage "$1" ;;
  *) break ;;
  esac
done
[ $# -le 1 ] || usage "$2"
build=$(realpath "$build")
boardsim=$build/testsupport/boardsim/boardsim
for file in "$boardsim" "$build/boardsim-lib/liblowio.so.0"; do
  [ -e "$file" ] || { echo "$0: $file is missing: build $build with tests first" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmar-play-XXXXXX")
# Ends what still runs in the directory (programs left in the background),
# then the board.
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local proc
  cd /
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/cwd" 2>/dev/null)" != "$dir" ] || kill "${proc#/proc/}" 2>/dev/null || true
  done
  fusermount3 -u -q "$dir/board" 2>/dev/null || true
  if [ -n "${sim:-}" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/board" "$dir/bin"
"$boardsim" --foreground "$dir/board" &
sim=$!
for _ in $(seq 100); do
  [ -e "$dir/board/sim/gpio" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "$0: boardsim did not mount" >&2; exit 1; }
  sleep 0.1
done
[ -e "$dir/board/sim/gpio" ] || { echo "$0: boardsim did not mount" >&2; exit 1; }

# The test copies find the board as "board/..." below their working
# directory, and each starts its helper from there.
link() {
  if [ -x "$build/$2" ]; then ln -s "$build/$2" "$dir/bin/$1"; fi
}
link gy65-read baro/gy65_read_boardsim
link shieldwatch shieldwatch/tests/shieldwatch_boardsim
link longpressd longpressd/tests/longpressd_boardsim
link pulsekeeper pulsekeeper/tests/pulsekeeper_cwd
printf '#!/bin/sh\necho "setup tool started: $*"\n' >"$dir/setup-standin"
printf '#!/bin/sh\necho "reset script ran"\n' >"$dir/reset"
chmod +x "$dir/setup-standin" "$dir/reset"

cat >"$dir/GUIDE" <<'EOF'
A simulated Velmar board is mounted at board/ (boardsim --help lists all):
  board/sys/class/gpio, board/dev/input/event1, board/dev/i2c-0 and -1
  board/sim/gpio, sim/input, sim/i2c: control files; cat one to see its state

  gy65-read -m 0                 a reading of the BMP085 at 0x77 on bus 1: the
                                 datasheet's example, 15.0 °C and 69964 Pa
  echo "raw 27000 184000" > board/sim/i2c; gy65-read
                                 other raw values; cat board/sim/i2c: transfers
  longpressd &                   watches the power key; then a long press:
  echo "event 1 116 1" > board/sim/input; sleep 2; echo "event 1 116 0" > board/sim/input
                                 "setup tool started" (./setup-standin) follows
  shieldwatch -i 5 -o 6 -s ./reset -v &
  echo "input 5 1" > board/sim/gpio; echo "input 5 0" > board/sim/gpio
                                 a press and a release; ./reset runs
  cat board/sim/gpio             each line's state and history
  pulsekeeper 4 &                its marker is ./pulsekeeper.tmp
  kill %1                        ends a program started with &
EOF

cd "$dir"
export PATH="$dir/bin:$PATH"
export LD_LIBRARY_PATH="$build/boardsim-lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
status=0
if [ $# -eq 1 ]; then
  sh -c "$1" || status=$?
else
  cat GUIDE
  echo "(this guide: cat GUIDE; leave with exit)"
  "${SHELL:-/bin/sh}" -i || status=$?
fi
exit $status
