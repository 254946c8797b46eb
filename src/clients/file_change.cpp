#include "clients/file_change.h"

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

}  // namespace zelvane::clients
