// The server's description in MCP's shapes.
#include "mcp/server_info.h"

#include "base/version.h"

namespace zelvane::mcp {

Json server_capabilities_json() {
  Json capabilities = Json::object();
  capabilities["prompts"] = Json::object();
  capabilities["tools"] = Json::object();
  return capabilities;
}

Json server_identity_json() {
  Json identity = Json::object();
  identity["name"] = std::string(kServerName);
  identity["title"] = std::string(kServerTitle);
  identity["version"] = std::string(kZelvaneVersion);
  return identity;
}

Json initialize_result(const ServerInfo& info) {
  Json result = Json::object();
  result["protocolVersion"] = info.protocol_version;
  result["capabilities"] = server_capabilities_json();
  result["serverInfo"] = server_identity_json();
  result["instructions"] = info.instructions;
  return result;
}

Json discovery_result(const ServerInfo& info) {
  Json result = Json::object();
  result["supportedVersions"] = supported_versions_json();
  result["capabilities"] = server_capabilities_json();
  result["serverInfo"] = server_identity_json();
  result["instructions"] = info.instructions;
  return result;
}

}  // namespace zelvane::mcp
