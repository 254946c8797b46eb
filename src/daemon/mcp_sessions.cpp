/*
 * Builds the parts of each new MCP session: a tool session wired to the event hub, a server over
 * it, and a callback for its end. One registry adapter is made per factory and shared by its
 * sessions, while the tool session and the server are new on each call.
 */
#include "daemon/mcp_sessions.h"

#include <string>

#include "daemon/events.h"
#include "mcp/memory_server.h"
#include "tools/events.h"

namespace zelvane::daemon {
namespace {

class HubRegistry final : public tools::SessionRegistry {
 public:
  explicit HubRegistry(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}
  uint64_t connect(std::string_view client, std::string_view ns) override {
    // The entry takes the client name from the finished event, so the hub's list and the
    // announcement carry the same name.
    Event connected = tools::operation_event(client, ns);
    connected.kind = "connected";
    return hub_->connect_client(connected, ClientEntry{connected.client, std::string(ns)});
  }

 private:
  std::shared_ptr<EventHub> hub_;
};

}  // namespace

McpHttpService::Factory daemon_session_factory(platform::Runtime& runtime, std::shared_ptr<BranchStore> store,
                                               std::shared_ptr<EventHub> events,
                                               std::shared_ptr<tools::SharedToolState> shared,
                                               std::shared_ptr<LiveSessions> sessions, bool writes_wait_for_flush) {
  auto registry = std::make_shared<HubRegistry>(events);
  // `runtime` is held by reference and must outlive the factory and its calls; the shared pointers
  // are copied and keep their objects alive.
  return [&runtime, store, events, shared, registry, sessions, writes_wait_for_flush] {
    auto session = tools::new_tool_session(store, shared);
    session->events = events;
    session->registry = registry;
    if (sessions) sessions->register_session(session);
    auto handler = std::make_shared<mcp::MemoryServer>(runtime, session, writes_wait_for_flush);
    // The callback holds the session itself, so the announcement can still be read when the
    // session ends.
    return McpSessionParts{handler, [events, session] {
                             if (auto number = tools::session_announcement(*session))
                               note_client_disconnected(*events, *number);
                           }};
  };
}

}  // namespace zelvane::daemon
