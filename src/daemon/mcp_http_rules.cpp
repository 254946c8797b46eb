/*
 * Compares what a POST says in its HTTP headers with what its parsed JSON-RPC body says, and turns
 * the first disagreement into a refusal. The small readers at the top return an optional, so a
 * value that is absent and one of the wrong type look alike to the checks.
 * `made_without_handshake` classifies a message, `check_handshake_free_request` vets a request
 * before it is served, and `handshake_free_answer_status` maps the finished answer to an HTTP
 * status. No state is kept between calls.
 */
#include "daemon/mcp_http_rules.h"

#include <string>
#include <string_view>
#include <utility>

#include "mcp/protocol.h"
#include "records/daemon_protocol.h"

namespace zelvane::daemon {
namespace {

namespace http = boost::beast::http;

using protocol::kMethodHeader;
using protocol::kNameHeader;
constexpr std::string_view kVersionHeader = protocol::kProtocolVersionHeader;

// "the `<header>` header".
std::string the_header(std::string_view name) { return "the `" + std::string(name) + "` header"; }

// The header's value without the blanks and tabs around it; nothing when the
// request does not carry it. Header names are matched in any case.
std::optional<std::string_view> header_value(const McpHttpRequest& request, std::string_view name) {
  // The returned view points into the request's own header storage, so it is valid only while the
  // request lives and its headers are unchanged.
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.end()) return std::nullopt;
  std::string_view value(it->value().data(), it->value().size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The text member of the parameters, if there is one.
std::optional<std::string> text_param(const mcp::Json& params, const char* key) {
  // The type is tested before the lookup and again before `get`, so parameters that are an array,
  // or a member that is a number, give nothing instead of an exception.
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The revision that the `_meta` of the parameters names, when it names one
// by a text.
std::optional<std::string> meta_revision(const mcp::Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  // The temporary string supplies the terminated text that `text_param` takes; it lives until the
  // end of this full expression, which covers the call.
  return text_param(*meta, std::string(mcp::kMetaProtocolVersion).c_str());
}

// What the name header must repeat: the member and its value, for the methods
// that name what they act on.
std::optional<std::pair<const char*, std::string>> named_target(const mcp::Request& body) {
  // A null `member` means that the method names no target. A `tools/call` whose `name` is missing
  // or not a string also gives nothing, so the name header is then not compared at all.
  const char* member = nullptr;
  if (body.method == "tools/call" || body.method == "prompts/get") member = "name";
  else if (body.method == "resources/read") member = "uri";
  if (member == nullptr) return std::nullopt;
  auto value = text_param(body.params, member);
  if (!value) return std::nullopt;
  return std::pair{member, std::move(*value)};
}

McpRefusal refusal(const mcp::Request& body, http::status status, mcp::RpcError error) {
  return McpRefusal{status, mcp::error_answer(body.id, error)};
}

// Shared by every header check below except the unsupported version, which has its own error code
// and data.
McpRefusal mismatch(const mcp::Request& body, std::string text) {
  return refusal(body, http::status::bad_request, mcp::RpcError(mcp::ErrorCode::kHeaderMismatch, std::move(text)));
}

}  // namespace

bool made_without_handshake(const McpHttpRequest& request, const mcp::Message& message) {
  auto header = header_value(request, kVersionHeader);
  // A header naming a revision with a handshake does not settle the matter: the body is still
  // looked at, and its `_meta` can make the answer true.
  if (header && mcp::is_stateless_version(*header)) return true;
  const auto* body = std::get_if<mcp::Request>(&message);
  // Only a request has a method and parameters to look at here; for any other kind of message the
  // header alone decides.
  if (body == nullptr) return false;
  if (body->method == "server/discover") return true;
  auto revision = meta_revision(body->params);
  return revision && mcp::is_stateless_version(*revision);
}

std::optional<McpRefusal> check_handshake_free_request(const McpHttpRequest& request, const mcp::Request& body) {
  const auto header = header_value(request, kVersionHeader);
  // A missing version header is no error at this point. It also skips the comparison with `_meta`
  // below, which needs both values.
  if (header && !mcp::is_supported_version(*header)) {
    mcp::Json data = mcp::Json::object();
    data["requested"] = std::string(*header);
    data["supported"] = mcp::supported_versions_json();
    return refusal(body, http::status::bad_request,
                   mcp::RpcError(mcp::ErrorCode::kUnsupportedProtocolVersion, "Unsupported protocol version",
                                 std::move(data)));
  }
  if (const auto revision = meta_revision(body.params); header && revision && *header != *revision)
    return mismatch(body, the_header(kVersionHeader) + " `" + std::string(*header) +
                              "` does not match the revision `" + *revision + "` that the request's `_meta` names");

  const auto method = header_value(request, kMethodHeader);
  if (!method) return mismatch(body, the_header(kMethodHeader) + " is missing; it must repeat the request's method");
  // The comparison is exact and case-sensitive: `Tools/Call` does not match `tools/call`, although
  // the header's own name may be in any case.
  if (*method != body.method)
    return mismatch(body, the_header(kMethodHeader) + " `" + std::string(*method) + "` does not match the request's method `" +
                              body.method + "`");
  if (auto target = named_target(body)) {
    const auto& [member, value] = *target;
    const auto name = header_value(request, kNameHeader);
    if (!name)
      return mismatch(body, the_header(kNameHeader) + " is missing; it must repeat the request's `" + std::string(member) +
                                "`");
    if (*name != value)
      return mismatch(body, the_header(kNameHeader) + " `" + std::string(*name) + "` does not match the request's `" +
                                member + "` `" + value + "`");
  }

  // This comes after the header checks, so an `initialize` whose method header is wrong gets the
  // 400 for the mismatch, not this 404.
  if (body.method == "initialize")
    return refusal(body, http::status::not_found, mcp::RpcError(mcp::ErrorCode::kMethodNotFound, body.method));
  auto checked = mcp::check_request_meta(body.method, body.params, true);
  if (!checked) return refusal(body, http::status::bad_request, std::move(checked).error());
  return std::nullopt;
}

http::status handshake_free_answer_status(const mcp::Json& answer) {
  auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return http::status::ok;
  auto code = error->find("code");
  // The integer test comes before `get<int>`, so an error whose code is absent or is a text counts
  // as an ordinary answer with status 200. Other error codes get 200 too; the failure is then told
  // by the JSON body alone.
  bool not_found = code != error->end() && code->is_number_integer() &&
                   code->get<int>() == static_cast<int>(mcp::ErrorCode::kMethodNotFound);
  return not_found ? http::status::not_found : http::status::ok;
}

}  // namespace zelvane::daemon
