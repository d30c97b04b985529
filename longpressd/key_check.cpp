// longpressd's look at its device's keys: see key_check.hpp. On the board
// the watched device's number depends on the machine's other input devices,
// and a watcher on a device without the key would wait for ever in silence.
#include "key_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <string_view>

// LONGPRESSD_EVENT_DEVICE comes from the build.

namespace longpressd {

namespace {

constexpr std::string_view kDevice = LONGPRESSD_EVENT_DEVICE;
// The folder of the input devices, and the watched one's name in it.
constexpr size_t kSlash = kDevice.rfind('/');
static_assert(kSlash != std::string_view::npos && kSlash > 0);
constexpr std::string_view kFolder = kDevice.substr(0, kSlash);
constexpr std::string_view kOwnName = kDevice.substr(kSlash + 1);
constexpr std::string_view kPrefix = "event";

constexpr size_t kLongBits = sizeof(unsigned long) * CHAR_BIT;

// 1 when the device on @fd can send KEY_POWER, 0 when it cannot, -1 when
// it does not tell (no input event device).
int power_key(int fd) {
  unsigned long keys[KEY_MAX / kLongBits + 1] = {};
  if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0)
    return -1;
  return (keys[KEY_POWER / kLongBits] >> (KEY_POWER % kLongBits)) & 1;
}

struct Device {
  char path[kFolder.size() + sizeof(dirent64::d_name) + 1] = "";
  char name[128] = "";  // "" when it has none
};

// @device's name, from the device on @fd. The kernel cuts a long name
// without its NUL: the last byte stays one.
void read_name(int fd, Device &device) {
  if (ioctl(fd, EVIOCGNAME(sizeof device.name - 1), device.name) < 0)
    device.name[0] = '\0';
}

// The number N of a file name "eventN", or -1.
long event_number(const char *name) {
  if (strncmp(name, kPrefix.data(), kPrefix.size()) != 0)
    return -1;
  long n = 0;
  const char *digit = name + kPrefix.size();
  for (; *digit >= '0' && *digit <= '9' && n < 100000; ++digit)
    n = n * 10 + (*digit - '0');
  return digit == name + kPrefix.size() || *digit != '\0' ? -1 : n;
}

// The lowest-numbered other event device of the folder that can send the
// key, into @found. @return whether there is one.
bool find_power_key(Device &found) {
  char folder[kFolder.size() + 1];
  snprintf(folder, sizeof folder, "%.*s", static_cast<int>(kFolder.size()), kFolder.data());
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return false;
  long best = -1;
  alignas(dirent64) char entries[2048];
  for (ssize_t got; (got = getdents64(dir, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
      at += entry->d_reclen;
      const long n = event_number(entry->d_name);
      if (n < 0 || (best >= 0 && n >= best) || entry->d_name == kOwnName)
        continue;
      Device candidate;
      snprintf(candidate.path, sizeof candidate.path, "%s/%s", folder, entry->d_name);
      const int fd = open(candidate.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        continue;
      if (power_key(fd) == 1) {
        read_name(fd, candidate);
        found = candidate;
        best = n;
      }
      close(fd);
    }
  }
  close(dir);
  return best >= 0;
}

}  // namespace

void check_power_key(int fd) {
  if (power_key(fd) != 0)
    return;
  Device own, other;
  read_name(fd, own);
  char where[sizeof other.path + sizeof other.name + 32] = "no input device has the key";
  if (find_power_key(other))
    snprintf(where, sizeof where, "the key is on %s (\"%s\")", other.path, other.name);
  fprintf(stderr,
          "<4>" LONGPRESSD_EVENT_DEVICE
          " (\"%s\") cannot send the power key (KEY_POWER), so no long press can come there; %s\n",
          own.name, where);
}

}  // namespace longpressd
