/*
 * Creates tool sessions and the state they share, and implements the session accessors that do
 * more than a plain get or set. A session made without shared state gets its own. Announcements
 * and autopilot notes are changed inside a callback that runs under the field's lock, so
 * concurrent calls of one session see each change whole.
 */
#include "tools/session.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "base/hex.h"
#include "persist/namespace.h"
#include "platform/env.h"
#include "upkeep/facts.h"

namespace zelvane::tools {

std::shared_ptr<SharedToolState> new_shared_tool_state() {
  auto shared = std::make_shared<SharedToolState>();
  shared->sidecar = std::make_shared<SidecarState>();
  shared->clock = std::make_shared<SystemClock>();
  // The clock must be set before this line, because the claims table is built over that same
  // object.
  shared->claims = std::make_shared<board::ClaimTable>(shared->clock);
  shared->word_indexes = std::make_shared<search::WordIndexes>();
  shared->sibling_indexes = std::make_shared<upkeep::SiblingIndexes>();
  return shared;
}

// The branch is read through the member store, since store_in has already been moved from; this
// relies on store being declared before branch.
ToolSession::ToolSession(std::shared_ptr<BranchStore> store_in, std::shared_ptr<SharedToolState> shared_in)
    : store(std::move(store_in)),
      shared(std::move(shared_in)),
      hash_cache(std::make_shared<upkeep::SourceHashCache>()),
      branch(default_branch_name(*store)),
      ns(std::string(persist::kDefaultNamespace)),
      client_id(new_session_id()) {}

std::shared_ptr<ToolSession> new_tool_session(std::shared_ptr<BranchStore> store,
                                              std::shared_ptr<SharedToolState> shared) {
  if (!shared) shared = new_shared_tool_state();
  return std::make_shared<ToolSession>(std::move(store), std::move(shared));
}

std::string session_client_label(const ToolSession& s) {
  auto name = session_client_name(s);
  return name ? std::move(*name) : std::string(kUnknownClient);
}

// Connecting under the lock makes a second caller wait and then get false, so a session registers
// once. The callback must not use this session's announcement itself, or it would block on the
// same lock.
bool announce_once(ToolSession& s, const std::function<uint64_t()>& connect) {
  return s.announcement.with([&](Announcement& a) {
    if (a.announced) return false;
    a.number = connect();
    a.announced = true;
    return true;
  });
}

std::optional<uint64_t> session_announcement(const ToolSession& s) {
  const Announcement a = s.announcement.get();
  if (!a.announced) return std::nullopt;
  return a.number;
}

void push_autopilot_note(ToolSession& s, ordered_json note) {
  s.autopilot.with([&](SessionAutopilot& state) { state.notices.push_back(std::move(note)); });
}

std::vector<ordered_json> take_autopilot_notes(ToolSession& s) {
  std::vector<ordered_json> notes;
  // Swapping empties the queue in one step, so each note is handed out once.
  s.autopilot.with([&](SessionAutopilot& state) { notes.swap(state.notices); });
  return notes;
}

std::string new_session_id() {
  std::array<uint8_t, 16> bytes{};
  auto& env = platform::Env::system();
  if (env.random_bytes(bytes).ok()) return hex_text(bytes);
  // The counter tells ids of one process apart: process 4242 first gets 0000000000001092 followed
  // by sixteen zeros. The buffer holds the 32 digits and the terminator.
  static std::atomic<uint64_t> counter{0};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(env.process_id()),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  return buf;
}

}  // namespace zelvane::tools
