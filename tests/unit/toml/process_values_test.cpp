// The once-only cell and the process-wide values that are not documents.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "records/once_value.h"
#include "records/process_values.h"

namespace zelvane {
namespace {

TEST(OnceValue, InitialiserRunsOnceUnderConcurrency) {
  std::atomic<int> runs{0};
  OnceValue<int> cell([&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 42;
  });
  EXPECT_EQ(cell.peek(), nullptr);
  std::vector<std::thread> threads;
  std::vector<const int*> got(8);
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = &cell.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const int* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(*got[0], 42);
  EXPECT_FALSE(cell.set(7));
  EXPECT_EQ(cell.get(), 42);
}

TEST(ProcessValues, Sha256AndPageBuildId) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(compute_page_build_id("a", "b", "c"), sha256_hex("abc").substr(0, 12));
  const std::string& id = page_build_id();
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(&id, &page_build_id());
}

TEST(ProcessValues, DefaultTexts) {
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

TEST(ProcessValues, OutputModeIsSetOnce) {
  EXPECT_EQ(command_output_mode(), (OutputMode{2, 2}));
  set_command_output_mode({1, 0});
  set_command_output_mode({0, 2});
  EXPECT_EQ(command_output_mode(), (OutputMode{1, 0}));
}

}  // namespace
}  // namespace zelvane
