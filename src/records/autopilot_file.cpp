#include "records/autopilot_file.h"

#include "toml/document.h"

namespace zelvane::toml {
namespace {

const RecordDecl& fork_decl() {
  static const RecordDecl decl{"Fork",
                               {{"before_risky", FieldMode::kDefaulted},
                                {"check", FieldMode::kDefaulted},
                                {"timeout_seconds", FieldMode::kDefaulted},
                                {"max_files", FieldMode::kDefaulted},
                                {"extra_rules", FieldMode::kDefaulted},
                                {"ignore_rules", FieldMode::kDefaulted}},
                               true};
  return decl;
}

}  // namespace

TomlResult<size_t> fork_key_index(std::string_view key) {
  std::vector<std::string_view> keys;
  for (size_t i = 0; i < fork_decl().fields.size(); ++i) {
    if (fork_decl().fields[i].key == key) return i;
    keys.push_back(fork_decl().fields[i].key);
  }
  return Err(TomlReadError("unknown field `" + std::string(key) + "`, expected " + expected_words(keys)));
}

TomlResult<Follow> read_follow(const TomlNode& value) {
  static const RecordDecl decl{"Follow", {{"git_branch", FieldMode::kDefaulted}}, true};
  Follow follow;
  auto st = read_toml_record(value, decl, [&](size_t, const TomlNode& v) -> TomlStatus {
    return assign_to(follow.git_branch, read_toml_bool(v));
  });
  if (!st.ok()) return Err(std::move(st).error());
  return follow;
}

TomlResult<Fork> read_fork(const TomlNode& value) {
  Fork fork;
  auto st = read_toml_record(value, fork_decl(), [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: return assign_to(fork.before_risky, read_toml_bool(v));
      case 1: return assign_to(fork.check, read_toml_text(v));
      case 2: return assign_to(fork.timeout_seconds, read_toml_u64(v));
      case 3: return assign_to(fork.max_files, read_toml_u64(v));
      case 4: return assign_to(fork.extra_rules, read_toml_text_list(v));
      default: return assign_to(fork.ignore_rules, read_toml_text_list(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return fork;
}

TomlResult<FileShape> read_autopilot_file(const TomlNode& root) {
  static const RecordDecl decl{"FileShape",
                               {{"enabled", FieldMode::kDefaulted},
                                {"follow", FieldMode::kDefaulted},
                                {"fork", FieldMode::kDefaulted}},
                               true};
  FileShape shape;
  auto st = read_toml_record(root, decl, [&](size_t field, const TomlNode& v) -> TomlStatus {
    switch (field) {
      case 0: return assign_to(shape.enabled, read_toml_bool(v));
      case 1: return assign_to(shape.follow, read_follow(v));
      default: return assign_to(shape.fork, read_fork(v));
    }
  });
  if (!st.ok()) return Err(std::move(st).error());
  return shape;
}

TomlResult<FileShape> read_autopilot_text(std::string_view text) {
  return read_toml_document<FileShape>(text, read_autopilot_file);
}

}  // namespace zelvane::toml
