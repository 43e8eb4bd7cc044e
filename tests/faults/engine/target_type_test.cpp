// The file overwrite on every kind of target, through the engine's driver:
// regular files (also reached through a symbolic link or a second name) are
// overwritten in place; anything else, and what cannot be opened for writing,
// is reported as "Cannot access <path>" and left as it was.

#include <gtest/gtest.h>

#include "faults/target_types.h"

namespace kw::faults {
namespace {

class OverwriteTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OverwriteTargetTest, EndsAsSpecifiedAndWritesNothingElse) {
  const TargetCase& c = GetParam();
  TargetSetting setting;
  c.setup(setting);
  if (!setting.skip.empty()) GTEST_SKIP() << setting.skip;
  const std::string expected = c.opens ? "" : "Kestrane Wipe: Cannot access " + std::string(c.argument) + "\n";
  CheckTarget(c, setting, {KW_WIPE_DRIVER, "2", c.argument}, "", expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, OverwriteTargetTest, ::testing::ValuesIn(TargetCases()),
                         [](const ::testing::TestParamInfo<TargetCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kw::faults
