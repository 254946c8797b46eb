// How the renderers read the JSON values the executor hands them: every
// member is read defensively, and a missing or mistyped one takes its
// default. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvane::render {

using Json = nlohmann::ordered_json;

// The member, or nullptr when `object` is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);

// The member's text when it is a string, else nothing.
std::optional<std::string_view> text_member(const Json& object, std::string_view key);
// The member's text when it is a string, else the empty text (or `fallback`).
std::string_view text_or(const Json& object, std::string_view key, std::string_view fallback = {});
// The member when it is a non-negative integer, else nothing.
std::optional<uint64_t> count_member(const Json& object, std::string_view key);
// The member when it is a non-negative integer, else 0.
uint64_t count_or_zero(const Json& object, std::string_view key);
// The member when it is a boolean, else false.
bool flag_member(const Json& object, std::string_view key);
// The member when it is an array, else an empty array.
const Json& list_member(const Json& object, std::string_view key);

// The value's text when it is a string, else nothing.
std::optional<std::string_view> as_text(const Json& value);

}  // namespace zelvane::render
