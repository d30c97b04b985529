#!/bin/bash
# Test of the command line of every script under scripts/ (a file sourced by
# others, without "#!", is none): -h and --help print its header, the
# comment block at its top and nothing else, naming the script, and exit 0;
# an unknown option is refused with status 2, and so is a missing or
# unknown value of an option that takes one, and an argument beyond those
# it takes; footprint.sh fails for a tree that is not there. None of them
# does anything: each runs on a copy of the scripts with
# no program on PATH beyond what reading the usage takes, so the real work
# of one that went ahead fails at its first command, and any file it made
# shows.
#   help_test.sh SCRIPTS_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-help.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# The start of what the last run wrote to $1 (stdout or stderr).
out() { head -n 5 "$work/out/$1"; }

# What a script may reach: the copy, its working directory, home, TMPDIR and
# the cache; the results stay beside it.
box=$work/box
mkdir -p "$box/repo" "$box/bin" "$box/cwd" "$box/home" "$box/tmp" "$box/cache" "$work/out"
cp -a "$src" "$box/repo/scripts"
for tool in dirname basename sed; do ln -s "$(command -v "$tool")" "$box/bin/$tool"; done
snapshot() { (cd "$box" && find . -printf '%p %s\n' | sort); }
snapshot > "$work/before"

# run SCRIPT ARG...: status, stdout and stderr in $work/out/{status,stdout,stderr}.
run() {
  local status=0
  (cd "$box/cwd" && exec env -i PATH="$box/bin" HOME="$box/home" TMPDIR="$box/tmp" \
    VELMAR_CACHE="$box/cache" "$box/repo/scripts/$1" "${@:2}") \
    > "$work/out/stdout" 2> "$work/out/stderr" < /dev/null || status=$?
  echo "$status" > "$work/out/status"
  snapshot > "$work/after"
  if ! diff "$work/before" "$work/after" > "$work/out/made"; then
    fail "$* changed files:"
    cat "$work/out/made" >&2
  fi
}

scripts=()
for file in "$src"/*.sh "$src"/*/*.sh; do
  case $file in "$src"/tests/*) continue ;; esac
  [ "$(head -c 2 "$file")" = "#!" ] && scripts+=("${file#"$src"/}")
done
[ ${#scripts[@]} -gt 0 ] || { echo "FAIL: no scripts in $src" >&2; exit 1; }

# header SCRIPT: its comment lines after "#!" up to the first other line,
# without their "#" and one blank after it.
header() {
  local line
  while IFS= read -r line; do
    case $line in
    '#!'*) ;;
    '#'*) line=${line#\#}; printf '%s\n' "${line# }" ;;
    *) break ;;
    esac
  done < "$src/$1"
}

# The most arguments each script takes, to which a stray one is added; "*"
# for a script that takes any number. A script not named takes none, so a
# new one is held to that until it is named here.
declare -A takes
while read -r script args; do
  takes[$script]=$args
done <<'TAKES'
boot.sh --acceptance
install-deps.sh test
unit-exposure.sh build/host
play.sh -b build/host true
package.sh --suite trixie --arch amd64 --twice
package-check.sh --suite trixie --arch amd64
footprint.sh *
gpio-sim.sh ROOT OUT.ko
release-packages.sh 0.1.0
upgrade-acceptance.sh *
package-check/in-root.sh *
TAKES

for script in "${scripts[@]}"; do
  for arg in --help -h; do
    run "$script" "$arg"
    status=$(cat "$work/out/status")
    [ "$status" = 0 ] || fail "$script $arg: status $status: $(out stderr)"
    [ ! -s "$work/out/stderr" ] || fail "$script $arg wrote to stderr: $(out stderr)"
    grep -qE "^[[:space:]]+scripts/$script( |\$)" "$work/out/stdout" ||
      fail "$script $arg: no usage line naming scripts/$script in: $(out stdout)"
    header "$script" | cmp -s - "$work/out/stdout" ||
      fail "$script $arg: not its header alone: $(header "$script" | diff - "$work/out/stdout" | head -n 5)"
  done
  args=${takes[$script]-}
  if [ "$args" != "*" ]; then
    # shellcheck disable=SC2086
    run "$script" $args stray
    status=$(cat "$work/out/status")
    [ "$status" = 2 ] || fail "$script $args stray: status $status, not 2: $(out stderr)"
    grep -qF -- "unexpected argument stray" "$work/out/stderr" ||
      fail "$script $args stray: stderr does not name it: $(out stderr)"
    [ ! -s "$work/out/stdout" ] || fail "$script $args stray wrote to stdout: $(out stdout)"
  fi
  run "$script" --no-such-option
  status=$(cat "$work/out/status")
  [ "$status" = 2 ] || fail "$script --no-such-option: status $status, not 2"
  grep -qF -- "unknown option --no-such-option" "$work/out/stderr" ||
    fail "$script --no-such-option: stderr does not name it: $(out stderr)"
  [ ! -s "$work/out/stdout" ] || fail "$script --no-such-option wrote to stdout: $(out stdout)"
done
# An option's value that is missing, or not one the script knows, is refused
# the same way, before anything is done.
while read -r script args; do
  # shellcheck disable=SC2086
  run "$script" $args
  status=$(cat "$work/out/status")
  [ "$status" = 2 ] || fail "$script $args: status $status, not 2: $(out stderr)"
  grep -qF -- "scripts/$script --help)" "$work/out/stderr" ||
    fail "$script $args: stderr does not point to the usage: $(out stderr)"
done <<'CASES'
package.sh --suite
package.sh --suite sid
package.sh --twice --arch armhf
package-check.sh --arch
package-check.sh --suite bookworm --arch i686
repo.sh
repo.sh --key
repo.sh --out build/repo
repo.sh --key a.key --gnupghome b
repo.sh --key a.key --key-id ABCD
image.sh --upgrade-from
image.sh --upgrade-from 0.1.0 more
boot.sh --upgrade-from
boot.sh --acceptance more
release-packages.sh
release-packages.sh 0.1.0 0.2.0
CASES
# A tree named that is not there fails footprint.sh: an account without it
# must not pass for a whole one.
run footprint.sh no-such-tree
status=$(cat "$work/out/status")
[ "$status" != 0 ] || fail "footprint.sh no-such-tree: status 0"
grep -qF "no-such-tree" "$work/out/stderr" ||
  fail "footprint.sh: stderr does not name the missing tree: $(out stderr)"
[ "$failed" = 0 ] || exit 1
echo "${scripts[*]}: their header on -h and --help, status 2 on an unknown option or a stray argument, nothing done"
