// Parameterised cases named for what they are, in the test's name and in
// its failure messages: each case type has a PrintTo that says which case it
// is, and CaseName makes a test name of that.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// text with each run of characters a test name may not hold (all but
// letters and digits) as one '_', none at either end.
std::string testName(const std::string &text);

// The name generator of INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    return testName(::testing::PrintToString(info.param));
  }
};

} // namespace testsupport
