#!/bin/bash
# The upgrade acceptance: a board of the fleet on an earlier release,
# configured as its operator would, upgraded with apt from the fleet's signed
# repository to the packages under test (build/debs*, from
# scripts/package.sh), then rebooted; the scenarios are acceptance/upgrade/.
# For the newest release in the file releases, or for the ones given:
#   scripts/upgrade-acceptance.sh [VERSION...]
# Builds each release's packages from its own commit
# (scripts/release-packages.sh, cached), makes two throwaway signing keys,
# the release's repository and the one under test with scripts/repo.sh, the
# board with scripts/image.sh --upgrade-from VERSION and boots it with
# scripts/boot.sh --upgrade-from VERSION. Below build/upgrade/:
#   keys/fleet, keys/other   GnuPG homes of the fleet's key and of another
#   share/repo               the packages under test, signed by the fleet's key
#   share/other              the same signed by the other key, which boards refuse
#   from-VERSION/repo        release VERSION's packages, signed by the fleet's key
#   from-VERSION/image       its board; from-VERSION/acceptance: the run's results
# Fails when a step fails or a scenario reports a failure. Run as root.
set -euo pipefail
. "$(dirname "$0")/usage.sh"
for arg in "$@"; do
  case $arg in -*) usage "$arg" ;; esac
done
cd "$(dirname "$0")/.."
start=$(date +%s)
[ $# -gt 0 ] || set -- "$(awk '!/^#/ && NF { v = $1 } END { print v }' releases)"
for version in "$@"; do
  grep -q "^$version " releases || usage_error "release $version: not in the file releases"
done
scripts/install-deps.sh repo
out=build/upgrade
rm -rf "$out/keys" "$out/share"
mkdir -p "$out/keys" "$out/share"
stop_agents() {
  for home in "$out"/keys/*; do
    gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true
  done
}
trap stop_agents EXIT
for name in fleet other; do
  mkdir -m 0700 "$out/keys/$name"
  GNUPGHOME=$out/keys/$name gpg --batch --quiet --passphrase '' \
    --quick-gen-key "Velmar $name test key <$name@velmar.invalid>" ed25519 sign never
done
scripts/repo.sh --gnupghome "$out/keys/fleet" --out "$out/share/repo"
scripts/repo.sh --gnupghome "$out/keys/other" --out "$out/share/other" > /dev/null

status=0
for version in "$@"; do
  echo "=== upgrade from $version ==="
  tree=$(scripts/release-packages.sh "$version" | tail -n 1)
  scripts/repo.sh --gnupghome "$out/keys/fleet" --tree "$tree" --out "$out/from-$version/repo" > /dev/null
  scripts/image.sh --upgrade-from "$version"
  scripts/boot.sh --upgrade-from "$version" || status=1
done
echo "upgrade acceptance: $(($(date +%s) - start)) s"
exit "$status"
