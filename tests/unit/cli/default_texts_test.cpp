// The option default texts, each taken from the default of the field it fills.
#include <gtest/gtest.h>

#include "cli/default_texts.h"

namespace zelvane {
namespace {

TEST(DefaultTexts, AreTheFieldDefaults) {
  EXPECT_EQ(default_value_text(DefaultValue::kTaskTimeout), "300");
  EXPECT_EQ(default_value_text(DefaultValue::kPersistRetention), "10000");
  EXPECT_EQ(default_value_text(DefaultValue::kPersistIdle), "600");
  EXPECT_EQ(default_value_text(DefaultValue::kPersistHalfLife), "1000");
  EXPECT_EQ(default_value_text(DefaultValue::kCommandTen), "10");
  EXPECT_NE(&default_value_text(DefaultValue::kCommandTen), &default_value_text(DefaultValue::kCommandTenOther));
  EXPECT_EQ(default_value_text(DefaultValue::kCommandHundredThousand), "100000");
  EXPECT_EQ(default_value_text(DefaultValue::kCommandZero), "0");
  EXPECT_EQ(default_value_text(DefaultValue::kCommandHalfHour), "1800");
}

}  // namespace
}  // namespace zelvane
