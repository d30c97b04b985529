// boardsim's input event devices. The watched one, dev/input/event1:
// native struct input_event records that the tests queue or that writes to
// the device inject, with injected read failures and short reads. It
// behaves as the kernel's evdev does: each open file gets every record in a
// queue of its own. Unlike the kernel, records queued while no file is open
// are kept for the first one that opens. Other devices, dev/input/eventN
// that a test adds, are quiet: no record ever comes. Each device answers
// the queries of its name and keys (EVIOCGNAME, EVIOCGBIT(EV_KEY)). Every
// function is called with the board mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport::boardsim {

struct Handle;

// The number of the watched device, dev/input/event1.
constexpr int kWatchedEvent = 1;

// Whether a device is at dev/input/event1 (see input_unplug()).
bool input_present();
// Whether dev/input/event@number is there now, and the numbers of all that are.
bool input_node(int number);
std::vector<int> input_nodes();
// The device there now, for Handle::device at an open.
uint64_t input_device();
// A file of the device opens (it gets the records queued so far if it is
// the only one) or is released.
void event_open(const Handle &h);
void event_release(const Handle &h);

// A read of the device into @buf: as many whole records as fit. Blocks,
// releasing @lock, until a record is queued or reads fail, unless @flags
// (the file's flags as they are now, O_NONBLOCK perhaps set by fcntl()) say
// not to. @return the bytes read or -errno (-EINVAL for a buffer smaller
// than a record).
// A file opened on a device that has gone away fails with -ENODEV.
int event_read(const Handle &h, int flags, char *buf, size_t size,
               std::unique_lock<std::mutex> &lock);
// A write to the device: its whole records are queued. @return the bytes
// taken or -errno (-EINVAL for less than a record, the failure of reads).
int event_write(const Handle &h, const char *buf, size_t size);
// The poll() mask of the device: POLLERR|POLLHUP once it has gone away.
unsigned event_poll(const Handle &h);
// A control request (ioctl) to a device, recorded. EVIOCGNAME and
// EVIOCGBIT(EV_KEY) are answered into @data (their size is the command's)
// as evdev answers them: the count of bytes given; others are refused with
// -ENOTTY. Unlike the kernel, which leaves the rest of the caller's buffer
// alone, FUSE hands back the whole buffer: the bytes after the answer read 0.
int event_ioctl(const Handle &h, unsigned cmd, void *data);

void input_queue(uint16_t type, uint16_t code, int32_t value);
// From now on reads fail with @err; 0 ends that.
void input_fail(int err);
// The next read delivers only @bytes of its record.
void input_short(size_t bytes);
// Drops the queued records.
void input_clear();
// The device goes away as a removed one does on the kernel: its open files
// fail with ENODEV and poll POLLERR|POLLHUP (and POLLIN while records are
// queued, which no read delivers), and the node is gone (ENOENT). input_plug() puts a new device there, with no
// records and no failure; files opened before stay dead.
void input_unplug();
void input_plug();
// The name and keys (EV_KEY codes) of dev/input/event@number; a number other
// than 1 adds a quiet device there.
void input_device_caps(int number, const std::string &name, const std::vector<uint16_t> &keys);
// "queued N" (what the reader furthest behind has yet to read, or what
// waits for a first reader), "fail ERRNO", "short BYTES", "present 0|1", a
// line each, then "ioctl 0xCMD" for each control request received.
std::string input_report();

}  // namespace testsupport::boardsim
