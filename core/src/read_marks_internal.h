// Read marks: per branch and key, the head's seq when the key was last read,
// which retention's scores take as a later access. Kept only while a memory
// budget is set (the readers check); never journaled. Used by the store's
// readers, fork, discard and eviction; any thread, no store lock held.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelvane/retention.h"

namespace zelvane {

void mark_read(BranchStore& store, std::string_view branch, std::string_view key, uint64_t seq);
void mark_read_list(BranchStore& store, std::string_view branch, uint64_t seq,
                    const std::vector<std::pair<std::string, EntryRef>>& listed);
void mark_read_keys(BranchStore& store, std::string_view branch, uint64_t seq,
                    const std::vector<std::string>& keys);
// A copy of the branch's marks (empty when it has none).
BranchReadMarks clone_read_marks(const BranchStore& store, std::string_view branch);
// `to` gets a copy of `from`'s marks (a fork).
void copy_read_marks(BranchStore& store, std::string_view from, std::string_view to);
void forget_read_marks(BranchStore& store, std::string_view branch);
void forget_evicted_marks(BranchStore& store, std::string_view branch, const std::set<std::string>& keys);

}  // namespace zelvane
