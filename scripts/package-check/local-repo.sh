# Sourced by the scripts that run inside the check roots: apt-get without
# questions, and the local repository, bound at /srv/debs, as a source.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@"; }
echo 'deb [trusted=yes] file:/srv/debs ./' > /etc/apt/sources.list.d/velmar-bsp.list
apt_get update > /dev/null
