// JSON-RPC 2.0 messages as MCP carries them: reading one message from its
// text, the error codes and the answers' shapes. Pure functions over plain
// values; any thread may call them.
//
// Decided once for every transport:
// - a batch (a JSON array) is refused as one error answer with id null
//   ("batches are not supported; send one message at a time"), -32600;
// - a text that is not JSON (invalid UTF-8 included) is answered -32700 with
//   id null, and the transport goes on reading;
// - an object that is no JSON-RPC 2.0 message is answered -32600 with its id
//   when it has a usable one, else null.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "zelvane/result.h"

namespace zelvane::mcp {

using Json = nlohmann::ordered_json;

// The JSON-RPC error codes that this layer answers with.
enum class ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kHeaderMismatch = -32020,              // MCP's own: HTTP headers that disagree with the body
  kUnsupportedProtocolVersion = -32022,  // MCP's own
};

// The error member of an error answer. `data` is left out when null.
struct RpcError {
  int code = 0;
  std::string message;
  Json data;  // null: no data member

  RpcError() = default;
  RpcError(ErrorCode c, std::string m, Json d = nullptr)
      : code(static_cast<int>(c)), message(std::move(m)), data(std::move(d)) {}
  bool operator==(const RpcError&) const = default;
};

// A request: it has an id (a string or an integer) and wants one answer.
struct Request {
  Json id;
  std::string method;
  Json params;  // an object, or null when the message had none
};

// A notification: no id, no answer.
struct Notification {
  std::string method;
  Json params;  // an object, or null
};

// An answer that the peer sent to a request of ours (this server sends
// none, so these are read and dropped).
struct Reply {
  Json id;
};

using Message = std::variant<Request, Notification, Reply>;

// A message that could not be read: the answer to send (its id is null
// unless the text carried a usable one).
struct Unreadable {
  Json id;
  RpcError error;
};

// The most JSON values one message may hold: a 4 MiB message of tiny values
// would otherwise take many times its size once read.
inline constexpr size_t kMaxMessageValues = 100'000;

// Reads one message from its text (one line of the stdio transport, one
// POST body of the HTTP transport), of at most kMaxMessageValues values.
Result<Message, Unreadable> parse_message(std::string_view text);

// The answers, as whole messages ready to be written compactly.
Json result_answer(const Json& id, Json result);
Json error_answer(const Json& id, const RpcError& error);

// The compact text of a message (no line feed). Strings that are not valid
// UTF-8 are written with U+FFFD in place of the bad bytes.
std::string message_text(const Json& message);

// An id as a map key: its compact JSON text.
std::string id_key(const Json& id);

}  // namespace zelvane::mcp
