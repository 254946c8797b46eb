#include "daemon/event_hub.h"

#include <algorithm>

namespace zelvane::daemon {

std::string event_line(const Event& e) {
  ordered_json line = ordered_json::object();
  append_member(line, "schema", e.schema);
  append_member(line, "time", e.time);
  append_member(line, "kind", e.kind);
  append_member(line, "client", e.client);
  auto optional = [&](const char* key, const std::optional<std::string>& value) {
    if (value) append_member(line, key, *value);
  };
  optional("client_id", e.client_id);
  optional("namespace", e.namespace_);
  optional("operation", e.operation);
  optional("key", e.key);
  optional("branch", e.branch);
  optional("detail", e.detail);
  append_member(line, "ok", e.ok);
  optional("error", e.error);
  try {
    return line.dump() + '\n';
  } catch (const nlohmann::json::exception&) {
    return "\n";
  }
}

ordered_json client_entry_json(const ClientEntry& entry) {
  ordered_json j = ordered_json::object();
  append_member(j, "client", entry.client);
  append_member(j, "namespace", entry.namespace_);
  return j;
}

ordered_json snapshot_table_json(const std::vector<ClientEntry>& clients) {
  ordered_json list = ordered_json::array();
  for (const ClientEntry& c : clients) list.push_back(client_entry_json(c));
  return list;
}

bool EventHub::send(const Event& event) {
  std::vector<std::shared_ptr<Reader>> wake;
  {
    std::lock_guard lock(mu_);
    if (readers_.empty()) return false;
  }
  auto line = std::make_shared<const std::string>(event_line(event));
  {
    std::lock_guard lock(mu_);
    if (readers_.empty()) return false;
    ring_[sent_ % kEventRingCapacity] = std::move(line);
    ++sent_;
    wake = readers_;
  }
  for (auto& reader : wake) reader->wakeup_->notify();
  return true;
}

bool EventHub::has_readers() const {
  std::lock_guard lock(mu_);
  return !readers_.empty();
}

std::shared_ptr<EventHub::Reader> EventHub::subscribe(std::shared_ptr<platform::Wakeup> wakeup) {
  auto reader = std::make_shared<Reader>(std::move(wakeup));
  std::lock_guard lock(mu_);
  reader->next_ = sent_;
  readers_.push_back(reader);
  return reader;
}

void EventHub::unsubscribe(const std::shared_ptr<Reader>& reader) {
  std::lock_guard lock(mu_);
  std::erase(readers_, reader);
  if (readers_.empty()) std::fill(ring_.begin(), ring_.end(), nullptr);  // nobody can read them any more
}

std::vector<std::shared_ptr<const std::string>> EventHub::take(Reader& reader, size_t limit) {
  std::lock_guard lock(mu_);
  uint64_t oldest = sent_ > kEventRingCapacity ? sent_ - kEventRingCapacity : 0;
  if (reader.next_ < oldest) reader.next_ = oldest;
  std::vector<std::shared_ptr<const std::string>> lines;
  while (reader.next_ < sent_ && lines.size() < limit) lines.push_back(ring_[reader.next_++ % kEventRingCapacity]);
  return lines;
}

uint64_t EventHub::connect_client(const Event& connected, ClientEntry entry) {
  uint64_t id = next_client_id_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(clients_mu_);
    clients_.insert_or_assign(id, std::move(entry));
  }
  (void)send(connected);
  return id;
}

std::optional<ClientEntry> EventHub::remove_client(uint64_t id) {
  std::lock_guard lock(clients_mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return std::nullopt;
  ClientEntry entry = std::move(it->second);
  clients_.erase(it);
  return entry;
}

std::vector<ClientEntry> EventHub::snapshot_clients() const {
  std::lock_guard lock(clients_mu_);
  std::vector<ClientEntry> out;
  out.reserve(clients_.size());
  for (const auto& [id, entry] : clients_) out.push_back(entry);
  return out;
}

}  // namespace zelvane::daemon
