#!/bin/sh
# Checks the packages that scripts/package.sh built for a suite and an
# architecture (Debian 12 i386, in build/debs/, by default) the way an image
# builder uses them: installs them with apt-get into a fresh minbase root of
# the same suite and architecture (a throwaway overlay on the cached one),
# checks what they pulled in, that their libraries resolve, that the two
# services are enabled and the shieldwatch template is not, that gy65-read
# runs, and that purging leaves nothing behind; then once more beside
# systemd, where it also checks the marker, verifies the units, that an
# administrator's disable survives a reinstall, and what the maintainer
# scripts do on upgrades and removal with systemd running (a stand-in of
# systemctl keeps what runs). Last, the autopkgtests of
# debian/tests run in a root with the build dependencies. Ends with an
# account of what it checked. Run as root.
#   scripts/package-check.sh [--suite bookworm|trixie] [--arch i386|amd64]
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
top=$PWD
. scripts/debian-root.sh
while [ $# -gt 0 ]; do
  case $1 in
  --suite | --arch) root_option "$@"; shift ;;
  *) usage "$1" ;;
  esac
  shift
done
repo="$top/$(root_debs)"
[ -s "$repo/Packages" ] ||
  { echo "no packages in $repo: run scripts/package.sh --suite $root_suite --arch $root_arch first" >&2; exit 1; }
start=$(date +%s)

root_host_tools
root_lock -x
base=$(root_minbase)
layer=$(root_build_layer debian/control)
root_lock -s

work=$(mktemp -d "$top/build/package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# check_in LOWER... -- SCRIPT [ARG...]: runs SCRIPT of scripts/package-check/
# in a fresh overlay on the LOWER layers, with the repository at /srv/debs,
# the source at /srv/src and the account of what was checked at /srv/report.
check_in() {
  rm -rf "$work/upper" "$work/ovl"
  mkdir -p "$work/upper"
  VELMAR_BIND="$repo:/srv/debs $top:/srv/src $work/report:/srv/report" \
    root_overlay "$work/upper" "$work/ovl" "$@"
}

mkdir "$work/report"
pkgs=$(sed -n 's/^Package: //p' "$repo/Packages" | grep -v -- '-dbgsym$' | sort -u)
status=0
# shellcheck disable=SC2086
check_in "$base" -- sh /srv/src/scripts/package-check/in-root.sh $pkgs &&
  check_in "$layer" "$base" -- sh /srv/src/scripts/package-check/autopkgtests.sh || status=$?
echo "== package-check of $repo ($root_suite $root_arch, $(($(date +%s) - start)) s) checked:"
cat "$work/report/checked" 2>/dev/null || true
if [ "$status" != 0 ]; then
  echo "package-check: failed: see the messages before this account" >&2
  exit "$status"
fi
echo "package-check: all checks passed"
