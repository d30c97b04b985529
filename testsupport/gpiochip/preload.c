/* The stand-in for /dev/gpiochipN, preloaded into the program under test:
 * opens of /dev/gpiochip* and the GPIO ioctls on what they return are
 * served by the model of the test (standin.cpp). A line request's
 * descriptor is a socket on which the model writes the kernel's event
 * records, so that poll and read on it are the program's own calls; the
 * model hears of each, for what Linux 6.1 does around them when the chip
 * goes (gpiolib-cdev's call_read_locked and linereq_poll). */
#define _GNU_SOURCE
/* The plain and the 64-bit calls are each defined here under their own names,
 * which a 64-bit off_t would fold into one. */
#undef _FILE_OFFSET_BITS
/* read and poll are defined here, which the C library's fortified inline
 * versions of them would stand in front of; their _chk entries are below. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "wire.h"

/* What each descriptor is to the stand-in: -1 nothing, -2 a chip, else a
 * line request and the number is its control socket. */
#define MAX_FDS 1024
static int kinds[MAX_FDS];
static int kinds_ready;

/* The program's children (the reset script) get the machine's devices, and
 * an i386 build's stand-in would not load into the host's /bin/sh. */
__attribute__((constructor)) static void keep_to_this_process(void) {
  unsetenv("LD_PRELOAD");
}

static void init_kinds(void) {
  if (kinds_ready)
    return;
  for (int i = 0; i < MAX_FDS; ++i)
    kinds[i] = -1;
  kinds_ready = 1;
}

static int kind(int fd) {
  init_kinds();
  return fd >= 0 && fd < MAX_FDS ? kinds[fd] : -1;
}

static int is_chip_path(const char *path) {
  return path != NULL && strncmp(path, "/dev/gpiochip", 13) == 0;
}

/* One call to the model and its reply, with the descriptors it passes. */
static int call(int sock, const struct gpiochip_wire_call *c, struct gpiochip_wire_reply *r,
                int fds[2], int cloexec) {
  if (send(sock, c, sizeof *c, MSG_NOSIGNAL) != (ssize_t)sizeof *c)
    return -EIO;
  char control[CMSG_SPACE(2 * sizeof(int))];
  struct iovec iov = {r, sizeof *r};
  struct msghdr msg = {0};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(sock, &msg, cloexec ? MSG_CMSG_CLOEXEC : 0);
  if (got != (ssize_t)sizeof *r)
    return -EIO;
  struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
  if (fds != NULL && cm != NULL && cm->cmsg_type == SCM_RIGHTS)
    memcpy(fds, CMSG_DATA(cm), 2 * sizeof(int));
  return 0;
}

static int real_openat(int dir, const char *path, int flags, mode_t mode) {
  static int (*next)(int, const char *, int, ...);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "openat");
  return next(dir, path, flags, mode);
}

static int real_close(int fd) {
  static int (*next)(int);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "close");
  return next(fd);
}

/* The device file's owner and mode decide who opens the chip, as the
 * kernel's device node's do: the placeholder that stands at the path is
 * opened as asked, and closed again. */
static int may_open(int dir, const char *path, int flags) {
  const int fd = real_openat(dir, path, (flags & O_ACCMODE) | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0)
    return 0;
  real_close(fd);
  return 1;
}

static int open_chip(int dir, const char *path, int flags) {
  const char *name = getenv(GPIOCHIP_STANDIN_ENV);
  if (name == NULL) {
    errno = ENOENT;
    return -1;
  }
  if (!may_open(dir, path, flags))
    return -1;
  const int type = SOCK_SEQPACKET | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
  const int sock = socket(AF_UNIX, type, 0);
  if (sock < 0)
    return -1;
  struct sockaddr_un addr = {0};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s", name);
  const socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(name));
  struct gpiochip_wire_call c = {0};
  struct gpiochip_wire_reply r;
  c.op = GPIOCHIP_WIRE_OPEN;
  snprintf(c.path, sizeof c.path, "%s", path);
  if (connect(sock, (struct sockaddr *)&addr, len) != 0 || call(sock, &c, &r, NULL, 0) != 0) {
    close(sock);
    errno = EIO;
    return -1;
  }
  if (r.err != 0) {
    close(sock);
    errno = r.err;
    return -1;
  }
  init_kinds();
  if (sock < MAX_FDS)
    kinds[sock] = -2;
  return sock;
}

#define MODE_ARG(flags, mode)            \
  do {                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list ap;                        \
      va_start(ap, flags);               \
      (mode) = va_arg(ap, mode_t);       \
      va_end(ap);                        \
    }                                    \
  } while (0)

/* Every way into open, each under its own name: the plain and the 64-bit
 * calls, and the fortified ones that a _FORTIFY_SOURCE build makes where it
 * sees no mode (clang against glibc 2.41 does for every such call). */
static int open_at(int dir, const char *path, int flags, mode_t mode) {
  return is_chip_path(path) ? open_chip(dir, path, flags) : real_openat(dir, path, flags, mode);
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_at(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_at(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  return open_at(dir, path, flags | O_LARGEFILE, mode);
}

int __open_2(const char *path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }

int __open64_2(const char *path, int flags) {
  return open_at(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

int __openat_2(int dir, const char *path, int flags) { return open_at(dir, path, flags, 0); }

int __openat64_2(int dir, const char *path, int flags) {
  return open_at(dir, path, flags | O_LARGEFILE, 0);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  const int k = kind(fd);
  if (k == -1) {
    static int (*next)(int, unsigned long, ...);
    if (next == NULL)
      *(void **)&next = dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
  }
  struct gpiochip_wire_call c = {0};
  struct gpiochip_wire_reply r;
  const size_t size = _IOC_SIZE(request);
  if (size > sizeof c.arg || arg == NULL) {
    errno = size > sizeof c.arg ? ENOTTY : EFAULT;
    return -1;
  }
  c.op = GPIOCHIP_WIRE_IOCTL;
  c.cmd = (uint32_t)request;
  memcpy(c.arg, arg, size);
  int fds[2] = {-1, -1};
  if (call(k == -2 ? fd : k, &c, &r, fds, 1) != 0) {
    errno = EIO;
    return -1;
  }
  if (r.err != 0) {
    errno = r.err;
    return -1;
  }
  memcpy(arg, r.arg, size);
  if (fds[0] >= 0) {
    /* The request's descriptor goes where the kernel puts it: in the
     * request's fd field. */
    if (fds[0] < MAX_FDS)
      kinds[fds[0]] = fds[1];
    memcpy((char *)arg + size - sizeof(int32_t), &fds[0], sizeof(int32_t));
  }
  return 0;
}

int close(int fd) {
  const int k = kind(fd);
  if (k >= 0)
    real_close(k);
  if (k != -1)
    kinds[fd] = -1;
  return real_close(fd);
}

/* A request's call without argument (GPIOCHIP_WIRE_READ_BEGIN...) on its
 * control socket @control. @return the model's errno, 0, or EIO. */
static int request_call(int control, uint32_t op) {
  struct gpiochip_wire_call c = {0};
  struct gpiochip_wire_reply r;
  c.op = op;
  if (call(control, &c, &r, NULL, 0) != 0)
    return EIO;
  return r.err;
}

static ssize_t real_read(int fd, void *buf, size_t count) {
  static ssize_t (*next)(int, void *, size_t);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "read");
  return next(fd, buf, count);
}

/* linereq_read holds the chip's lock (down_read) for as long as it waits for
 * an event, which the chip's removal (down_write) then waits for; the model
 * counts the read from its begin to its end. A chip that has gone fails
 * the read with ENODEV, a buffer too small for one record with EINVAL. */
static ssize_t request_read(int fd, int control, void *buf, size_t count) {
  int err = request_call(control, GPIOCHIP_WIRE_READ_BEGIN);
  if (err != 0) {
    errno = err;
    return -1;
  }
  ssize_t got = -1;
  err = EINVAL;
  if (count >= sizeof(struct gpio_v2_line_event)) {
    got = real_read(fd, buf, count);
    err = errno;
  }
  request_call(control, GPIOCHIP_WIRE_READ_END);
  errno = err;
  return got;
}

ssize_t read(int fd, void *buf, size_t count) {
  const int k = kind(fd);
  return k >= 0 ? request_read(fd, k, buf, count) : real_read(fd, buf, count);
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t size) {
  (void)size;
  return read(fd, buf, count);
}

/* linereq_poll takes the chip's lock only around its check and registration,
 * and reports POLLHUP | POLLERR for a chip that has gone; the removal wakes
 * no poller, so only a poll that starts after it sees the chip gone.
 * @return whether @pfd is a request whose chip has gone. */
static int request_gone(const struct pollfd *pfd) {
  const int k = kind(pfd->fd);
  return k >= 0 && request_call(k, GPIOCHIP_WIRE_POLL) == ENODEV;
}

/* After the real poll (at once where a chip has gone): the gone requests'
 * POLLHUP | POLLERR in place of what their sockets showed. */
static int mark_gone(struct pollfd *fds, nfds_t n, int ready) {
  if (ready < 0)
    return ready;
  ready = 0;
  for (nfds_t i = 0; i < n; ++i) {
    if (request_gone(&fds[i]))
      fds[i].revents = POLLHUP | POLLERR;
    ready += fds[i].revents != 0;
  }
  return ready;
}

static int any_gone(const struct pollfd *fds, nfds_t n) {
  for (nfds_t i = 0; i < n; ++i)
    if (request_gone(&fds[i]))
      return 1;
  return 0;
}

int poll(struct pollfd *fds, nfds_t n, int timeout) {
  static int (*next)(struct pollfd *, nfds_t, int);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "poll");
  if (!any_gone(fds, n))
    return next(fds, n, timeout);
  return mark_gone(fds, n, next(fds, n, 0));
}

int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t size) {
  (void)size;
  return poll(fds, n, timeout);
}
