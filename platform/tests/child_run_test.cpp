// The suite's runs of its own binary as a child: a child counts as passed only when it ran
// its one test, passed, and no sanitizer reported, whatever its exit code says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support/child.hpp"

namespace velto::testing {
namespace {

constexpr char kReportRole[] = "VELTO_REPORT_CHILD";

struct ReportCase {
  const char* name;
  const char* written;  // what the child writes to standard error after its test
  bool passed;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class ChildRun : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ChildRun, CountsAsPassedOnlyWithoutAReport) {
  const auto child = run_self("ReportChild.PassesAndWrites", {{kReportRole, GetParam().written}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  ASSERT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
  EXPECT_EQ(child_passed(child), GetParam().passed) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildRun,
    ::testing::Values(
        ReportCase{"quiet", "", true},
        ReportCase{"other_error_text", "ERROR: could not open the folder\n", true},
        ReportCase{"address", "==9==ERROR: AddressSanitizer: heap-buffer-overflow on address\n",
                   false},
        ReportCase{"leak", "==9==ERROR: LeakSanitizer: detected memory leaks\n", false},
        ReportCase{"undefined", "a.cpp:3:7: runtime error: load of misaligned address\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The child's body: passes, then writes its role's text as a sanitized binary's exit would.
TEST(ReportChild, PassesAndWrites) {
  const std::string written = child_role(kReportRole);
  if (written.empty() && std::getenv(kReportRole) == nullptr) GTEST_SKIP() << "a child's body";
  std::atexit([] {
    std::fputs(child_role(kReportRole).c_str(), stderr);
    std::fflush(stderr);
  });
}

}  // namespace
}  // namespace velto::testing
