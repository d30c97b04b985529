// nsrun: runs a program in a private mount namespace where test files stand
// at the system's own paths, so that the installed programs run with their
// fixed paths against a simulated board. Needs root (CAP_SYS_ADMIN).
//
//   nsrun [--bind SOURCE TARGET | --tmpfs TARGET | --keep DIR]... [--] PROGRAM [ARG]...
//
// --bind puts the file or directory SOURCE at TARGET; --tmpfs mounts a fresh,
// empty tmpfs there. Mounts are made in the order given. A TARGET that does
// not exist is created: in a tmpfs of the list that holds it, else in a
// writable overlay of its nearest existing parent directory (where overlayfs
// refuses that directory, as on sysfs, an empty tmpfs covers it instead), so
// that nothing is ever written to the machine's own file systems. --keep
// names a directory (the build tree) that stays reachable at its own path
// when a mount of the list covers it, as a fresh /tmp covers a tree below
// /tmp: it is bound back over that mount, its missing parents made in it.
// The program keeps nsrun's process, working directory and environment.
// Mounts reach no other namespace, also in a chroot. Exit status 125 when
// the namespace cannot be set up.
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

// A directory that stays reachable at its own path.
struct Keep {
  std::string dir;
  int fd = -1;
  struct stat st {};
};

[[noreturn]] void fail(const std::string &what, const std::string &path) {
  fprintf(stderr, "nsrun: %s %s: %s\n", what.c_str(), path.c_str(), strerror(errno));
  _exit(125);
}

[[noreturn]] void usage() {
  fputs("usage: nsrun [--bind SOURCE TARGET | --tmpfs TARGET | --keep DIR]... [--] PROGRAM [ARG]...\n", stderr);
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
  // A mount on "/" is not seen by this process, whose root lies below it:
  // the path would be made on the machine's root itself.
  if (dir == "/") {
    fputs("nsrun: make a path directly below /: a mount on / would not be seen; name one in a "
          "directory below it\n",
          stderr);
    _exit(125);
  }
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

// In a chroot "/" is no mount of its own, so it cannot be made a slave,
// and what is mounted on the directories of the mount that holds it would
// reach every namespace that shares that mount. Whether it is shared cannot
// be read here: the chroot's mount table leaves that mount out, and another
// namespace's table (PID 1's) has other mount IDs. So nsrun climbs out of
// the chroot within its own namespace, to the namespace's root, which is a
// mount, makes every mount there a slave, and goes back.
void make_slaves_beyond_the_chroot() {
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || cwd < 0)
    fail("open", "/ and the working directory");
  // A root below the working directory lets ".." climb past the old one.
  if (fchdir(root) != 0 || chroot("/proc") != 0)
    fail("step out of the chroot through", "/proc");
  for (;;) {
    struct stat here {}, up{};
    if (stat(".", &here) != 0 || stat("..", &up) != 0)
      fail("stat", "a directory above the chroot");
    if (here.st_dev == up.st_dev && here.st_ino == up.st_ino)
      break;
    if (chdir("..") != 0)
      fail("chdir", "..");
  }
  if (mount(nullptr, ".", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
    fail("make slave", "the namespace's root");
  if (fchdir(root) != 0 || chroot(".") != 0 || fchdir(cwd) != 0)
    fail("return to", "the chroot");
  close(root);
  close(cwd);
}

// Creates the missing directories of @path in whatever now holds them.
void make_dirs(const std::string &path) {
  if (exists(path))
    return;
  make_dirs(parent_of(path));
  if (mkdir(path.c_str(), 0755) != 0)
    fail("create mount point", path);
}

}  // namespace

int main(int argc, char *argv[]) {
  std::vector<Mount> mounts;
  std::vector<Keep> keeps;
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
    } else if (option == "--keep" && i + 1 < argc) {
      keeps.push_back({argv[i + 1]});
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
  for (const Keep &k : keeps)
    if (k.dir.empty() || k.dir[0] != '/')
      usage();

  // Slave: the machine's later mounts still reach us, ours never reach it.
  if (unshare(CLONE_NEWNS) != 0)
    fail("unshare", "the mount namespace");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
    // EINVAL: "/" is no mount of its own, as in a chroot.
    if (errno != EINVAL)
      fail("make slave", "/");
    make_slaves_beyond_the_chroot();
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
  // A copy of each kept tree, taken now: a path to the tree itself, even
  // through a descriptor, would lead into a mount made on it later.
  for (Keep &k : keeps) {
    k.fd = open_tree(AT_FDCWD, k.dir.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (k.fd < 0 || fstat(k.fd, &k.st) != 0)
      fail("copy the tree", k.dir);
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

  // Only where a mount hid it: elsewhere its path still leads to it.
  for (const Keep &k : keeps) {
    struct stat now {};
    if (stat(k.dir.c_str(), &now) == 0 && now.st_dev == k.st.st_dev && now.st_ino == k.st.st_ino)
      continue;
    make_dirs(k.dir);
    if (move_mount(k.fd, "", AT_FDCWD, k.dir.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
      fail("keep", k.dir);
  }

  execv(argv[i], argv + i);
  fprintf(stderr, "nsrun: exec %s: %s\n", argv[i], strerror(errno));
  return errno == ENOENT ? 127 : 126;
}
