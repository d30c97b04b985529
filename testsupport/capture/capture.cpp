// Capture of the test process's own output: see <testsupport/capture.hpp>.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <testsupport/capture.hpp>

namespace testsupport::capture {

// Puts one end of a socket pair in place of each output descriptor and keeps the other end for
// writes() to read. The saved duplicates let restore() undo this, also when the second pair fails,
// as no destructor runs after a throwing constructor.
Streams::Streams() {
  std::fflush(stdout);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      const int err = errno;
      restore();
      throw std::runtime_error(std::string("capture: socketpair: ") + std::strerror(err));
    }
    saved_[fd] = dup(fd);
    dup2(sv[1], fd);
    close(sv[1]);
    reader_[fd] = sv[0];
  }
}

Streams::~Streams() {
  restore();
}

void Streams::restore() {
  std::fflush(stdout);
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (saved_[fd] < 0)
      continue;
    dup2(saved_[fd], fd);
    close(saved_[fd]);
    close(reader_[fd]);
    saved_[fd] = reader_[fd] = -1;
  }
}

std::vector<std::string> Streams::writes(int fd) {
  std::vector<std::string> out;
  char buf[512];
  for (;;) {
    // One recv() takes one message, which keeps the writes apart; MSG_DONTWAIT makes an empty
    // queue end the loop.
    const ssize_t n = recv(reader_[fd], buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0)
      break;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace testsupport::capture
