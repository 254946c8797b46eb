// Shortened value texts.
#include "base/value_preview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelvane {
namespace {

EntryRef entry_of(std::string bytes) {
  auto e = std::make_shared<Entry>();
  e->value = std::make_shared<const std::string>(std::move(bytes));
  return e;
}

TEST(ValuePreview, CutsAfterThreeHundredCharactersOnly) {
  std::string exact;
  for (int i = 0; i < 300; ++i) exact += "\xC3\xA9";  // 300 characters of two bytes
  EXPECT_EQ(value_preview(entry_of(exact)), exact);
  std::string longer = exact + "x";
  EXPECT_EQ(value_preview(entry_of(longer)), exact + "\xE2\x80\xA6");
}

TEST(ValuePreview, ReplacesInvalidBytes) {
  EXPECT_EQ(value_preview(entry_of("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(value_preview(entry_of("")), "");
}

}  // namespace
}  // namespace zelvane
