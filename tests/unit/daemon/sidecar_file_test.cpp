#include "daemon/sidecar_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test_env.h"

namespace zelvane::daemon {
namespace {

using testing::ScratchDir;
using testing::TestEnv;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(LoadSidecar, MissingFileIsAnEmptyWritableState) {
  ScratchDir dir;
  LoadedSidecar loaded = load_sidecar(dir.path());
  EXPECT_EQ(loaded.data.version, 1u);
  EXPECT_TRUE(loaded.data.stats.empty());
  EXPECT_EQ(loaded.data.next_order, 0u);
  EXPECT_FALSE(loaded.warning);
  EXPECT_TRUE(loaded.writable);
}

TEST(LoadSidecar, AnyVersionReadsAndIsWrittenBackAsOne) {
  ScratchDir dir;
  spit(dir / kSidecarFileName, R"({"version":7,"next_order":3})");
  LoadedSidecar loaded = load_sidecar(dir.path());
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(loaded.data.version, 1u);
  EXPECT_EQ(loaded.data.next_order, 3u);
}

TEST(LoadSidecar, UnparsableFileIsSetAsideWithAWarning) {
  ScratchDir dir;
  spit(dir / kSidecarFileName, "{not json");
  LoadedSidecar loaded = load_sidecar(dir.path());
  ASSERT_TRUE(loaded.warning);
  std::string aside = (dir / kSidecarFileName).native() + ".unreadable";
  EXPECT_NE(loaded.warning->find((dir / kSidecarFileName).native() + " could not be read ("), std::string::npos);
  EXPECT_NE(loaded.warning->find("and was set aside as " + aside +
                                 "; statistics start again and older facts are unverified until rewritten"),
            std::string::npos);
  EXPECT_TRUE(loaded.writable);
  EXPECT_FALSE(std::filesystem::exists(dir / kSidecarFileName));
  EXPECT_EQ(slurp(aside), "{not json");

  // The next save writes a fresh file.
  SidecarState state;
  state.data = loaded.data;
  state.changed = true;
  SidecarFile file(dir / kSidecarFileName, loaded.writable);
  ASSERT_TRUE(file.save(state));
  EXPECT_TRUE(slurp(dir / kSidecarFileName).starts_with(R"({"version":1,)"));
}

// A file that is there but cannot be read must never be saved over.
TEST(LoadSidecar, UnreadableFileIsLeftAloneAndNeverSavedOver) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::function<std::optional<testing::Fault>(std::string_view, const std::filesystem::path&)> fault;
  };
  const Case cases[] = {
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, nullptr},
      {"an I/O error",
       [](const std::filesystem::path& p) { spit(p, R"({"version":1,"next_order":9})"); },
       [](std::string_view op, const std::filesystem::path& p) -> std::optional<testing::Fault> {
         if ((op == "read" || op == "open") && p.filename() == kSidecarFileName) return testing::Fault{EIO};
         return std::nullopt;
       }},
      {"no permission",
       [](const std::filesystem::path& p) { spit(p, R"({"version":1,"next_order":9})"); },
       [](std::string_view op, const std::filesystem::path& p) -> std::optional<testing::Fault> {
         if (op == "open" && p.filename() == kSidecarFileName) return testing::Fault{EACCES};
         return std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const auto path = dir / kSidecarFileName;
    c.make(path);
    TestEnv env;
    env.fault = c.fault;
    LoadedSidecar loaded = load_sidecar(dir.path(), env);
    ASSERT_TRUE(loaded.warning) << c.name;
    EXPECT_TRUE(loaded.warning->starts_with(path.native() + " could not be read: ")) << *loaded.warning;
    EXPECT_TRUE(loaded.warning->ends_with("; it is left alone and nothing will be saved to it")) << *loaded.warning;
    EXPECT_FALSE(loaded.writable) << c.name;

    SidecarState state;
    state.data = loaded.data;
    state.data.next_order = 1;
    state.changed = true;
    SidecarFile file(path, loaded.writable, env);
    EXPECT_TRUE(file.save(state));
    EXPECT_FALSE(std::filesystem::exists(dir / kSidecarTempFileName)) << c.name;
    if (std::filesystem::is_regular_file(path)) EXPECT_EQ(slurp(path), R"({"version":1,"next_order":9})") << c.name;
    else EXPECT_TRUE(std::filesystem::is_directory(path)) << c.name;
  }
}

TEST(SaveSidecar, WritesOnlyWhenChanged) {
  ScratchDir dir;
  SidecarState state;
  state.data.version = 1;
  SidecarFile file(dir / kSidecarFileName, true);
  ASSERT_TRUE(file.save(state));
  EXPECT_FALSE(std::filesystem::exists(dir / kSidecarFileName));

  state.data.stale["ns"] = {"b", "a", "b"};
  state.changed = true;
  ASSERT_TRUE(file.save(state));
  std::string first = slurp(dir / kSidecarFileName);
  EXPECT_NE(first.find(R"("stale":{"ns":["a","b"]})"), std::string::npos) << first;
  EXPECT_FALSE(state.changed);

  std::filesystem::remove(dir / kSidecarFileName);
  ASSERT_TRUE(file.save(state));  // nothing changed since: nothing written
  EXPECT_FALSE(std::filesystem::exists(dir / kSidecarFileName));
}

TEST(SaveSidecar, FailedWriteKeepsTheOldFileAndTriesAgainNextTime) {
  ScratchDir dir;
  const auto path = dir / kSidecarFileName;
  spit(path, R"({"version":1})");
  TestEnv env;
  bool failing = true;
  env.fault = [&](std::string_view op, const std::filesystem::path&) -> std::optional<testing::Fault> {
    if (failing && op == "write") return testing::Fault{ENOSPC, 3};
    return std::nullopt;
  };
  SidecarState state;
  state.data.version = 1;
  state.data.next_order = 5;
  state.changed = true;
  SidecarFile file(path, true, env);
  auto saved = file.save(state);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot write " + path.native() + ": ")) << saved.error();
  EXPECT_TRUE(state.changed);
  EXPECT_EQ(slurp(path), R"({"version":1})");

  failing = false;
  ASSERT_TRUE(file.save(state));
  EXPECT_NE(slurp(path).find(R"("next_order":5)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / kSidecarTempFileName));
}

}  // namespace
}  // namespace zelvane::daemon
