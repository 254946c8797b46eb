// Commit ids: the hashed bytes checked against the b3sum tool, and the hex form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "b3sum.h"
#include "zelvane/commit_id.h"
#include "zelvane/operation.h"
#include "zelvane/store_error.h"

namespace zelvane {
namespace {

// The hashed byte string, written out by hand from the format.
struct Bytes8 {
  // Bytes gathered so far. Each method appends to them and returns the object, so a chain of calls
  // reads in the order of the format.
  std::string s;
  Bytes8& u8(uint8_t v) { s.push_back(static_cast<char>(v)); return *this; }
  // The lowest byte goes first whatever the byte order of the machine: u64(1) appends 01 and then
  // seven 00 bytes.
  Bytes8& u64(uint64_t v) { for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i))); return *this; }
  Bytes8& u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i))); return *this; }
  Bytes8& raw(std::string_view t) { s.append(t); return *this; }
  // The eight-byte length in front keeps neighbouring fields apart: `ab` then `c` cannot give the
  // same bytes as `a` then `bc`.
  Bytes8& text(std::string_view t) { return u64(t.size()).raw(t); }
  // The explicit length of 18 takes in the NUL after the 17 visible characters. A view built from
  // the bare literal would stop before it.
  Bytes8& domain() { return raw(std::string_view("zelvane.commit.v1\0", 18)); }
};

// Sets only key and value. Every other field keeps its default, which the plain put case below
// spells out in bytes.
Operation put(std::string key, std::string value) {
  Operation::Put p;
  p.key = std::move(key);
  p.value = std::make_shared<const std::string>(std::move(value));
  return Operation{p};
}

CommitId genesis() { return commit_id({}, std::string("genesis"), {}); }

TEST(CommitId, GenesisMatchesB3sum) {
  Bytes8 b;
  // In order: no parents, a byte saying that a message follows, the message, and no operations.
  b.domain().u64(0).u8(1).text("genesis").u64(0);
  EXPECT_EQ(commit_id_hex(genesis()), zelvane::test::b3sum_hex(b.s));
}

TEST(CommitId, CommitsMatchB3sum) {
  const CommitId g = genesis();
  // Parent ids enter the hash as their 32 raw bytes, not as hex and with no length in front.
  std::string graw(reinterpret_cast<const char*>(g.bytes.data()), 32);

  Operation full = put("proj:decision:1", "{\"a\":1}");
  auto& fp = std::get<Operation::Put>(full.body);
  fp.embedding = std::make_shared<const std::vector<float>>(std::vector<float>{1.0f, -0.0f, 0.25f});
  fp.importance = 0.75f;
  fp.ttl_commits = 9;
  // Given out of order on purpose: the expected bytes list the pairs sorted by key, as a, b,
  // zelvane.by.
  fp.meta = {{"zelvane.by", "agent"}, {"b", "2"}, {"a", "1"}};

  struct Case {
    const char* name;
    std::vector<CommitId> parents;
    std::optional<std::string> message;
    std::vector<Operation> ops;
    std::string bytes;
  };
  std::vector<Case> cases;
  // After the parent and message comes one operation: kind 1, key, value, 0 for no embedding,
  // 0x3F000000 for the default importance of 0.5, 0 for no ttl, and a count of zero meta pairs.
  cases.push_back({"plain put", {g}, "put k", {put("k", "v")},
                   Bytes8{}.domain().u64(1).raw(graw).u8(1).text("put k").u64(1)
                       .u8(1).text("k").text("v").u8(0).u32(0x3F000000).u8(0).u64(0).s});
  // A missing message is a single 0 byte. The optional fields now carry a 1 before their content,
  // and the embedding has its element count ahead of the floats. Negative zero stays 0x80000000.
  cases.push_back({"put with everything", {g}, std::nullopt, {full},
                   Bytes8{}.domain().u64(1).raw(graw).u8(0).u64(1)
                       .u8(1).text("proj:decision:1").text("{\"a\":1}")
                       .u8(1).u64(3).u32(0x3F800000).u32(0x80000000).u32(0x3E800000)
                       .u32(0x3F400000).u8(1).u64(9).u64(3)
                       .text("a").text("1").text("b").text("2").text("zelvane.by").text("agent").s});
  // An empty message still writes its 1 byte and a zero length. A parent given twice is hashed
  // twice, and delete (2) and evict (3) carry only a key.
  cases.push_back({"delete and evict, empty message, two parents", {g, g}, std::string(),
                   {Operation{Operation::Delete{"x"}}, Operation{Operation::Evict{"y"}}},
                   Bytes8{}.domain().u64(2).raw(graw).raw(graw).u8(1).u64(0).u64(2)
                       .u8(2).text("x").u8(3).text("y").s});
  for (const Case& c : cases) {
    EXPECT_EQ(commit_id_hex(commit_id(c.parents, c.message, c.ops)), zelvane::test::b3sum_hex(c.bytes)) << c.name;
  }
}

TEST(CommitId, FloatCanonicalisation) {
  auto with_embedding = [](std::vector<float> e) {
    Operation op = put("k", "v");
    std::get<Operation::Put>(op.body).embedding = std::make_shared<const std::vector<float>>(std::move(e));
    return commit_id({}, std::nullopt, std::vector<Operation>{op});
  };
  float other_nan;
  uint32_t bits = 0xFFC01234u;  // negative NaN with another payload
  std::memcpy(&other_nan, &bits, 4);
  // Guards the comparison below, which would prove nothing if the copied bits were an ordinary
  // number.
  ASSERT_TRUE(std::isnan(other_nan));
  EXPECT_EQ(with_embedding({std::numeric_limits<float>::quiet_NaN()}), with_embedding({other_nan}));
  // The two zeros compare equal as floats, but their sign bit reaches the hash, so the ids differ.
  EXPECT_NE(with_embedding({0.0f}), with_embedding({-0.0f}));
}

TEST(CommitId, EmptyMessageDiffersFromNone) {
  EXPECT_NE(commit_id({}, std::string(), {}), commit_id({}, std::nullopt, {}));
}

TEST(CommitId, HexRoundTrip) {
  const CommitId g = genesis();
  std::string hex = commit_id_hex(g);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string upper = hex;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto parsed = parse_commit_id(upper);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, g);
  EXPECT_EQ(commit_id_hex(*parsed), hex);
  for (size_t digits : {0u, 1u, 12u, 63u, 64u}) EXPECT_EQ(commit_id_hex(g, digits), hex.substr(0, digits));
  // Asking for more digits than there are gives the full 64.
  EXPECT_EQ(commit_id_hex(g, 65), hex);
}

TEST(CommitId, ParseRefusals) {
  const std::string hex = commit_id_hex(genesis());
  std::string with_g = hex;
  with_g[10] = 'g';
  // The text with `g` and the one with a leading space both have the right length of 64, so they
  // must be refused for their characters and not for their size.
  for (const std::string& text : {hex.substr(1), hex + "0", with_g, std::string(), " " + hex.substr(1)}) {
    auto parsed = parse_commit_id(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().kind(), StoreErrorKind::InvalidCommitId);
    EXPECT_EQ(parsed.error().text(), "not a valid commit id: " + text);
  }
}

}  // namespace
}  // namespace zelvane
