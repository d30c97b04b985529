#!/bin/sh
# Builds the board's Debian packages in a clean Debian 12 i386 root: the
# build dependencies of debian/control only, dpkg-buildpackage with the test
# suite as an ordinary user (as Debian's builders build), then lintian as an
# unprivileged user. The .debs, the source package,
# the .changes and a Packages index land in build/debs/, a local apt
# repository: deb [trusted=yes] file:/PATH/build/debs ./
#   scripts/package.sh [--twice]
# --twice builds once more and fails unless the .debs are byte-identical.
# The roots are cached under /var/cache/velmar-bsp/package (VELMAR_CACHE);
# VELMAR_PKG_JOBS sets the build's parallelism (default 6). Run as root.
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
top=$PWD
. scripts/debian-root.sh
twice=0
case "${1:-}" in
--twice) twice=1 ;;
"") ;;
*) usage "$1" ;;
esac
start=$(date +%s)

root_host_tools
root_lock -x
layer=$(root_build_layer debian/control)
base=$(root_minbase)
root_lock -s

version=$(dpkg-parsechangelog -S Version)
mkdir -p build
work=$(mktemp -d "$top/build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# build_into DIR: one package build from the work tree's files (tracked and
# new ones, not ignored) in a fresh overlay; its results go to DIR. The
# source always lies at the same path, so that builds can match byte for byte.
build_into() {
  rm -rf "$work/upper" "$work/ovl"
  src="$work/upper/build/velmar-bsp-$version"
  mkdir -p "$src"
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - | tar -xf - -C "$src"
  # As Debian's builders build: an ordinary user, who may not use /dev/fuse
  # nor make namespaces, so the tests that need them report themselves
  # skipped (Rules-Requires-Root: no, so no fakeroot either).
  root_overlay "$work/upper" "$work/ovl" "$layer" "$base" -- sh -euc '
    useradd --create-home --user-group builder
    chown -R builder:builder /build
    cd "/build/velmar-bsp-$1"
    exec runuser -u builder -- env HOME=/home/builder DEB_BUILD_OPTIONS="parallel=$2" \
      dpkg-buildpackage -us -uc' sh "$version" "${VELMAR_PKG_JOBS:-6}"
  rm -rf "$1"
  mkdir -p "$1"
  find "$work/upper/build" -maxdepth 1 -type f -exec cp -t "$1" {} +
  rm -rf "$work/upper"
}

out="$top/build/debs"
build_into "$out"
(cd "$out" && dpkg-scanpackages --multiversion . > Packages 2>/dev/null)

if [ "$twice" = 1 ]; then
  build_into "$work/second"
  (cd "$out" && sha256sum ./*.deb) > "$work/first.sums"
  (cd "$work/second" && sha256sum ./*.deb) > "$work/second.sums"
  if cmp -s "$work/first.sums" "$work/second.sums"; then
    echo "rebuild: byte-identical .debs"
  else
    diff "$work/first.sums" "$work/second.sums" || true
    echo "rebuild: the .debs differ" >&2
    exit 1
  fi
fi

# lintian, as it is meant to run: unprivileged, on a copy of the results
# in a folder of its own, since the clone may lie where nobody cannot reach
# (below /root).
lint=$(mktemp -d "${TMPDIR:-/tmp}/velmar-lintian.XXXXXX")
trap 'rm -rf "$work" "$lint"' EXIT INT TERM
mkdir -p "$lint/home" "$lint/debs"
find "$out" -maxdepth 1 -type f -exec cp -t "$lint/debs" {} +
chown -R nobody "$lint/home"
chmod -R a+rX "$lint"
status=0
(cd "$lint/debs" && runuser -u nobody -- env HOME="$lint/home" \
  lintian -I -E --pedantic --fail-on error,warning ./*.changes) > "$work/lintian.txt" || status=$?
cp "$work/lintian.txt" "$out/lintian.txt"
cat "$out/lintian.txt"
[ "$status" = 0 ] || { echo "lintian: errors or warnings" >&2; exit 1; }
echo "packages in $out ($(($(date +%s) - start)) s)"
