/*
 * Checks the verdict of ChildResult::passed() on hand-written gtest output, without starting a
 * process.
 */
#include "shell/native/child_test.hpp"

#include <gtest/gtest.h>

namespace lorewell::testing {
namespace {

TEST(ChildResult, PassesOnlyWhenTestsRanAndAllPassed) {
  struct Case {
    const char* what;
    int code;
    std::string output;
    // The verdict compares two numbers. With "1 test ... ran" and "PASSED 0 tests" it is false as
    // 1 differs from 0; with no tests at all both are 0, which fails the ran > 0 condition.
    bool passed;
  } cases[] = {
      {"one passed", 0, "[==========] 1 test from 1 test suite ran. (5 ms total)\n[  PASSED  ] 1 test.\n", true},
      {"three passed", 0, "[==========] 3 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 3 tests.\n", true},
      {"filter matched nothing", 0,
       "[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n", false},
      {"one failed", 1,
       "[==========] 2 tests from 1 test suite ran.\n[  PASSED  ] 1 test.\n[  FAILED  ] 1 test, listed below:\n",
       false},
      {"skipped", 0, "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test\n", false},
      {"crashed before the summary", 0, "Running main()\n", false},
  };
  for (const auto& c : cases) {
    ChildResult r{true, c.code, c.output};
    EXPECT_EQ(r.passed(), c.passed) << c.what;
  }
  // Perfect output does not count if the process did not exit normally. The extra parentheses keep
  // the commas in the braces from splitting the macro's argument.
  EXPECT_FALSE((ChildResult{false, 0, "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 1 test.\n"}.passed()));
}

}  // namespace
}  // namespace lorewell::testing
