# What the i386 kernel's evdev does with the calls that longpressd and its
# tests make (reads, writes, polls, the queries of name and keys), on a
# uinput device of its own: the facts that the simulated
# board's input device has to match (testsupport/boardsim/input.cpp).
# timeout: 60
. "$ACCEPTANCE_DIR/lib.sh"

python3 "$ACCEPTANCE_DIR/tools/powerkey.py" probe > facts 2>&1
keep facts
cat facts
fact() {
  test "$(sed -n "s/^$1 //p" facts)" = "$2"
}
while read -r name expected what; do
  check "$what ($name: $expected)" fact "$name" "$expected"
done <<'TABLE'
type char the node is a character device
mode 0o660 read and write for owner and group
owner 0:input of root and group input
read-empty-nonblock EAGAIN a non-blocking read of an empty queue
read-zero-empty 0 a read of 0 bytes returns at once
read-short-empty EINVAL a read shorter than a record, even with nothing queued
read-short-queued EINVAL a read shorter than a record with records queued
read-many 64 a read takes as many whole records as fit
read-other-reader 64 every open file gets every record
read-rest-nonblock EAGAIN a reader's queue is its own
write-short EINVAL a write shorter than a record
write-records 32 a write injects whole records
read-after-write 32 readers get the injected records
open-readwrite ok the device opens for reading and writing
poll-queued 1 poll for POLLIN with a record queued: POLLIN
poll-gone 25 poll for POLLIN once the device is gone, a record queued: POLLIN|POLLERR|POLLHUP
read-gone-queued ENODEV a read once the device is gone, records queued or not
read-gone-again ENODEV and every read after it
write-gone ENODEV a write once the device is gone
open-gone ENOENT an open once the device node is gone
name-query 19/velmar-evdev-probe\0 the name query gives the name and its NUL, and their count
name-cut 6/velmar a name query cut short gives no NUL
key-bits 96/30 the key query gives 96 bytes of key bits, only KEY_A set
name-gone ENODEV a query once the device is gone
TABLE
