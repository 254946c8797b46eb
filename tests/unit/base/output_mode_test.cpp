// The process's output settings: stored once, the first pair kept.
#include <gtest/gtest.h>

#include "base/output_mode.h"

namespace zelvane {
namespace {

TEST(OutputMode, IsSetOnce) {
  EXPECT_EQ(command_output_mode(), (OutputMode{2, 2}));
  set_command_output_mode({1, 0});
  set_command_output_mode({0, 2});
  EXPECT_EQ(command_output_mode(), (OutputMode{1, 0}));
}

}  // namespace
}  // namespace zelvane
