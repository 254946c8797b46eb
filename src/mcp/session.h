// Session: the MCP server side of one session, whatever carries it. It keeps
// the handshake's state and the negotiated revision, routes each request to
// the protocol's own answers or to its Handler, and forgets the answer of a
// request that the client cancelled. The stdio server and the daemon's MCP
// sessions feed it messages; the proxy gives it its own Handler.
//
// Decided once for every transport (each pinned by a test):
// - `notifications/cancelled` naming a request still running drops that
//   request's answer; the work itself runs to its end (a store change is
//   never left half made);
// - requests are served concurrently; answers leave as each one finishes;
// - a request whose `_meta` names revision 2026-07-28 needs no handshake,
//   and is answered under that revision (its result marked as the revision
//   asks) even in a session that negotiated an older one; discovery belongs
//   to that revision whatever its `_meta` names.
//
// Thread-safety: every member may be called from any thread, several at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/handler.h"
#include "mcp/jsonrpc.h"
#include "platform/runtime.h"

namespace zelvane::mcp {

// How a transport's handshake runs and what its failures say. The defaults are
// the in-process server's; the stdio proxy has its own (client/stdio_proxy.h).
struct Handshake {
  // Whether `notifications/initialized` must follow the answer to
  // `initialize` before anything but a ping is served; without it the
  // session serves as soon as `initialize` is answered.
  bool awaits_initialized = true;
  // The account when the input ends before `initialize`.
  std::string input_ended = "the input ended before an `initialize` request arrived";
  // The account of a message that may not come before `initialize` begins
  // with this; "the request `<method>`" or "the notification `<method>`"
  // follows.
  std::string before_initialize = "expected an `initialize` request first, got ";
};

class Session {
 public:
  // `handler` is shared with whoever made it; it lives as long as the session.
  explicit Session(std::shared_ptr<Handler> handler, Handshake handshake = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // For a transport that runs the handshake itself (stdio): whether the next
  // message may be served now. Nothing when it may; otherwise the account of
  // the failed handshake, and the session is over. Advances the handshake
  // (`initialize` answered, then `notifications/initialized`).
  std::optional<std::string> admit(const Message& message);

  // At the end of the input: the account of a handshake left unfinished, or
  // nothing when the session had started (or a client of a stateless
  // revision had made a request: `server/discover`, or one naming it).
  std::optional<std::string> end_of_input() const;

  // From now on `server/discover` answers from `snapshot`, a description
  // taken once when serving began, whatever happened since.
  void answer_discovery_from(ServerInfo snapshot);

  // Whether a message must be answered before the next one is read (the
  // handshake's request and discovery); everything else may run alongside.
  static bool answer_in_order(const Message& message);

  // Handles one message and gives the answer to send: nothing for
  // notifications, replies and cancelled requests. The request is counted
  // as running as soon as this is called, before the task starts.
  platform::Task<std::optional<Json>> handle(Message message);

  // The revision the last `initialize` settled on (the default before).
  std::string negotiated_version() const;

 private:
  enum class Phase { kAwaitingInitialize, kAwaitingInitialized, kServing };

  platform::Task<std::optional<Json>> serve(Request request);
  platform::Task<Result<Json, RpcError>> route(const Request& request, const std::optional<std::string>& revision);
  void cancel(const Json& params);

  const std::shared_ptr<Handler> handler_;
  const Handshake handshake_;
  mutable std::mutex mu_;
  Phase phase_ = Phase::kAwaitingInitialize;          // guarded by mu_
  bool served_stateless_ = false;                     // guarded by mu_
  std::string negotiated_{kDefaultProtocolVersion};  // guarded by mu_
  std::optional<ServerInfo> discovery_snapshot_;     // guarded by mu_
  std::map<std::string, bool> running_;               // id key -> cancelled; guarded by mu_
};

}  // namespace zelvane::mcp
