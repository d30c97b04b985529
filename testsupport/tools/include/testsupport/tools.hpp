// Skips the running test when a program it needs beside the system under
// test (strace, valgrind, ...) was not installed when the build was
// configured, or, for strace, when it cannot trace on this machine; the
// path macros come from velmar_test_tools() in CMake.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport::tools {

// Why @strace cannot trace a child here (no ptrace in some containers, or
// the test itself runs under another tracer); "" when it can. Tried once
// per test process.
std::string strace_refusal(const char *strace);
// Whether the build was configured for the whole suite
// (VELMAR_REQUIRE_TEST_TOOLS), which may skip no test for want of a tool.
bool required();

}  // namespace testsupport::tools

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
    if (!velmar_refusal.empty() && testsupport::tools::required())                        \
      FAIL() << "strace cannot trace here: " << velmar_refusal;                           \
    if (!velmar_refusal.empty())                                                          \
      GTEST_SKIP() << "strace cannot trace here: " << velmar_refusal;                     \
  } while (0)
