#include "daemon/events.h"

#include <variant>

#include "base/version.h"
#include "board/task_record.h"
#include "tools/events.h"

namespace zelvane::daemon {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::optional<std::string> task_event_key(const command::Task& task) {
  std::optional<std::string> id = std::visit(
      Overloaded{[](const task_action::Add& a) { return a.id; },
                 [](const task_action::Claim& a) { return std::optional<std::string>(a.id); },
                 [](const task_action::Renew& a) { return std::optional<std::string>(a.id); },
                 [](const task_action::Release& a) { return std::optional<std::string>(a.id); },
                 [](const task_action::Done& a) { return std::optional<std::string>(a.id); },
                 [](const task_action::List&) { return std::optional<std::string>(); }},
      task.action);
  if (id && task.namespace_ && !task.namespace_->empty()) return board::task_key(*task.namespace_, *id);
  return id;
}

}  // namespace

std::string events_greeting_line(const std::vector<ClientEntry>& clients, uint16_t port) {
  ordered_json greeting = ordered_json::object();
  append_member(greeting, "schema", 1);
  append_member(greeting, "kind", "hello");
  append_member(greeting, "version", std::string(kZelvaneVersion));
  append_member(greeting, "port", port);
  append_member(greeting, "clients", snapshot_table_json(clients));
  return greeting.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + '\n';
}

EventKeyAndBranch event_key_and_branch(const Command& command, const std::string& branch) {
  EventKeyAndBranch out{std::nullopt, branch};
  std::visit(Overloaded{
                 [&](const command::Put& c) { out.key = c.key; },
                 [&](const command::Get& c) { out.key = c.key; },
                 [&](const command::Del& c) { out.key = c.key; },
                 [&](const command::Ls& c) {
                   if (!c.prefix.empty()) out.key = c.prefix;
                 },
                 [&](const command::Search& c) { out.key = c.prefix; },
                 [&](const command::Find& c) { out.key = c.prefix; },
                 [&](const command::At& c) { out.key = c.key ? c.key : c.prefix; },
                 [&](const command::Fork& c) { out.branch = c.name; },
                 [&](const command::Merge& c) { out.branch = c.source + " -> " + c.target.value_or(branch); },
                 [&](const command::Diff& c) { out.branch = c.a + " .. " + c.b; },
                 [&](const command::Discard& c) { out.branch = c.name; },
                 [&](const command::Task& c) { out.key = task_event_key(c); },
                 [](const auto&) {},
             },
             command);
  return out;
}

void note_client_disconnected(EventHub& hub, uint64_t id) {
  std::optional<ClientEntry> removed = hub.remove_client(id);
  if (!removed) return;
  Event event = tools::operation_event("", std::nullopt);
  event.kind = "disconnected";
  event.client = removed->client;
  event.namespace_ = removed->namespace_;
  (void)hub.send(event);
}

}  // namespace zelvane::daemon
