// Replacing a file as a whole, for gy65-read -o: a reader that opens it at
// any moment (the node exporter, each scrape) finds the old content or the
// new one, never a part of either.
#pragma once

#include <cstddef>

namespace gy65_read {

// Writes @size bytes of @data into a new temporary file beside @path (in
// the same folder, so that the rename stays within one file system), makes
// it readable by all (0644), syncs it to the disk and renames it over
// @path. On failure the temporary file is removed and @path left as it was;
// *@step then names the step that failed: "create", "write", "sync" or
// "rename". Signals that end the program wait until the temporary file is
// renamed or removed.
// @return 0 on success, a negative errno value on failure.
int replace_file(const char *path, const char *data, size_t size, const char **step);

// What stands at @path where it is neither absent nor a regular file, which
// replace_file would put a regular file in place of (a device such as
// /dev/null, a FIFO, a socket, a folder, a symbolic link to anything):
// "a directory", "a symbolic link", ...; nullptr where @path is absent or a
// regular file, or where it cannot be told (the replacement then says why).
const char *not_a_regular_file(const char *path);

// Removes the file @path, which no reading replaces this time, so that no
// earlier one stays. @return 0 (also where there was none), or a negative
// errno value.
int remove_file(const char *path);

}  // namespace gy65_read
