#!/bin/bash
# nsrun in a chroot whose "/" is no mount of its own, in a mount namespace
# that PID 1 does not share, on a shared mount that a second namespace (here
# the machine) shares: the program sees its mounts, including one made where
# the chroot had no such path, and the machine sees none of them.
#   chroot_test.sh NSRUN
set -euo pipefail
nsrun=$(realpath "$1")
dir=$(mktemp -d "${TMPDIR:-/tmp}/nsrun-chroot.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# The machine: a namespace of our own, so that nothing here reaches the real
# one. nsrun makes it, because where this test itself runs in a chroot (a
# fresh build root) "/" is no mount that unshare could make private.
"$nsrun" -- /bin/bash -euo pipefail -c '
  nsrun=$1 dir=$2
  fail() { echo "FAIL: $*" >&2; exit 1; }
  mkdir "$dir/shared"
  mount -t tmpfs chroot-test "$dir/shared"
  mount --make-shared "$dir/shared"
  root=$dir/shared/root
  mkdir -p "$root/usr" "$root/etc" "$root/proc" "$root/tmp" "$root/srv"
  for link in bin lib lib32 lib64 sbin; do ln -s "usr/$link" "$root/$link"; done
  # The programs and libraries of the machine, and the cache of the loader.
  mount --rbind /usr "$root/usr"
  mount --rbind /etc "$root/etc"
  mount -t proc proc "$root/proc"
  cp "$nsrun" "$root/nsrun"
  # The chroot, in a namespace of its own whose copy of the tmpfs stays a
  # peer of the machine'"'"'s.
  # What the program reports: its file in the fresh /tmp, and where nsrun
  # mounted a tmpfs.
  cat > "$root/report" <<"EOF_REPORT"
echo fresh > /tmp/file && cat /tmp/file && ls -A /srv/made/here
sed -n "s/^[^ ]* [^ ]* [^ ]* [^ ]* \([^ ]*\) .* nsrun-tmp .*/\1/p" /proc/self/mountinfo
EOF_REPORT
  out=$(unshare --mount --propagation unchanged chroot "$root" /nsrun \
    --tmpfs /tmp --tmpfs /srv/made/here -- /bin/sh /report) ||
    fail "nsrun in the chroot: status $?"
  [ "$out" = "fresh
/tmp
/srv/made/here" ] || fail "the program saw: $out"
  ! grep " nsrun-" /proc/self/mountinfo || fail "its mounts reached the machine"
  [ -z "$(ls -A "$root/tmp")" ] || fail "the machine sees files in the chroot'"'"'s /tmp"
  [ -z "$(ls -A "$root/srv")" ] || fail "the chroot'"'"'s new path reached the machine"
  echo "nsrun in a chroot on a shared mount: mounts seen inside, none outside"
' sh "$nsrun" "$dir"
