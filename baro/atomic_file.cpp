// gy65_read::replace_file: see atomic_file.hpp.
#include "atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace gy65_read {

namespace {

int write_and_rename(const char *path, const char *data, size_t size, const char **step) {
  // The temporary name does not end in ".prom", so that the exporter,
  // which reads only such files, never takes it up while it is written.
  char temporary[PATH_MAX];
  *step = "create";
  if (std::snprintf(temporary, sizeof(temporary), "%s.XXXXXX", path) >=
      static_cast<int>(sizeof(temporary)))
    return -ENAMETOOLONG;
  const int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0)
    return -errno;
  int status = 0;
  if (fchmod(fd, 0644) < 0)
    status = -errno;
  *step = "write";
  for (size_t done = 0; status == 0 && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno != EINTR)
      status = -errno;
    else if (n > 0)
      done += static_cast<size_t>(n);
  }
  // Synced before the rename: after a crash the name holds the old content
  // or the whole new one, never an empty file. The folder itself is not
  // synced, which would need the right to read it: a rename that a crash
  // undoes leaves the previous reading, which the next run replaces.
  if (status == 0) {
    *step = "sync";
    if (fsync(fd) < 0)
      status = -errno;
  }
  if (close(fd) < 0 && status == 0)
    status = -errno;
  if (status == 0) {
    *step = "rename";
    if (rename(temporary, path) < 0)
      status = -errno;
  }
  if (status < 0)
    unlink(temporary);
  return status;
}

}  // namespace

int replace_file(const char *path, const char *data, size_t size, const char **step) {
  // A signal that ends the program (systemd stopping it, ^C) waits until the
  // temporary file is renamed or removed: none is left behind in the folder
  // to pile up run after run.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT})
    sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before);
  const int status = write_and_rename(path, data, size, step);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return status;
}

const char *not_a_regular_file(const char *path) {
  struct stat st {};
  if (lstat(path, &st) < 0 || S_ISREG(st.st_mode))
    return nullptr;
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    default:
      return "of another kind";
  }
}

int remove_file(const char *path) {
  return unlink(path) < 0 && errno != ENOENT ? -errno : 0;
}

}  // namespace gy65_read
