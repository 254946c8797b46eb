// ToolSession: what the tool calls of one MCP session or one command-line run
// share (the store, the process's shared state, the session's branch,
// namespace and client, its optional event sink), with the readers and
// writers of its fields; the board's clock; and the session registry that the
// daemon implements for the tool layer (its event sink is in event_sink.h).
//
// Threads: a ToolSession is shared (std::shared_ptr) by every call of its
// session, which may run at once on any thread. Each mutable field sits
// behind its own mutex; every accessor below takes that one lock for a copy
// or a swap and releases it. No two session locks are ever held together,
// and none is held across a store call, an event send or file I/O.
// The board's clock and claims table live in the shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "base/locked.h"
#include "board/claims.h"
#include "records/event.h"
#include "search/word_index.h"
#include "tools/event_sink.h"
#include "upkeep/sibling_index.h"
#include "json/value.h"
#include "persist/sidecar.h"
#include "zelvane/store.h"

namespace zelvane::upkeep {
class SourceHashCache;
}  // namespace zelvane::upkeep

namespace zelvane::tools {

// The board's time source and its system clock (100-nanosecond ticks since
// 1601-01-01 UTC), shared by the sessions of a process.
using Clock = board::Clock;
using SystemClock = board::SystemClock;

// The daemon's list of connected MCP sessions. Implemented by the daemon,
// which also removes a session when it ends.
class SessionRegistry {
 public:
  virtual ~SessionRegistry() = default;
  // Registers (client name as the client gave it, namespace), announces it as
  // "connected" and gives the session's number.
  virtual uint64_t connect(std::string_view client, std::string_view ns) = 0;
};

// What every session of one process shares. The daemon makes one for all its
// sessions; each in-process tool context makes its own.
struct SharedToolState {
  std::shared_ptr<SidecarState> sidecar;  // never null
  std::shared_ptr<const Clock> clock;     // never null
  std::shared_ptr<board::ClaimTable> claims;  // never null; over `clock`
  std::shared_ptr<search::WordIndexes> word_indexes;  // never null
  std::shared_ptr<upkeep::SiblingIndexes> sibling_indexes;  // never null
};

// An empty SidecarState, a SystemClock, an empty claims table over it and no
// word or sibling index yet.
std::shared_ptr<SharedToolState> new_shared_tool_state();

// The session's announcement on the daemon's registry.
struct Announcement {
  bool announced = false;
  uint64_t number = 0;
};

// The fork that protects a session's current risky step.
enum class ForkKind { kEdits, kCommand };
struct OpenFork {
  std::string fork;    // the memory branch made for the step
  std::string parent;  // the session's current branch when it was made
  std::string rule;    // the matching rule's name, or "edits"
  std::string action;  // the one-line command, or "edits to {} files, past the limit of {}"
  std::optional<std::string> tool_use_id;
  ForkKind kind = ForkKind::kCommand;
  bool operator==(const OpenFork&) const = default;
};

// The autopilot's state of one session; lives only in memory, with the
// session. Kept behind a lock of its own (ToolSession::autopilot).
struct SessionAutopilot {
  std::vector<ordered_json> notices;  // for the agent's next tool result, oldest first
  std::optional<OpenFork> open_fork;
  std::set<std::string> edited_files;  // distinct files edited since the last settlement
  bool detached_noted = false;         // a detached git HEAD has been reported
};

class ToolSession {
 public:
  // Prefer new_tool_session. `store` and `shared` must not be null.
  ToolSession(std::shared_ptr<BranchStore> store, std::shared_ptr<SharedToolState> shared);
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // Fixed at creation, read without a lock.
  const std::shared_ptr<BranchStore> store;
  const std::shared_ptr<SharedToolState> shared;

  // Set by the session's maker before the session is shared, then only read.
  std::shared_ptr<EventSink> events;         // null: no events
  std::shared_ptr<SessionRegistry> registry;  // null: never announced
  std::optional<std::filesystem::path> project_root;
  // The file-hash cache of fact marking; lives as long as the session.
  std::shared_ptr<upkeep::SourceHashCache> hash_cache;

  // Changed while the session is shared, each behind its own lock; read and
  // change them through the functions below.
  Locked<std::string> branch;
  Locked<std::string> ns;
  Locked<std::optional<std::string>> client_name;
  Locked<std::string> client_id;
  Locked<Announcement> announcement;
  Locked<SessionAutopilot> autopilot;
};

// A session on the store's default branch, in the namespace "default", with
// no client name, a random client id (32 hexadecimal characters), no event
// sink, no registry and no project root. `shared` null: a new
// new_shared_tool_state() of its own.
std::shared_ptr<ToolSession> new_tool_session(std::shared_ptr<BranchStore> store,
                                              std::shared_ptr<SharedToolState> shared = nullptr);

// --- the session's fields, each under its own lock --------------------------
inline std::string session_current_branch(const ToolSession& session) { return session.branch.get(); }
inline void set_current_branch(ToolSession& session, std::string branch) { session.branch.set(std::move(branch)); }
inline std::string session_namespace(const ToolSession& session) { return session.ns.get(); }
// `ns` must already have passed persist::check_namespace.
inline void set_session_namespace(ToolSession& session, std::string ns) { session.ns.set(std::move(ns)); }
inline std::optional<std::string> session_client_name(const ToolSession& session) {
  return session.client_name.get();
}
inline void set_session_client_name(ToolSession& session, std::optional<std::string> name) {
  session.client_name.set(std::move(name));
}
inline std::string session_client_id(const ToolSession& session) { return session.client_id.get(); }
inline void set_session_client_id(ToolSession& session, std::string id) { session.client_id.set(std::move(id)); }

// The client name, or "unknown client" when the session has none.
using board::kUnknownClient;
std::string session_client_label(const ToolSession& session);

// Runs `connect` and keeps its number when the session has not announced
// itself yet (under the announcement lock); true when it ran.
bool announce_once(ToolSession& session, const std::function<uint64_t()>& connect);
// The number the session announced itself under, if it did.
std::optional<uint64_t> session_announcement(const ToolSession& session);

// Pending autopilot notices: appended by the autopilot, taken as a whole by
// the next tool call whose result is an object.
void push_autopilot_note(ToolSession& session, ordered_json note);
std::vector<ordered_json> take_autopilot_notes(ToolSession& session);

// 32 lowercase hexadecimal characters from 16 random bytes; when the random
// source fails, the process id and a process-wide counter, each as 16
// hexadecimal digits.
std::string new_session_id();

}  // namespace zelvane::tools
