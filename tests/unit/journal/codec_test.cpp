// The journal record codec: round trips of every record kind, golden bytes
// computed by hand, and every refusal with its exact kind, count and offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "journal_records.h"
#include "zelvane/journal_codec.h"

namespace zelvane {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// "01 0a ff" style hex to bytes; spaces are ignored.
Bytes8 hex(std::string_view text) {
  Bytes8 out;
  int half = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

CommitId filled_id(std::uint8_t b) {
  CommitId id;
  id.bytes.fill(b);
  return id;
}

Operation put_op(std::string key, std::string value, std::optional<std::vector<float>> embedding,
                 float importance, std::optional<std::uint64_t> ttl, Meta meta) {
  Operation::Put p;
  p.key = std::move(key);
  p.value = std::make_shared<const std::string>(std::move(value));
  if (embedding) p.embedding = std::make_shared<const std::vector<float>>(std::move(*embedding));
  p.importance = importance;
  p.ttl_commits = ttl;
  p.meta = std::move(meta);
  return Operation{std::move(p)};
}

JournalRecord commit_record(std::string branch, std::vector<CommitId> parents, std::uint64_t seq,
                            std::optional<std::string> message, std::vector<Operation> ops) {
  return JournalRecord{JournalRecord::Commit{std::move(branch), std::move(parents), seq,
                                             std::move(message), std::move(ops)}};
}

TEST(JournalCodec, EveryKindRoundTrips) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const JournalRecord records[] = {
      commit_record("main", {filled_id(1)}, 1, "put a",
                    {put_op("a", "{\"x\":1}", std::nullopt, 0.5f, std::nullopt, {})}),
      commit_record("main", {filled_id(1), filled_id(2)}, 9, std::nullopt,
                    {put_op("k", "", std::vector<float>{}, 0.0f, 7, {{"a", "1"}, {"b", "2"}}),
                     put_op("e", std::string("\0\xff", 2), std::vector<float>{1.5f, -0.0f, 3e38f},
                            1.0f, 0, {{"zelvane.by", "me"}}),
                     Operation{Operation::Delete{"gone"}}, Operation{Operation::Evict{"old"}}}),
      commit_record("f", {}, 0, "", {}),
      commit_record("tree \xe2\x9c\x93", {filled_id(3)}, ~std::uint64_t{0}, "merge", {}),
      JournalRecord{JournalRecord::BranchCreated{"feature/x", filled_id(0xAB)}},
      JournalRecord{JournalRecord::BranchDiscarded{"main"}},
      JournalRecord{JournalRecord::HeadMoved{"main", filled_id(0x5A)}},
  };
  for (const auto& record : records) {
    auto bytes = encode_record(record);
    auto back = decode_record(bytes);
    ASSERT_TRUE(back.ok()) << journal_decode_error_text(back.error());
    EXPECT_TRUE(testing::same_record(record, *back));
    EXPECT_EQ(encode_record(*back), bytes);
  }

  // NaN elements of any sign and payload come back as 0x7FC00000.
  const float odd_nan = std::bit_cast<float>(0xFFC01234u);
  auto with_nan = commit_record("m", {filled_id(1)}, 2, std::nullopt,
                                {put_op("n", "v", std::vector<float>{nan, odd_nan}, 0.5f,
                                        std::nullopt, {})});
  auto back = decode_record(encode_record(with_nan));
  ASSERT_TRUE(back.ok());
  const auto& put = std::get<Operation::Put>(std::get<JournalRecord::Commit>(back->body).ops[0].body);
  EXPECT_EQ(std::bit_cast<std::uint32_t>((*put.embedding)[0]), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>((*put.embedding)[1]), 0x7FC00000u);
}

// Golden bytes, written out field by field from the format description.
TEST(JournalCodec, GoldenBytes) {
  CommitId counting;
  for (int i = 0; i < 32; ++i) counting.bytes[i] = static_cast<std::uint8_t>(i);
  struct Case {
    const char* name;
    JournalRecord record;
    std::string bytes;
  } cases[] = {
      {"discarded", JournalRecord{JournalRecord::BranchDiscarded{"main"}},
       "03 0400000000000000 6d61696e"},
      {"created", JournalRecord{JournalRecord::BranchCreated{"f", filled_id(0xAB)}},
       "02 0100000000000000 66"
       " abababababababababababababababababababababababababababababababab"},
      {"head moved", JournalRecord{JournalRecord::HeadMoved{"f", counting}},
       "04 0100000000000000 66"
       " 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
      {"commit",
       commit_record("m", {filled_id(0x11)}, 5, "put k",
                     {put_op("k", "v", std::vector<float>{1.0f, std::numeric_limits<float>::quiet_NaN()},
                             0.5f, 3, {{"a", "b"}}),
                      Operation{Operation::Delete{"x"}}, Operation{Operation::Evict{"y"}}}),
       "01 0100000000000000 6d"                                                  // tag, branch m
       " 0100000000000000"                                                       // one parent
       " 1111111111111111111111111111111111111111111111111111111111111111"       // parent id
       " 0500000000000000"                                                       // seq 5
       " 01 0500000000000000 707574206b"                                         // message "put k"
       " 0300000000000000"                                                       // three operations
       " 01 0100000000000000 6b 0100000000000000 76"                             // put: key k, value v
       " 01 0200000000000000 0000803f 0000c07f"                                  // embedding [1, NaN]
       " 0000003f"                                                               // importance 0.5
       " 01 0300000000000000"                                                    // ttl_commits 3
       " 0100000000000000 0100000000000000 61 0100000000000000 62"               // meta a=b
       " 02 0100000000000000 78"                                                 // delete x
       " 03 0100000000000000 79"},                                               // evict y
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_record(c.record), hex(c.bytes)) << c.name;
    auto back = decode_record(hex(c.bytes));
    ASSERT_TRUE(back.ok()) << c.name;
    EXPECT_TRUE(testing::same_record(c.record, *back)) << c.name;
  }
  EXPECT_EQ(encode_record(cases[0].record).size(), 13u);
  EXPECT_EQ(encode_record(cases[1].record).size(), 42u);
}

TEST(JournalCodec, Refusals) {
  using E = JournalDecodeError;
  auto created = encode_record(JournalRecord{JournalRecord::BranchCreated{"f", filled_id(7)}});
  Bytes8 created_short(created.begin(), created.end() - 5);
  Bytes8 created_long = created;
  created_long.push_back(0);
  // A commit record on branch m with no parents and seq 0; its message
  // presence byte sits at offset 26.
  const std::string commit_head = "01 0100000000000000 6d 0000000000000000 0000000000000000";
  const std::string put_head = commit_head + " 00 0100000000000000 01 0100000000000000 6b 0000000000000000";
  struct Case {
    const char* name;
    Bytes8 bytes;
    E error;
    std::string message;
  } cases[] = {
      {"empty", {}, E::truncated(1, 0), "the record is truncated: wanted 1 more byte(s) at offset 0"},
      {"record tag 9", {9}, E::unknown_tag("record", 9, 0), "unknown record tag 9 at offset 0"},
      {"record tag 0", {0, 1, 2}, E::unknown_tag("record", 0, 0), "unknown record tag 0 at offset 0"},
      {"id cut short", created_short, E::truncated(5, 10),
       "the record is truncated: wanted 5 more byte(s) at offset 10"},
      {"one byte over", created_long, E::trailing_bytes(1), "1 byte(s) left over after the record"},
      {"tag only", {3}, E::truncated(8, 1), "the record is truncated: wanted 8 more byte(s) at offset 1"},
      {"length cut", hex("03 040000"), E::truncated(5, 1),
       "the record is truncated: wanted 5 more byte(s) at offset 1"},
      {"text length 2^64-1", hex("03 ffffffffffffffff 6d"), E::length_too_large(~std::uint64_t{0}),
       "a length field claims 18446744073709551615 items, which the record cannot hold"},
      {"name over the rest", hex("03 0400000000000000 6d61"), E::length_too_large(4),
       "a length field claims 4 items, which the record cannot hold"},
      {"bad utf-8", hex("03 0300000000000000 c0afff"), E::invalid_utf8(1),
       "a string in the record is not valid UTF-8, at offset 1"},
      {"message presence 2", hex(commit_head + " 02"), E::unknown_tag("optional string presence", 2, 27),
       "unknown optional string presence tag 2 at offset 27"},
      {"parent count passes, id truncated",
       hex("01 0100000000000000 6d 0100000000000000 0011223344556677"), E::truncated(24, 18),
       "the record is truncated: wanted 24 more byte(s) at offset 18"},
      {"operation count over the rest", hex(commit_head + " 00 e803000000000000 00"),
       E::length_too_large(1000), "a length field claims 1000 items, which the record cannot hold"},
      {"operation tag 7", hex(commit_head + " 00 0100000000000000 07"), E::unknown_tag("operation", 7, 35),
       "unknown operation tag 7 at offset 35"},
      {"embedding presence 5", hex(put_head + " 05"), E::unknown_tag("embedding presence", 5, 54),
       "unknown embedding presence tag 5 at offset 54"},
      {"embedding count huge", hex(put_head + " 01 0000000000000040 00000000"),
       E::length_too_large(std::uint64_t{1} << 62),
       "a length field claims 4611686018427387904 items, which the record cannot hold"},
      {"embedding element cut", hex(put_head + " 01 0200000000000000 0000803f 0000"), E::truncated(2, 66),
       "the record is truncated: wanted 2 more byte(s) at offset 66"},
      {"ttl presence 9", hex(put_head + " 00 0000003f 09"), E::unknown_tag("optional number presence", 9, 59),
       "unknown optional number presence tag 9 at offset 59"},
      {"meta value not utf-8",
       hex(put_head + " 00 0000003f 00 0100000000000000 0100000000000000 61 0100000000000000 ff"),
       E::invalid_utf8(76), "a string in the record is not valid UTF-8, at offset 76"},
  };
  for (const auto& c : cases) {
    auto r = decode_record(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << journal_decode_error_text(r.error());
    EXPECT_EQ(journal_decode_error_text(r.error()), c.message) << c.name;
  }
}

TEST(JournalCodec, RepeatedMetaKeyKeepsTheLastValue) {
  const std::string put_head =
      "01 0100000000000000 6d 0000000000000000 0000000000000000 00 0100000000000000"
      " 01 0100000000000000 6b 0000000000000000 00 0000003f 00";
  auto r = decode_record(hex(put_head +
                             " 0200000000000000 0100000000000000 61 0100000000000000 31"
                             " 0100000000000000 61 0100000000000000 32"));
  ASSERT_TRUE(r.ok());
  const auto& put = std::get<Operation::Put>(std::get<JournalRecord::Commit>(r->body).ops[0].body);
  EXPECT_EQ(put.meta, (Meta{{"a", "2"}}));
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Texts must be well-formed UTF-8: checked through a branch-discarded record
// whose name holds the bytes.
TEST(JournalCodec, Utf8Rule) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text longer than eight", true},
      {"\xc3\xa9", true},              // U+00E9
      {"\xe2\x82\xac", true},          // U+20AC
      {"\xed\x9f\xbf", true},          // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},          // U+E000, just above them
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc0\x80", false},             // overlong NUL
      {"\xc1\xbf", false},             // overlong
      {"\xe0\x9f\xbf", false},         // overlong three-byte form
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf0\x8f\xbf\xbf", false},     // overlong four-byte form
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},                 // lone continuation byte
      {"\xc3", false},                 // cut short
      {"\xe2\x82", false},
      {"\xc3\x28", false},             // continuation byte missing
      {"sixteen ascii ok\xe2\x28\xa1", false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes{3};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(c.bytes.size() >> (8 * i)));
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    auto r = decode_record(bytes);
    EXPECT_EQ(r.ok(), c.valid) << ::testing::PrintToString(c.bytes);
    if (!c.valid && !r.ok()) {
      EXPECT_EQ(r.error(), JournalDecodeError::invalid_utf8(1));
    }
  }
}

}  // namespace
}  // namespace zelvane
