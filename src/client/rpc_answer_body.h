// Reading the one JSON-RPC message in the body of an HTTP answer that may
// come as plain JSON or as a server-sent event stream, as the daemon's MCP
// route answers. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelvane/result.h"

namespace zelvane::client {

// Why a body holds no message to take.
struct AnswerBodyError {
  enum class Kind {
    kJsonUnparsed,     // it reads as plain JSON and does not parse
    kPayloadUnparsed,  // the data of an event does not parse
    kNoAnswer,         // events carry messages, none of them the one asked for
    kNeither,          // no JSON object and no event with data
  };
  Kind kind = Kind::kNeither;
  std::string detail;  // the parser's message for the two "unparsed" kinds
};

// The message in `body`. After leading white space (Unicode's, line ends
// included) a body that begins with "{" is one JSON text, which only JSON
// white space may follow. Any other body is an event stream: lines end at
// LF, CRLF or CR; a blank line ends an event; an event's "data:" lines (one
// space after the colon dropped) are joined by line feeds; other fields and
// comments are skipped. Events whose data is blank are skipped; the first
// other event's data must parse; with `request_id` given, events whose
// message is not an object with that "id" are skipped, else the first counts.
Result<nlohmann::ordered_json, AnswerBodyError> read_answer_body(std::string_view body,
                                                                 std::optional<uint64_t> request_id);

}  // namespace zelvane::client
