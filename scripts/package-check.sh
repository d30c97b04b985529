#!/bin/sh
# Checks the packages of build/debs/ (from scripts/package.sh) the way an
# image builder uses them: installs them with apt-get into a fresh Debian 12
# i386 minbase root (a throwaway overlay on the cached one), checks what they
# pulled in, that their libraries resolve, that the two services are enabled
# and the shieldwatch template is not, that gy65-read runs, and that purging
# leaves nothing behind; then once more beside systemd, where it also checks
# the marker, verifies the units and that an administrator's disable
# survives a reinstall. Last, the autopkgtests of debian/tests run in a root
# with the build dependencies. Run as root.
#   scripts/package-check.sh
set -eu
. "$(dirname "$0")/usage.sh"
[ $# -eq 0 ] || usage "$1"
cd "$(dirname "$0")/.."
top=$PWD
. scripts/debian-root.sh
repo="$top/build/debs"
[ -s "$repo/Packages" ] || { echo "no packages in $repo: run scripts/package.sh first" >&2; exit 1; }

root_host_tools
root_lock -x
base=$(root_minbase)
layer=$(root_build_layer debian/control)
root_lock -s

work=$(mktemp -d "$top/build/package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# check_in LOWER... -- SCRIPT [ARG...]: runs SCRIPT of scripts/package-check/
# in a fresh overlay on the LOWER layers, with the repository at /srv/debs
# and the source at /srv/src.
check_in() {
  rm -rf "$work/upper" "$work/ovl"
  mkdir -p "$work/upper"
  VELMAR_BIND="$repo:/srv/debs $top:/srv/src" root_overlay "$work/upper" "$work/ovl" "$@"
}

pkgs=$(sed -n 's/^Package: //p' "$repo/Packages" | grep -v -- '-dbgsym$' | sort -u)
# shellcheck disable=SC2086
check_in "$base" -- sh /srv/src/scripts/package-check/in-root.sh $pkgs
check_in "$layer" "$base" -- sh /srv/src/scripts/package-check/autopkgtests.sh
