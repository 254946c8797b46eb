/*
 * Exercises one hub per test by calling it directly: events go in through send, connect_client or
 * note_client_disconnected, and each reader pulls its lines out with take. The io_context is never
 * run, so nothing here waits for a wakeup; a take that finds nothing new returns an empty list at
 * once. The expected lines are rebuilt with event_line or parsed back as JSON.
 */
#include "daemon/event_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/events.h"

namespace zelvane::daemon {
namespace {

// The number goes into the client name alone and the time is fixed, so calling this again with the
// same number rebuilds the very line a reader should get.
Event numbered(int i) {
  Event e;
  e.schema = 1;
  e.time = "t";
  e.kind = "operation";
  e.client = "c" + std::to_string(i);
  e.ok = true;
  return e;
}

class Hub : public ::testing::Test {
 protected:
  std::shared_ptr<EventHub::Reader> subscribe() {
    return hub.subscribe(std::make_shared<platform::Wakeup>(io.get_executor()));
  }
  boost::asio::io_context io;  // declared first: it outlives the hub's readers
  EventHub hub;
};

TEST_F(Hub, WithoutSubscribersASendIsDropped) {
  // With no reader the result is false and event 0 is not kept for later: the reader that
  // subscribes next finds nothing.
  EXPECT_FALSE(hub.send(numbered(0)));
  auto reader = subscribe();
  EXPECT_TRUE(hub.take(*reader, 10).empty());  // it starts at the next event
  EXPECT_TRUE(hub.send(numbered(1)));
  auto lines = hub.take(*reader, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(*lines[0], event_line(numbered(1)));
}

TEST_F(Hub, EachReaderHasItsOwnPosition) {
  auto a = subscribe();
  hub.send(numbered(1));
  auto b = subscribe();
  hub.send(numbered(2));
  // Reader a was there for both events, b only for the second. Taking moves a reader's own
  // position, so a's next take is empty.
  EXPECT_EQ(hub.take(*a, 10).size(), 2u);
  EXPECT_EQ(hub.take(*b, 10).size(), 1u);
  EXPECT_EQ(hub.take(*a, 10).size(), 0u);
}

TEST_F(Hub, AReaderFarBehindLosesTheOldestWithoutAMarker) {
  auto slow = subscribe();
  // 500 more than the ring holds, so events 0 to 499 are lost and the first one left is 500.
  const int total = static_cast<int>(kEventRingCapacity) + 500;
  for (int i = 0; i < total; ++i) hub.send(numbered(i));
  std::vector<std::shared_ptr<const std::string>> all;
  for (;;) {
    auto lines = hub.take(*slow, 100);
    if (lines.empty()) break;
    all.insert(all.end(), lines.begin(), lines.end());
  }
  ASSERT_EQ(all.size(), kEventRingCapacity);
  EXPECT_EQ(*all.front(), event_line(numbered(500)));
  EXPECT_EQ(*all.back(), event_line(numbered(total - 1)));
}

TEST_F(Hub, ClientsAreListedByIdAndIdsAreNeverReused) {
  // The name that sorts last connects first, so a list ordered by name would fail the comparison.
  ClientEntry a{"zeta", "ns1"}, b{"alpha", "ns2"};
  uint64_t first = hub.connect_client(numbered(0), a);
  uint64_t second = hub.connect_client(numbered(0), b);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(hub.snapshot_clients(), (std::vector<ClientEntry>{a, b}));
  EXPECT_EQ(snapshot_table_json(hub.snapshot_clients()).dump(),
            R"([{"client":"zeta","namespace":"ns1"},{"client":"alpha","namespace":"ns2"}])");
  EXPECT_TRUE(hub.remove_client(first));
  EXPECT_FALSE(hub.remove_client(first));
  // Ids 1 and 2 were given out and 1 was removed; the next is still 3.
  EXPECT_EQ(hub.connect_client(numbered(0), a), 3u);
}

TEST_F(Hub, DisconnectingAnnouncesOnlyAClientThatWasThere) {
  auto reader = subscribe();
  // The take after this line empties the reader, so that what it holds later comes from the
  // disconnect alone.
  uint64_t id = hub.connect_client(numbered(0), ClientEntry{"Claude Code", "web"});
  (void)hub.take(*reader, 10);
  // Ids start at 1 in a new hub, so this one is 8 and belongs to nobody.
  note_client_disconnected(hub, id + 7);
  EXPECT_TRUE(hub.take(*reader, 10).empty());
  note_client_disconnected(hub, id);
  auto lines = hub.take(*reader, 10);
  ASSERT_EQ(lines.size(), 1u);
  auto line = ordered_json::parse(*lines[0]);
  EXPECT_EQ(line["kind"], "disconnected");
  EXPECT_EQ(line["client"], "Claude Code");
  EXPECT_EQ(line["namespace"], "web");
  EXPECT_EQ(line["ok"], true);
  EXPECT_FALSE(line.contains("client_id"));
  EXPECT_FALSE(line.contains("operation"));
}

}  // namespace
}  // namespace zelvane::daemon
