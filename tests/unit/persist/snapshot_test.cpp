// The snapshot reader: a byte fixture checked against b3sum, and every
// refusal of a short, foreign, damaged or hostile file with its text.

#include "b3sum.h"
#include "persist/snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "blake3.h"
#include "zelvane/journal_codec.h"

namespace zelvane::persist {
namespace {

namespace fs = std::filesystem;

struct Bytes {
  std::string s;
  Bytes& raw(std::string_view t) { s.append(t); return *this; }
  Bytes& u32(std::uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i))); return *this; }
  Bytes& u64(std::uint64_t v) { for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i))); return *this; }
  Bytes& record(const JournalRecord& r) {
    auto p = encode_record(r);
    return u32(static_cast<std::uint32_t>(p.size())).raw(std::string(p.begin(), p.end()));
  }
  Bytes& branch(std::string_view name, std::uint64_t n) { return u32(static_cast<std::uint32_t>(name.size())).raw(name).u64(n); }
  // Appends the trailer over everything so far.
  std::string sealed() const {
    std::uint8_t h[8];
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, s.data(), s.size());
    blake3_hasher_finalize(&hasher, h, 8);
    return s + std::string(reinterpret_cast<const char*>(h), 8);
  }
};

Bytes head() { return Bytes().raw("ZELVSNAP").u32(1); }

JournalRecord discard_record(std::string b) { return JournalRecord{JournalRecord::BranchDiscarded{std::move(b)}}; }

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvane-snap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir / "zelvane.snapshot";
  }
  void TearDown() override { fs::remove_all(dir); }
  void write_file(const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string error_of(const std::string& bytes) {
    write_file(bytes);
    auto r = read_snapshot(platform::Env::system(), dir);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string("(read)") : snapshot_error_text(r.error());
  }
  fs::path dir;
  fs::path file;
};

TEST_F(SnapshotTest, NoFileGivesNothing) {
  auto r = read_snapshot(platform::Env::system(), dir);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
}

TEST_F(SnapshotTest, SmallestSnapshotMatchesItsFixtureAndB3sum) {
  const std::string body("ZELVSNAP\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24);
  const std::string sealed = head().u32(0).u64(0).sealed();
  ASSERT_EQ(sealed.size(), 32u);
  EXPECT_EQ(sealed.substr(0, 24), body);
  std::string trailer_hex;
  for (unsigned char c : sealed.substr(24)) {
    static const char* d = "0123456789abcdef";
    trailer_hex += d[c >> 4];
    trailer_hex += d[c & 15];
  }
  EXPECT_EQ(trailer_hex, zelvane::test::b3sum_hex(body, 8));
  write_file(sealed);
  auto r = read_snapshot(platform::Env::system(), dir);
  ASSERT_TRUE(r.ok()) << snapshot_error_text(r.error());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_TRUE(r.value()->records.empty());
  EXPECT_TRUE(r.value()->branches.empty());
}

TEST_F(SnapshotTest, BranchesAndRecordsAreRead) {
  write_file(head().u32(3).branch("main", 7).branch("dev", 1).branch("main", 9).u64(2)
                 .record(discard_record("a")).record(discard_record("b")).raw("ignored tail").sealed());
  auto r = read_snapshot(platform::Env::system(), dir);
  ASSERT_TRUE(r.ok()) << snapshot_error_text(r.error());
  const auto& c = *r.value();
  EXPECT_EQ(c.branches, (std::map<std::string, std::uint64_t>{{"dev", 1}, {"main", 9}}));
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(std::get<JournalRecord::BranchDiscarded>(c.records[1].body).branch, "b");
}

TEST_F(SnapshotTest, RefusalsCarryTheirTexts) {
  const std::string p = file.string();
  const std::string dmg = "the snapshot at " + p + " could not be read: ";
  const std::string bad_record = journal_decode_error_text(decode_record(std::string_view("\x09", 1)).error());
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"short", std::string("ZELVSNAP\x01\0\0\0\0\0\0", 15), p + " is not a Zelvane snapshot (wrong magic bytes)"},
      {"magic", Bytes().raw("ZELVSNAQ").u32(1).u32(0).u64(0).sealed(), p + " is not a Zelvane snapshot (wrong magic bytes)"},
      {"version", Bytes().raw("ZELVSNAP").u32(2).u32(0).u64(0).sealed(),
       p + " is a Zelvane snapshot of format version 2; this build reads version 1"},
      {"no trailer room", head().u32(0).s, dmg + "the checksum does not match; the file is incomplete or damaged"},
      {"hostile record count", head().u32(0).u64(~0ull).record(discard_record("x")).sealed(),
       dmg + "the file ends unexpectedly at offset " + std::to_string(24 + 4 + 9 + 1)},
      {"hostile branch count", head().u32(0xffffffffu).sealed(), dmg + "the file ends unexpectedly at offset 16"},
      {"hostile name length", head().u32(1).u32(0xfffffff0u).sealed(), dmg + "the file ends unexpectedly at offset 20"},
      {"latin-1 name", head().u32(1).branch("caf\xe9", 1).u64(0).sealed(),
       dmg + "a branch name in the snapshot is not valid UTF-8"},
      {"bad record", head().u32(0).u64(1).u32(1).raw("\x09").sealed(),
       dmg + "a record in the snapshot could not be read: " + bad_record},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.text) << c.name;
}

TEST_F(SnapshotTest, AnyChangedByteBeforeTheTrailerFailsTheChecksum) {
  const std::string good = head().u32(1).branch("main", 3).u64(1).record(discard_record("main")).sealed();
  for (std::size_t i = 12; i + 8 < good.size(); ++i) {
    std::string bad = good;
    bad[i] ^= 0x40;
    EXPECT_EQ(error_of(bad), "the snapshot at " + file.string() +
                                 " could not be read: the checksum does not match; the file is incomplete or damaged")
        << i;
  }
}

TEST_F(SnapshotTest, UnreadableFileIsAnIoError) {
  fs::create_directory(file);
  auto r = read_snapshot(platform::Env::system(), dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SnapshotError::Kind::Io);
  EXPECT_EQ(snapshot_error_text(r.error()).rfind("cannot read " + file.string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace zelvane::persist
