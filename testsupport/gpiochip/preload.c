/* The stand-in for /dev/gpiochipN, preloaded into the program under test:
 * opens of /dev/gpiochip* and the GPIO ioctls on what they return are
 * served by the model of the test (standin.cpp). A line request's
 * descriptor is a socket on which the model writes the kernel's event
 * records, so that poll and read on it are the program's own calls. */
#define _GNU_SOURCE
/* The plain and the 64-bit calls are each defined here under their own names,
 * which a 64-bit off_t would fold into one. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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

static int open_chip(const char *path, int flags) {
  const char *name = getenv(GPIOCHIP_STANDIN_ENV);
  if (name == NULL) {
    errno = ENOENT;
    return -1;
  }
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

static int real_openat(int dir, const char *path, int flags, mode_t mode) {
  static int (*next)(int, const char *, int, ...);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "openat");
  return next(dir, path, flags, mode);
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
  return is_chip_path(path) ? open_chip(path, flags) : real_openat(dir, path, flags, mode);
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
  static int (*next)(int);
  if (next == NULL)
    *(void **)&next = dlsym(RTLD_NEXT, "close");
  const int k = kind(fd);
  if (k >= 0)
    next(k);
  if (k != -1)
    kinds[fd] = -1;
  return next(fd);
}
