// boardsim's input event device, dev/input/event1: native struct
// input_event records from a queue that the tests fill or that writes to the
// device inject, with injected read failures and short reads. It behaves as
// the kernel's evdev does, except that all readers share the one queue
// (the kernel gives each open file its own). Every function is called with
// the board mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace testsupport::boardsim {

// A read of the device into @buf: as many whole records as fit. Blocks,
// releasing @lock, until a record is queued or reads fail, unless @flags
// (the file's flags as they are now, O_NONBLOCK perhaps set by fcntl()) say
// not to. @return the bytes read or -errno (-EINVAL for a buffer smaller
// than a record).
int event_read(int flags, char *buf, size_t size, std::unique_lock<std::mutex> &lock);
// A write to the device: its whole records are queued. @return the bytes
// taken or -errno (-EINVAL for less than a record, the failure of reads).
int event_write(const char *buf, size_t size);
// The poll() mask of the device.
unsigned event_poll();

void input_queue(uint16_t type, uint16_t code, int32_t value);
// From now on reads fail with @err; 0 ends that.
void input_fail(int err);
// The next read delivers only @bytes of its record.
void input_short(size_t bytes);
// Drops the queued records.
void input_clear();
// "queued N", "fail ERRNO", "short BYTES", a line each.
std::string input_report();

}  // namespace testsupport::boardsim
