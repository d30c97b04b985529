#!/bin/sh
# Installs the Debian packages that the build (build) or the whole test suite
# (test) needs, with the i386 multiarch libraries of the board build, or what
# building the packages (package), making their signed repository (repo) or
# building and booting the board image needs (image).
# Skips apt-get when everything is there already.
#   scripts/install-deps.sh [build|test|image|package|repo]
#
# Add a package to the one list it belongs to:
#   build_pkgs    compilers, CMake and the libraries that the deliverables and
#                 the test executables are built against (configure needs them)
#   tool_pkgs     programs that only some tests run; configure does without
#                 them and such a test is skipped (cmake/test-tools.cmake)
#   analysis_pkgs the analysis and fuzz flavours' tools
#   image_pkgs    the board image and its boot in QEMU
#   package_pkgs  the package build's roots and its source list (lintian runs
#                 in a root of the packages' suite)
#   repo_pkgs     the signed apt repository of the packages (scripts/repo.sh)
set -eu
. "$(dirname "$0")/usage.sh"

build_pkgs="cmake ninja-build pkgconf g++ g++-multilib clang
  libfuse3-dev libsystemd-dev libgtest-dev libbenchmark-dev
  libfuse3-dev:i386 libsystemd-dev:i386 libgtest-dev:i386
  python3-dev pybind11-dev python3-pytest libpython3-dev:i386"
tool_pkgs="fuse3 systemd strace mandoc valgrind libc6-dbg libc6-dbg:i386 mypy prometheus locales"
analysis_pkgs="clang-tidy cppcheck libclang-rt-dev"
image_pkgs="debootstrap e2fsprogs qemu-system-x86 qemu-utils"
package_pkgs="debootstrap dpkg-dev git"
repo_pkgs="reprepro gnupg"

case "${1:-build}" in
build) pkgs=$build_pkgs ;;
test) pkgs="$build_pkgs $tool_pkgs $analysis_pkgs" ;;
image) pkgs=$image_pkgs ;;
package) pkgs=$package_pkgs ;;
repo) pkgs=$repo_pkgs ;;
*) usage "$1" ;;
esac
[ $# -le 1 ] || usage "$2"

missing=""
for pkg in $pkgs; do
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update
  # Another apt-get on the machine holds the lock for a while: wait for it.
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 $pkgs
fi
