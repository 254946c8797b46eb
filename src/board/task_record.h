// Task records: the key and id rules of the task board, reading a stored
// value back as a record, its status, and the one form in which every board
// action writes a record. Also the board's error type. Pure functions; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "records/plan_task.h"
#include "zelvane/entry.h"
#include "zelvane/result.h"
#include "zelvane/store_error.h"

namespace zelvane::board {

// Why a board action did not produce a result: a refusal in words that says
// what is wrong with the request, or a store error passed up unchanged.
class BoardError {
 public:
  BoardError() = default;  // an empty message; Status<BoardError> needs one
  static BoardError message(std::string text) { return BoardError(Message{std::move(text)}); }
  BoardError(StoreError error) : data_(std::move(error)) {}  // NOLINT: implicit, for ZELVANE_TRY

  const std::string* message_text() const {
    const auto* m = std::get_if<Message>(&data_);
    return m ? &m->text : nullptr;
  }
  const StoreError* store_error() const { return std::get_if<StoreError>(&data_); }
  // The message, or the store error's text.
  std::string text() const;

 private:
  struct Message {
    std::string text;
  };
  explicit BoardError(Message m) : data_(std::move(m)) {}
  std::variant<Message, StoreError> data_;
};

template <typename T>
using BoardResult = Result<T, BoardError>;
// A board action's result object, whose first key is `action`.
using BoardOutcome = BoardResult<ordered_json>;

inline Err<BoardError> board_message(std::string text) { return Err(BoardError::message(std::move(text))); }

// Limits of a task's texts, in characters.
inline constexpr size_t kTitleMaxChars = 200;
inline constexpr size_t kDetailMaxChars = 2000;
inline constexpr size_t kTaskIdMaxBytes = 64;

// `<namespace>:task:<id>`; with an empty id, the namespace's prefix.
std::string task_key(std::string_view ns, std::string_view id);
std::string task_prefix(std::string_view ns);

// 1 to 64 ASCII letters, digits, `.`, `_` or `-`; otherwise the id message.
Status<BoardError> check_task_id(std::string_view id);

// The stored value's bytes as a record: the JSON object it holds, else an
// open task titled with the (lossily decoded) text. Never fails.
ordered_json read_task_value(std::string_view bytes);

// The JSON object a text holds, or nothing (not JSON, not an object, or
// nested deeper than the board reads).
std::optional<ordered_json> parse_json_object(std::string_view text);

// `status` lower-cased (ASCII) when it is a string, else "open".
std::string task_status(const ordered_json& record);

// Trimmed (Unicode white space) and cut to its first `max_chars` characters.
std::string normalise_text(std::string_view text, size_t max_chars);

// Appends `depends_on` when non-empty, then, only when the task has an
// `accept`: `accept`, `timeout_seconds` when given and `plan_file` when given.
void add_optional_task_fields(ordered_json& record, const PlanTask& task,
                              const std::optional<std::string>& plan_file);

// Sets `key` in place when present, else appends it.
void set_field(ordered_json& object, std::string_view key, ordered_json value);

// The write form: compact JSON, the default importance, no embedding or
// expiry, and the writer under kWriterStamp when known.
PutRequest task_write_request(const ordered_json& record, const std::optional<std::string>& writer);

// True for a store error that means the branch head moved under a transaction.
bool is_branch_moved(const StoreError& error);

// At most this many attempts of one board transaction.
inline constexpr int kTransactionAttempts = 16;
// Add writes through a transaction (so that its checks hold at its commit)
// where a plain put would do; it keeps the put's budget of attempts, so that
// adds racing other writers succeed as often as a put does.
inline constexpr int kAddAttempts = 1024;

}  // namespace zelvane::board
