// The compiled-in documents are the files of assets/, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zelvane_assets.h"

namespace fs = std::filesystem;

TEST(Assets, EveryFileIsEmbeddedByteForByte) {
  const fs::path root = fs::path(ZELVANE_SOURCE_DIR) / "assets";
  size_t files = 0;
  if (fs::exists(root)) {
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file() || item.path().filename().string().starts_with(".")) continue;
      ++files;
      std::ifstream in(item.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string rel = fs::relative(item.path(), root).generic_string();
      auto found = zelvane::assets::find(rel);
      ASSERT_TRUE(found.has_value()) << rel;
      EXPECT_EQ(*found, bytes.str()) << rel;
    }
  }
  EXPECT_EQ(zelvane::assets::all().size(), files);
  EXPECT_FALSE(zelvane::assets::find("no/such/file").has_value());
}
