// Building the Brain's graph: the two passes over the namespace's entries
// (entry nodes, writers, files and the links read from values), the
// briefings, the agents, and the finishing steps (node order, edge
// resolution and de-duplication, placement).
#include "brain/graph.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "board/task_record.h"
#include "platform/unicode.h"
#include "search/word_search.h"
#include "tools/events.h"
#include "upkeep/facts.h"
#include "zelvane/utf8.h"

namespace zelvane::brain {
namespace {

struct PendingEdge {
  std::string a;
  std::string b;
  std::string_view kind;
};

struct TaskRef {
  std::string key;
  std::string id;     // lower case
  std::string title;  // lower case; empty when the value has none
};

// One entry as both passes read it.
struct EntryView {
  // The value as text.
  std::string_view text() const { return repaired ? std::string_view(*repaired) : value; }

  std::string_view key;
  std::string_view kind;  // the segment after the namespace
  std::string_view id;    // the rest after the kind's ":"
  std::string_view value;               // the value's bytes
  std::optional<std::string> repaired;  // the value with each invalid UTF-8 sequence replaced, when it has one
  ordered_json json;
  std::optional<std::string> who;
  std::optional<std::vector<std::string>> sources;
};

class GraphBuilder {
 public:
  GraphBuilder(const BrainContext& context, std::string_view ns, std::optional<uint64_t> at)
      : context_(context), ns_(ns), prefix_(std::string(ns) + ":"), at_(at) {}

  void build(const std::vector<std::pair<std::string, EntryRef>>& entries, std::string_view branch,
             const std::vector<daemon::ClientEntry>& clients) {
    for (const auto& [key, entry] : entries) entry_keys_.insert(key);
    stale_ = collect_string_set(stale_keys(context_, ns_));
    // Each entry is read once for the task list and both passes.
    std::vector<std::optional<EntryView>> views;
    views.reserve(entries.size());
    for (const auto& [key, entry] : entries) views.push_back(read_entry(key, *entry));
    for (const std::optional<EntryView>& view : views) {
      if (!view || view->kind != "task") continue;
      std::optional<std::string> title = string_field(view->json, "title");
      TaskRef task{std::string(view->key), search::lowercase_text(view->id),
                   title ? search::lowercase_text(*title) : std::string()};
      task_ids_[task.id] = std::string(view->key);
      tasks_.push_back(std::move(task));
    }
    for (size_t i = 0; i < entries.size(); ++i)
      if (views[i]) first_pass(*views[i], *entries[i].second);
    for (size_t i = 0; i < entries.size(); ++i)
      if (views[i]) second_pass(*views[i], *entries[i].second);
    briefings(branch);
    agents(clients);
  }

  BrainGraph finish(uint64_t seq) {
    std::vector<size_t> order(nodes_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      const uint8_t cx = node_column(nodes_[x].kind);
      const uint8_t cy = node_column(nodes_[y].kind);
      return cx != cy ? cx < cy : nodes_[x].id < nodes_[y].id;
    });
    BrainGraph graph;
    graph.at = at_;
    graph.seq = seq;
    std::map<std::string_view, size_t> final_index;
    graph.nodes.reserve(order.size());
    for (size_t i : order) graph.nodes.push_back(std::move(nodes_[i]));
    for (size_t i = 0; i < graph.nodes.size(); ++i) final_index.emplace(graph.nodes[i].id, i);
    for (const PendingEdge& edge : edges_) {
      auto a = final_index.find(edge.a);
      auto b = final_index.find(edge.b);
      if (a == final_index.end() || b == final_index.end()) continue;
      graph.edges.push_back(BrainEdge{a->second, b->second, edge.kind});
    }
    std::stable_sort(graph.edges.begin(), graph.edges.end(), [](const BrainEdge& x, const BrainEdge& y) {
      if (x.a != y.a) return x.a < y.a;
      if (x.b != y.b) return x.b < y.b;
      return x.kind < y.kind;
    });
    graph.edges.erase(std::unique(graph.edges.begin(), graph.edges.end(),
                                  [](const BrainEdge& x, const BrainEdge& y) {
                                    return x.a == y.a && x.b == y.b && x.kind == y.kind;
                                  }),
                      graph.edges.end());
    graph.places = place_nodes(graph.nodes);
    return graph;
  }

 private:
  // The value as a JSON object, else null. Only a text that opens with "{"
  // (after a byte order mark and white space, which the parser passes over)
  // can be one, so no other is parsed.
  static ordered_json parse(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    const size_t first = rest.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || rest[first] != '{') return nullptr;
    ordered_json value = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    return value.is_discarded() || !value.is_object() ? ordered_json(nullptr) : value;
  }

  static std::optional<std::string> string_field(const ordered_json& json, std::string_view name) {
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  // Nothing for a key whose rest after the namespace holds no ":".
  std::optional<EntryView> read_entry(const std::string& key, const Entry& entry) const {
    std::string_view rest = std::string_view(key).substr(prefix_.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    EntryView view;
    view.key = key;
    view.kind = rest.substr(0, colon);
    view.id = rest.substr(colon + 1);
    if (entry.value) view.value = *entry.value;
    if (!is_valid_utf8(view.value)) view.repaired = platform::utf8_lossy(view.value);
    view.json = parse(view.text());
    view.who = writer_name(entry.meta);
    view.sources = upkeep::entry_sources(entry.meta);
    return view;
  }

  void add_node(BrainNode node) {
    auto [it, inserted] = index_.emplace(node.id, nodes_.size());
    if (!inserted) {
      nodes_[it->second].seq = std::min(nodes_[it->second].seq, node.seq);
      return;
    }
    nodes_.push_back(std::move(node));
  }

  void add_edge(std::string a, std::string b, std::string_view kind) {
    edges_.push_back(PendingEdge{std::move(a), std::move(b), kind});
  }

  void first_pass(const EntryView& view, const Entry& entry) {
    BrainNode node;
    node.id = std::string(view.key);
    node.who = view.who;
    node.seq = entry.created_seq;
    if (view.kind == "task") {
      std::optional<HeldClaim> claim = at_ ? std::nullopt : live_claim(context_, view.key);
      node.kind = "task";
      if (string_field(view.json, "status") == "done") node.state = "done";
      else node.state = claim ? "claimed" : "open";
      const std::optional<std::string> title = string_field(view.json, "title");
      node.label = short_label(title ? std::string_view(*title) : view.text());
      if (claim) add_edge("agent:" + tools::client_display_name(claim->holder), node.id, "holds");
    } else if (view.kind == "lesson") {
      node.kind = "lesson";
      const std::optional<std::string> lesson = string_field(view.json, "lesson");
      node.label = short_label(lesson ? std::string_view(*lesson) : view.text());
    } else if (view.kind == "handoff") {
      node.kind = "handoff";
      std::string_view number = view.id;
      while (number.starts_with('0')) number.remove_prefix(1);
      node.label = "handoff " + std::string(number);
    } else if (view.kind == "decision") {
      node.kind = "decision";
      node.label = short_label(view.id);
    } else {
      node.kind = view.sources ? "fact" : "entry";
      if (view.sources && stale_.count(node.id)) node.state = "stale";
      node.label = short_label(view.id);
    }
    if (view.who) {
      const std::string agent = "agent:" + *view.who;
      auto [it, inserted] = agents_.emplace(agent, entry.created_seq);
      if (!inserted) it->second = std::min(it->second, entry.created_seq);
      add_edge(agent, node.id, "wrote");
    }
    add_node(std::move(node));
  }

  void second_pass(const EntryView& view, const Entry& entry) {
    const std::string key(view.key);
    if (view.sources) {
      for (const std::string& path : *view.sources) {
        add_node(BrainNode{"file:" + path, "file", path, std::nullopt, entry.created_seq, std::nullopt});
        add_edge("file:" + path, key, "source of");
      }
    }
    if (view.kind == "task") {
      if (auto deps = view.json.is_object() ? view.json.find("depends_on") : view.json.end();
          view.json.is_object() && deps != view.json.end() && deps->is_array()) {
        for (const ordered_json& dep : *deps) {
          if (!dep.is_string()) continue;
          std::string dep_key = prefix_ + "task:" + dep.get<std::string>();
          if (entry_keys_.count(dep_key)) add_edge(std::move(dep_key), key, "depends on");
        }
      }
    } else if (view.kind == "lesson") {
      for (std::string& decision : find_key_refs(view.text(), "decision", prefix_, entry_keys_))
        add_edge(key, std::move(decision), "about");
      if (auto task = string_field(view.json, "task")) {
        std::string task_key = prefix_ + "task:" + *task;
        if (entry_keys_.count(task_key)) add_edge(key, std::move(task_key), "for");
      }
    } else if (view.kind == "handoff") {
      handoff_next(view, key);
    } else if (view.kind == "decision") {
      std::string search = std::string(view.text()) + " ";
      bool first = true;
      for (const auto& [name, value] : entry.meta) {
        if (!first) search += ' ';
        search += value;
        first = false;
      }
      for (std::string& fact : find_key_refs(search, "fact", prefix_, entry_keys_))
        add_edge(std::move(fact), key, "cited by");
    }
  }

  void handoff_next(const EntryView& view, const std::string& key) {
    if (!view.json.is_object()) return;
    auto next = view.json.find("next");
    if (next == view.json.end() || !next->is_array()) return;
    for (const ordered_json& element : *next) {
      if (!element.is_string()) continue;
      const std::string item = search::lowercase_text(element.get<std::string>());
      size_t at = 0;
      while (at < item.size()) {
        size_t start = at;
        size_t end = at;
        while (end < item.size()) {
          size_t after = end;
          char32_t c = platform::next_code_point(item, after);
          if (!(platform::is_alphanumeric(c) || c == '-' || c == '.' || c == '_')) break;
          end = after;
        }
        if (end == start) {
          platform::next_code_point(item, at);
          continue;
        }
        if (auto task = task_ids_.find(item.substr(start, end - start)); task != task_ids_.end())
          add_edge(key, task->second, "next");
        at = end;
      }
      if (tasks_.size() <= kHandoffTitleTaskLimit) {
        for (const TaskRef& task : tasks_)
          if (!task.title.empty() && item.find(task.title) != std::string::npos) add_edge(key, task.key, "next");
      }
    }
  }

  void briefings(std::string_view branch) {
    for (const Briefing& record : namespace_briefings(context_, ns_)) {
      if (record.branch != branch || (at_ && record.seq > *at_)) continue;
      char number[24];
      std::snprintf(number, sizeof number, "%012llu", static_cast<unsigned long long>(record.order));
      const std::string id = std::string("brief:") + number;
      const std::string receiver = tools::client_display_name(record.to);
      const std::string agent = "agent:" + receiver;
      agents_.emplace(agent, record.seq);
      add_node(BrainNode{id, "brief",
                         "briefing \u00b7 " + std::to_string(record.bytes) + " B \u00b7 to " + receiver,
                         std::string("Zelvane"), record.seq, std::nullopt});
      for (const std::string& key : record.keys)
        if (entry_keys_.count(key)) add_edge(key, id, "in");
      add_edge(id, agent, "served to");
    }
  }

  void agents(const std::vector<daemon::ClientEntry>& clients) {
    std::set<std::string> connected;
    for (const daemon::ClientEntry& client : clients)
      connected.insert("agent:" + tools::client_display_name(client.client));
    if (!at_) {
      for (const std::string& agent : connected) agents_.emplace(agent, 0);
    }
    for (const auto& [id, seq] : agents_) {
      std::string_view state = !at_ && connected.count(id) ? "connected" : "away";
      add_node(BrainNode{id, "agent", id.substr(6), std::nullopt, seq, state});
    }
    for (const PendingEdge& edge : edges_) {
      if (edge.kind != "holds" && edge.kind != "wrote") continue;
      auto a = index_.find(edge.a);
      auto b = index_.find(edge.b);
      if (a == index_.end() || b == index_.end()) continue;
      nodes_[a->second].seq = std::min(nodes_[a->second].seq, nodes_[b->second].seq);
    }
  }

  const BrainContext& context_;
  std::string ns_;
  std::string prefix_;
  std::optional<uint64_t> at_;
  std::set<std::string> entry_keys_;
  std::set<std::string> stale_;
  std::vector<TaskRef> tasks_;
  std::map<std::string, std::string> task_ids_;
  std::map<std::string, uint64_t> agents_;
  std::vector<BrainNode> nodes_;
  std::map<std::string, size_t> index_;
  std::vector<PendingEdge> edges_;
};

}  // namespace

BrainGraph build_brain_graph(const BrainContext& context, const CommitRef& commit, std::string_view branch,
                             std::string_view ns, std::optional<uint64_t> at,
                             const std::vector<daemon::ClientEntry>& clients) {
  GraphBuilder builder(context, ns, at);
  builder.build(collect_prefix_entries(commit->snapshot, std::string(ns) + ":"), branch, clients);
  return builder.finish(commit->seq);
}

}  // namespace zelvane::brain
