/*
 * Turns autopilot TOML into records by way of constant tables instead of hand-written parsing.
 * Each record has a field table that pairs a key with a member and its reader, and a shape that
 * wraps the table; the read functions only apply a shape to a node. The table of FileShape names
 * read_follow and read_fork as field readers, so one call on the root descends into both
 * sub-tables.
 */
#include "records/autopilot_file.h"

#include "toml/document.h"
#include "toml/record.h"

namespace zelvane::toml {
namespace {

constexpr TomlField<Follow> kFollowFields[] = {
    {"git_branch", FieldMode::kDefaulted, toml_member<&Follow::git_branch, &read_toml_bool>},
};
// The closing true makes the record strict; the client registry's shapes pass false there and skip
// unknown keys.
constexpr TomlRecordShape<Follow> kFollow{"Follow", kFollowFields, true};

constexpr TomlField<Fork> kForkFields[] = {
    {"before_risky", FieldMode::kDefaulted, toml_member<&Fork::before_risky, &read_toml_bool>},
    {"check", FieldMode::kDefaulted, toml_member<&Fork::check, &read_toml_text>},
    {"timeout_seconds", FieldMode::kDefaulted, toml_member<&Fork::timeout_seconds, &read_toml_u64>},
    {"max_files", FieldMode::kDefaulted, toml_member<&Fork::max_files, &read_toml_u64>},
    {"extra_rules", FieldMode::kDefaulted, toml_member<&Fork::extra_rules, &read_toml_text_list>},
    {"ignore_rules", FieldMode::kDefaulted, toml_member<&Fork::ignore_rules, &read_toml_text_list>},
};
constexpr TomlRecordShape<Fork> kFork{"Fork", kForkFields, true};

// This table can name read_follow and read_fork before their definitions because the header
// declares them.
constexpr TomlField<FileShape> kFileShapeFields[] = {
    {"enabled", FieldMode::kDefaulted, toml_member<&FileShape::enabled, &read_toml_bool>},
    {"follow", FieldMode::kDefaulted, toml_member<&FileShape::follow, &read_follow>},
    {"fork", FieldMode::kDefaulted, toml_member<&FileShape::fork, &read_fork>},
};
constexpr TomlRecordShape<FileShape> kFileShape{"FileShape", kFileShapeFields, true};

}  // namespace

TomlResult<Follow> read_follow(const TomlNode& value) { return read_toml_struct(value, kFollow); }

TomlResult<Fork> read_fork(const TomlNode& value) { return read_toml_struct(value, kFork); }

TomlResult<FileShape> read_autopilot_file(const TomlNode& root) { return read_toml_struct(root, kFileShape); }

TomlResult<FileShape> read_autopilot_text(std::string_view text) {
  return read_toml_document<FileShape>(text, read_autopilot_file);
}

}  // namespace zelvane::toml
