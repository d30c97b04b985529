// The probe of strace's tracing: see <testsupport/tools.hpp>.
#include <optional>

#include <testsupport/process.hpp>
#include <testsupport/tools.hpp>

namespace testsupport::tools {

std::string strace_refusal(const char *strace) {
  static std::optional<std::string> refusal;
  if (!refusal) {
    const process::Result r = process::run({strace, "-qq", "-o", "/dev/null", "/bin/true"});
    refusal = r.status == 0 ? "" : r.err.empty() ? "status " + std::to_string(r.status) : r.err;
  }
  return *refusal;
}

bool required() {
  return VELMAR_REQUIRE_TEST_TOOLS;
}

}  // namespace testsupport::tools
