// Routing one MCP session's messages.
#include "mcp/session.h"

#include <type_traits>

#include <spdlog/spdlog.h>

#include "mcp/prompts.h"
#include "mcp/protocol.h"
#include "mcp/server_info.h"
#include "mcp/tool_list.h"

namespace zelvane::mcp {
namespace {

RpcError method_not_found(const std::string& method) { return RpcError(ErrorCode::kMethodNotFound, method); }

RpcError invalid_params(std::string text) { return RpcError(ErrorCode::kInvalidParams, std::move(text)); }

// The member `key` of an object of parameters, or null.
Json member_or_null(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  return it == params.end() ? Json(nullptr) : *it;
}

// The revision a request names in its `_meta`, without checking it: its
// text, or the JSON text of a malformed one.
std::optional<std::string> named_revision(const Json& params) {
  Json meta = member_or_null(params, "_meta");
  if (!meta.is_object()) return std::nullopt;
  auto it = meta.find(std::string(kMetaProtocolVersion));
  if (it == meta.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Session::Session(std::shared_ptr<Handler> handler, Handshake handshake)
    : handler_(std::move(handler)), handshake_(std::move(handshake)) {}

bool Session::answer_in_order(const Message& message) {
  const auto* request = std::get_if<Request>(&message);
  return request != nullptr && (request->method == "initialize" || request->method == "server/discover");
}

std::optional<std::string> Session::admit(const Message& message) {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::kServing) return std::nullopt;
  const std::string expected = phase_ == Phase::kAwaitingInitialize
                                   ? handshake_.before_initialize
                                   : "expected the `notifications/initialized` notification after `initialize`, got ";
  if (const auto* request = std::get_if<Request>(&message)) {
    const std::string& m = request->method;
    if (m == "initialize") {
      phase_ = handshake_.awaits_initialized ? Phase::kAwaitingInitialized : Phase::kServing;
      return std::nullopt;
    }
    if (m == "ping") return std::nullopt;
    if (m == "server/discover") {
      // A client that discovers speaks a stateless revision: it may leave
      // after any request.
      served_stateless_ = true;
      return std::nullopt;
    }
    if (auto revision = named_revision(request->params)) {
      // A request that names its revision is checked and answered on its
      // own; one made under a stateless revision is served.
      if (!is_supported_version(*revision)) return std::nullopt;
      if (is_stateless_version(*revision)) {
        served_stateless_ = true;
        return std::nullopt;
      }
    }
    return expected + "the request `" + m + "`";
  }
  if (const auto* note = std::get_if<Notification>(&message)) {
    if (note->method == "notifications/initialized" && phase_ == Phase::kAwaitingInitialized) {
      phase_ = Phase::kServing;
      return std::nullopt;
    }
    if (note->method == "notifications/cancelled") return std::nullopt;
    return expected + "the notification `" + note->method + "`";
  }
  return std::nullopt;  // an answer from the client: read and dropped
}

std::optional<std::string> Session::end_of_input() const {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::kServing || served_stateless_) return std::nullopt;
  if (phase_ == Phase::kAwaitingInitialize) return handshake_.input_ended;
  return "the input ended before the `notifications/initialized` notification arrived";
}

void Session::answer_discovery_from(ServerInfo snapshot) {
  std::lock_guard lock(mu_);
  discovery_snapshot_ = std::move(snapshot);
}

std::string Session::negotiated_version() const {
  std::lock_guard lock(mu_);
  return negotiated_;
}

platform::Task<std::optional<Json>> Session::handle(Message message) {
  if (auto* request = std::get_if<Request>(&message)) {
    {
      std::lock_guard lock(mu_);
      running_[id_key(request->id)] = false;
    }
    return serve(std::move(*request));
  }
  if (const auto* note = std::get_if<Notification>(&message)) {
    if (note->method == "notifications/cancelled") cancel(note->params);
  }
  return []() -> platform::Task<std::optional<Json>> { co_return std::nullopt; }();
}

void Session::cancel(const Json& params) {
  Json id = member_or_null(params, "requestId");
  if (id.is_null()) return;
  std::lock_guard lock(mu_);
  auto it = running_.find(id_key(id));
  if (it != running_.end()) it->second = true;
}

platform::Task<std::optional<Json>> Session::serve(Request request) {
  Result<Json, RpcError> outcome = Err(RpcError{});
  auto revision = check_request_meta(request.method, request.params);
  bool stateless = false;
  if (!revision.ok()) {
    outcome = Err(std::move(revision).error());
  } else {
    // Discovery belongs to the stateless revisions whatever a request
    // names; any other request is answered under the revision it names,
    // else the negotiated one (which is never stateless).
    stateless = request.method == "server/discover" || (*revision && is_stateless_version(**revision));
    if (stateless) {
      Json info = member_or_null(member_or_null(request.params, "_meta"), kMetaClientInfo);
      if (info.is_object()) handler_->request_client_info(info);
    }
    outcome = co_await route(request, *revision);
    if (stateless && outcome.ok()) mark_stateless_result(request.method, *outcome);
  }

  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(id_key(request.id));
    if (it != running_.end()) {
      cancelled = it->second;
      running_.erase(it);
    }
  }
  if (cancelled) co_return std::nullopt;
  if (!outcome.ok()) co_return error_answer(request.id, outcome.error());
  co_return result_answer(request.id, std::move(*outcome));
}

platform::Task<Result<Json, RpcError>> Session::route(const Request& request,
                                                       const std::optional<std::string>& revision) {
  const std::string& method = request.method;
  const Json& params = request.params;
  bool stateless = revision && is_stateless_version(*revision);

  if (method == "initialize") {
    handler_->initialize(params.is_object() ? params : Json::object());
    ServerInfo info = handler_->server_info();
    Json asked = member_or_null(params, "protocolVersion");
    info.protocol_version = negotiate_protocol_version(asked);
    if (asked != info.protocol_version)
      spdlog::debug("client requested a protocol version unavailable over initialize; falling back to server default");
    {
      std::lock_guard lock(mu_);
      negotiated_ = info.protocol_version;
    }
    co_return initialize_result(info);
  }
  if (method == "ping") {
    if (stateless) co_return Err(method_not_found(method));
    co_return Json::object();
  }
  if (method == "server/discover") {
    std::optional<ServerInfo> snapshot;
    {
      std::lock_guard lock(mu_);
      snapshot = discovery_snapshot_;
    }
    co_return discovery_result(snapshot ? *snapshot : handler_->server_info());
  }
  if (method == "tools/list") {
    Json result = Json::object();
    result["tools"] = collect_tool_list(tools::tool_definitions());
    co_return result;
  }
  if (method == "tools/call") {
    Json name = member_or_null(params, "name");
    if (!name.is_string()) co_return Err(invalid_params("`name` is required and must be a string"));
    Json arguments = member_or_null(params, "arguments");
    if (arguments.is_null()) arguments = Json::object();
    if (!arguments.is_object()) co_return Err(invalid_params("`arguments` must be an object"));
    co_return co_await handler_->call_tool(name.get<std::string>(), std::move(arguments), params);
  }
  if (method == "prompts/list") {
    Json result = Json::object();
    result["prompts"] = prompt_list_json();
    co_return result;
  }
  if (method == "prompts/get") {
    Json name = member_or_null(params, "name");
    if (!name.is_string()) co_return Err(invalid_params("`name` is required and must be a string"));
    auto rendered = render_prompt(name.get<std::string>(), member_or_null(params, "arguments"), handler_->prompt_namespace());
    if (!rendered.ok()) co_return Err(invalid_params(std::move(rendered).error()));
    co_return std::move(*rendered);
  }
  if (method == "completion/complete") {
    Json completion = Json::object();
    completion["values"] = Json::array();
    Json result = Json::object();
    result["completion"] = std::move(completion);
    co_return result;
  }
  if (method == "resources/list" || method == "resources/templates/list") {
    Json result = Json::object();
    result[method == "resources/list" ? "resources" : "resourceTemplates"] = Json::array();
    co_return result;
  }
  co_return Err(method_not_found(method));
}

}  // namespace zelvane::mcp
