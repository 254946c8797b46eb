#include "clients/file_change.h"

#include "base/line_diff.h"

namespace zelvane::clients {

std::string_view change_word(ChangeKind kind, bool dry_run) {
  switch (kind) {
    case ChangeKind::kCreate:
      return dry_run ? "create" : "created";
    case ChangeKind::kAdd:
      return dry_run ? "add block" : "added block";
    case ChangeKind::kUpdate:
      return dry_run ? "update block" : "updated block";
    case ChangeKind::kUpToDate:
      return "up to date";
    case ChangeKind::kRemove:
      return dry_run ? "remove block" : "removed block";
    case ChangeKind::kNothingToRemove:
      break;
  }
  return "no block";
}

std::filesystem::path join_relative(const std::filesystem::path& root, std::string_view name) {
  std::filesystem::path path = root;
  for (size_t start = 0; start <= name.size();) {
    const size_t slash = name.find('/', start);
    const size_t end = slash == std::string_view::npos ? name.size() : slash;
    if (end > start) path /= std::string(name.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

std::string render_change_diff(const FileChange& change) {
  if (change.kind == ChangeKind::kUpToDate || change.kind == ChangeKind::kNothingToRemove) return {};
  const std::string old_label = change.old_text ? "a/" + change.name : "/dev/null";
  return unified_diff(change.old_text.value_or(""), change.new_text, old_label, "b/" + change.name);
}

}  // namespace zelvane::clients
