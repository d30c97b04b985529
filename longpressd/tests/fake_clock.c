/* A clock the tests set, preloaded into longpressd in place of the C
 * library's clock calls. Each reading comes from the file "fake-clock"
 * in the working directory, "<monotonic ns> <wall clock ns>", and is logged,
 * one line per call, to "clock-reads" there: "<clock> <seconds>.<ns>", where
 * <clock> is "monotonic" or "realtime". Without a readable "fake-clock" the
 * program aborts rather than quietly falling back to the real clock. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* The watcher alone reads the test's clock: the shell and the tool it
 * starts get the real one, and an i386 watcher's x86_64 shell no library of
 * the wrong class. */
__attribute__((constructor)) static void keep_to_this_process(void) {
  unsetenv("LD_PRELOAD");
}

static long long fake_ns(int monotonic) {
  char text[128];
  int fd = open("fake-clock", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    abort();
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0)
    abort();
  text[got] = '\0';
  char *end;
  long long mono = strtoll(text, &end, 10);
  long long real = strtoll(end, NULL, 10);
  return monotonic ? mono : real;
}

static void log_reading(const char *clock, long long ns) {
  char line[96];
  int len =
      snprintf(line, sizeof line, "%s %lld.%09lld\n", clock, ns / 1000000000, ns % 1000000000);
  int fd = open("clock-reads", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || len <= 0)
    abort();
  if (write(fd, line, (size_t)len) != len)
    abort();
  close(fd);
}

static long long reading(int monotonic) {
  long long ns = fake_ns(monotonic);
  log_reading(monotonic ? "monotonic" : "realtime", ns);
  return ns;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  int monotonic;
  switch (id) {
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
      monotonic = 1;
      break;
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_TAI:
      monotonic = 0;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  long long ns = reading(monotonic);
  ts->tv_sec = (time_t)(ns / 1000000000);
  ts->tv_nsec = (long)(ns % 1000000000);
  return 0;
}

/* The wall clock's other doors follow the same fake wall clock, so that a
 * watcher timing with them sees the steps a test makes. */
int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
  (void)tz;
  long long ns = reading(0);
  tv->tv_sec = (time_t)(ns / 1000000000);
  tv->tv_usec = (suseconds_t)(ns % 1000000000 / 1000);
  return 0;
}

time_t time(time_t *out) {
  time_t now = (time_t)(reading(0) / 1000000000);
  if (out)
    *out = now;
  return now;
}
