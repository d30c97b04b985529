#!/bin/sh
# Builds the Debian 12 i386 packages of a release listed in the file
# releases from its own commit, with that commit's own scripts/package.sh,
# once per commit: the tree and its packages are cached below
# /var/cache/velmar-bsp/releases/COMMIT (VELMAR_CACHE moves it), which the
# last line printed names; its packages are in build/debs/ there.
#   scripts/release-packages.sh VERSION
# Run as root, as scripts/package.sh.
set -eu
. "$(dirname "$0")/usage.sh"
case ${1:-} in -*) usage "$1" ;; esac
[ $# -le 1 ] || usage "$2"
[ $# -eq 1 ] || usage_error "give one release's version (see the file releases)"
version=$1
cd "$(dirname "$0")/.."
commit=$(awk -v v="$version" '$1 == v { print $2 }' releases)
[ -n "$commit" ] || usage_error "release $version: not in the file releases"
commit=$(git rev-parse --verify -q "$commit^{commit}") ||
  { echo "release-packages: $version's commit is not in this clone" >&2; exit 1; }
cache=${VELMAR_CACHE:-/var/cache/velmar-bsp}/releases
tree=$cache/$commit
mkdir -p "$cache"
exec 8> "$cache/lock-$commit"
flock 8
if [ ! -e "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  # The release's tree as its commit holds it; its package build takes the
  # files that git knows, so it becomes a repository of its own.
  git archive "$commit" | tar -xf - -C "$tree"
  (cd "$tree" && git init -q && git add -A) >&2
  "$tree/scripts/package.sh" >&2
  touch "$tree/.complete"
fi
echo "$tree"
