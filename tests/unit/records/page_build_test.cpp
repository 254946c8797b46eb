// SHA-256 as text and the page build id of the compiled-in Brain files.
#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"
#include "records/page_build.h"

namespace zelvane {
namespace {

TEST(PageBuild, Sha256AndPageBuildId) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(compute_page_build_id("a", "b", "c"), sha256_hex("abc").substr(0, 12));
  const std::string& id = page_build_id();
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(&id, &page_build_id());
}

}  // namespace
}  // namespace zelvane
