#!/bin/sh
# Builds the board's Debian packages in a clean Debian root of the suite and
# architecture given, Debian 12 (bookworm) i386 by default: the build
# dependencies of debian/control only, dpkg-buildpackage with the test suite
# as an ordinary user (as Debian's builders build), then the suite's own
# lintian as an unprivileged user. The .debs, the source package, the
# .changes and a Packages index land in build/debs/ (build/debs-SUITE-ARCH/
# for another suite or architecture), a local apt repository:
# deb [trusted=yes] file:/PATH/build/debs ./
#   scripts/package.sh [--suite bookworm|trixie] [--arch i386|amd64] [--twice]
# --twice builds once more and fails unless the .debs are byte-identical.
# The roots are cached under /var/cache/velmar-bsp/package (VELMAR_CACHE);
# VELMAR_PKG_JOBS sets the build's parallelism (default 6). Run as root.
set -eu
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
top=$PWD
. scripts/debian-root.sh
twice=0
while [ $# -gt 0 ]; do
  case $1 in
  --suite | --arch) root_option "$@"; shift ;;
  --twice) twice=1 ;;
  *) usage "$1" ;;
  esac
  shift
done
start=$(date +%s)

root_host_tools
root_lock -x
layer=$(root_build_layer debian/control)
lint_layer=$(root_lint_layer)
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

out="$top/$(root_debs)"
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

# The suite's lintian, as it is meant to run: unprivileged, on a copy of
# the results that nobody can read (the clone may lie below /root).
rm -rf "$work/upper" "$work/ovl"
mkdir -p "$work/upper/srv/debs"
find "$out" -maxdepth 1 -type f -exec cp -t "$work/upper/srv/debs" {} +
chmod -R a+rX "$work/upper/srv"
status=0
root_overlay "$work/upper" "$work/ovl" "$lint_layer" "$base" -- sh -euc '
  mkdir /tmp/lintian-home
  chown nobody /tmp/lintian-home
  cd /srv/debs
  exec runuser -u nobody -- env HOME=/tmp/lintian-home \
    lintian -I -E --pedantic --fail-on error,warning ./*.changes' > "$work/lintian.txt" || status=$?
cp "$work/lintian.txt" "$out/lintian.txt"
cat "$out/lintian.txt"
[ "$status" = 0 ] || { echo "lintian: errors or warnings" >&2; exit 1; }
echo "packages for $root_suite $root_arch in $out ($(($(date +%s) - start)) s)"
