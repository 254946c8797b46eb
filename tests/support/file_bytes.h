// Whole-file reads and appends for tests that inspect or damage the files of
// a data directory byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "zelvane/store.h"

namespace zelvane::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void append_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// The value of `key` on branch main as text, "(missing)" when there is none.
inline std::string stored(BranchStore& store, std::string_view key) {
  auto entry = store_get(store, "main", key);
  if (!entry.ok() || !entry.value()) return "(missing)";
  return *entry.value()->value;
}

}  // namespace zelvane::testing
