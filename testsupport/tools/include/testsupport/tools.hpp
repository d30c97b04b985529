// What a test needs beyond the build, and the skip of a test that lacks it.
// A test that needs something the machine may lack (FUSE for the simulated
// board, a mount namespace for nsrun, ptrace for strace, a helper program)
// calls need() or one of the macros below before it uses it; the board
// fixture and the process runner do so themselves. Where it is missing the
// test is reported as skipped with the reason, as on Debian's builders (an
// ordinary user, no /dev/fuse, no namespaces); in the whole suite
// (VELMAR_REQUIRE_TEST_TOOLS=1 at configuration) it fails instead.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport::tools {

enum class Need {
  fuse,             // a FUSE mount of our own (/dev/fuse)
  mount_namespace,  // a private mount namespace with mounts (CAP_SYS_ADMIN)
};

// Why @need is not met here, "" when it is; probed once per process.
std::string lack(Need need);
// Ends the running test at once, as skipped with @reason, or as failed with
// it where the whole suite runs (required()); throws std::runtime_error with
// @reason outside a test. Works in a fixture's constructor and SetUp() too.
[[noreturn]] void skip(const std::string &reason);
// skip() unless @need is met.
void need(Need need);
// Why @strace cannot trace a child here (no ptrace in some containers, or
// the test itself runs under another tracer); "" when it can. Tried once
// per test process.
std::string strace_refusal(const char *strace);
// Whether the build was configured for the whole suite
// (VELMAR_REQUIRE_TEST_TOOLS), which may skip no test for a missing need.
bool required();

}  // namespace testsupport::tools

// For a test that runs a program found by velmar_test_tools(): @path is its
// macro, @name the program.
#define VELMAR_NEEDS_TOOL(path, name)                                               \
  do {                                                                              \
    if (std::string_view(path).empty())                                             \
      GTEST_SKIP() << (name) << " is not installed (scripts/install-deps.sh test)"; \
  } while (0)

// For a test that runs VELMAR_STRACE.
#define VELMAR_NEEDS_STRACE()                                                             \
  do {                                                                                    \
    VELMAR_NEEDS_TOOL(VELMAR_STRACE, "strace");                                           \
    const std::string velmar_refusal = testsupport::tools::strace_refusal(VELMAR_STRACE); \
    if (!velmar_refusal.empty())                                                          \
      testsupport::tools::skip("strace cannot trace here: " + velmar_refusal);            \
  } while (0)
