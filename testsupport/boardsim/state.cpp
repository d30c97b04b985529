// The lock and the open files that boardsim's devices share: see state.hpp.
#include "state.hpp"

namespace testsupport::boardsim {

std::mutex &board_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<Handle *> &open_handles() {
  static std::set<Handle *> handles;
  return handles;
}

}  // namespace testsupport::boardsim
