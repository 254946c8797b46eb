/*
 * Reading runs from raw bytes through lossy decoding and a guarded parse to a JSON object, with a
 * made-up open record when that fails. Writing runs the other way: the field helpers change a
 * record in memory and task_write_request turns it into a put. Nothing here keeps state or touches
 * the store, so a changed record has no effect until a caller sends that request.
 */
#include "board/task_record.h"

#include "json/text.h"
#include "platform/unicode.h"

namespace zelvane::board {
namespace {

// Plain range tests do not depend on the locale, and they turn down each byte of a non-ASCII UTF-8
// character.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string BoardError::text() const {
  if (const auto* m = message_text()) return *m;
  return store_error()->text();
}

std::string task_prefix(std::string_view ns) { return std::string(ns) + ":task:"; }

std::string task_key(std::string_view ns, std::string_view id) { return task_prefix(ns).append(id); }

Status<BoardError> check_task_id(std::string_view id) {
  // The empty id needs its own test because the loop below passes it, and its key would equal the
  // bare prefix. A colon fails too, so an id cannot add a further segment to the key.
  bool ok = !id.empty() && id.size() <= kTaskIdMaxBytes;
  for (char c : id) ok = ok && id_char(c);
  if (ok) return {};
  return board_message("`" + std::string(id) +
                       "` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`");
}

std::optional<ordered_json> parse_json_object(std::string_view text) {
  if (json_nests_too_deep(text)) return std::nullopt;  // stored values come from any writer
  // With exceptions off, malformed text gives a discarded value, which is not an object, so it
  // leaves by the same exit as a valid array or number.
  auto value = ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

ordered_json read_task_value(std::string_view bytes) {
  std::string text = platform::utf8_lossy(bytes);
  // Stored text `fix login` becomes title "fix login" with status "open", and so does valid JSON
  // that is no object: `[1]` becomes the title "[1]".
  if (auto object = parse_json_object(text)) return std::move(*object);
  ordered_json record = ordered_json::object();
  append_member(record, "title", std::move(text));
  append_member(record, "status", "open");
  return record;
}

std::string task_status(const ordered_json& record) {
  const auto it = record.find("status");
  if (it == record.end() || !it->is_string()) return "open";
  std::string status = it->get<std::string>();
  // "Done" reads as "done", while an unknown word is returned lower-cased and not replaced by
  // "open".
  for (char& c : status)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return status;
}

std::string normalise_text(std::string_view text, size_t max_chars) {
  const std::string_view trimmed = platform::trim_whitespace(text);
  size_t at = 0;
  // Stepping by code point keeps the cut off the middle of a character: "aéb" with a limit of 2
  // stops at byte 3 and gives "aé".
  for (size_t n = 0; n < max_chars && at < trimmed.size(); ++n) platform::next_code_point(trimmed, at);
  return std::string(trimmed.substr(0, at));
}

void add_optional_task_fields(ordered_json& record, const PlanTask& task,
                              const std::optional<std::string>& plan_file) {
  if (!task.depends_on.empty()) append_member(record, "depends_on", task.depends_on);
  if (!task.accept) return;
  append_member(record, "accept", *task.accept);
  if (task.timeout_seconds) append_member(record, "timeout_seconds", *task.timeout_seconds);
  if (plan_file) append_member(record, "plan_file", *plan_file);
}

void set_field(ordered_json& object, std::string_view key, ordered_json value) {
  const auto it = object.find(key);
  // Assigning through the iterator keeps the member's position in the ordered object.
  if (it != object.end()) *it = std::move(value);
  else append_member(object, std::string(key), std::move(value));
}

PutRequest task_write_request(const ordered_json& record, const std::optional<std::string>& writer) {
  // The replace handler matters: by default dump throws on a string that is not valid UTF-8, here
  // the bad bytes become replacement characters.
  PutRequest request(record.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  if (writer) request.meta.emplace(kWriterStamp, *writer);
  return request;
}

bool is_branch_moved(const StoreError& error) { return error.kind() == StoreErrorKind::BranchMoved; }

}  // namespace zelvane::board
