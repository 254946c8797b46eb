// Lessons: one line an agent leaves when it gives an attempt up, stored as an
// ordinary entry `<namespace>:lesson:<number>` on the branch the abandoned
// work came from; numbered per namespace and branch, at most 200 kept.
// Also the branch a fork came from (parent_branch) and the lesson rows shown
// by briefings and listings. Any thread; lesson writes of one process are
// serialised by one lock.
#pragma once

#include <cstdint>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "upkeep/commit_graph.h"
#include "zelvane/store.h"

namespace zelvane::tools {

inline constexpr size_t kMaxLessons = 200;
inline constexpr size_t kMaxLessonChars = 300;
inline constexpr std::string_view kEmptyLessonText =
    "a lesson cannot be empty; leave it out to discard without one";

struct LessonWritten {
  std::string key;
  std::string branch;
  CommitId commit;
};

// The words joined by one space, cut to 300 characters; the error text when
// nothing is left.
Result<std::string, std::string> validate_lesson(std::string_view text);

// Records the lesson of `branch` (which must still exist) on its parent
// branch: {"lesson", "branch", "commits"}, message "lesson from {branch}".
StoreResult<LessonWritten> record_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                         std::string_view lesson, std::string_view ns,
                                         std::optional<std::string_view> client);
// Records a failed task's lesson on `branch`: {"lesson", "task"}, message
// "lesson from task {task}".
StoreResult<LessonWritten> record_task_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                              std::string_view lesson, std::string_view task, std::string_view ns,
                                              std::optional<std::string_view> client);
// One lesson entry with `value` under the namespace's next number on
// `branch`, dropping the oldest numbered ones beyond 200, as one commit.
StoreResult<LessonWritten> write_lesson(const std::shared_ptr<BranchStore>& store, std::string_view branch,
                                        std::string_view ns, const ordered_json& value,
                                        std::optional<std::string_view> client, std::string message);

// The branch `branch` came from; the default branch when none is found.
std::string parent_branch(const BranchStore& store, std::string_view branch);

using upkeep::CommitTable;
using upkeep::commit_ancestors;
using upkeep::parent_table;

// Newest first, at most `limit`.
StoreResult<std::vector<ordered_json>> list_lessons(BranchStore& store, std::string_view branch,
                                                    std::string_view ns, size_t limit);
// {"key", "lesson", "branch", "by"} and "task" when the value has one.
ordered_json lesson_row(std::string_view key, const Entry& entry);

// The lesson's number when the part after the prefix is "+"? digits that fit
// in 64 bits.
std::optional<uint64_t> lesson_number(std::string_view suffix);

}  // namespace zelvane::tools
