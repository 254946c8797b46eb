// Task action lines; see board_lines.h.
#include "exec/board_lines.h"

#include "exec/readers.h"
#include "render/board_rows.h"

namespace zelvane::exec {
namespace {

// Null when `object` is not an object or lacks the key. The pointer refers into `object`, so it
// must not outlive it; a member holding JSON null still gives a non-null pointer.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Three answers: true, false, or nothing when the member is missing or not a boolean. Callers
// compare with == true or == false, and nothing matches neither.
std::optional<bool> bool_member(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// A missing member, a negative or fractional number and a string all read as 0.
uint64_t unsigned_member(const ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_number_unsigned() ? value->get<uint64_t>() : 0;
}

// The string elements of an array member joined by ", ".
std::string joined_strings(const ordered_json& object, const char* key, size_t* count = nullptr) {
  std::string out;
  size_t n = 0;
  if (const auto* value = member(object, key); value && value->is_array()) {
    for (const auto& element : *value) {
      // Skipped elements are not counted and leave no stray separator: ["a", 3, "b"] gives "a, b"
      // and a count of 2.
      if (!element.is_string()) continue;
      if (n++ > 0) out += ", ";
      out += element.get<std::string>();
    }
  }
  if (count) *count = n;
  return out;
}

std::string holder_refusal(const std::string& key, const ordered_json& result) {
  return key + " is held by " + string_member(result, "held_by").value_or("someone") +
         "; only the holder can change it";
}

// The checks run from refusal to success: an explicit false in "changed" means someone else holds
// the task, an explicit false in "accepted" means the acceptance command failed. With neither,
// even when both members are missing, the task is reported as done.
std::vector<std::string> done_lines(const std::string& key, const ordered_json& result) {
  if (bool_member(result, "changed") == false) return {holder_refusal(key, result)};
  if (bool_member(result, "accepted") == false) {
    std::string reason = "did not finish";
    const auto* code = member(result, "exit_code");
    // A timeout takes precedence over any exit code in the same result.
    if (bool_member(result, "timed_out") == true) {
      reason = "ran out of time";
    } else if (code && code->is_number_integer()) {
      // is_number_integer() holds for signed and unsigned values alike, so the stored kind picks
      // the type to read: -1 prints as "exited -1" rather than as a huge unsigned number.
      reason = "exited " + (code->is_number_unsigned() ? std::to_string(code->get<uint64_t>())
                                                       : std::to_string(code->get<int64_t>()));
      // A code beyond the signed 64-bit range is not shown: 9223372036854775808 falls back to "did
      // not finish".
      if (code->is_number_unsigned() && code->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        reason = "did not finish";
      }
    }
    std::vector<std::string> lines{key + " is not done: its acceptance command " + reason + "; it is open again"};
    if (const auto* lesson = member(result, "lesson")) {
      if (auto lesson_key = string_member(*lesson, "key")) lines.push_back("  lesson kept as " + *lesson_key);
    }
    return lines;
  }
  std::vector<std::string> lines{key + " is done"};
  size_t ready = 0;
  const std::string now_ready = joined_strings(result, "now_ready", &ready);
  if (ready > 0) lines.push_back("  now ready: " + now_ready);
  return lines;
}

}  // namespace

// Dispatches on "action", and each branch words its own success and refusal. Missing members
// become empty text, 0 or "someone", so a sparse result still gives lines.
std::vector<std::string> task_result_lines(const ordered_json& result) {
  const auto action = string_member(result, "action");
  if (!action) return {};
  const std::string key = string_member(result, "key").value_or("");
  if (*action == "add") {
    const auto* task = member(result, "task");
    return {"added " + key + ": " + (task ? string_member(*task, "title").value_or("") : std::string())};
  }
  if (*action == "claim") {
    // Success needs an explicit true. Otherwise a finished task is told apart first, since the
    // last line names a holder and the seconds left, which only fit a task that is still held.
    if (bool_member(result, "claimed") == true) {
      return {"claimed " + key + " for " + std::to_string(unsigned_member(result, "lease_seconds")) + "s"};
    }
    if (string_member(result, "status") == "done") return {key + " is already done"};
    return {key + " is held by " + string_member(result, "held_by").value_or("someone") + " (" +
            std::to_string(unsigned_member(result, "seconds_left")) + "s left); pick another task"};
  }
  if (*action == "renew") {
    if (bool_member(result, "renewed") == true) return {"renewed " + key};
    return {key + " is not yours any more; claim it again"};
  }
  if (*action == "release") {
    // Unlike claim and renew, only an explicit false is a refusal here; a result without "changed"
    // reads as released.
    if (bool_member(result, "changed") == false) return {holder_refusal(key, result)};
    return {"released " + key + "; it is open again"};
  }
  if (*action == "done") return done_lines(key, result);
  if (*action == "plan") {
    const auto* written = member(result, "written");
    // Counts every element of the array whatever its type, so one entry gives "wrote 1 task to the
    // board" and a missing array gives "wrote 0 tasks to the board".
    const size_t count = written && written->is_array() ? written->size() : 0;
    size_t ready = 0;
    const std::string ready_text = joined_strings(result, "ready", &ready);
    return {"wrote " + std::to_string(count) + " task" + (count == 1 ? "" : "s") + " to the board",
            "  ready now: " + (ready > 0 ? ready_text : std::string("none"))};
  }
  if (*action == "list") {
    const auto* tasks = member(result, "tasks");
    // A missing "tasks" member is handed to the renderer as a JSON null, not as an empty array.
    return render::task_list_rows(tasks ? *tasks : ordered_json(), render::TermStyle{});
  }
  return {};
}

}  // namespace zelvane::exec
