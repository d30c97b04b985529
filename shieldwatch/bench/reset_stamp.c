/* Stand-in reset script for the shieldwatch measurement: appends the time it
 * started (CLOCK_MONOTONIC, nanoseconds) to "stamps" in its working directory. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\n",
                   (long long)now.tv_sec * 1000000000LL + (long long)now.tv_nsec);
  int fd = open("stamps", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || n <= 0 || write(fd, line, (size_t)n) != n)
    return 1;
  close(fd);
  return 0;
}
