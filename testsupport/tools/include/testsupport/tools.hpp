// Skips the running test when a program it needs beside the system under
// test (strace, valgrind, ...) was not installed when the build was
// configured; the path macros come from velmar_test_tools() in CMake.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#define VELMAR_NEEDS_TOOL(path, name)                                               \
  do {                                                                              \
    if (std::string_view(path).empty())                                             \
      GTEST_SKIP() << (name) << " is not installed (scripts/install-deps.sh test)"; \
  } while (0)
