# Clean Debian roots for building and checking the packages, sourced by
# package.sh and package-check.sh: Debian 12 (bookworm) i386, the board's, by
# default, or what root_option chooses. Per suite and architecture, a minbase
# root made with debootstrap, a layer with lintian and, keyed by the digest
# of debian/control, a layer with the build dependencies are cached under
# /var/cache/velmar-bsp/package (VELMAR_CACHE moves the folder above it).
# Every run works in a throwaway overlay on top of them, in a mount namespace
# of its own, so the cache stays as it was made and nothing is left mounted.
# Needs root. The functions keep their variables local (dash and bash), under
# names of their own: dash runs an EXIT trap that errexit fires on a
# function's return with the function's locals still in place.

root_cache=${VELMAR_CACHE:-/var/cache/velmar-bsp}/package
root_arch=i386
root_suite=bookworm
# Every suite and architecture that the packages are built for.
root_suites="bookworm trixie"
root_archs="i386 amd64"

# root_option --suite SUITE | --arch ARCH: chooses the roots' Debian suite
# (bookworm or trixie) or architecture (i386, or amd64 for the board's
# successor), from the command line of a script that sourced usage.sh.
root_option() {
  [ $# -ge 2 ] || usage_error "$1 needs a value"
  case $1:$2 in
  --suite:bookworm | --suite:trixie) root_suite=$2 ;;
  --suite:*) usage_error "--suite $2: not bookworm or trixie" ;;
  --arch:i386 | --arch:amd64) root_arch=$2 ;;
  --arch:*) usage_error "--arch $2: not i386 or amd64" ;;
  esac
}

# The folder of the packages of the chosen suite and architecture, below the
# work tree: build/debs for the board's, which the image takes.
root_debs() {
  if [ "$root_suite-$root_arch" = bookworm-i386 ]; then
    echo build/debs
  else
    echo "build/debs-$root_suite-$root_arch"
  fi
}

# Installs the host tools that the roots and the package checks need.
root_host_tools() {
  scripts/install-deps.sh package
}

# The host's own Debian mirrors (its apt sources) as sources.list lines for
# the chosen suite, so that the roots see the same archive as the host: the
# host's suites with the chosen one in place of the host's own (bookworm,
# bookworm-updates and bookworm-security become trixie, trixie-updates and
# trixie-security).
root_sources() {
  local src_host
  src_host=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null |
    awk -v h="$src_host" -v s="$root_suite" \
      'index($2, h) == 1 {print "deb " $1 " " s substr($2, length(h) + 1) " main"}' | sort -u
}

# Serialises making the roots of the chosen suite and architecture: taken
# exclusively while one is made, shared while a run reads them. Runs for
# other suites or architectures go on beside.
root_lock() {
  mkdir -p "$root_cache"
  exec 9>"$root_cache/lock-$root_arch-$root_suite"
  flock "$1" 9
}

# root_minbase: prints the cached minbase root, making it first if needed.
root_minbase() {
  local base mirror
  base="$root_cache/minbase-$root_arch-$root_suite"
  if [ ! -e "$base/.complete" ]; then
    # A layer only fits the base it was made on.
    rm -rf "$base" "$root_cache/build-deps-$root_arch-$root_suite-"* "$root_cache/lintian-$root_arch-$root_suite"*
    mirror=$(root_sources | awk -v s="$root_suite" '$3 == s {print $2; exit}')
    [ -n "$mirror" ] || { echo "no $root_suite mirror in the host's apt sources" >&2; exit 1; }
    mkdir -p "$root_cache/debootstrap-debs-$root_arch-$root_suite"
    debootstrap --variant=minbase --arch="$root_arch" \
      --cache-dir="$root_cache/debootstrap-debs-$root_arch-$root_suite" "$root_suite" "$base" "$mirror" >&2
    root_sources > "$base/etc/apt/sources.list"
    touch "$base/.complete"
  fi
  echo "$base"
}

# root_layer NAME SCRIPT: prints the cached layer NAME on the minbase root,
# making it first if needed by running the shell SCRIPT (with this standard
# input) in the root between an update of apt's lists and their removal.
root_layer() {
  local ly_base ly_layer
  ly_base=$(root_minbase)
  ly_layer="$root_cache/$1"
  if [ ! -e "$ly_layer.complete" ]; then
    # What a run that was cut short left of it.
    rm -rf "$ly_layer" "$ly_layer.work"
    mkdir -p "$ly_layer" "$ly_layer.work"
    root_overlay "$ly_layer" "$ly_layer.work" "$ly_base" -- sh -euc '
      apt-get update -q
      export DEBIAN_FRONTEND=noninteractive
      eval "$1"
      apt-get clean
      rm -rf /var/lib/apt/lists/*' sh "$2" >&2
    rm -rf "$ly_layer.work"
  fi
  # Marks the layer used.
  touch "$ly_layer.complete"
  echo "$ly_layer"
}

# root_build_layer CONTROL: prints the cached layer with the build
# dependencies of CONTROL (a debian/control file), making it first if needed.
root_build_layer() {
  local bl_name
  bl_name="build-deps-$root_arch-$root_suite-$(sha256sum < "$1" | cut -c1-16)"
  if [ ! -e "$root_cache/$bl_name.complete" ]; then
    # Layers of other control files, unused for a day: one in use by a
    # build of another tree (another branch's control file) stays.
    find "$root_cache" -maxdepth 1 -name "build-deps-*.complete" -mtime +0 |
      while read -r old; do rm -rf "${old%.complete}" "${old%.complete}.work" "$old"; done
  fi
  root_layer "$bl_name" '
    mkdir -p /tmp/control/debian
    cat > /tmp/control/debian/control
    apt-get build-dep -q -y --no-install-recommends /tmp/control
    rm -rf /tmp/control' < "$1"
}

# root_lint_layer: prints the cached layer with the suite's own lintian,
# which knows that suite's rules.
root_lint_layer() {
  root_layer "lintian-$root_arch-$root_suite" 'apt-get install -q -y --no-install-recommends lintian'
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
  local ov_upper=$1 ov_work=$2 ov_lower="" ov_mnt ov_status=0 ov_prop ov_personality
  ov_prop=$(mount_propagation) || return 1
  shift 2
  while [ "$1" != "--" ]; do
    ov_lower="${ov_lower:+$ov_lower:}$1"
    shift
  done
  shift
  ov_mnt="$ov_work.root"
  mkdir -p "$ov_mnt" "$ov_work/ovl"
  # The root's uname -m: i686 for i386, as on the board.
  case $root_arch in
  i386) ov_personality=i686 ;;
  amd64) ov_personality=x86_64 ;;
  esac
  # The root gets a /dev of its own with the few devices that Debian's
  # builders give a build: the machine's would let the build use what they
  # lack (/dev/fuse), and a maintainer script in the root change the
  # machine's devices (fuse3's makes /dev/fuse open to every user).
  unshare --mount --propagation "$ov_prop" sh -euc '
    mnt=$1 lower=$2 upper=$3 work=$4 personality=$5
    shift 5
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$upper,workdir=$work/ovl" "$mnt"
    mount -t proc proc "$mnt/proc"
    mount -t tmpfs -o mode=755,nosuid dev "$mnt/dev"
    for node in null zero full random urandom tty; do
      touch "$mnt/dev/$node"
      mount --bind "/dev/$node" "$mnt/dev/$node"
    done
    mkdir "$mnt/dev/pts" "$mnt/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$mnt/dev/pts"
    ln -s pts/ptmx "$mnt/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$mnt/dev/shm"
    ln -s /proc/self/fd "$mnt/dev/fd"
    ln -s /proc/self/fd/0 "$mnt/dev/stdin"
    ln -s /proc/self/fd/1 "$mnt/dev/stdout"
    ln -s /proc/self/fd/2 "$mnt/dev/stderr"
    for bind in ${VELMAR_BIND:-}; do
      mkdir -p "$mnt${bind#*:}"
      mount --bind "${bind%%:*}" "$mnt${bind#*:}"
    done
    exec chroot "$mnt" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      setarch "$personality" "$@"' sh "$ov_mnt" "$ov_lower" "$ov_upper" "$ov_work" "$ov_personality" "$@" || ov_status=$?
  rmdir "$ov_mnt"
  return $ov_status
}
