// nsrun: runs a program in a private mount namespace where test files stand
// at the system's own paths, so that the installed programs run with their
// fixed paths against a simulated board. Needs root (CAP_SYS_ADMIN).
//
//   nsrun [--bind SOURCE TARGET | --tmpfs TARGET]... [--] PROGRAM [ARG]...
//
// --bind puts the file or directory SOURCE at TARGET; --tmpfs mounts a fresh,
// empty tmpfs there. Mounts are made in the order given. A TARGET that does
// not exist is created: in a tmpfs of the list that holds it, else in a
// writable overlay of its nearest existing parent directory (where overlayfs
// refuses that directory, as on sysfs, an empty tmpfs covers it instead), so
// that nothing is ever written to the machine's own file systems. The program keeps nsrun's process, working directory and
// environment. Exit status 125 when the namespace cannot be set up.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Mount {
  std::string source;  // "" for a fresh tmpfs
  std::string target;
  int source_fd = -1;
};

[[noreturn]] void fail(const std::string &what, const std::string &path) {
  fprintf(stderr, "nsrun: %s %s: %s\n", what.c_str(), path.c_str(), strerror(errno));
  _exit(125);
}

[[noreturn]] void usage() {
  fputs("usage: nsrun [--bind SOURCE TARGET | --tmpfs TARGET]... [--] PROGRAM [ARG]...\n", stderr);
  _exit(125);
}

std::string parent_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Directories made writable so far: overlays and tmpfs mounts of our own.
std::vector<std::string> writable;
// Holds the overlays' upper and work directories; mounted at /tmp, which
// exists everywhere, while the overlays are made, then detached again.
const char kScratch[] = "/tmp";
bool scratch_mounted = false;

// Whether @path is @dir or lies below it.
bool is_below(const std::string &path, const std::string &dir) {
  return path == dir || (path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

bool is_writable(const std::string &dir) {
  for (const std::string &w : writable)
    if (is_below(dir, w))
      return true;
  return false;
}

// Makes @dir, an existing directory, writable without writing to it.
void make_writable(const std::string &dir) {
  if (!scratch_mounted) {
    if (mount("nsrun-scratch", kScratch, "tmpfs", 0, "mode=0700") != 0)
      fail("mount scratch tmpfs on", kScratch);
    scratch_mounted = true;
  }
  const std::string layer = std::string(kScratch) + "/" + std::to_string(writable.size());
  const std::string upper = layer + "/upper", work = layer + "/work";
  if (mkdir(layer.c_str(), 0700) != 0 || mkdir(upper.c_str(), 0755) != 0 ||
      mkdir(work.c_str(), 0700) != 0)
    fail("mkdir", layer);
  const std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
  // overlayfs refuses some lower file systems (EINVAL, sysfs among them):
  // there an empty tmpfs covers the directory. Any other failure is one.
  if (mount("nsrun-overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0 &&
      (errno != EINVAL || mount("nsrun-cover", dir.c_str(), "tmpfs", 0, "mode=0755") != 0))
    fail("make writable", dir);
  writable.push_back(dir);
}

// Creates @path as a directory or an empty file, and its missing parents.
void create(const std::string &path, bool directory) {
  const std::string parent = parent_of(path);
  if (!exists(parent))
    create(parent, true);
  if (!is_writable(parent))
    make_writable(parent);
  if (directory) {
    if (mkdir(path.c_str(), 0755) != 0)
      fail("create mount point", path);
    return;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    fail("create mount point", path);
  close(fd);
}

// Whether the mount that holds "/" shares what is mounted on it with other
// namespaces. In a chroot "/" is no mount of its own, so nsrun cannot make
// that mount a slave; mounts made on it would then reach the machine. Read
// from PID 1's table, which also shows the mounts outside our root; a mount
// not found there counts as shared.
bool root_mount_shared() {
  struct statx stx {};
  if (statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
    return true;
  FILE *table = fopen("/proc/1/mountinfo", "re");
  if (!table)
    return true;
  bool shared = true;
  char line[4096];
  while (fgets(line, sizeof line, table)) {
    if (strtoull(line, nullptr, 10) != stx.stx_mnt_id)
      continue;
    // The propagation tags stand before the " - " that ends the fixed fields.
    const std::string entry = line;
    shared = entry.substr(0, entry.find(" - ")).find(" shared:") != std::string::npos;
    break;
  }
  fclose(table);
  return shared;
}

// Makes each mount below "/" a slave, for a root that is no mount of its own.
void make_slaves_one_by_one() {
  FILE *table = fopen("/proc/self/mountinfo", "re");
  if (!table)
    fail("open", "/proc/self/mountinfo");
  char line[4096];
  while (fgets(line, sizeof line, table)) {
    // The fifth field is the mount point; octal escapes stand for blanks.
    char point[4096];
    if (sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1)
      continue;
    std::string path;
    for (const char *c = point; *c; ++c) {
      if (c[0] == '\\' && c[1] && c[2] && c[3]) {
        path += static_cast<char>(strtol(std::string(c + 1, 3).c_str(), nullptr, 8));
        c += 3;
      } else {
        path += *c;
      }
    }
    if (mount(nullptr, path.c_str(), nullptr, MS_SLAVE, nullptr) != 0)
      fail("make slave", path);
  }
  fclose(table);
}

}  // namespace

int main(int argc, char *argv[]) {
  std::vector<Mount> mounts;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option == "--bind" && i + 2 < argc) {
      mounts.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (option == "--tmpfs" && i + 1 < argc) {
      mounts.push_back({"", argv[i + 1]});
      i += 1;
    } else {
      usage();
    }
  }
  if (i >= argc)
    usage();
  for (const Mount &m : mounts)
    if (m.target.empty() || m.target[0] != '/')
      usage();

  // Slave: the machine's later mounts still reach us, ours never reach it.
  const bool root_shared = root_mount_shared();
  if (unshare(CLONE_NEWNS) != 0)
    fail("unshare", "the mount namespace");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
    // EINVAL: "/" is no mount of its own, as in a chroot.
    if (errno != EINVAL)
      fail("make slave", "/");
    if (root_shared) {
      errno = EINVAL;
      fail("in a chroot on a shared mount, mounts would reach the machine:", "/");
    }
    make_slaves_one_by_one();
  }

  // Sources are held open from the start: a later mount (a fresh /tmp) may
  // cover the path they were named by.
  for (Mount &m : mounts) {
    if (m.source.empty())
      continue;
    m.source_fd = open(m.source.c_str(), O_PATH | O_CLOEXEC);
    if (m.source_fd < 0)
      fail("open", m.source);
  }
  // Mount points are made first, while the scratch tmpfs is up, except those
  // that a fresh tmpfs of the list will hold: they are made in it.
  auto is_dir = [](const Mount &m) {
    struct stat st {};
    if (m.source_fd >= 0 && fstat(m.source_fd, &st) != 0)
      fail("stat", m.source);
    return m.source_fd < 0 || S_ISDIR(st.st_mode);
  };
  for (size_t k = 0; k < mounts.size(); ++k) {
    bool in_tmpfs = false;
    for (size_t j = 0; j < k; ++j)
      in_tmpfs = in_tmpfs || (mounts[j].source_fd < 0 && is_below(mounts[k].target, mounts[j].target));
    if (!in_tmpfs && !exists(mounts[k].target))
      create(mounts[k].target, is_dir(mounts[k]));
  }
  // The overlays keep their layers; the scratch path shows what it held.
  if (scratch_mounted && umount2(kScratch, MNT_DETACH) != 0)
    fail("detach scratch tmpfs from", kScratch);
  // Nothing more is made outside a tmpfs of ours.
  writable.clear();

  for (const Mount &m : mounts) {
    if (!exists(m.target))
      create(m.target, is_dir(m));
    if (m.source_fd < 0) {
      if (mount("nsrun-tmp", m.target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        fail("mount tmpfs on", m.target);
      writable.push_back(m.target);
      continue;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(m.source_fd);
    if (mount(source.c_str(), m.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      fail("bind " + m.source + " to", m.target);
  }

  execv(argv[i], argv + i);
  fprintf(stderr, "nsrun: exec %s: %s\n", argv[i], strerror(errno));
  return errno == ENOENT ? 127 : 126;
}
