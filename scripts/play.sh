#!/bin/bash
# Mounts the simulated board in a fresh temporary directory and opens a shell
# there, with the test copies of the programs on PATH under their own names
# (shieldwatch with the GPIO chips' stand-in preloaded), boardsim, python3
# with orvek.baro on its path, gy65-log.py, and LD_LIBRARY_PATH naming the
# build of lowio whose buses are the board's:
#   scripts/play.sh [-b BUILD_DIR] [COMMAND]
# BUILD_DIR is a configured and built tree with tests (default build/host).
# With COMMAND, runs it there with sh -c instead of the shell and exits with
# its status. Run as root: the shell has a mount namespace of its own, where
# /etc and /dev are overlays that take its changes (users, groups, the
# chips' device files), and the board and the trees' programs are open to
# every user, wherever the trees lie. The board, the changes and the
# directory go when the shell or command ends.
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
boardsim=testsupport/boardsim/boardsim
preload=testsupport/gpiochip/libtestsupport_gpiochip_preload.so
nsrun=testsupport/nsrun/nsrun
for file in "$build/$boardsim" "$build/boardsim-lib/liblowio.so.0" "$build/$preload" "$build/$nsrun"; do
  [ -e "$file" ] || { echo "$0: $file is missing: build $build with tests first" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "$0: run as root: the shell's users and devices need a mount namespace" >&2; exit 1; }
# The rest runs in a mount namespace whose mounts never reach the machine
# (nsrun's, also in a chroot): the same process, so that the caller waits for
# it.
if [ "${VELMAR_PLAY_NAMESPACE:-}" != $$ ]; then
  VELMAR_PLAY_NAMESPACE=$$ exec "$build/$nsrun" -- "$0" -b "$build" -- "$@"
fi
unset VELMAR_PLAY_NAMESPACE
top=$(realpath "$(dirname "$0")/..")

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmar-play-XXXXXX")
# Other users of the shell work there too.
chmod 755 "$dir"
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
  umount -l /etc /dev 2>/dev/null || true
  umount -R -l "$dir/trees" 2>/dev/null || true
  # Never into a file system of another (a mount left behind).
  rm -rf --one-file-system "$dir"
}
trap cleanup EXIT
mkdir "$dir/board" "$dir/bin" "$dir/layers" "$dir/trees"
# Other users run the build's programs too, but the trees may lie below a
# folder that they cannot enter (root's home): the shell reaches them through
# bind mounts on a tmpfs of their own, which the clean-up's rm never enters.
mount -t tmpfs -o mode=755 velmar-play "$dir/trees"
mkdir "$dir/trees/source" "$dir/trees/build"
mount --bind "$top" "$dir/trees/source"
mount --bind "$build" "$dir/trees/build"
top=$dir/trees/source build=$dir/trees/build

# writable DIR: an overlay on DIR whose changes go to the play directory;
# what was mounted below DIR is mounted there again.
writable() {
  local d=$1 layer=$dir/layers/${1//\//_} subs=() m s
  while read -r m; do
    case $m in "$d"/*) ;; *) continue ;; esac
    for s in "${subs[@]}"; do case $m in "$s"/*) continue 2 ;; esac; done
    subs+=("$m")
  done < <(awk '{print $5}' /proc/self/mountinfo | sort -u)
  mkdir -p "$layer/upper" "$layer/work" "$layer/below"
  mount --rbind "$d" "$layer/below"
  mount -t overlay velmar-play -o "lowerdir=$d,upperdir=$layer/upper,workdir=$layer/work" "$d"
  for s in "${subs[@]}"; do mount --rbind "$layer/below${s#"$d"}" "$s"; done
  umount -R -l "$layer/below"
}
writable /etc
writable /dev
# The group that owns the buses on the board (i2c-tools' udev rule).
getent group i2c > /dev/null || groupadd --system i2c
# The chips' device files, for a lookup by label; the stand-in serves their
# opens, in place of any chip the machine has, to whom the file's owner and
# mode let in. root:root 0600 as on the board: Debian 12's udev has no rule
# for GPIO chips, and devtmpfs makes them so.
for chip in 0 1 2; do
  rm -f "/dev/gpiochip$chip" && install -m 600 -o root -g root /dev/null "/dev/gpiochip$chip"
done
chips=velmar-play-$$
"$build/$boardsim" --foreground --allow-other --gpiochips="$chips" "$dir/board" &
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
link longpressd longpressd/tests/longpressd_boardsim
link pulsekeeper pulsekeeper/tests/pulsekeeper_cwd
link boardsim "$boardsim"
# The board build's module is i386: its interpreter is the tests' own. A
# sanitized build's module wants the sanitizers' runtimes loaded first, and
# Python's own allocations at exit are no leaks of ours.
link python3 baro/python/tests/baro_python_interpreter
runtimes=$(ldd "$build"/baro/python/orvek/baro.*.so 2>/dev/null |
  awk '$1 ~ /^lib(a|ub)san\.so/ {print $3}' | paste -sd: -)
if [ -n "$runtimes" ]; then
  printf '#!/bin/sh\nLD_PRELOAD=%s ASAN_OPTIONS=detect_leaks=0 exec /usr/bin/python3 "$@"\n' \
    "$runtimes" > "$dir/bin/python3"
  chmod 755 "$dir/bin/python3"
fi
printf '#!/bin/sh\nLD_PRELOAD=%s GPIOCHIP_STANDIN=%s ASAN_OPTIONS=verify_asan_link_order=0 exec %s "$@"\n' \
  "$build/$preload" "$chips" "$build/shieldwatch/tests/shieldwatch_boardsim" > "$dir/bin/shieldwatch"
printf '#!/bin/sh\nexec python3 %s "$@"\n' "$top/baro/python/examples/gy65-log.py" > "$dir/bin/gy65-log.py"
chmod 755 "$dir/bin/shieldwatch" "$dir/bin/gy65-log.py"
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
  echo "i2c-dev 0" > board/sim/i2c; gy65-read
                                 without the i2c-dev module the adapters stay,
                                 the device files go: "modprobe i2c-dev"
  longpressd &                   watches the power key; then a long press:
  echo "event 1 116 1" > board/sim/input; sleep 2; echo "event 1 116 0" > board/sim/input
                                 "setup tool started" (./setup-standin) follows
  shieldwatch -i 5 -o 6 -s ./reset -v &
  echo "input 5 1" > board/sim/gpio; echo "input 5 0" > board/sim/gpio
                                 a press and a release; ./reset runs
  cat board/sim/gpio             each line's state and history
  shieldwatch -c gpiochip1 -i button -o reset -s ./reset -v &
                                 the chip mode: /dev/gpiochip0..2, where 1 and 2
                                 share the label cp2112, which -c refuses;
                                 -c 2 -i 0 -o 1 by number and offset; -d 20 is
                                 refused there, as the bridge refuses it, and
                                 debounces on gpiochip0 [velmar-gpio]
  echo "chip 1 0 1" > board/sim/gpio; echo "chip 1 0 0" > board/sim/gpio
                                 a press and a release on gpiochip1 line 0; a
                                 second watcher on the same lines: "busy"
  useradd alice; runuser -u alice -- gy65-read
                                 another user: the buses are root:i2c 0660, so
                                 "Permission denied"; after adduser alice i2c it
                                 reads (users and groups vanish with the shell);
                                 the chips are root:root 0600, root's alone
  python3 -c 'from orvek.baro import GY65; print(GY65(1).pressure())'
  gy65-log.py --interval 1 --count 2
                                 the Python module on the simulated buses
  boardsim --help                every simulated file and control command
  pulsekeeper 4 &                its marker is ./pulsekeeper.tmp
  kill %1                        ends a program started with &
EOF

cd "$dir"
export PATH="$dir/bin:$PATH"
# Both libraries by this path: the programs' run paths name the trees where
# they were built.
export LD_LIBRARY_PATH="$build/boardsim-lib:$build/baro${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export PYTHONPATH="$build/baro/python${PYTHONPATH:+:$PYTHONPATH}"
status=0
if [ $# -eq 1 ]; then
  sh -c "$1" || status=$?
else
  cat GUIDE
  echo "(this guide: cat GUIDE; leave with exit)"
  "${SHELL:-/bin/sh}" -i || status=$?
fi
exit $status
