// A GPIO chip and its line requests over the kernel's GPIO character
// device (/dev/gpiochipN). The one place that knows the kernel's uAPI, so
// that a move to another library changes this file and its .cpp alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace shieldwatch {

// An open chip. The program opens one, once, so it lives in static storage;
// gpio_chip_open() hands out a pointer to it.
struct gpio_chip;

// One edge as the kernel reported and stamped it.
struct gpio_edge {
  uint64_t timestamp_ns;  // CLOCK_MONOTONIC, taken by the kernel at the edge
  bool rising;
  uint32_t seqno;  // of the request's events, from 1
};

// Opens the chip that @word names as libgpiod's tools do: a path (with a
// '/'), a number N (/dev/gpiochipN), a device name below /dev, or else the
// label of one of the /dev/gpiochip* devices.
// @return 0 with *@chip set; -ENOENT when no chip has that name or label,
// -ENOTUNIQ when several chips have that label, -ENOTTY when the file is no
// GPIO chip, another negative errno of the open.
int gpio_chip_open(const char *word, gpio_chip **chip);

// Calls @visit with each GPIO chip below /dev, in the order of their
// numbers; a chip lasts for its call.
// @return 0 or a negative errno of /dev.
int gpio_chip_each(void (*visit)(const gpio_chip *chip, void *context), void *context);

// The device file opened, e.g. "/dev/gpiochip0" (the word itself for a path).
const char *gpio_chip_path(const gpio_chip *chip);
// The kernel's name ("gpiochip0") and label ("cp2112") of the chip.
const char *gpio_chip_name(const gpio_chip *chip);
const char *gpio_chip_label(const gpio_chip *chip);
uint32_t gpio_chip_lines(const gpio_chip *chip);

// Finds the line that @word names: a decimal offset, else a line name.
// @return the offset; -ERANGE for a number beyond the chip's lines, -ENOENT
// for a word that is no number and no line name, another negative errno of
// the line information.
int64_t gpio_chip_find_line(const gpio_chip *chip, const char *word);

// Copies the consumer of line @offset (who holds it) into @buf, "" if none.
// @return 0 or a negative errno.
int gpio_chip_line_consumer(const gpio_chip *chip, uint32_t offset, char *buf, size_t size);

// Requests line @offset as an output driven at @value (0 or 1), for @consumer.
// @return the request's descriptor (close-on-exec) or a negative errno:
// -EBUSY when another requester holds the line.
int gpio_chip_request_output(const gpio_chip *chip, uint32_t offset, const char *consumer,
                             int value);

// Requests line @offset as an input reporting both edges, debounced by the
// kernel for @debounce_us microseconds (0: none).
// @return the request's descriptor (close-on-exec) or a negative errno:
// -EBUSY when the line is held, -ENXIO when the chip cannot detect edges
// (or debounce in software), -EINVAL or another when it refuses the debounce.
int gpio_chip_request_edges(const gpio_chip *chip, uint32_t offset, const char *consumer,
                            uint32_t debounce_us);

// Drives the line of output request @request to @value (0 or 1).
// @return 0 or a negative errno.
int gpio_request_set_value(int request, int value);

// @return the level of the line of @request (0 or 1) or a negative errno.
int gpio_request_get_value(int request);

// Waits up to @timeout_ms for edges of @request without holding the chip:
// a read that blocks holds the chip's lock against its removal (Linux
// 6.1's gpiolib-cdev), a poll does not.
// @return 1 when edges are there to read, 0 when none came in time,
// -ENODEV when the chip has gone (POLLHUP or POLLERR), another negative
// errno of the poll.
int gpio_request_wait_edges(int request, int timeout_ms);

// Reads up to @count of the edges that gpio_request_wait_edges() found.
// @return the number of edges read, or a negative errno: -EIO when the
// kernel returned no whole record, -ENODEV when the chip has gone.
int gpio_request_read_edges(int request, gpio_edge *edges, size_t count);

}  // namespace shieldwatch
