// What a command's declaration says of it beyond its grammar and JSON form.
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/declarations.h"

namespace zelvane {
namespace {

TEST(CommandDeclarations, StoreOperationsAreTheTwentyOperationsOnAStore) {
  const std::set<std::string_view> store_operations = {
      "put",  "get",   "del",      "ls",    "search",  "fork",  "merge",    "discard", "find", "task",
      "plan", "facts", "maintain", "flags", "lessons", "stats", "branches", "log",     "at",   "diff"};
  size_t found = 0;
  const auto check = [&](const Command& command) {
    const bool expected = store_operations.count(command_word(command)) == 1;
    EXPECT_EQ(command_is_store_operation(command), expected) << command_word(command);
    found += expected;
  };
  [&]<size_t... I>(std::index_sequence<I...>) {
    (check(Command(std::in_place_index<I>)), ...);
  }(std::make_index_sequence<std::variant_size_v<Command>>{});
  EXPECT_EQ(found, store_operations.size());
}

}  // namespace
}  // namespace zelvane
