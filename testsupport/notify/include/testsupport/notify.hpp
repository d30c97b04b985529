// The service manager's end of the notification protocol, for tests of a
// program that talks to systemd: a datagram socket that NOTIFY_SOCKET names,
// read with the kernel's time stamp of each sending.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport::notify {

struct Datagram {
  std::string text;
  std::chrono::nanoseconds stamp;  // when it was sent, CLOCK_REALTIME
};

// Now on the clock of the datagrams' stamps.
std::chrono::nanoseconds now();

// A bound AF_UNIX datagram socket; throws std::runtime_error when it cannot
// be made.
class Socket {
 public:
  explicit Socket(const std::filesystem::path &path);
  ~Socket();
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;

  // The next datagram, if one comes within @timeout.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace testsupport::notify
