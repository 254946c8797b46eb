// The MCP protocol revisions this server speaks, the version an `initialize`
// settles on, and the checks of a request's `_meta` that come before any
// handler. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"

namespace zelvane::mcp {

// Oldest first. Revision 2026-07-28 and later ones have no `initialize`
// handshake: every request carries what the handshake used to settle.
inline constexpr std::array<std::string_view, 5> kProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
inline constexpr std::string_view kStatelessProtocolVersion = "2026-07-28";

// The `_meta` members of a request made under a stateless revision.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";

bool is_supported_version(std::string_view version);

// The version an `initialize` answer carries for the version the client
// asked for (any JSON value): the asked one when it is supported and has a
// handshake, else the default.
std::string negotiate_protocol_version(const Json& requested);

// The supported versions as a JSON array, oldest first.
Json supported_versions_json();

// The revision a request is made under by its own `_meta`: nothing when it
// names none (it is then made under the session's negotiated revision).
// Refuses a request (other than `initialize`) that names a version outside
// the supported ones (-32022, data {"requested", "supported"}), and one made
// under a stateless revision, or a `server/discover`, whose `_meta` lacks a
// required member or holds a malformed one, and one whose `_meta` names its
// revision by anything but a text (-32602, naming them). With
// `stateless_by_transport` (the transport itself says the request is made
// under a stateless revision), every request but `initialize` must carry the
// stateless revision's `_meta`.
Result<std::optional<std::string>, RpcError> check_request_meta(std::string_view method, const Json& params,
                                                              bool stateless_by_transport = false);

// Whether a revision has no handshake (2026-07-28 and later).
inline bool is_stateless_version(std::string_view version) { return version >= kStatelessProtocolVersion; }

// How long a client may keep a result and who may share the kept copy.
struct CacheHint {
  uint64_t ttl_ms;
  std::string_view scope;  // "private" or "public"
};

// The tool and prompt lists are compiled in: the same for every caller of
// this build, and they change only when the program is replaced, which ends
// every session it serves. An hour bounds how long a client that outlives an
// upgrade may still offer the old lists.
inline constexpr CacheHint kBuildConstantHint{3'600'000, "public"};
// The discovery result names the project (its instructions) and is not kept.
inline constexpr CacheHint kSessionHint{0, "private"};

// The caching hint a stateless revision asks of the result of `method`:
// nothing for a method whose result it does not let a client cache.
std::optional<CacheHint> cache_hint(std::string_view method);

// Marks a finished result of `method` the way a stateless revision requires:
// "resultType" "complete" and, for a cacheable method, "ttlMs" and
// "cacheScope", each after the result's own members (a member already
// there keeps its place and takes the value). A result that is no object is
// left as it is.
void mark_stateless_result(std::string_view method, Json& result);

}  // namespace zelvane::mcp
