/*
 * Turns a namespace's nodes and edges into the JSON text that the graph view reads. A request is
 * resolved to a scope and then to a commit; a kept answer for the same inputs is returned if there
 * is one, otherwise the graph is built, written out and kept if the live tables held still. Node
 * rows are compact: kinds and agents appear as indexes into lists sent in the same reply, so the
 * order of the tables below is part of the format. Placement, labels and key references are worked
 * out by separate helpers that depend only on their arguments.
 */
#include "brain/graph.h"

#include <algorithm>
#include <utility>

#include "platform/unicode.h"

namespace zelvane::brain {
namespace {

struct KindInfo {
  // `column` indexes kColumnTitles; two kinds may share one, as decision and handoff do.
  std::string_view name;
  uint8_t column;
};

// In the order of the JSON "kinds" list; the index is what a node row carries.
constexpr KindInfo kNodeKinds[] = {
    {"agent", 0}, {"brief", 1},  {"decision", 2}, {"handoff", 2}, {"lesson", 3},
    {"task", 4},  {"fact", 5},   {"entry", 5},    {"file", 6},
};
// Index of "entry" in kNodeKinds. It must follow that row if the table is reordered, since unknown
// kinds are drawn and counted there.
constexpr size_t kOtherKindIndex = 7;

constexpr std::string_view kColumnTitles[] = {
    "agents", "briefings", "decisions \u00b7 handoffs", "lessons", "plan", "facts", "files",
};

size_t kind_index(std::string_view kind) {
  for (size_t i = 0; i < std::size(kNodeKinds); ++i)
    if (kNodeKinds[i].name == kind) return i;
  return kOtherKindIndex;
}

// FNV-1a over the bytes, keeping the top 16 bits, so the result spans 0 to 65535 and is the same
// on each run, unlike what std::hash promises.
uint16_t fnv1a_top16(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<uint16_t>(hash >> 48);
}

// Whether the reader can take the label from the id: the text after the id's
// second ":" equals it.
bool label_in_id(const BrainNode& node) {
  // An id "shop:fact:auth.meta" with label "auth.meta" matches. Later colons belong to the label,
  // and an id with fewer than two colons never matches.
  auto first = node.id.find(':');
  if (first == std::string::npos) return false;
  auto second = node.id.find(':', first + 1);
  return second != std::string::npos && std::string_view(node.id).substr(second + 1) == node.label;
}

}  // namespace

uint8_t node_column(std::string_view kind) { return kNodeKinds[kind_index(kind)].column; }

// The result runs parallel to `nodes`: places[i] belongs to nodes[i].
std::vector<NodePlace> place_nodes(const std::vector<BrainNode>& nodes) {
  std::vector<NodePlace> places(nodes.size());
  std::vector<std::vector<size_t>> columns(std::size(kColumnTitles));
  for (size_t i = 0; i < nodes.size(); ++i) columns[node_column(nodes[i].kind)].push_back(i);
  for (size_t col = 0; col < columns.size(); ++col) {
    const std::vector<size_t>& members = columns[col];
    const uint64_t f = members.size();
    for (uint64_t k = 0; k < f; ++k) {
      NodePlace& place = places[members[k]];
      place.col = static_cast<uint8_t>(col);
      // A small column is spread evenly, with nodes at the middle of equal slices: three nodes sit
      // at 1/6, 1/2 and 5/6 of the height, in input order. A larger one takes y from the id's
      // hash, so a node stays put when others come or go while the column remains large. An empty
      // column skips the loop, so f is never zero in the division.
      place.y = f <= kFewPerColumn ? static_cast<uint16_t>(uint64_t{kGraphHeight} * (2 * k + 1) / (2 * f))
                                   : fnv1a_top16(nodes[members[k]].id);
    }
  }
  return places;
}

std::string short_label(std::string_view text) {
  // The first line that is not all white space ("\r" is white space), so
  // that only the lines up to it are read, never the rest of a long text.
  std::string_view line;
  for (size_t from = 0; from <= text.size() && line.empty();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    line = platform::trim_whitespace(text.substr(from, end - from));
    // Steps past the newline. On the last line `end` is the text's size, so `from` exceeds it and
    // the loop ends; a text with no visible line yields an empty label.
    from = end + 1;
  }
  constexpr size_t kLabelChars = 60;
  return truncate_with_ellipsis(line, kLabelChars);
}

// Finds mentions such as "task:pay" and returns the full keys that exist in `entry_keys`, without
// repeats, in order of first mention. With prefix "shop:", the text "see task:pay: done" gives
// "shop:task:pay".
std::vector<std::string> find_key_refs(std::string_view text, std::string_view kind, std::string_view prefix,
                                       const std::set<std::string>& entry_keys) {
  const std::string needle = std::string(kind) + ":";
  std::vector<std::string> found;
  std::set<std::string> seen;
  // The search resumes right after the needle, not after the token, so "task:task:pay" is tried
  // both as "task:pay" and as "pay".
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    size_t end = at + needle.size();
    while (end < text.size()) {
      size_t next = end;
      // Decodes whole code points so that non-ASCII letters count as part of a key; `end` moves
      // only once the character is accepted.
      char32_t c = platform::next_code_point(text, next);
      if (!(platform::is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_')) break;
      end = next;
    }
    // Colons are allowed inside a key, so one that merely ends the mention is taken in by the scan
    // and has to be stripped here.
    std::string_view token = text.substr(at + needle.size(), end - at - needle.size());
    while (token.ends_with(':')) token.remove_suffix(1);
    std::string key = std::string(prefix) + needle + std::string(token);
    if (entry_keys.count(key) && seen.insert(key).second) found.push_back(std::move(key));
  }
  return found;
}

ordered_json brain_graph_json(const BrainGraph& graph) {
  ordered_json agents = ordered_json::array();
  std::map<std::string_view, size_t> agent_index;
  for (const BrainNode& node : graph.nodes) {
    // Agents are numbered by first appearance; the map's size before insertion equals the name's
    // position in `agents`, which is what the node rows refer to.
    if (node.who && agent_index.emplace(*node.who, agent_index.size()).second) agents.push_back(*node.who);
  }
  std::map<std::string_view, uint64_t> counts;
  // Seeded with zeros so that kinds without nodes still appear in "counts".
  for (const KindInfo& kind : kNodeKinds) counts[kind.name] = 0;
  ordered_json nodes = ordered_json::array();
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const BrainNode& node = graph.nodes[i];
    ++counts[kNodeKinds[kind_index(node.kind)].name];
    // Readers take these fields by position, so their order is fixed. A null label tells the
    // reader to cut it from the id.
    nodes.push_back(ordered_json::array({
        node.id,
        kind_index(node.kind),
        label_in_id(node) ? ordered_json(nullptr) : ordered_json(node.label),
        graph.places[i].col,
        graph.places[i].y,
        node.seq,
        node.state ? ordered_json(std::string(*node.state)) : ordered_json(nullptr),
        node.who ? ordered_json(agent_index.at(*node.who)) : ordered_json(nullptr),
    }));
  }
  ordered_json edges = ordered_json::array();
  for (const BrainEdge& edge : graph.edges) edges.push_back(ordered_json::array({edge.a, edge.b, std::string(edge.kind)}));
  ordered_json columns = ordered_json::array();
  for (std::string_view title : kColumnTitles) columns.push_back(std::string(title));
  ordered_json kinds = ordered_json::array();
  for (const KindInfo& kind : kNodeKinds) kinds.push_back(std::string(kind.name));
  ordered_json count_json = ordered_json::object();
  for (const auto& [name, count] : counts) append_member(count_json, std::string(name), count);

  ordered_json reply = ordered_json::object();
  append_member(reply, "seq", graph.seq);
  append_member(reply, "at", graph.at ? ordered_json(*graph.at) : ordered_json(nullptr));
  append_member(reply, "columns", std::move(columns));
  append_member(reply, "kinds", std::move(kinds));
  append_member(reply, "agents", std::move(agents));
  append_member(reply, "few", kFewPerColumn);
  append_member(reply, "height", kGraphHeight);
  append_member(reply, "nodes", std::move(nodes));
  append_member(reply, "edges", std::move(edges));
  append_member(reply, "counts", std::move(count_json));
  return reply;
}

namespace {

// Gathers what a kept graph is matched on. It is called again after a build, so it must read the
// live tables afresh.
GraphInputs graph_inputs(const BrainContext& context, const BrainScope& scope, const CommitRef& commit) {
  GraphInputs inputs;
  inputs.branch = scope.branch;
  inputs.ns = scope.ns;
  inputs.at = scope.at;
  inputs.commit = commit->id;
  inputs.clients = snapshot_table(context);
  inputs.stale = stale_keys(context, scope.ns);
  inputs.briefings = namespace_briefings(context, scope.ns);
  // Live claims describe the present, so a view at a past sequence number leaves them empty and is
  // not rebuilt when claims change.
  if (!scope.at) inputs.claims = namespace_live_claims(context, scope.ns);
  return inputs;
}

}  // namespace

BrainResult<std::shared_ptr<const GraphCache::Kept>> graph_answer(const BrainContext& context,
                                                                  const BrainScope& scope) {
  auto commit = commit_as_of(*context.store, scope.branch, scope.at);
  if (!commit) return Err(store_error_reply(commit.error()));
  GraphInputs inputs = graph_inputs(context, scope, *commit);
  if (context.graphs) {
    if (auto kept = context.graphs->find(inputs)) return kept;
  }
  // The builder gets the same client snapshot that is recorded in the inputs, so `inputs` may only
  // be moved from after this call.
  BrainGraph graph = build_brain_graph(context, *commit, scope.branch, scope.ns, scope.at, inputs.clients);
  auto made = GraphCache::made(std::move(inputs), brain_graph_json(graph));
  // The builder read the live tables itself: kept only when they did not
  // move meanwhile, so that a kept graph is always the one of its inputs.
  if (context.graphs && graph_inputs(context, scope, *commit) == made->inputs) context.graphs->keep(made);
  // Returned even when it was not kept: the caller still gets an answer, and the next request
  // builds again.
  return made;
}

BrainReply brain_graph_reply(const BrainContext& context, const BrainQuery& query) {
  auto scope = brain_scope(context, query);
  if (!scope) return std::move(scope).error();
  auto graph = graph_answer(context, *scope);
  if (!graph) return std::move(graph).error();
  return BrainJsonText{(*graph)->text};
}

}  // namespace zelvane::brain
