// The HTTP rules of the handshake-free MCP revision (2026-07-28) for a POST
// that carries no session id: whether the request is made under that
// revision, the checks of its headers (the protocol version, the method and
// the name, records/daemon_protocol.h) and of its `_meta` before it is served, and the HTTP status of
// its answer. Requests of a session, and of the revisions with a handshake,
// are not touched by any of this. Pure; any thread.
#pragma once

#include <optional>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/status.hpp>

#include "mcp/jsonrpc.h"

namespace zelvane::daemon {

using McpHttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Whether a message without a session is made under a handshake-free
// revision: its `_meta` or its protocol-version header names one, or it
// is `server/discover` (which belongs to those revisions alone).
bool made_without_handshake(const McpHttpRequest& request, const mcp::Message& message);

// A refusal: the HTTP status and the JSON-RPC error answer (with the
// request's id).
struct McpRefusal {
  boost::beast::http::status status;
  mcp::Json answer;
};

// For a request made without a handshake, in this order: an unsupported
// protocol-version header (400, -32022); that header naming another revision
// than `_meta` (400, -32020); the method header missing or not exactly the
// method (400, -32020); for `tools/call` and `prompts/get` with a `name`, and
// `resources/read` with a `uri`, the name header missing or not exactly that
// text (400, -32020); `initialize`, which the revision does not have (404,
// -32601); a `_meta` missing or malformed (400, -32602). Header values are
// compared without the blanks and tabs around them. Nothing when the request
// may be served.
std::optional<McpRefusal> check_handshake_free_request(const McpHttpRequest& request, const mcp::Request& body);

// The status of an answer to a request made without a handshake: 404 when
// it says the method is not found, else 200.
boost::beast::http::status handshake_free_answer_status(const mcp::Json& answer);

}  // namespace zelvane::daemon
