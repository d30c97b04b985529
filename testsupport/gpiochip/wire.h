/* The messages between the preloaded stand-in and its model (standin.cpp),
 * over SOCK_SEQPACKET sockets in the abstract namespace, which a mount
 * namespace does not hide. */
#ifndef TESTSUPPORT_GPIOCHIP_WIRE_H
#define TESTSUPPORT_GPIOCHIP_WIRE_H

#include <stdint.h>

/* The environment variable naming the model's socket. */
#define GPIOCHIP_STANDIN_ENV "GPIOCHIP_STANDIN"

enum {
  GPIOCHIP_WIRE_OPEN = 1,
  GPIOCHIP_WIRE_IOCTL = 2,
  /* On a line request's control socket: a read of the request begins or
   * ends (the chip's lock, which a removal waits for, is held between
   * them), and a poll asks whether the chip is still there. */
  GPIOCHIP_WIRE_READ_BEGIN = 3,
  GPIOCHIP_WIRE_READ_END = 4,
  GPIOCHIP_WIRE_POLL = 5
};

/* An open of a chip (path), an ioctl with its argument's bytes, or one of
 * a request's read and poll calls (no argument). */
struct gpiochip_wire_call {
  uint32_t op;
  uint32_t cmd;
  char path[64];
  uint8_t arg[1024];
};

/* 0 or the errno of the call (ENODEV: the chip has gone), and the argument as the call left it. With
 * the reply to GPIO_V2_GET_LINE_IOCTL come two descriptors: the request's
 * events, which becomes the request's descriptor, and its control socket
 * for the request's own ioctls. */
struct gpiochip_wire_reply {
  int32_t err;
  uint8_t arg[1024];
};

#endif
