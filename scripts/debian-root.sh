# Clean Debian 12 i386 roots for building and checking the packages, sourced
# by package.sh and package-check.sh. A minbase root made with debootstrap
# and, keyed by the digest of debian/control, a layer with the build
# dependencies are cached under /var/cache/velmar-bsp/package (VELMAR_CACHE
# moves the folder above it). Every run works in a throwaway overlay on top
# of them, in a mount namespace of its own, so the cache stays as it was made
# and nothing is left mounted.
# Needs root. The functions keep their variables local (dash and bash), under
# names of their own: dash runs an EXIT trap that errexit fires on a
# function's return with the function's locals still in place.

root_cache=${VELMAR_CACHE:-/var/cache/velmar-bsp}/package
root_arch=i386
root_suite=bookworm

# Installs the host tools that the roots and the package checks need.
root_host_tools() {
  scripts/install-deps.sh package
}

# The host's own Debian mirrors for the suite (its apt sources), as
# sources.list lines, so that the roots see the same archive as the host.
root_sources() {
  apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null |
    awk -v s="$root_suite" '$2 ~ "^" s {print "deb " $1 " " $2 " main"}' | sort -u
}

# Serialises making the cache: taken exclusively while a root is made, shared
# while a run reads it.
root_lock() {
  mkdir -p "$root_cache"
  exec 9>"$root_cache/lock"
  flock "$1" 9
}

# root_minbase: prints the cached minbase root, making it first if needed.
root_minbase() {
  local base mirror
  base="$root_cache/minbase-$root_arch-$root_suite"
  if [ ! -e "$base/.complete" ]; then
    # A build layer only fits the base it was made on.
    rm -rf "$base" "$root_cache"/build-deps-*
    mirror=$(root_sources | awk -v s="$root_suite" '$3 == s {print $2; exit}')
    [ -n "$mirror" ] || { echo "no $root_suite mirror in the host's apt sources" >&2; exit 1; }
    mkdir -p "$root_cache/debootstrap-debs"
    debootstrap --variant=minbase --arch="$root_arch" \
      --cache-dir="$root_cache/debootstrap-debs" "$root_suite" "$base" "$mirror" >&2
    root_sources > "$base/etc/apt/sources.list"
    touch "$base/.complete"
  fi
  echo "$base"
}

# root_build_layer CONTROL: prints the cached layer with the build
# dependencies of CONTROL (a debian/control file), making it first if needed.
root_build_layer() {
  local base digest layer
  base=$(root_minbase)
  digest=$(sha256sum < "$1" | cut -c1-16)
  layer="$root_cache/build-deps-$root_arch-$root_suite-$digest"
  if [ ! -e "$layer.complete" ]; then
    # Layers of other control files, unused for a day: one in use by a
    # build of another tree (another branch's control file) stays.
    find "$root_cache" -maxdepth 1 -name "build-deps-*.complete" -mtime +0 |
      while read -r old; do rm -rf "${old%.complete}" "${old%.complete}.work" "$old"; done
    # What a run that was cut short left of it.
    rm -rf "$layer" "$layer.work"
    mkdir -p "$layer/srv/control/debian" "$layer.work"
    cp "$1" "$layer/srv/control/debian/control"
    root_overlay "$layer" "$layer.work" "$base" -- sh -c '
      apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get build-dep -q -y --no-install-recommends /srv/control &&
      apt-get clean && rm -rf /srv/control /var/lib/apt/lists/*' >&2
    rm -rf "$layer.work"
  fi
  # Marks the layer used.
  touch "$layer.complete"
  echo "$layer"
}

# The propagation for a namespace whose mounts must not reach the machine:
# private, or, in a chroot, where "/" is no mount of its own and so cannot be
# made private, the mounts as they are, provided none of them is shared.
mount_propagation() {
  if unshare --mount --propagation private true 2>/dev/null; then
    echo private
  elif ! grep -q ' shared:' /proc/self/mountinfo; then
    echo unchanged
  else
    echo "debian-root: in a chroot on shared mounts, the build's mounts would reach the machine" >&2
    return 1
  fi
}

# root_overlay UPPER WORK LOWER... -- COMMAND...: runs COMMAND chrooted in
# the overlay of the LOWER layers (the first on top), with UPPER taking the
# changes and WORK as scratch space beside it. VELMAR_BIND="SRC:DEST ..."
# binds host folders into the root before the command starts.
root_overlay() {
  local ov_upper=$1 ov_work=$2 ov_lower="" ov_mnt ov_status=0 ov_prop
  ov_prop=$(mount_propagation) || return 1
  shift 2
  while [ "$1" != "--" ]; do
    ov_lower="${ov_lower:+$ov_lower:}$1"
    shift
  done
  shift
  ov_mnt="$ov_work.root"
  mkdir -p "$ov_mnt" "$ov_work/ovl"
  unshare --mount --propagation "$ov_prop" sh -euc '
    mnt=$1 lower=$2 upper=$3 work=$4
    shift 4
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$upper,workdir=$work/ovl" "$mnt"
    mount -t proc proc "$mnt/proc"
    mount --rbind /dev "$mnt/dev"
    for bind in ${VELMAR_BIND:-}; do
      mkdir -p "$mnt${bind#*:}"
      mount --bind "${bind%%:*}" "$mnt${bind#*:}"
    done
    exec chroot "$mnt" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      setarch i686 "$@"' sh "$ov_mnt" "$ov_lower" "$ov_upper" "$ov_work" "$@" || ov_status=$?
  rmdir "$ov_mnt"
  return $ov_status
}
