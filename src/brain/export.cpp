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

bool is_skip_key(std::string_view key) {
  return std::find(std::begin(kWithholdSkipKeys), std::end(kWithholdSkipKeys), key) != std::end(kWithholdSkipKeys);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

ordered_json at_json(std::optional<uint64_t> at) { return at ? ordered_json(*at) : ordered_json(nullptr); }

// Scans one string; a match replaces it and is recorded. The rule id of the
// match, if any.
BrainResult<std::optional<std::string>> withhold_credential(ordered_json& value, const std::string& path,
                                                            std::vector<WithheldValue>& withheld) {
  if (!value.is_string()) return std::optional<std::string>();
  auto scanned = upkeep::scan_for_secrets("value", value.get_ref<const std::string&>(), {});
  if (scanned) return std::optional<std::string>();
  const upkeep::SecretFinding* finding = scanned.error().finding();
  if (finding == nullptr) return Err(BrainError{500, upkeep::secret_error_text(scanned.error())});
  withheld.push_back(WithheldValue{path, finding->rule});
  value = std::string(kWithheldText);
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

// The entries: the skip list holds outside each entry's meta; inside it every
// string is scanned. The rule that withheld each withheld value, by key.
BrainResult<std::map<std::string, std::string>> withhold_entries(ordered_json& entries,
                                                                 std::vector<WithheldValue>& withheld) {
  std::map<std::string, std::string> withheld_values;
  for (auto& [key, entry] : entries.items()) {
    const std::string path = "entry." + key;
    for (auto& [name, item] : entry.items()) {
      const std::string item_path = path + "." + name;
      if (name == "meta") {
        ZELVANE_TRY(withhold_walk(item, item_path, false, withheld));
      } else if (name == "value") {
        auto rule = withhold_credential(item, item_path, withheld);
        if (!rule) return Err(std::move(rule).error());
        if (*rule) withheld_values.emplace(key, **rule);
      } else if (!is_skip_key(name)) {
        ZELVANE_TRY(withhold_walk(item, item_path, true, withheld));
      }
    }
  }
  return withheld_values;
}

// The graph's node labels. The label of a task or a lesson is a cut of its
// value, which a scan of the cut alone may no longer match: when the value
// was withheld, so is the label.
Status<BrainError> withhold_labels(ordered_json& graph, const std::map<std::string, std::string>& withheld_values,
                                   std::vector<WithheldValue>& withheld) {
  const ordered_json& kinds = graph["kinds"];
  for (ordered_json& node : graph["nodes"]) {
    if (!node.is_array() || node.size() < 3) continue;
    const std::string id = node[0].is_string() ? node[0].get<std::string>() : std::string();
    const std::string path = "graph:" + id;
    ordered_json& label = node[2];
    auto rule = withhold_credential(label, path, withheld);
    if (!rule) return Err(std::move(rule).error());
    if (*rule || !label.is_string()) continue;
    auto value_rule = withheld_values.find(id);
    if (value_rule == withheld_values.end()) continue;
    const bool value_label = node[1].is_number_unsigned() && node[1].get<size_t>() < kinds.size() &&
                             std::find(std::begin(kValueLabelKinds), std::end(kValueLabelKinds),
                                       kinds[node[1].get<size_t>()].get<std::string>()) != std::end(kValueLabelKinds);
    if (!value_label) continue;
    withheld.push_back(WithheldValue{path, value_rule->second});
    label = std::string(kWithheldText);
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

Status<BrainError> withhold_walk(ordered_json& value, const std::string& path, bool skip_keys,
                                 std::vector<WithheldValue>& withheld) {
  if (value.is_string()) {
    auto rule = withhold_credential(value, path, withheld);
    if (!rule) return Err(std::move(rule).error());
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i)
      ZELVANE_TRY(withhold_walk(value[i], path + "[" + std::to_string(i) + "]", skip_keys, withheld));
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (skip_keys && is_skip_key(key)) continue;
      ZELVANE_TRY(withhold_walk(item, path + "." + key, skip_keys, withheld));
    }
  }
  return {};
}

std::string inline_export_page(const ordered_json& data) {
  std::string json = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  replace_all(json, "</", "<\\/");
  replace_all(json, "<!--", "<\\u0021--");
  const auto body = [](std::string_view path) { return std::string(page_file(path).value().body); };
  std::string page = body(protocol::kBrainPagePath);
  replace_all(page, kStylesheetElement, "<style>\n" + body(protocol::kBrainStylesheetPath) + "\n</style>");
  replace_all(page, kScriptElement,
              "<script>window.ZELVANE_EXPORT = " + json + ";</script>\n<script>\n" + body(protocol::kBrainScriptPath) +
                  "\n</script>");
  return page;
}

BrainResult<ExportFile> build_export(const BrainContext& context, const BrainQuery& query) {
  auto scope = brain_scope(context, query);
  if (!scope) return Err(std::move(scope).error());
  const std::string& branch = scope->branch;
  const std::string& ns = scope->ns;
  const std::optional<uint64_t> at = scope->at;

  auto summary = brain_summary(context, query);  // always of the head, whatever `at` says
  if (!summary) return Err(std::move(summary).error());
  auto attention = attention_items(context, branch, ns);
  if (!attention) return Err(std::move(attention).error());
  append_member(*summary, "attention", ordered_json(std::move(*attention)));

  auto graph = build_brain_graph(context, branch, ns, at, snapshot_table(context));
  if (!graph) return Err(store_error_reply(graph.error()));
  ordered_json graph_json = brain_graph_json(*graph);
  const size_t nodes = graph->nodes.size();

  auto found = commit_as_of(*context.store, branch, at);
  if (!found) return Err(store_error_reply(found.error()));
  const CommitRef commit = std::move(found).value();

  const std::set<std::string> stale = collect_string_set(stale_keys(context, ns));
  const std::set<std::string> fresh = collect_string_set(fresh_keys(context, ns));
  ordered_json entries = ordered_json::object();
  for (const auto& [key, entry] : collect_prefix_entries(commit->snapshot, ns + ":")) {
    append_member(entries, key, export_entry(key, *entry, branch, at, freshness_word(stale, fresh, key)));
  }
  const size_t entry_count = entries.size();

  std::vector<WithheldValue> withheld;
  ZELVANE_TRY(withhold_walk(*summary, "summary", true, withheld));
  auto withheld_values = withhold_entries(entries, withheld);
  if (!withheld_values) return Err(std::move(withheld_values).error());
  ZELVANE_TRY(withhold_labels(graph_json, *withheld_values, withheld));

  ordered_json data = ordered_json::object();
  append_member(data, "version", kZelvaneVersion);
  append_member(data, "namespace", ns);
  append_member(data, "branch", branch);
  append_member(data, "at", at_json(at));
  append_member(data, "seq", commit->seq);
  append_member(data, "summary", std::move(*summary));
  append_member(data, "graph", std::move(graph_json));
  append_member(data, "entries", std::move(entries));
  append_member(data, "withheld", withheld.size());

  ExportFile file;
  file.html = inline_export_page(data);
  const uint64_t file_seq = at ? *at : commit->seq;
  ordered_json& preview = file.preview = ordered_json::object();
  append_member(preview, "namespace", ns);
  append_member(preview, "branch", branch);
  append_member(preview, "at", at_json(at));
  append_member(preview, "seq", commit->seq);
  append_member(preview, "entries", entry_count);
  append_member(preview, "nodes", nodes);
  append_member(preview, "bytes", file.html.size());
  append_member(preview, "withheld", withheld_rows(withheld));
  append_member(preview, "file", "zelvane-brain-" + ns + "-" + branch + "-seq" + std::to_string(file_seq) + ".html");
  return file;
}

BrainReply brain_export(const BrainContext& context, const BrainQuery& query) {
  auto file = build_export(context, query);
  if (!file) return std::move(file).error();
  if (query_param(query, "preview")) return std::move(file->preview);
  return BrainHtml{std::move(file->html)};
}

}  // namespace zelvane::brain
