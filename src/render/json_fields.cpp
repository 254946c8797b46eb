// Defensive member readers over ordered JSON values.
#include "render/json_fields.h"

namespace zelvane::render {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> as_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const Json::string_t&>());
}

std::optional<std::string_view> text_member(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? as_text(*m) : std::nullopt;
}

std::string_view text_or(const Json& object, std::string_view key, std::string_view fallback) {
  return text_member(object, key).value_or(fallback);
}

std::optional<uint64_t> count_member(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer()) {
    int64_t v = m->get<int64_t>();
    if (v >= 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

uint64_t count_or_zero(const Json& object, std::string_view key) { return count_member(object, key).value_or(0); }

bool flag_member(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m && m->is_boolean() && m->get<bool>();
}

const Json& list_member(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* m = member(object, key);
  return m && m->is_array() ? *m : kEmpty;
}

}  // namespace zelvane::render
