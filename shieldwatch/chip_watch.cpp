// shieldwatch's character-device mode: see chip_watch.hpp.
#include "chip_watch.hpp"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "gpio_chip.hpp"
#include "reset_script.hpp"

namespace shieldwatch {

namespace {

// What the kernel shows as the lines' holder (gpioinfo's "consumer").
constexpr const char kConsumer[] = "shieldwatch";

// How long a wait for edges lasts at most. Linux 6.1 does not wake a
// poller when its chip goes; the next poll finds the chip gone, so this
// bounds how long the watcher outlives its chip.
constexpr int kWaitMs = 500;

// Levels as the sysfs mode keeps them: the value file's characters.
constexpr uint8_t kLow = '0', kHigh = '1';

void list_chip(const gpio_chip *chip, void *) {
  // As gpiodetect lists them.
  fprintf(stderr, "  %s [%s] (%u lines)\n", gpio_chip_name(chip), gpio_chip_label(chip),
          gpio_chip_lines(chip));
}

void report_open_fault(const char *word, int err) {
  if (err == -ENOENT) {
    fprintf(stderr, "No GPIO chip %s: no such device, device name or chip label\n", word);
  } else if (err == -ENOTUNIQ) {
    // Which of them is the shield's, only the one who names it knows.
    fprintf(stderr, "More than one GPIO chip is labelled %s; the chips present:\n", word);
    gpio_chip_each(list_chip, nullptr);
  } else if (err == -ENOTTY) {
    fprintf(stderr, "%s is no GPIO chip: %s\n", word, strerror(-err));
  } else {
    fprintf(stderr, "Cannot open GPIO chip %s: %s\n", word, strerror(-err));
  }
}

// @return the offset that @word names on @chip, or -1 after its message.
int64_t find_line(const gpio_chip *chip, const char *word) {
  const int64_t offset = gpio_chip_find_line(chip, word);
  if (offset >= 0)
    return offset;
  const char *name = gpio_chip_name(chip), *label = gpio_chip_label(chip);
  if (offset == -ERANGE)
    fprintf(stderr, "%s [%s]: no line %s: the chip has %u lines\n", name, label, word,
            gpio_chip_lines(chip));
  else if (offset == -ENOENT)
    fprintf(stderr, "%s [%s]: no line %s: neither an offset nor a line name\n", name, label,
            word);
  else
    fprintf(stderr, "%s [%s]: cannot read the line names: %s\n", name, label,
            strerror(static_cast<int>(-offset)));
  return -1;
}

void report_request_fault(const gpio_chip *chip, uint32_t offset, const char *what, int err) {
  const char *name = gpio_chip_name(chip), *label = gpio_chip_label(chip);
  char holder[64] = "";
  if (err == -EBUSY && gpio_chip_line_consumer(chip, offset, holder, sizeof holder) == 0 &&
      holder[0] != '\0') {
    fprintf(stderr, "%s [%s] line %u: cannot request it %s: %s (held by \"%s\")\n", name, label,
            offset, what, strerror(-err), holder);
  } else if (err == -ENXIO) {
    fprintf(stderr, "%s [%s] line %u: cannot request it %s: %s (the chip cannot detect its edges)\n",
            name, label, offset, what, strerror(-err));
  } else {
    fprintf(stderr, "%s [%s] line %u: cannot request it %s: %s\n", name, label, offset, what,
            strerror(-err));
  }
}

// Requests the button's line for both edges, debounced by the kernel.
// @return its request, or -1 after the message.
int request_button(const gpio_chip *chip, uint32_t offset, uint32_t debounce_ms) {
  const int request = gpio_chip_request_edges(chip, offset, kConsumer, debounce_ms * 1000);
  if (request >= 0)
    return request;
  // A busy line and a line without an interrupt (which neither edges nor
  // the kernel's software debounce can do without) are what they are with
  // a debounce too; anything else is the debounce refused. Watching the
  // line undebounced instead would turn each bounce into a press or a
  // release. No second request tells them apart: on hid-cp2112 of Linux
  // 6.1 each release of a line's interrupt may meet its poll and hang the
  // kernel.
  if (debounce_ms != 0 && request != -EBUSY && request != -ENXIO) {
    fprintf(stderr, "%s [%s] line %u: the chip cannot debounce it (%u ms): %s\n",
            gpio_chip_name(chip), gpio_chip_label(chip), offset, debounce_ms, strerror(-request));
    return -1;
  }
  report_request_fault(chip, offset, "for both edges", request);
  return -1;
}

}  // namespace

int watch_chip(const Settings &settings) {
  gpio_chip *chip = nullptr;
  const int err = gpio_chip_open(settings.chip, &chip);
  if (err != 0) {
    report_open_fault(settings.chip, err);
    return 1;
  }
  const int64_t in = find_line(chip, settings.reset_input_word);
  if (in < 0)
    return 1;
  const int64_t out = find_line(chip, settings.reset_output_word);
  if (out < 0)
    return 1;
  const uint32_t in_offset = static_cast<uint32_t>(in), out_offset = static_cast<uint32_t>(out);
  // Only the chip tells that two words name one line; its second request
  // would be refused as busy, held by this very process.
  if (in_offset == out_offset) {
    fprintf(stderr, "%s [%s] line %u: the input (-i %s) and the output (-o %s) are the same line\n",
            gpio_chip_name(chip), gpio_chip_label(chip), in_offset, settings.reset_input_word,
            settings.reset_output_word);
    return 1;
  }
  const int verbose_level = settings.verbose_level;

  // The shield's reset: low from the request on, then high, and kept so
  // while the process holds the line.
  const int output = gpio_chip_request_output(chip, out_offset, kConsumer, 0);
  if (output < 0) {
    report_request_fault(chip, out_offset, "as an output", output);
    return 1;
  }
  if (verbose_level >= 2)
    printf("Output line:%s line %u driven 0, then 1\n", gpio_chip_path(chip), out_offset);
  const int high = gpio_request_set_value(output, 1);
  if (high != 0) {
    fprintf(stderr, "%s [%s] line %u: cannot drive it high: %s\n", gpio_chip_name(chip),
            gpio_chip_label(chip), out_offset, strerror(-high));
    return 1;
  }

  const int request = request_button(chip, in_offset, settings.debounce_ms);
  if (request < 0)
    return 1;
  if (verbose_level >= 2)
    printf("Edge line:%s line %u, debounce %u ms\n", gpio_chip_path(chip), in_offset,
           settings.debounce_ms);
  // The idle reference, read once after the request: edges from then on
  // are queued by the kernel, so none between the two is lost.
  const int level = gpio_request_get_value(request);
  if (level < 0) {
    fprintf(stderr, "%s [%s] line %u: cannot read its level: %s\n", gpio_chip_name(chip),
            gpio_chip_label(chip), in_offset, strerror(-level));
    return 1;
  }
  Button button = {level ? kHigh : kLow, 0};
  if (verbose_level >= 2)
    printf("Gpio val:%d\n", button.initial_value);

  for (;;) {
    // Never wait in the read: on Linux 6.1 a read that waits holds the
    // chip's lock, and the chip's removal (an unplugged bridge) then waits
    // for it for good.
    int got = gpio_request_wait_edges(request, kWaitMs);
    if (got == 0)
      continue;  // the bound: look again
    gpio_edge edges[16];
    if (got > 0)
      got = gpio_request_read_edges(request, edges, sizeof edges / sizeof edges[0]);
    if (got == -ENODEV) {
      fprintf(stderr, "%s [%s]: the chip has gone (unplugged or its driver unbound)\n",
              gpio_chip_name(chip), gpio_chip_label(chip));
      return kChipGoneStatus;
    }
    if (got < 0) {
      fprintf(stderr, "critical fault during select errno=%d", -got);
      pause_after_failed_wait();
      continue;
    }
    for (int i = 0; i < got; ++i) {
      const gpio_edge &edge = edges[i];
      const uint8_t current_value = edge.rising ? kHigh : kLow;
      if (verbose_level >= 2) {
        // In nanoseconds as the kernel gives it: split into seconds, it would
        // cost the board's 32-bit build a 64-bit division from libgcc_s.
        printf("Edge event received : %s at %llu ns seqno %u\n", edge.rising ? "rising" : "falling",
               static_cast<unsigned long long>(edge.timestamp_ns), edge.seqno);
        printf("Gpio val:%d\n", current_value);
      }
      take_edge(button, current_value, settings.reset_script, verbose_level);
    }
  }
}

}  // namespace shieldwatch
