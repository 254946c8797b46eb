// The Brain's graph of one namespace on one branch: every stored entry of the
// namespace a node, beside its source files, the agents that wrote or were
// briefed and the briefings served, joined by labelled edges; nodes in a
// fixed order and placed in seven columns. The builder reads a commit's
// snapshot and copies of the live tables; it changes nothing. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brain/context.h"

namespace zelvane::brain {

struct BrainNode {
  std::string id;
  std::string_view kind;  // one of kNodeKinds
  std::string label;
  std::optional<std::string> who;
  uint64_t seq = 0;
  std::optional<std::string_view> state;
};

struct BrainEdge {
  size_t a = 0;  // node indexes
  size_t b = 0;
  std::string_view kind;
};

struct NodePlace {
  uint8_t col = 0;
  uint16_t y = 0;
};

struct BrainGraph {
  std::optional<uint64_t> at;
  std::vector<BrainNode> nodes;
  std::vector<NodePlace> places;
  std::vector<BrainEdge> edges;
  uint64_t seq = 0;
};

// Members of a column spread evenly up to this many; beyond, each is placed
// by a hash of its id. The height of the placement space.
inline constexpr size_t kFewPerColumn = 12;
inline constexpr uint16_t kGraphHeight = 65535;
// Above this many tasks the handoffs' title test is skipped.
inline constexpr size_t kHandoffTitleTaskLimit = 2000;

// The column a node kind is drawn in (5 for a kind outside the table).
uint8_t node_column(std::string_view kind);

// One place per node, in the nodes' order (which must be the final order).
std::vector<NodePlace> place_nodes(const std::vector<BrainNode>& nodes);

// The first line of the text, trimmed, at most 60 characters ("…" after a cut).
std::string short_label(std::string_view text);

// The keys of `entry_keys` of the kind that the text names ("<kind>:<token>"
// after the project prefix), each once, in order of first occurrence.
std::vector<std::string> find_key_refs(std::string_view text, std::string_view kind, std::string_view prefix,
                                       const std::set<std::string>& entry_keys);

// The graph at `at` (else the head) of the branch. `clients`: the connected
// clients in the order they connected.
StoreResult<BrainGraph> build_brain_graph(const BrainContext& context, std::string_view branch, std::string_view ns,
                                          std::optional<uint64_t> at,
                                          const std::vector<daemon::ClientEntry>& clients);

// {"seq", "at", "columns", "kinds", "agents", "few", "height", "nodes",
// "edges", "counts"}.
ordered_json brain_graph_json(const BrainGraph& graph);

// Reads `branch`, `ns` and `at`.
BrainResult<ordered_json> brain_graph(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
