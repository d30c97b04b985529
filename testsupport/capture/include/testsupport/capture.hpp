// Captures what the test process itself writes to standard output and
// error, write by write, so that a test sees how many writes a text took.
#pragma once

#include <string>
#include <vector>

namespace testsupport::capture {

// Standard output and error, each on a sequenced-packet socket while the
// object lives: every write() arrives as a message of its own. Throws
// std::runtime_error when the sockets cannot be made.
class Streams {
 public:
  Streams();
  ~Streams();
  Streams(const Streams &) = delete;
  Streams &operator=(const Streams &) = delete;

  // The writes made to @fd (STDOUT_FILENO or STDERR_FILENO) since the last
  // call, one string each.
  std::vector<std::string> writes(int fd);

 private:
  void restore();

  int saved_[3] = {-1, -1, -1};
  int reader_[3] = {-1, -1, -1};
};

struct Writes {
  std::vector<std::string> out, err;
};

// The writes that @step makes to standard output and error. Only the step
// runs captured, so the messages of failing checks and of the sanitizers
// still reach the test's output.
template <class Step>
Writes writes_of(Step step) {
  Streams streams;
  step();
  return {streams.writes(1), streams.writes(2)};
}

}  // namespace testsupport::capture
