#include "brain/export.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/version.h"
#include "brain/attention.h"
#include "brain/entry_view.h"
#include "brain/graph.h"
#include "brain/page.h"
#include "brain/summary.h"
#include "records/daemon_protocol.h"
#include "render/text.h"
#include "upkeep/secret_scan.h"

namespace zelvane::brain {
namespace {

constexpr std::string_view kStylesheetElement = R"(<link rel="stylesheet" href="/brain/app.css">)";
constexpr std::string_view kScriptElement = R"(<script src="/brain/app.js"></script>)";

// Node kinds whose label is a cut of the entry's value rather than of its key.
constexpr std::string_view kValueLabelKinds[] = {"task", "lesson"};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

ordered_json at_json(std::optional<uint64_t> at) { return at ? ordered_json(*at) : ordered_json(nullptr); }

// A value as compact JSON text, text that is not UTF-8 replaced, as every
// answer of the daemon is written.
std::string json_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The id of the first secret rule that matches the text, if any.
BrainResult<std::optional<std::string>> matching_rule(std::string_view text) {
  auto scanned = upkeep::scan_for_secrets("value", text, {});
  if (scanned) return std::optional<std::string>();
  const upkeep::SecretFinding* finding = scanned.error().finding();
  if (finding == nullptr) return Err(BrainError{500, upkeep::secret_error_text(scanned.error())});
  return std::optional<std::string>(finding->rule);
}

ordered_json export_entry(const std::string& key, const Entry& entry, std::string_view branch,
                          std::optional<uint64_t> at, std::string_view state) {
  ordered_json row = entry_fields(key, entry, branch, at,
                                  std::string(render::take_chars(value_text(entry), kExportValueChars)), state, false);
  append_member(row, "history", ordered_json::array());
  append_member(row, "history_truncated", false);
  append_member(row, "exported", true);
  return row;
}

// The graph: each node's id is a name, its label a text; the label of a task
// or a lesson is a cut of its value, which a scan of the cut alone may no
// longer match, so when the value was withheld the label is too. The rest of
// the graph (agents, kinds, counts) is walked as it stands.
Status<BrainError> withhold_graph(ordered_json& graph, const std::map<std::string, std::string>& withheld_values,
                                  Withholding& withholding) {
  for (auto& [member, item] : graph.items()) {
    if (member != "nodes") ZELVANE_TRY(withhold_walk(item, "graph." + member, withholding));
  }
  const ordered_json& kinds = graph["kinds"];
  for (ordered_json& node : graph["nodes"]) {
    if (!node.is_array() || node.empty()) continue;
    std::string id = node[0].is_string() ? node[0].get<std::string>() : std::string();
    if (node[0].is_string()) {
      auto shown = withholding.name(id, "graph");
      if (!shown) return Err(std::move(shown).error());
      node[0] = *shown;
    }
    const std::string path = "graph:" + (node[0].is_string() ? node[0].get<std::string>() : std::string());
    for (size_t i = 1; i < node.size(); ++i) {
      if (i != 2) ZELVANE_TRY(withhold_walk(node[i], path, withholding));
    }
    if (node.size() < 3) continue;
    ordered_json& label = node[2];
    auto rule = withholding.text(label, path);
    if (!rule) return Err(std::move(rule).error());
    if (*rule || !label.is_string()) continue;
    auto value_rule = withheld_values.find(id);
    if (value_rule == withheld_values.end()) continue;
    const bool value_label = node[1].is_number_unsigned() && node[1].get<size_t>() < kinds.size() &&
                             std::find(std::begin(kValueLabelKinds), std::end(kValueLabelKinds),
                                       kinds[node[1].get<size_t>()].get<std::string>()) != std::end(kValueLabelKinds);
    if (!value_label) continue;
    withholding.withhold(label, path, value_rule->second);
  }
  return {};
}

ordered_json withheld_rows(const std::vector<WithheldValue>& withheld) {
  ordered_json rows = ordered_json::array();
  for (const WithheldValue& value : withheld) {
    ordered_json row = ordered_json::object();
    append_member(row, "where", value.where);
    append_member(row, "rule", value.rule);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

BrainResult<std::optional<std::string>> Withholding::text(ordered_json& value, const std::string& path) {
  if (!value.is_string()) return std::optional<std::string>();
  auto rule = matching_rule(value.get_ref<const std::string&>());
  if (!rule) return Err(std::move(rule).error());
  if (*rule) withhold(value, path, **rule);
  return rule;
}

BrainResult<std::string> Withholding::name(const std::string& name, const std::string& path) {
  auto seen = names_.find(name);
  if (seen == names_.end()) {
    auto rule = matching_rule(name);
    if (!rule) return Err(std::move(rule).error());
    std::optional<StandIn> stand_in;
    if (*rule) stand_in = StandIn{std::string(kWithheldText) + " #" + std::to_string(++stand_ins_), std::move(**rule)};
    seen = names_.emplace(name, std::move(stand_in)).first;
  }
  if (!seen->second) return name;
  withheld_.push_back(WithheldValue{path + "." + seen->second->text, seen->second->rule});
  return seen->second->text;
}

void Withholding::withhold(ordered_json& value, const std::string& path, const std::string& rule) {
  withheld_.push_back(WithheldValue{path, rule});
  value = std::string(kWithheldText);
}

Status<BrainError> withhold_walk(ordered_json& value, const std::string& path, Withholding& withholding) {
  if (value.is_string()) {
    auto rule = withholding.text(value, path);
    if (!rule) return Err(std::move(rule).error());
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i)
      ZELVANE_TRY(withhold_walk(value[i], path + "[" + std::to_string(i) + "]", withholding));
  } else if (value.is_object()) {
    // The keys first: an object whose keys are all kept is walked in place,
    // else it is rebuilt with the stand-ins in the same order.
    std::vector<std::string> shown;
    bool renamed = false;
    for (const auto& [key, item] : value.items()) {
      auto name = withholding.name(key, path);
      if (!name) return Err(std::move(name).error());
      renamed = renamed || *name != key;
      shown.push_back(std::move(name).value());
    }
    if (renamed) {
      ordered_json rebuilt = ordered_json::object();
      size_t i = 0;
      for (auto& [key, item] : value.items()) append_member(rebuilt, shown[i++], std::move(item));
      value = std::move(rebuilt);
    }
    size_t i = 0;
    for (auto& [key, item] : value.items()) ZELVANE_TRY(withhold_walk(item, path + "." + shown[i++], withholding));
  }
  return {};
}

BrainResult<bool> holds_credential(const ordered_json& value) {
  if (value.is_string()) {
    auto rule = matching_rule(value.get_ref<const std::string&>());
    if (!rule) return Err(std::move(rule).error());
    return rule->has_value();
  }
  if (value.is_array() || value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (value.is_object()) {
        auto rule = matching_rule(it.key());
        if (!rule) return Err(std::move(rule).error());
        if (*rule) return true;
      }
      auto below = holds_credential(*it);
      if (!below || *below) return below;
    }
  }
  return false;
}

std::string inline_export_page(std::string json) {
  replace_all(json, "</", "<\\/");
  replace_all(json, "<!--", "<\\u0021--");
  const auto body = [](std::string_view path) { return std::string(page_file(path).value().body); };
  std::string page = body(protocol::kBrainPagePath);
  replace_all(page, kStylesheetElement, "<style>\n" + body(protocol::kBrainStylesheetPath) + "\n</style>");
  std::string script = "<script>window.ZELVANE_EXPORT = ";
  const std::string script_file = body(protocol::kBrainScriptPath);
  script.reserve(script.size() + json.size() + script_file.size() + 64);
  script += json;
  script += ";</script>\n<script>\n";
  script += script_file;
  script += "\n</script>";
  replace_all(page, kScriptElement, script);
  return page;
}

BrainResult<ExportFile> build_export(const BrainContext& context, const BrainQuery& query) {
  auto scope = brain_scope(context, query);
  if (!scope) return Err(std::move(scope).error());
  const std::string& branch = scope->branch;
  const std::string& ns = scope->ns;
  const std::optional<uint64_t> at = scope->at;

  auto summary = summary_answer(context, query);  // always of the head, whatever `at` says
  if (!summary) return Err(std::move(summary).error());
  auto attention = attention_items(context, branch, ns);
  if (!attention) return Err(std::move(attention).error());
  ordered_json attention_json = std::move(*attention);

  auto graph = graph_answer(context, *scope);
  if (!graph) return Err(std::move(graph).error());
  const size_t nodes = (*graph)->value["nodes"].size();

  auto found = commit_as_of(*context.store, branch, at);
  if (!found) return Err(store_error_reply(found.error()));
  const CommitRef commit = std::move(found).value();

  // Every string the file will hold is scanned as it is made: the names of
  // the view, the summary, each entry under its key, and the graph. The kept
  // summary and graph are copied and written again only when something in
  // them is withheld; else their kept text goes into the file as it is.
  Withholding withholding;
  ordered_json shown_ns = ns;
  ordered_json shown_branch = branch;
  for (auto [name, value] : {std::pair{"namespace", &shown_ns}, std::pair{"branch", &shown_branch}}) {
    auto rule = withholding.text(*value, name);
    if (!rule) return Err(std::move(rule).error());
  }
  auto summary_holds = holds_credential((*summary)->value);
  if (!summary_holds) return Err(std::move(summary_holds).error());
  std::string summary_copy;  // written only when something in it is withheld
  if (*summary_holds) {
    ordered_json copy = (*summary)->value;
    ZELVANE_TRY(withhold_walk(copy, "summary", withholding));
    summary_copy = json_text(copy);
  }
  const std::string_view summary_text = *summary_holds ? summary_copy : *(*summary)->text;
  ZELVANE_TRY(withhold_walk(attention_json, "summary.attention", withholding));

  const std::set<std::string> stale = collect_string_set(stale_keys(context, ns));
  const std::set<std::string> fresh = collect_string_set(fresh_keys(context, ns));
  ordered_json entries = ordered_json::object();
  std::map<std::string, std::string> withheld_values;  // the rule that withheld each withheld value, by key
  for (const auto& [key, entry] : collect_prefix_entries(commit->snapshot, ns + ":")) {
    auto shown_key = withholding.name(key, "entry");
    if (!shown_key) return Err(std::move(shown_key).error());
    const std::string path = "entry." + *shown_key;
    ordered_json row = export_entry(key, *entry, branch, at, freshness_word(stale, fresh, key));
    for (auto& [member, item] : row.items()) {
      if (member != "value") {
        ZELVANE_TRY(withhold_walk(item, path + "." + member, withholding));
        continue;
      }
      auto rule = withholding.text(item, path + ".value");
      if (!rule) return Err(std::move(rule).error());
      if (*rule) withheld_values.emplace(key, **rule);
    }
    append_member(entries, *shown_key, std::move(row));
  }
  const size_t entry_count = entries.size();

  auto graph_holds = holds_credential((*graph)->value);
  if (!graph_holds) return Err(std::move(graph_holds).error());
  std::string graph_copy;
  const bool graph_changes = *graph_holds || !withheld_values.empty();
  if (graph_changes) {
    ordered_json copy = (*graph)->value;
    ZELVANE_TRY(withhold_graph(copy, withheld_values, withholding));
    graph_copy = json_text(copy);
  }
  const std::string_view graph_text = graph_changes ? graph_copy : *(*graph)->text;
  const std::vector<WithheldValue>& withheld = withholding.withheld();

  // The data object, written member by member as a compact dump writes it;
  // the attention list is the summary's last member.
  const std::string entries_text = json_text(entries);
  std::string data;
  data.reserve(summary_text.size() + graph_text.size() + entries_text.size() + 4096);
  data += "{\"version\":" + json_text(kZelvaneVersion);
  data += ",\"namespace\":" + json_text(shown_ns);
  data += ",\"branch\":" + json_text(shown_branch);
  data += ",\"at\":" + json_text(at_json(at));
  data += ",\"seq\":" + std::to_string(commit->seq);
  data += ",\"summary\":";
  data += summary_text.substr(0, summary_text.size() - 1);
  data += ",\"attention\":" + json_text(attention_json) + "}";
  data += ",\"graph\":";
  data += graph_text;
  data += ",\"entries\":";
  data += entries_text;
  data += ",\"withheld\":" + std::to_string(withheld.size()) + "}";

  ExportFile file;
  file.html = inline_export_page(std::move(data));
  const uint64_t file_seq = at ? *at : commit->seq;
  ordered_json& preview = file.preview = ordered_json::object();
  append_member(preview, "namespace", shown_ns);
  append_member(preview, "branch", shown_branch);
  append_member(preview, "at", at_json(at));
  append_member(preview, "seq", commit->seq);
  append_member(preview, "entries", entry_count);
  append_member(preview, "nodes", nodes);
  append_member(preview, "bytes", file.html.size());
  append_member(preview, "withheld", withheld_rows(withheld));
  append_member(preview, "file", "zelvane-brain-" + shown_ns.get<std::string>() + "-" + shown_branch.get<std::string>() +
                                     "-seq" + std::to_string(file_seq) + ".html");
  return file;
}

BrainReply brain_export(const BrainContext& context, const BrainQuery& query) {
  auto file = build_export(context, query);
  if (!file) return std::move(file).error();
  if (query_param(query, "preview")) return std::move(file->preview);
  return BrainHtml{std::move(file->html)};
}

}  // namespace zelvane::brain
