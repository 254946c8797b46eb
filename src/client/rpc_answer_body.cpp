// Answer bodies as plain JSON or event streams; see rpc_answer_body.h.
#include "client/rpc_answer_body.h"

#include <vector>

#include "json/text.h"
#include "platform/unicode.h"

namespace zelvane::client {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One event of an event stream: its data lines joined by line feeds.
struct StreamEvent {
  std::string data;
  bool has_data = false;
};

std::vector<StreamEvent> read_events(std::string_view text) {
  std::vector<StreamEvent> events;
  StreamEvent current;
  auto finish = [&] {
    if (current.has_data) events.push_back(std::move(current));
    current = StreamEvent{};
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end == std::string_view::npos) {
      at = text.size();
    } else {
      at = end + 1;
      if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    }
    if (line.empty()) {
      finish();
      continue;
    }
    if (!line.starts_with("data:")) continue;
    std::string_view value = line.substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (current.has_data) current.data += '\n';
    current.data += value;
    current.has_data = true;
  }
  finish();
  return events;
}

bool answers(const nlohmann::ordered_json& message, uint64_t id) {
  if (!message.is_object()) return false;
  auto it = message.find("id");
  if (it == message.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == id;
  return it->get<int64_t>() >= 0 && static_cast<uint64_t>(it->get<int64_t>()) == id;
}

Result<nlohmann::ordered_json, AnswerBodyError> read_stream(std::string_view text,
                                                            std::optional<uint64_t> request_id) {
  bool any_payload = false;
  for (const StreamEvent& event : read_events(text)) {
    if (platform::trim_start_whitespace(event.data).empty()) continue;  // a priming event
    any_payload = true;
    auto parsed = parse_json_text(event.data);
    if (!parsed) return Err(AnswerBodyError{AnswerBodyError::Kind::kPayloadUnparsed, std::move(parsed).error()});
    // A notification or a request of the server's may come before the answer.
    if (request_id && !answers(*parsed, *request_id)) continue;
    return std::move(parsed).value();
  }
  return Err(AnswerBodyError{any_payload ? AnswerBodyError::Kind::kNoAnswer : AnswerBodyError::Kind::kNeither, {}});
}

}  // namespace

Result<nlohmann::ordered_json, AnswerBodyError> read_answer_body(std::string_view body,
                                                                 std::optional<uint64_t> request_id) {
  // Only the start is looked at: the end of a long answer is no reason to
  // read it all (nor to load the Unicode library for its first character
  // that is not ASCII).
  const std::string_view rest = platform::trim_start_whitespace(body);
  if (rest.starts_with('{')) {
    size_t end = rest.size();
    while (end > 0 && is_json_space(rest[end - 1])) --end;
    auto parsed = parse_json_text(rest.substr(0, end));
    if (!parsed) return Err(AnswerBodyError{AnswerBodyError::Kind::kJsonUnparsed, std::move(parsed).error()});
    return std::move(parsed).value();
  }
  return read_stream(body, request_id);
}

}  // namespace zelvane::client
