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
#include "brain/kept_answers.h"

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

// The first line of the text that is not all white space, trimmed, at most
// 60 characters ("…" after a cut).
std::string short_label(std::string_view text);

// The keys of `entry_keys` of the kind that the text names ("<kind>:<token>"
// after the project prefix), each once, in order of first occurrence.
std::vector<std::string> find_key_refs(std::string_view text, std::string_view kind, std::string_view prefix,
                                       const std::set<std::string>& entry_keys);

// The graph of the branch's commit as of `at` (else its head), `commit`.
// `clients`: the connected clients in the order they connected.
BrainGraph build_brain_graph(const BrainContext& context, const CommitRef& commit, std::string_view branch,
                             std::string_view ns, std::optional<uint64_t> at,
                             const std::vector<daemon::ClientEntry>& clients);

// What a graph is made of besides the commit's snapshot: the view, the
// commit, and the copies of the live tables the builder reads (the claims
// only at the head). Equal inputs give the same graph.
struct GraphInputs {
  std::string branch;
  std::string ns;
  std::optional<uint64_t> at;
  CommitId commit;
  std::vector<daemon::ClientEntry> clients;
  std::vector<std::string> stale;
  std::vector<Briefing> briefings;
  std::vector<std::pair<std::string, std::string>> claims;  // live: (key, holder)
  bool operator==(const GraphInputs&) const = default;
};

// The graphs last made (see kept_answers.h).
struct GraphCache : KeptAnswers<GraphInputs> {};

// The graph of the view as its JSON object: the kept one while its inputs
// hold, else made, and kept when the live tables did not move while it was
// made. 404 with the store's message when the commit cannot be read.
BrainResult<std::shared_ptr<const GraphCache::Kept>> graph_answer(const BrainContext& context,
                                                                  const BrainScope& scope);

// {"seq", "at", "columns", "kinds", "agents", "few", "height", "nodes",
// "edges", "counts"}.
ordered_json brain_graph_json(const BrainGraph& graph);

// The route: reads `branch`, `ns` and `at`; answers the JSON text.
BrainReply brain_graph_reply(const BrainContext& context, const BrainQuery& query);

}  // namespace zelvane::brain
