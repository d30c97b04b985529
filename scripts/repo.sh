#!/bin/sh
# Makes the fleet's signed apt repository from the packages that
# scripts/package.sh built: every suite and architecture found in build/debs/
# and build/debs-SUITE-ARCH/ (of this tree, or of the tree given), made
# with reprepro: one repository a suite, OUT/SUITE (its dists/SUITE and
# pool), component main, InRelease and Release.gpg signed with the key
# given. OUT (default build/repo) is made anew, with the signing key's
# public part as OUT/velmar-archive-keyring.pgp, for the boards'
# /etc/apt/keyrings/.
#   scripts/repo.sh --key FILE [--tree DIR] [--out OUT]
#   scripts/repo.sh --gnupghome DIR [--key-id ID] [--tree DIR] [--out OUT]
# --key: an OpenPGP secret key without passphrase, armored or binary, as
# `gpg --export-secret-keys` writes it; --gnupghome: a GnuPG home that holds
# the key (its agent may ask for a passphrase), --key-id one of its secret
# keys (default: the first). Ends with the number and size of the packages
# of each suite and architecture, and each suite's whole size.
set -eu
. "$(dirname "$0")/usage.sh"
key_file="" home="" key_id="" tree="" out=""
while [ $# -gt 0 ]; do
  case $1 in
  --key | --gnupghome | --key-id | --tree | --out)
    [ $# -ge 2 ] && [ -n "$2" ] || usage_error "$1 needs a value"
    case $1 in
    --key) key_file=$2 ;;
    --gnupghome) home=$2 ;;
    --key-id) key_id=$2 ;;
    --tree) tree=$2 ;;
    --out) out=$2 ;;
    esac
    shift ;;
  *) usage "$1" ;;
  esac
  shift
done
[ -n "$key_file" ] || [ -n "$home" ] || usage_error "no key: give --key FILE or --gnupghome DIR"
[ -z "$key_file" ] || [ -z "$home" ] || usage_error "--key and --gnupghome exclude each other"
[ -z "$key_id" ] || [ -n "$home" ] || usage_error "--key-id goes with --gnupghome"
# The paths given are the caller's.
[ -z "$key_file" ] || key_file=$(realpath "$key_file")
[ -z "$home" ] || home=$(realpath "$home")
[ -z "$tree" ] || tree=$(realpath "$tree")
[ -z "$out" ] || out=$(realpath -m "$out")
cd "$(dirname "$0")/.."
top=$PWD
. scripts/debian-root.sh
scripts/install-deps.sh repo
tree=${tree:-$top}
out=${out:-$top/build/repo}

work=$(mktemp -d)
cleanup() {
  [ -z "$key_file" ] || gpgconf --homedir "$GNUPGHOME" --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# A key file goes into a throwaway home: the operator's own keyring stays
# as it is.
if [ -n "$key_file" ]; then
  export GNUPGHOME="$work/gnupg"
  mkdir -m 0700 "$GNUPGHOME"
  gpg --batch --quiet --import "$key_file"
else
  export GNUPGHOME="$home"
fi
fpr=$(gpg --batch --with-colons --list-secret-keys ${key_id:+"$key_id"} |
  awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fpr" ] || { echo "repo: no secret key${key_id:+ $key_id} in ${key_file:-$home}" >&2; exit 1; }

# The suites and architectures built, each one's folder.
found=""
for root_suite in $root_suites; do
  for root_arch in $root_archs; do
    ls "$tree/$(root_debs)"/*.deb > /dev/null 2>&1 && found="$found $root_suite:$root_arch:$tree/$(root_debs)"
  done
done
[ -n "$found" ] || { echo "repo: no packages in $tree/build/debs*: run scripts/package.sh" >&2; exit 1; }

# One repository per suite, OUT/SUITE: each suite builds the same version
# anew (another compiler, another dpkg-source), so the suites cannot share
# one pool.
rm -rf "$out"
mkdir -p "$out"
for suite in $root_suites; do
  archs=$(for f in $found; do echo "$f"; done | awk -F: -v s="$suite" '$1 == s { printf "%s ", $2 }')
  [ -n "$archs" ] || continue
  mkdir -p "$work/$suite/conf"
  printf 'Origin: Velmar\nLabel: Velmar board support\nCodename: %s\nArchitectures: %ssource\nComponents: main\nDescription: Velmar board-support packages for Debian %s\nSignWith: %s\n' \
    "$suite" "$archs" "$suite" "$fpr" > "$work/$suite/conf/distributions"
  source=""
  for f in $found; do
    case $f in "$suite":*) ;; *) continue ;; esac
    rest=${f#*:}
    arch=${rest%%:*} dir=${rest#*:}
    reprepro --silent --basedir "$work/$suite" --outdir "$out/$suite" -A "$arch" includedeb "$suite" "$dir"/*.deb
    # The source package once: each architecture's build made its own.
    [ -n "$source" ] || source=$(ls "$dir"/*.dsc 2>/dev/null | head -n 1)
  done
  [ -z "$source" ] || reprepro --silent --basedir "$work/$suite" --outdir "$out/$suite" includedsc "$suite" "$source"
done
gpg --batch --export "$fpr" > "$out/velmar-archive-keyring.pgp"

for f in $found; do
  suite=${f%%:*} rest=${f#*:}
  arch=${rest%%:*}
  index=$out/$suite/dists/$suite/main/binary-$arch/Packages
  echo "repo: $suite $arch: $(grep -c '^Package:' "$index") packages, $(awk '/^Size:/ { s += $2 } END { printf "%d", (s + 1023) / 1024 }' "$index") KiB of packages"
done
for suite in $root_suites; do
  [ ! -d "$out/$suite" ] || echo "repo: $out/$suite: $(du -sk "$out/$suite" | cut -f1) KiB with its indices and source"
done
echo "repo: signed by $fpr"
