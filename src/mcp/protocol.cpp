// Protocol revisions, negotiation and the request `_meta` checks.
#include "mcp/protocol.h"

#include <algorithm>
#include <vector>

namespace zelvane::mcp {

bool is_supported_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

std::string negotiate_protocol_version(const Json& requested) {
  if (requested.is_string()) {
    const auto& asked = requested.get_ref<const std::string&>();
    if (is_supported_version(asked) && !is_stateless_version(asked)) return asked;
  }
  return std::string(kDefaultProtocolVersion);
}

Json supported_versions_json() {
  Json versions = Json::array();
  for (auto v : kProtocolVersions) versions.push_back(std::string(v));
  return versions;
}

namespace {

// The members that a stateless request's `_meta` is missing or holds in the
// wrong shape, in the order of the protocol's list.
std::vector<std::string> stateless_meta_faults(const Json& meta) {
  std::vector<std::string> faults;
  auto member = [&meta](std::string_view key) -> const Json* {
    if (!meta.is_object()) return nullptr;
    auto it = meta.find(std::string(key));
    return it == meta.end() ? nullptr : &*it;
  };
  const Json* version = member(kMetaProtocolVersion);
  if (version == nullptr || !version->is_string()) faults.emplace_back(kMetaProtocolVersion);
  // The client's identity is optional; when given it must be an
  // implementation record with a name.
  if (const Json* info = member(kMetaClientInfo); info != nullptr) {
    bool named = info->is_object() && info->contains("name") && (*info)["name"].is_string();
    if (!named) faults.emplace_back(kMetaClientInfo);
  }
  const Json* capabilities = member(kMetaClientCapabilities);
  if (capabilities == nullptr || !capabilities->is_object()) faults.emplace_back(kMetaClientCapabilities);
  return faults;
}

}  // namespace

Result<std::optional<std::string>, RpcError> check_request_meta(std::string_view method, const Json& params,
                                                              bool stateless_by_transport) {
  Json meta = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("_meta"); it != params.end()) meta = *it;
  }
  std::optional<std::string> revision;
  if (meta.is_object()) {
    auto it = meta.find(std::string(kMetaProtocolVersion));
    if (it != meta.end() && it->is_string()) revision = it->get<std::string>();
    // A revision named by something other than a text is no revision at
    // all: refused rather than quietly served under the session's.
    if (it != meta.end() && !it->is_string() && method != "initialize")
      return Err(RpcError(ErrorCode::kInvalidParams, "request _meta is missing or has malformed required fields: " +
                                                         std::string(kMetaProtocolVersion)));
  }
  if (revision && method != "initialize" && !is_supported_version(*revision)) {
    Json data = Json::object();
    data["requested"] = *revision;
    data["supported"] = supported_versions_json();
    return Err(RpcError(ErrorCode::kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data)));
  }
  bool stateless = (stateless_by_transport || (revision && is_stateless_version(*revision))) && method != "initialize";
  if (stateless || method == "server/discover") {
    auto faults = stateless_meta_faults(meta);
    if (!faults.empty()) {
      std::string names;
      for (const auto& f : faults) names += (names.empty() ? "" : ", ") + f;
      return Err(RpcError(ErrorCode::kInvalidParams,
                          "request _meta is missing or has malformed required fields: " + names));
    }
  }
  return revision;
}

std::optional<CacheHint> cache_hint(std::string_view method) {
  if (method == "server/discover") return kSessionHint;
  if (method == "tools/list" || method == "prompts/list" || method == "resources/list" ||
      method == "resources/templates/list")
    return kBuildConstantHint;
  return std::nullopt;
}

void mark_stateless_result(std::string_view method, Json& result) {
  if (!result.is_object()) return;
  result["resultType"] = "complete";
  if (auto hint = cache_hint(method)) {
    result["ttlMs"] = hint->ttl_ms;
    result["cacheScope"] = std::string(hint->scope);
  }
}

}  // namespace zelvane::mcp
