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

}  // namespace gy65_read
