/* Stand-in setup tool for the latency measurement: appends the monotonic
 * time at which it started, in nanoseconds, to "tool-started" in the
 * working directory. */
#include <stdio.h>
#include <time.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE *log = fopen("tool-started", "a");
  if (!log)
    return 1;
  fprintf(log, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return fclose(log) == 0 ? 0 : 1;
}
