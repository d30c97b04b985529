# A stand-in for systemctl talking to systemd as PID 1, which the check
# roots lack, so that the maintainer scripts act as on a running board
# (with /run/systemd/system made): it keeps which units run and which
# failed in /tmp/check/systemd, as far as the scripts' calls tell, and
# records each call there. Enabling and the other questions about unit files
# go to the real systemctl, which works offline. A reload fails what runs
# while its unit file is gone, as systemd fails a timer whose unit vanished;
# its stamp (reloaded) shows whether the unit files changed after it.
# No script of its own (it takes systemctl's options, whatever they are):
# scripts/package-check/in-root.sh installs it, with a "#!" line, as
# /usr/sbin/systemctl, which comes before the real one in the PATH that apt
# gives dpkg (DPkg::Path).
set -euf
state=/tmp/check/systemd
mkdir -p "$state"
touch "$state/active" "$state/failed"
echo "$*" >> "$state/calls"
command=""
patterns=""
for arg; do
  case $arg in
  -*) ;;
  *) if [ -z "$command" ]; then command=$arg; else patterns="$patterns $arg"; fi ;;
  esac
done

# unit_file UNIT: is there a file of UNIT (of its template for an instance)?
unit_file() {
  for dir in /etc/systemd/system /run/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
    [ -e "$dir/$1" ] || [ -e "$dir/$(echo "$1" | sed 's/@[^.]*\./@./')" ] && return 0
  done
  return 1
}
# set_active UNIT yes|no: UNIT runs, or not.
set_active() {
  { grep -vxF "$1" "$state/active" || true; } > "$state/active.new"
  [ "$2" = no ] || echo "$1" >> "$state/active.new"
  mv "$state/active.new" "$state/active"
}

case $command in
is-active)
  # shellcheck disable=SC2086
  for unit in $patterns; do grep -qxF "$unit" "$state/active" || exit 3; done ;;
start | restart)
  # shellcheck disable=SC2086
  for unit in $patterns; do unit_file "$unit" || exit 5; set_active "$unit" yes; done ;;
stop)
  # shellcheck disable=SC2086
  for unit in $patterns; do set_active "$unit" no; done ;;
try-restart | reload-or-restart | try-reload-or-restart) ;;
daemon-reload)
  while read -r unit; do
    unit_file "$unit" || { set_active "$unit" no; echo "$unit" >> "$state/failed"; }
  done < "$state/active"
  touch "$state/reloaded" ;;
list-units)
  while read -r unit; do
    # shellcheck disable=SC2086
    for pattern in ${patterns:-*}; do
      # shellcheck disable=SC2254
      case $unit in $pattern) echo "$unit loaded active running $unit"; break ;; esac
    done
  done < "$state/active" ;;
*) SYSTEMD_OFFLINE=1 exec /usr/bin/systemctl "$@" ;;
esac
