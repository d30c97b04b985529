// orvek::findAdapter and its message: see adapter.hpp.
#include "adapter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvek {

namespace {

int isAdapter(const dirent *entry) {
  return std::strncmp(entry->d_name, "i2c-", 4) == 0;
}

// Reads the attribute @path into @buf without its line end.
// @return 0, or the errno of the failure.
int readName(const char *path, char *buf, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  const ssize_t n = read(fd, buf, size - 1);
  const int error = errno;
  close(fd);
  if (n < 0)
    return error;
  buf[n] = '\0';
  buf[std::strcspn(buf, "\n")] = '\0';
  return 0;
}

// Adds an adapter to the list @text; what does not fit is cut.
void append(char *text, size_t size, const char *entry, const char *adapter) {
  const size_t used = std::strlen(text);
  if (used + 1 < size &&
      std::snprintf(text + used, size - used, "%s%s '%s'", used ? ", " : "", entry, adapter) < 0)
    text[used] = '\0';
}

// @return whether @path held the whole of "@dir/@name", else it names the
// failure ENAMETOOLONG.
bool join(char *path, size_t size, const char *dir, const char *name) {
  return std::snprintf(path, size, "%s/%s", dir, name) < static_cast<int>(size);
}

}  // namespace

AdapterLookup findAdapter(const char *name, const char *sysfs) noexcept {
  AdapterLookup lookup;
  char dir[PATH_MAX];
  if (!join(dir, sizeof(dir), sysfs, "class/i2c-adapter")) {
    lookup.result = AdapterLookup::unreadable;
    lookup.error = ENAMETOOLONG;
    return lookup;
  }
  dirent **entries = nullptr;
  const int n = scandir(dir, &entries, isAdapter, versionsort);
  if (n < 0) {
    // No such class: the kernel has no I2C adapter at all, for now.
    if (errno != ENOENT) {
      lookup.result = AdapterLookup::unreadable;
      lookup.error = errno;
      std::memcpy(lookup.path, dir, sizeof(dir));
    }
    return lookup;
  }
  int matches = 0;
  for (int i = 0; i < n; ++i) {
    char entry[NAME_MAX + 8], path[PATH_MAX], adapter[256];
    std::snprintf(entry, sizeof(entry), "%s/name", entries[i]->d_name);
    const int error = join(path, sizeof(path), dir, entry) ? readName(path, adapter, sizeof(adapter))
                                                           : ENAMETOOLONG;
    if (error && lookup.result != AdapterLookup::unreadable) {
      lookup.result = AdapterLookup::unreadable;
      lookup.error = error;
      std::memcpy(lookup.path, path, sizeof(path));
    } else if (!error) {
      append(lookup.present, sizeof(lookup.present), entries[i]->d_name, adapter);
      if (std::strcmp(adapter, name) == 0) {
        lookup.bus = std::atoi(entries[i]->d_name + 4);
        ++matches;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    free(entries[i]);
  free(entries);
  // An adapter whose name cannot be read might be the one: no guess.
  if (lookup.result != AdapterLookup::unreadable)
    lookup.result = matches == 1 ? AdapterLookup::found
                    : matches    ? AdapterLookup::several
                                 : AdapterLookup::absent;
  if (lookup.result != AdapterLookup::found)
    lookup.bus = -1;
  return lookup;
}

void describeAdapterLookup(const AdapterLookup &lookup, const char *name, char *text,
                           size_t size) noexcept {
  const char *present = *lookup.present ? lookup.present : "none";
  switch (lookup.result) {
    case AdapterLookup::found:
      std::snprintf(text, size, "I2C adapter '%s' is bus %d", name, lookup.bus);
      break;
    case AdapterLookup::absent:
      std::snprintf(text, size, "no I2C adapter named '%s' is present (adapters present: %s)",
                    name, present);
      break;
    case AdapterLookup::several:
      std::snprintf(text, size, "more than one I2C adapter is named '%s' (adapters present: %s)",
                    name, present);
      break;
    case AdapterLookup::unreadable:
      std::snprintf(text, size, "cannot look up the I2C adapter named '%s': %s: %s", name,
                    lookup.path, std::strerror(lookup.error));
      break;
  }
}

}  // namespace orvek
