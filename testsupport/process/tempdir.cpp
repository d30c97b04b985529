// The temporary working directory of a program under test: see
// <testsupport/process.hpp>.
#include <stdlib.h>

#include <stdexcept>

#include <testsupport/process.hpp>

namespace testsupport::process {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string &prefix) {
  std::string name = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(name.data()))
    throw std::runtime_error("mkdtemp failed: " + name);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back the write permission that a test took from a subdirectory.
  for (const auto &entry : fs::directory_iterator(path_, ec))
    if (fs::is_directory(entry.symlink_status(ec)))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace testsupport::process
