# pulsekeeper and a marker that another user planted. Before boot (the image
# carries one, owned by nobody): boot clears /tmp, and the service runs on a
# marker of root's. At a later start: root's open of the other user's file
# in sticky /tmp is refused (fs.protected_regular), so the service fails
# once with its message in the status and the journal (priority err), its
# start reported failed, and does not loop.
# timeout: 120
. "$ACCEPTANCE_DIR/lib.sh"

unit=pulsekeeper.service
marker=/tmp/pulsekeeper.tmp
failure="Failed to create file: Permission denied"

check "the image planted a marker of nobody's before boot" \
  test "$(stat -c %U "$ACCEPTANCE_DIR/planted-marker")" = nobody
check "after boot the marker is root's own" test "$(stat -c %U "$marker")" = root
check "and was written by the service" test "$(head -c 1 "$marker")" = A
check "the service is active on it" systemctl is-active -q "$unit"

systemctl stop "$unit"
rm -f "$marker"
at_exit systemctl start "$unit"
at_exit systemctl reset-failed "$unit"
at_exit rm -f "$marker"
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "echo planted > $marker"
require "another user's marker is in place" test "$(stat -c %U "$marker")" = nobody

journal_mark
# A notify service is started once it says it is ready; one that ends
# before that fails its start, and systemctl says so.
start_status=0
systemctl start "$unit" || start_status=$?
check "systemctl start reports the failure" test "$start_status" != 0
failed() {
  test "$(unit_prop "$unit" ActiveState)" = failed
}
check "the start fails and the unit stays failed" wait_until 20 failed
check "the service ended with 255" test "$(unit_prop "$unit" ExecMainStatus)" = 255
check "the status names the failure" test "$(unit_prop "$unit" StatusText)" = "$failure"
journal_since_mark -u "$unit" -o cat -p err..err > journal-err
journal_since_mark -u "$unit" -o cat -p emerg > journal-emerg
keep journal-err journal-emerg
check "the journal has the failure at priority err" grep -qxF "$failure" journal-err
check "and nothing of the unit at emerg" test ! -s journal-emerg
check "the planted file is untouched" test "$(cat "$marker")" = planted
sleep 3
check "nothing restarted it" test "$(unit_prop "$unit" ActiveState)" = failed
check "no process is left" test "$(unit_prop "$unit" MainPID)" = 0
