#!/bin/sh
# Installs the Debian packages that the build (build) or the whole test suite
# (test) needs, with the i386 multiarch libraries of the board build, or what
# building and booting the board image needs (image).
# Skips apt-get when everything is there already.
set -eu

build_pkgs="cmake ninja-build pkgconf g++ g++-multilib clang
  libfuse3-dev libsystemd-dev libgtest-dev libbenchmark-dev
  libfuse3-dev:i386 libsystemd-dev:i386 libgtest-dev:i386"
test_pkgs="$build_pkgs fuse3 systemd strace clang-tidy cppcheck libclang-rt-14-dev"
image_pkgs="debootstrap e2fsprogs qemu-system-x86 qemu-utils"

case "${1:-build}" in
build) pkgs=$build_pkgs ;;
test) pkgs=$test_pkgs ;;
image) pkgs=$image_pkgs ;;
*) echo "usage: $0 build|test|image" >&2; exit 2 ;;
esac

missing=""
for pkg in $pkgs; do
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $pkgs
fi
