// Reading JSON-RPC 2.0 messages and writing their answers.
#include "mcp/jsonrpc.h"

#include "json/text.h"

namespace zelvane::mcp {
namespace {

// Turns one message text into a Request, Notification or Reply, or into the id and error to answer
// with, and builds the answers as JSON. parse_message settles the id before it looks at the other
// members, so that each later refusal can carry it. The kind of message then follows from which of
// `method` and `id` are present.
Unreadable invalid(Json id, std::string why) {
  return Unreadable{std::move(id), RpcError(ErrorCode::kInvalidRequest, "Invalid Request: " + why)};
}

bool usable_id(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

}  // namespace

Result<Message, Unreadable> parse_message(std::string_view text) {
  auto parsed = read_json_text(text, kMaxMessageValues);
  if (!parsed.ok())
    return Err(Unreadable{nullptr, RpcError(ErrorCode::kParseError, "Parse error: " + parsed.error().display())});
  Json& m = *parsed;
  if (m.is_array()) {
    return Err(Unreadable{nullptr, RpcError(ErrorCode::kInvalidRequest,
                                            "Invalid Request: batches are not supported; send one message at a time")});
  }
  if (!m.is_object()) return Err(invalid(nullptr, "a message must be a JSON object"));

  auto id_it = m.find("id");
  bool has_id = id_it != m.end();
  // An `id` of null counts as present and is refused, so such a message is not taken for a
  // notification.
  if (has_id && !usable_id(*id_it)) return Err(invalid(nullptr, "`id` must be a string or an integer"));
  Json id = has_id ? *id_it : Json(nullptr);

  auto version = m.find("jsonrpc");
  // The number 2.0 is refused as well, since it does not equal the string.
  if (version == m.end() || *version != "2.0") return Err(invalid(id, "`jsonrpc` must be \"2.0\""));

  auto method = m.find("method");
  if (method == m.end()) {
    // Looked at only when there is no `method`: a message with both a `method` and a `result` is
    // read as a request.
    if (has_id && (m.contains("result") || m.contains("error"))) return Message(Reply{std::move(id)});
    return Err(invalid(id, "a message needs a `method`, or an `id` with a `result` or an `error`"));
  }
  if (!method->is_string()) return Err(invalid(id, "`method` must be a string"));
  Json params = nullptr;
  if (auto p = m.find("params"); p != m.end()) {
    if (!p->is_object() && !p->is_null()) return Err(invalid(id, "`params` must be an object"));
    // Moving empties the member but does not erase it, so the `method` iterator is still valid
    // below.
    params = std::move(*p);
  }
  std::string name = method->get<std::string>();
  if (!has_id) return Message(Notification{std::move(name), std::move(params)});
  return Message(Request{std::move(id), std::move(name), std::move(params)});
}

// Json keeps insertion order, so the members are written in the order they are set here.
Json result_answer(const Json& id, Json result) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return answer;
}

Json error_answer(const Json& id, const RpcError& error) {
  Json body = Json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  if (!error.data.is_null()) body["data"] = error.data;
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["error"] = std::move(body);
  return answer;
}

std::string message_text(const Json& message) { return json_compact_text(message); }

// Strings keep their quotes in the compact text, so the id "1" and the id 1 give different keys.
std::string id_key(const Json& id) { return json_compact_text(id); }

}  // namespace zelvane::mcp
