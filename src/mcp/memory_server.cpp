// The in-process MCP handler over a ToolSession.
#include "mcp/memory_server.h"

#include "json/text.h"
#include "mcp/prompts.h"
#include "persist/namespace.h"
#include "platform/unicode.h"
#include "tools/dispatch.h"

namespace zelvane::mcp {
namespace {

// Names a ToolSession after its client and runs tool calls against it. initialize takes the name,
// namespace and id from the client's parameters and then announces the session to the registry,
// while request_client_info only fills in a missing name. A tool call runs on the calling thread,
// through run_brief or through run_blocking, and its outcome becomes a result object or an
// RpcError. The methods share one session, and the work of a call holds its own reference to it.
constexpr size_t kClientNameChars = 128;
constexpr size_t kClientIdChars = 64;

// The pointer leads into `object` and is good only while that is neither changed nor destroyed. A
// member that holds null still gives a pointer, so callers check the kind themselves.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The client's own name from a `clientInfo` record, as a session name.
void name_from_client_record(tools::ToolSession& session, const Json* info) {
  const Json* name = info != nullptr ? member(*info, "name") : nullptr;
  if (name == nullptr || !name->is_string()) return;
  // A name that is blank after trimming leaves the session's name as it was.
  if (auto bounded = bounded_name(name->get_ref<const std::string&>(), kClientNameChars))
    tools::set_session_client_name(session, std::move(*bounded));
}

void name_from_client_info(tools::ToolSession& session, const Json& params) {
  name_from_client_record(session, member(params, "clientInfo"));
}

// Tells the registry of the daemon that the session has come, once.
void announce(tools::ToolSession& session) {
  if (!session.registry) return;
  // The label and namespace are read from the session when the callback runs, so both must be set
  // before announce is called.
  tools::announce_once(session, [&session] {
    return session.registry->connect(tools::session_client_label(session), tools::session_namespace(session));
  });
}

Json text_result(const Json& value, bool is_error) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = json_compact_text(value);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["structuredContent"] = value;
  result["isError"] = is_error;
  return result;
}

}  // namespace

std::optional<std::string> bounded_name(std::string_view text, size_t limit) {
  std::string_view trimmed = platform::trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  size_t at = 0;
  // Steps by whole code points, so the cut cannot split a multi-byte character: with limit 2,
  // "héllo" stops at byte 3 and gives "hé".
  for (size_t chars = 0; at < trimmed.size() && chars < limit; ++chars) (void)platform::next_code_point(trimmed, at);
  return std::string(trimmed.substr(0, at));
}

// Each nested lookup goes on only if the one before found something, so a missing or misshapen
// level means that the capability is absent. The session is announced either way, after its fields
// are set.
void apply_session_capability(tools::ToolSession& session, const Json& params) {
  const Json* capabilities = member(params, "capabilities");
  const Json* experimental = capabilities != nullptr ? member(*capabilities, "experimental") : nullptr;
  const Json* own = experimental != nullptr ? member(*experimental, "zelvane/session") : nullptr;
  if (own != nullptr && own->is_object()) {
    const Json* client = member(*own, "client");
    std::optional<std::string> name;
    if (client != nullptr && client->is_string())
      name = bounded_name(client->get_ref<const std::string&>(), kClientNameChars);
    // A `client` that is missing, not a string or blank falls back to the name in `clientInfo`,
    // even though the capability is present.
    if (name)
      tools::set_session_client_name(session, std::move(*name));
    else
      name_from_client_info(session, params);
    const Json* ns = member(*own, "namespace");
    // check_namespace gives a value when it objects to the name, so the namespace is set only when
    // it gives none.
    if (ns != nullptr && ns->is_string() && !persist::check_namespace(ns->get_ref<const std::string&>()))
      tools::set_session_namespace(session, ns->get<std::string>());
    const Json* id = member(*own, "session");
    if (id != nullptr && id->is_string()) {
      if (auto bounded = bounded_name(id->get_ref<const std::string&>(), kClientIdChars))
        tools::set_session_client_id(session, std::move(*bounded));
    }
  } else {
    name_from_client_info(session, params);
  }
  announce(session);
}

Json tool_success_result(const Json& value) { return text_result(value, false); }
Json tool_error_result(const Json& error_object) { return text_result(error_object, true); }

MemoryServer::MemoryServer(platform::Runtime& runtime, std::shared_ptr<tools::ToolSession> session,
                           bool writes_wait_for_flush)
    : runtime_(runtime), session_(std::move(session)), writes_wait_for_flush_(writes_wait_for_flush) {}

ServerInfo MemoryServer::server_info() {
  std::string ns = tools::session_namespace(*session_);
  return ServerInfo{std::string(kDefaultProtocolVersion), server_instructions(ns)};
}

void MemoryServer::initialize(const Json& params) { apply_session_capability(*session_, params); }

void MemoryServer::request_client_info(const Json& client_info) {
  // Not announced here: over HTTP such a request may have a session made
  // for it alone, and the registry would see each one come and go.
  if (!tools::session_client_name(*session_)) name_from_client_record(*session_, &client_info);
}

std::string MemoryServer::prompt_namespace() { return tools::session_namespace(*session_); }

// The work refers to `name` and `arguments` without copying them: they are parameters of this
// coroutine and live in its frame across each co_await. `name` must not be moved away, as the
// error object needs it afterwards.
platform::Task<Result<Json, RpcError>> MemoryServer::call_tool(std::string name, Json arguments, Json) {
  // Named, not a temporary: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  auto work = [session = session_, &name, &arguments] { return tools::call_tool(*session, name, arguments); };
  // Starts empty so that whichever branch runs can construct the outcome in place.
  std::optional<tools::ToolOutcome> ran;
  // The mark is thread-local, so it is read before a co_await can resume this coroutine on another
  // thread. This branch runs the work without suspending.
  if (blocking_allowed_here())
    ran.emplace(work());
  else if (tools::tool_call_is_brief(name, arguments, writes_wait_for_flush_))
    ran.emplace(co_await runtime_.run_brief(std::move(work)));
  else
    ran.emplace(co_await runtime_.run_blocking(std::move(work)));
  const tools::ToolOutcome& outcome = *ran;
  if (outcome.ok()) co_return tool_success_result(*outcome);
  const tools::ToolError& error = outcome.error();
  // Only a fault in the request itself becomes a JSON-RPC error. Other tool failures are ordinary
  // results with isError true, so the client receives them as the outcome of the call.
  if (tools::is_request_error(error)) co_return Err(RpcError(ErrorCode::kInvalidParams, error.text()));
  co_return tool_error_result(tools::tool_error_object(error, name));
}

bool MemoryServer::serves_on_caller(std::string_view name) { return !tools::tool_may_wait(name); }

}  // namespace zelvane::mcp
