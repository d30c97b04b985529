// The kernel's GPIO character device (uAPI v2 of <linux/gpio.h>): see
// gpio_chip.hpp.
#include "gpio_chip.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace shieldwatch {

// info is a snapshot taken at the open; the name, label and line count are answered from it
// without asking the kernel again.
struct gpio_chip {
  int fd;
  char path[PATH_MAX];
  gpiochip_info info;
};

namespace {

// All zero, so that its 4 KiB lie in .bss and not in the program's file.
gpio_chip the_chip;

// An empty word is no number, so a bare "gpiochip" in /dev is passed over.
bool all_digits(const char *word) {
  if (*word == '\0')
    return false;
  for (; *word; ++word)
    if (*word < '0' || *word > '9')
      return false;
  return true;
}

// Opens @path as a GPIO chip into @chip. @return 0 or a negative errno.
int open_chip(const char *path, gpio_chip *chip) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return -errno;
  gpiochip_info info = {};
  // Any file can be opened; this call is what tells a GPIO chip from another device.
  if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    // Saved first, because close() may change errno.
    const int err = errno;
    close(fd);
    return -err;
  }
  // @chip is written after everything has succeeded, so a failure leaves the caller's chip as it
  // was.
  chip->fd = fd;
  snprintf(chip->path, sizeof chip->path, "%s", path);
  chip->info = info;
  return 0;
}

// The number N of the device gpiochipN below /dev that is the lowest above
// @after. @return that number, or -1 when there is none.
long next_chip(int dev, long after) {
  long next = -1;
  lseek(dev, 0, SEEK_SET);
  char buf[4096];
  ssize_t got;
  while ((got = getdents64(dev, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const dirent64 *entry = reinterpret_cast<const dirent64 *>(buf + at);
      at += entry->d_reclen;
      if (strncmp(entry->d_name, "gpiochip", 8) != 0 || !all_digits(entry->d_name + 8))
        continue;
      const long number = strtol(entry->d_name + 8, nullptr, 10);
      if (number > after && (next < 0 || number < next))
        next = number;
    }
  }
  return next;
}

// Opens each GPIO chip below /dev in the order of their numbers and hands
// it to @visit, which keeps it (true) or leaves it to be closed (false).
// Files that open as no chip are passed over. @return 0 or a negative errno.
int each_chip(bool (*visit)(gpio_chip *chip, void *context), void *context) {
  const int dev = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dev < 0)
    return -errno;
  for (long number = -1; (number = next_chip(dev, number)) >= 0;) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "/dev/gpiochip%ld", number);
    gpio_chip chip;  // all set by the open
    if (open_chip(path, &chip) == 0 && !visit(&chip, context))
      close(chip.fd);
  }
  close(dev);
  return 0;
}

struct LabelSearch {
  const char *label;
  gpio_chip *chip;  // the first chip that has it
  int found;
};

bool keep_first_labelled(gpio_chip *chip, void *context) {
  LabelSearch &search = *static_cast<LabelSearch *>(context);
  if (strncmp(chip->info.label, search.label, sizeof chip->info.label) != 0)
    return false;
  if (++search.found > 1)
    return false;
  *search.chip = *chip;
  return true;
}

// The one chip labelled @label. @return 0 or a negative errno; -ENOENT for
// none, -ENOTUNIQ when several share it, so that none is taken on a guess.
int open_by_label(const char *label, gpio_chip *chip) {
  LabelSearch search = {label, chip, 0};
  const int err = each_chip(keep_first_labelled, &search);
  if (err != 0)
    return err;
  if (search.found == 1)
    return 0;
  if (search.found > 1) {
    close(chip->fd);
    return -ENOTUNIQ;
  }
  return -ENOENT;
}

struct Listing {
  void (*visit)(const gpio_chip *chip, void *context);
  void *context;
};

bool list_one(gpio_chip *chip, void *context) {
  const Listing &listing = *static_cast<Listing *>(context);
  listing.visit(chip, listing.context);
  return false;
}

int line_info(const gpio_chip *chip, uint32_t offset, gpio_v2_line_info *info) {
  *info = {};
  // The offset is the input of this call; the rest must be zero, as the kernel refuses non-zero
  // padding.
  info->offset = offset;
  return ioctl(chip->fd, GPIO_V2_GET_LINEINFO_IOCTL, info) == 0 ? 0 : -errno;
}

// Each request holds a single line, so that line has index 0, and bit 0 in masks and values,
// whatever its offset on the chip. The returned descriptor is separate from the chip's, and
// closing it releases the line.
int request_line(const gpio_chip *chip, uint32_t offset, const char *consumer,
                 const gpio_v2_line_config &config) {
  gpio_v2_line_request request = {};
  request.offsets[0] = offset;
  request.num_lines = 1;
  snprintf(request.consumer, sizeof request.consumer, "%s", consumer);
  request.config = config;
  if (ioctl(chip->fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0)
    return -errno;
  return request.fd;
}

}  // namespace

int gpio_chip_open(const char *word, gpio_chip **chip) {
  char path[PATH_MAX];
  int err;
  if (strchr(word, '/') != nullptr) {
    err = open_chip(word, &the_chip);
  } else {
    if (all_digits(word))
      snprintf(path, sizeof path, "/dev/gpiochip%s", word);
    else
      snprintf(path, sizeof path, "/dev/%s", word);
    err = open_chip(path, &the_chip);
    if (err == -ENOENT && !all_digits(word))
      err = open_by_label(word, &the_chip);
  }
  if (err != 0)
    return err;
  *chip = &the_chip;
  return 0;
}

int gpio_chip_each(void (*visit)(const gpio_chip *chip, void *context), void *context) {
  Listing listing = {visit, context};
  return each_chip(list_one, &listing);
}

const char *gpio_chip_path(const gpio_chip *chip) {
  return chip->path;
}

const char *gpio_chip_name(const gpio_chip *chip) {
  return chip->info.name;
}

const char *gpio_chip_label(const gpio_chip *chip) {
  return chip->info.label;
}

uint32_t gpio_chip_lines(const gpio_chip *chip) {
  return chip->info.lines;
}

int64_t gpio_chip_find_line(const gpio_chip *chip, const char *word) {
  // Digits are decided first, so a line whose name is all digits can be reached by its offset
  // alone.
  if (all_digits(word)) {
    // Digits beyond any 32-bit offset are still a number, just out of range.
    errno = 0;
    const unsigned long long offset = strtoull(word, nullptr, 10);
    // Offsets run from 0 to lines - 1: on a chip of 15 lines "14" is found and "15" gives -ERANGE.
    if (errno != 0 || offset >= chip->info.lines)
      return -ERANGE;
    return static_cast<int64_t>(offset);
  }
  // Asks the kernel line by line; the lowest offset wins if names repeat, and the first error ends
  // the search.
  for (uint32_t offset = 0; offset < chip->info.lines; ++offset) {
    gpio_v2_line_info info;
    const int err = line_info(chip, offset, &info);
    if (err != 0)
      return err;
    if (info.name[0] != '\0' && strncmp(info.name, word, sizeof info.name) == 0)
      return offset;
  }
  return -ENOENT;
}

int gpio_chip_line_consumer(const gpio_chip *chip, uint32_t offset, char *buf, size_t size) {
  gpio_v2_line_info info;
  const int err = line_info(chip, offset, &info);
  if (err != 0)
    return err;
  // The precision keeps the read within the kernel's field, and @size cuts the copy to the
  // caller's buffer.
  snprintf(buf, size, "%.*s", static_cast<int>(sizeof info.consumer), info.consumer);
  return 0;
}

int gpio_chip_request_output(const gpio_chip *chip, uint32_t offset, const char *consumer,
                             int value) {
  gpio_v2_line_config config = {};
  config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  config.num_attrs = 1;
  config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  // The level travels with the request, so the line becomes an output already at @value, with no
  // other level in between.
  config.attrs[0].attr.values = value ? 1 : 0;
  config.attrs[0].mask = 1;
  return request_line(chip, offset, consumer, config);
}

int gpio_chip_request_edges(const gpio_chip *chip, uint32_t offset, const char *consumer,
                            uint32_t debounce_us) {
  gpio_v2_line_config config = {};
  config.flags =
      GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  // Without a debounce the attribute is left out altogether.
  if (debounce_us != 0) {
    config.num_attrs = 1;
    config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
    config.attrs[0].attr.debounce_period_us = debounce_us;
    config.attrs[0].mask = 1;
  }
  return request_line(chip, offset, consumer, config);
}

int gpio_request_set_value(int request, int value) {
  gpio_v2_line_values values = {};
  values.bits = value ? 1 : 0;
  values.mask = 1;
  return ioctl(request, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0 ? 0 : -errno;
}

int gpio_request_get_value(int request) {
  gpio_v2_line_values values = {};
  values.mask = 1;
  if (ioctl(request, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0)
    return -errno;
  return (values.bits & 1) ? 1 : 0;
}

int gpio_request_wait_edges(int request, int timeout_ms) {
  pollfd fd = {request, POLLIN, 0};
  const int ready = poll(&fd, 1, timeout_ms);
  if (ready < 0)
    return -errno;
  if (fd.revents & (POLLHUP | POLLERR))
    return -ENODEV;
  if (fd.revents & POLLNVAL)
    return -EBADF;
  return ready > 0 && (fd.revents & POLLIN) ? 1 : 0;
}

int gpio_request_read_edges(int request, gpio_edge *edges, size_t count) {
  // The kernel hands out whole records only, as many as fit.
  gpio_v2_line_event events[16];
  // A larger @count is cut to 16; edges left over stay queued for the next call.
  if (count > sizeof events / sizeof events[0])
    count = sizeof events / sizeof events[0];
  const ssize_t got = read(request, events, count * sizeof events[0]);
  if (got < 0)
    return -errno;
  const size_t n = static_cast<size_t>(got) / sizeof events[0];
  // 96 bytes are two 48-byte records. An empty or partial read becomes an error, so success means
  // at least one edge.
  if (n == 0 || static_cast<size_t>(got) % sizeof events[0] != 0)
    return -EIO;
  for (size_t i = 0; i < n; ++i) {
    edges[i].timestamp_ns = events[i].timestamp_ns;
    edges[i].rising = events[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE;
    // The line's own sequence number, equal to the request's count because the request has one
    // line.
    edges[i].seqno = events[i].line_seqno;
  }
  return static_cast<int>(n);
}

}  // namespace shieldwatch
