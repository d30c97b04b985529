/* lowio on Linux i2c-dev: one device file per bus, I2C_SLAVE to pick the
 * slave, and one read() or write() system call per transfer. Transfers go
 * out only once a selection has succeeded: the descriptor's own address
 * before that, or after a refused I2C_SLAVE, is 0x00 or a stale one, and
 * 0x00 is the general call that every device on the bus listens to. */
#define _GNU_SOURCE
#include <stdint.h>
/* The library exports exactly what its header declares. */
#pragma GCC visibility push(default)
#include "lowio/i2c.h"
#pragma GCC visibility pop

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef LOWIO_I2C_DEVICE_FORMAT
#define LOWIO_I2C_DEVICE_FORMAT "/dev/i2c-%d"
#endif

struct lowio_i2c_context {
  int fd;         /* -1 when the bus could not be opened */
  int open_error; /* errno of that failed open */
  int selected;   /* the last selection succeeded */
};

int lowio_i2c_device_path(int bus, char *path, size_t size) {
  int length;

  if (!path)
    return -EINVAL;
  length = snprintf(path, size, LOWIO_I2C_DEVICE_FORMAT, bus);
  /* A cut path could name another file. */
  if (length < 0 || (size_t)length >= size) {
    if (size)
      path[0] = '\0';
    return -ENAMETOOLONG;
  }
  return length;
}

lowio_i2c_context *lowio_i2c_init(int bus) {
  char path[PATH_MAX];
  int length;
  lowio_i2c_context *ctx = malloc(sizeof(*ctx));

  if (!ctx)
    return NULL;
  ctx->fd = -1;
  ctx->open_error = 0;
  ctx->selected = 0;
  length = lowio_i2c_device_path(bus, path, sizeof(path));
  if (length < 0) {
    ctx->open_error = -length;
    return ctx;
  }
  ctx->fd = open(path, O_RDWR | O_CLOEXEC);
  if (ctx->fd < 0)
    ctx->open_error = errno;
  return ctx;
}

/* 0 when @ctx has an open device, else the negative errno to report. */
static int check_context(const lowio_i2c_context *ctx) {
  if (!ctx)
    return -EINVAL;
  if (ctx->fd < 0)
    return ctx->open_error ? -ctx->open_error : -EBADF;
  return 0;
}

/* check_context(), a buffer for @length bytes and a slave selected. */
static int check_transfer(const lowio_i2c_context *ctx, const void *data, int length) {
  int ret = check_context(ctx);

  if (ret)
    return ret;
  if (length < 0 || (!data && length > 0))
    return -EINVAL;
  if (!ctx->selected)
    return -EDESTADDRREQ;
  return 0;
}

int lowio_i2c_address(lowio_i2c_context *ctx, int address) {
  int ret = check_context(ctx);

  if (ret)
    return ret;
  ctx->selected = 0;
  if (address < LOWIO_I2C_ADDRESS_MIN || address > LOWIO_I2C_ADDRESS_MAX)
    return -EINVAL;
  if (ioctl(ctx->fd, I2C_SLAVE, (unsigned long)address) < 0)
    return -errno;
  ctx->selected = 1;
  return 0;
}

int lowio_i2c_write(lowio_i2c_context *ctx, const uint8_t *data, int length) {
  int ret = check_transfer(ctx, data, length);
  ssize_t n;

  if (ret)
    return ret;
  n = write(ctx->fd, data, (size_t)length);
  if (n < 0)
    return -errno;
  return n == length ? 0 : -EIO;
}

int lowio_i2c_write_byte(lowio_i2c_context *ctx, uint8_t byte) {
  return lowio_i2c_write(ctx, &byte, 1);
}

int lowio_i2c_read(lowio_i2c_context *ctx, uint8_t *data, int length) {
  int ret = check_transfer(ctx, data, length);
  ssize_t n;

  if (ret)
    return ret;
  n = read(ctx->fd, data, (size_t)length);
  if (n < 0)
    return -errno;
  return (int)n;
}

int lowio_i2c_stop(lowio_i2c_context *ctx) {
  int ret = 0;

  if (!ctx)
    return 0;
  if (ctx->fd >= 0 && close(ctx->fd) < 0)
    ret = -errno;
  free(ctx);
  return ret;
}
