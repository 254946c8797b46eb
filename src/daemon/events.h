// The event stream's texts and the events the daemon itself announces: the
// greeting of the event stream, the key and branch of a store operation's event, and the
// "disconnected" half of presence. Pure apart from the hub they send on; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "daemon/event_hub.h"
#include "records/event.h"

namespace zelvane::daemon {

// {"schema":1,"kind":"hello","version":...,"port":...,"clients":[...]} and a
// line feed.
std::string events_greeting_line(const std::vector<ClientEntry>& clients, uint16_t port);

// The key and branch that the operation event of a command-line request carries.
struct EventKeyAndBranch {
  std::optional<std::string> key;
  std::string branch;
};
EventKeyAndBranch event_key_and_branch(const Command& command, const std::string& branch);

// Removes the client and, when it was there, announces its departure.
void note_client_disconnected(EventHub& hub, uint64_t id);

}  // namespace zelvane::daemon
