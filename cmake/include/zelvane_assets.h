// The documents compiled into the program from assets/, byte for byte.
// Safe to call from any thread; the bytes live as long as the program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zelvane::assets {

struct Asset {
  std::string_view path;   // relative to assets/, with '/' separators
  std::string_view bytes;  // the file's exact bytes
};

// Every embedded file, in path order.
std::span<const Asset> all();
// The bytes of the file at `path`, or nothing when no such file was embedded.
std::optional<std::string_view> find(std::string_view path);

}  // namespace zelvane::assets
