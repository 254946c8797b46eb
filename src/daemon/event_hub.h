// The daemon's event hub: a bounded ring of the last 1024 events, each
// written as its event-stream line once when it is sent, read by any number of
// stream readers, each at its own position; and the table of the MCP clients
// connected now (presence). Every member may be used from any thread.
//
// Lock order: a Reader's wakeup is notified after mu_ is released; clients_mu_
// is never held together with mu_.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "json/value.h"
#include "records/event.h"
#include "tools/event_sink.h"

namespace zelvane::daemon {

inline constexpr size_t kEventRingCapacity = 1024;

// One event as a line of the event stream: compact JSON, keys in record order, absent
// optional fields left out, "ok" always; a line feed at the end. An event
// that cannot be written (text that is not UTF-8) is a lone line feed.
std::string event_line(const Event& event);

// A connected client as the greeting and the Brain list it.
struct ClientEntry {
  std::string client;      // display label
  std::string namespace_;  // JSON key "namespace"
  bool operator==(const ClientEntry&) const = default;
};
ordered_json client_entry_json(const ClientEntry& entry);

// The tool layer's event sink for every session of the daemon.
class EventHub final : public tools::EventSink {
 public:
  // One subscriber. Made by subscribe(); its wakeup is notified when an event
  // arrives.
  class Reader {
   public:
    explicit Reader(std::shared_ptr<platform::Wakeup> wakeup) : wakeup_(std::move(wakeup)) {}
    platform::Wakeup& wakeup() { return *wakeup_; }

   private:
    friend class EventHub;
    std::shared_ptr<platform::Wakeup> wakeup_;
    uint64_t next_ = 0;  // guarded by the hub's mu_: the sequence number it reads next
  };

  EventHub() = default;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Writes the event's line and keeps it in the ring; with no subscriber the
  // event is dropped and the answer is false.
  bool send(const Event& event) override;
  // Whether anyone reads the events now: a sender may skip building an event
  // nobody would get (send would drop it).
  bool has_readers() const;

  // A new reader, positioned at the next event sent from now on. `wakeup`
  // belongs to the reading coroutine.
  std::shared_ptr<Reader> subscribe(std::shared_ptr<platform::Wakeup> wakeup);
  void unsubscribe(const std::shared_ptr<Reader>& reader);

  // The lines the reader has not read yet, oldest first, at most `limit`. A
  // reader more than 1024 events behind silently loses the oldest and goes
  // on with the oldest the ring still holds.
  std::vector<std::shared_ptr<const std::string>> take(Reader& reader, size_t limit);

  // --- presence -----------------------------------------------------------
  // Registers a client (its display label, and the raw name for the event)
  // and announces it with a "connected" event; gives its connection id.
  uint64_t connect_client(const Event& connected, ClientEntry entry);
  // Removes a client; gives the removed entry, which the caller announces.
  std::optional<ClientEntry> remove_client(uint64_t id);
  // The clients connected now, in ascending id order.
  std::vector<ClientEntry> snapshot_clients() const;

 private:
  mutable std::mutex mu_;  // guards ring_, sent_, readers_
  std::vector<std::shared_ptr<const std::string>> ring_ = std::vector<std::shared_ptr<const std::string>>(
      kEventRingCapacity);
  uint64_t sent_ = 0;  // events kept so far; event n sits at ring_[n % capacity]
  std::vector<std::shared_ptr<Reader>> readers_;

  mutable std::mutex clients_mu_;  // guards clients_
  std::map<uint64_t, ClientEntry> clients_;
  std::atomic<uint64_t> next_client_id_{1};
};

// The JSON form of a clients snapshot: [{"client", "namespace"}, ...].
ordered_json snapshot_table_json(const std::vector<ClientEntry>& clients);

}  // namespace zelvane::daemon
