// The service manager's end of the notification protocol: see
// <testsupport/notify.hpp>.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <testsupport/notify.hpp>

namespace testsupport::notify {

using std::chrono::nanoseconds;

nanoseconds now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

Socket::Socket(const std::filesystem::path &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The >= leaves room for the terminating NUL, which the zeroed addr supplies: with Linux's
  // 108-byte sun_path, 107 bytes is the longest path.
  if (path.native().size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path.native());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) < 0) {
    // Saved first, since close() may overwrite errno. The descriptor is closed here because a
    // throwing constructor never runs the destructor.
    const int err = errno;
    if (fd_ >= 0)
      close(fd_);
    throw std::runtime_error(std::string("notify socket: ") + std::strerror(err));
  }
}

Socket::~Socket() {
  close(fd_);
}

std::optional<Datagram> Socket::receive(std::chrono::milliseconds timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  // A timeout of 0 only checks, a negative one waits without limit; expiry and a failed poll, such
  // as EINTR, both give nullopt.
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
    return std::nullopt;
  char text[4096];
  iovec iov{text, sizeof text};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // MSG_DONTWAIT keeps the wait bounded by poll() alone.
  const ssize_t got = recvmsg(fd_, &msg, MSG_DONTWAIT);
  if (got < 0)
    return std::nullopt;
  // An empty datagram (got == 0) is still returned, and text beyond 4096 bytes is cut off. The
  // stamp stays zero unless a control message carries one.
  Datagram datagram{std::string(text, static_cast<size_t>(got)), nanoseconds::zero()};
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      // Copied out because CMSG_DATA need not be aligned for a timespec.
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      datagram.stamp = std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
    }
  }
  return datagram;
}

}  // namespace testsupport::notify
