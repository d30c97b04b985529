// Names the rows of a parameterised test's table after their `name`
// member, so that the test list and a failure name the case:
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), rows::Named());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport::rows {

struct Named {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row> &info) const {
    return std::string(info.param.name);
  }
};

}  // namespace testsupport::rows
