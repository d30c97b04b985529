// pulsekeeper: feeds the service manager's software watchdog every half
// period while its marker file exists, and hangs once the file is removed so
// that an operator can provoke a watchdog expiry by deleting one file.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#ifndef PULSEKEEPER_MARKER
#define PULSEKEEPER_MARKER "/tmp/pulsekeeper.tmp"
#endif

namespace {

// strtol with base 10 and no end pointer, clamped to the signed 32-bit range
// so that a 64-bit long gives the same result as the board's 32-bit one.
int32_t parse_period(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The service's own notifications keep their form, which names no field
// that systemd shows: "<0>STATUS" is no field name, and the hang text has
// none. So each text also goes out as a valid STATUS= for `systemctl
// status`, and on standard error, where the journal takes the prefix as its
// priority. Not <0> (emerg): journald sends every emerg line to every
// terminal, so a hang provoked on purpose would flash on the console the
// operator types on.
constexpr const char kFailurePriority[] = "<3>";  // err
constexpr const char kHangPriority[] = "<2>";     // crit: the watchdog will strike

void report(const char *priority, const char *text) {
  sd_notifyf(0, "STATUS=%s\n", text);
  fprintf(stderr, "%s%s\n", priority, text);
}

[[noreturn]] void fail(const char *what, int error) {
  char text[256];
  snprintf(text, sizeof text, "%s: %s", what, strerror(error));
  sd_notifyf(0, "<0>STATUS=%s\nERRNO=%i", text, error);
  report(kFailurePriority, text);
  exit(255);
}

[[noreturn]] void fail_start_up() {
  fail("Failed to start up", EINVAL);
}

// Busy for good, making no call at all. The volatile read in every pass is a
// side effect the compiler must keep; without one it may delete the loop.
[[noreturn]] void hang() {
  volatile bool flag = true;
  for (;;)
    static_cast<void>(flag);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2)
    fail_start_up();

  int32_t requested = parse_period(argv[1]);
  // Halving a negative period held unsigned would ask for a ping every
  // few decades: refuse it like a malformed command line.
  if (requested < 0)
    fail_start_up();
  uint32_t period = static_cast<uint32_t>(requested);
  uint32_t interval = period / 2;

  // The interval is below 2^30 here, so it fits the line's %d.
  fprintf(stderr, "<4>Will ping every %ds \n", static_cast<int>(interval));

  if (period == 0) {
    sd_notify(0, "Systemd SW watchdog disabled, nothing to do\n");
    exit(0);
  }

  // A new marker is 0644: anyone may look at it, only its owner changes it.
  int fd = open(PULSEKEEPER_MARKER, O_RDWR | O_CREAT | O_SYNC | O_NOFOLLOW, 0644);
  if (fd < 0)
    fail("Failed to create file", errno);
  // A file left from an earlier run keeps all but its first byte. A failed
  // write is ignored: readiness is announced all the same.
  [[maybe_unused]] const ssize_t written = pwrite(fd, "A", 1, 0);
  fsync(fd);
  close(fd);

  sd_notify(0, "READY=1\n");

  do {
    sd_notify(0, "WATCHDOG=1\n");
    sleep(interval);
  } while (access(PULSEKEEPER_MARKER, F_OK) == 0);

  sd_notify(0, "<0>TEMP file disappeared, falling in hang mode\n");
  report(kHangPriority, "TEMP file disappeared, falling in hang mode");
  hang();
}
