// An in-memory daemon for the tests of the session, the proxy and the demo's
// agents: each request is recorded and answered by a script (a function of
// the request), so the rules around a session need no sockets.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/daemon_session.h"
#include "json/text.h"

namespace zelvane::testing {

using client::HttpAnswer;
using client::HttpError;
using client::HttpRequest;

struct FakeTransport final : client::SessionTransport {
  using Script = std::function<Result<HttpAnswer, HttpError>(const HttpRequest&)>;
  explicit FakeTransport(Script s) : script(std::move(s)) {}

  platform::Task<Result<HttpAnswer, HttpError>> send(HttpRequest request, std::chrono::milliseconds) override {
    Result<HttpAnswer, HttpError> answer = script(request);
    {
      std::lock_guard lock(mu);
      sent.push_back(std::move(request));
    }
    co_return answer;
  }

  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mu);
    return sent;
  }

  Script script;
  std::mutex mu;
  std::vector<HttpRequest> sent;
};

inline HttpAnswer answer(unsigned status, std::string body, std::string session = "") {
  HttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  if (!session.empty()) a.headers.emplace_back("Mcp-Session-Id", session);
  return a;
}

// The JSON-RPC message a request carried, or null (a DELETE).
inline nlohmann::ordered_json message_of(const HttpRequest& request) {
  auto parsed = parse_json_text(request.body);
  return parsed ? *parsed : nlohmann::ordered_json(nullptr);
}

inline std::string header_of(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return value;
  return "";
}

// A result answer to the message's id.
inline std::string result_body(const nlohmann::ordered_json& message, nlohmann::ordered_json result) {
  nlohmann::ordered_json out = {{"jsonrpc", "2.0"}, {"id", message.value("id", nlohmann::ordered_json())}};
  out["result"] = std::move(result);
  return json_compact_text(out);
}

// A tool result with `content` as structured content.
inline nlohmann::ordered_json tool_result(nlohmann::ordered_json content, bool is_error = false) {
  return {{"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", json_compact_text(content)}}})},
          {"structuredContent", std::move(content)},
          {"isError", is_error}};
}

}  // namespace zelvane::testing
