#include "brain/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "base/version.h"
#include "brain/attention.h"
#include "brain/graph.h"
#include "brain/page.h"
#include "brain/summary.h"
#include "platform/unicode.h"
#include "records/daemon_protocol.h"
#include "render/text.h"
#include "upkeep/facts.h"
#include "upkeep/secret_scan.h"
#include "zelvane/utf8.h"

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

void append_number(std::string& out, uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// The bytes a JSON string escapes: '"', '\' and the control characters.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c) escaped[c] = true;
  escaped['"'] = escaped['\\'] = true;
  return escaped;
}();

// Appends a string's JSON text as json_text writes it: the bytes of
// kEscaped escaped, nothing else, and text that is not UTF-8 repaired.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += json_text(std::string(text));
    return;
  }
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!kEscaped[c]) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text, run, std::string::npos);
  out += '"';
}

// What a row shows of the value: its first kExportValueChars characters,
// each invalid UTF-8 sequence replaced; `repaired` holds the text when the
// value needed a repair.
std::string_view shown_value(const Entry& entry, std::string& repaired) {
  std::string_view text = entry.value ? std::string_view(*entry.value) : std::string_view();
  if (!is_valid_utf8(text)) {
    repaired = platform::utf8_lossy(text);
    text = repaired;
  }
  return text.size() <= kExportValueChars ? text : render::take_chars(text, kExportValueChars);
}

// Writes the entries member of the file, one row an entry, as the compact
// dump of its tree would: the fields of entry_fields (without a TTL) with
// "history" [], "history_truncated" false and "exported" true. Every string
// is scanned as withhold_walk walks that tree: member by member, an object's
// names before its values. One per export.
class EntryRows {
 public:
  // `out`, `withholding` and `branch` must outlive the writer.
  EntryRows(std::string& out, Withholding& withholding, const std::string& branch, std::optional<uint64_t> at)
      : out_(out), withholding_(withholding), branch_(branch), at_(json_text(at_json(at))) {
    out_ += '{';
  }
  EntryRows(const EntryRows&) = delete;
  EntryRows& operator=(const EntryRows&) = delete;

  // One row under `shown_key`, the key or its stand-in; the rule that
  // withheld the value, if one did.
  BrainResult<std::optional<std::string>> row(const std::string& key, const std::string& shown_key,
                                              const Entry& entry, std::string_view state) {
    if (rows_++ > 0) out_ += ',';
    // Paths are made only for what is withheld.
    const auto path = [&shown_key] { return "entry." + shown_key; };
    const auto member = [&path](std::string_view name) { return [&path, name] { return path() + "." + std::string(name); }; };
    append_json_string(out_, shown_key);
    out_ += ":{\"key\":";
    ZELVANE_TRY(text(key, member("key")));
    out_ += ",\"branch\":";
    ZELVANE_TRY(text(branch_, member("branch")));
    out_ += ",\"at\":";
    out_ += at_;
    out_ += ",\"value\":";
    std::string repaired;
    const std::string_view value = shown_value(entry, repaired);
    auto value_rule = withholding_.text_at(value, member("value"));
    if (!value_rule) return Err(std::move(value_rule).error());
    append_json_string(out_, *value_rule ? kWithheldText : value);
    out_ += ",\"bytes\":";
    append_number(out_, entry.value ? entry.value->size() : 0);
    out_ += ",\"by\":";
    if (auto by = writer_name(entry.meta)) {
      ZELVANE_TRY(text(*by, member("by")));
    } else {
      out_ += "null";
    }
    out_ += ",\"importance\":";
    append_importance(entry.importance);
    out_ += ",\"created_seq\":";
    append_number(out_, entry.created_seq);
    out_ += ",\"last_seq\":";
    append_number(out_, entry.last_access_seq);
    out_ += ",\"meta\":";
    ZELVANE_TRY(meta(entry.meta, member("meta")));
    out_ += ",\"sources\":";
    ZELVANE_TRY(sources(entry.meta, state, member("sources")));
    out_ += ",\"history\":[],\"history_truncated\":false,\"exported\":true}";
    return value_rule;
  }

  size_t rows() const { return rows_; }
  void finish() { out_ += '}'; }

 private:
  // The text, or kWithheldText when a rule matches it.
  template <typename Path>
  Status<BrainError> text(std::string_view text, const Path& path) {
    auto rule = withholding_.text_at(text, path);
    if (!rule) return Err(std::move(rule).error());
    append_json_string(out_, *rule ? kWithheldText : text);
    return {};
  }

  // An object of text members under `path`.
  template <typename Members, typename Path>
  Status<BrainError> object(const Members& members, const Path& path) {
    shown_.clear();
    for (const auto& [name, value] : members) {
      auto shown = withholding_.name_at(std::string(name), path);
      if (!shown) return Err(std::move(shown).error());
      shown_.push_back(std::move(shown).value());
    }
    out_ += '{';
    size_t i = 0;
    for (const auto& [name, value] : members) {
      if (i > 0) out_ += ',';
      const std::string& shown = shown_[i++];
      append_json_string(out_, shown);
      out_ += ':';
      ZELVANE_TRY(text(value, [&] { return path() + "." + shown; }));
    }
    out_ += '}';
    return {};
  }

  template <typename Path>
  Status<BrainError> meta(const Meta& meta, const Path& path) {
    members_.clear();
    for (const auto& [name, value] : meta)
      if (name != upkeep::kMetaSources) members_.emplace_back(name, value);
    if (members_.empty()) {
      out_ += "{}";
      return {};
    }
    return object(members_, path);
  }

  template <typename Path>
  Status<BrainError> sources(const Meta& meta, std::string_view state, const Path& path) {
    auto paths = upkeep::entry_sources(meta);
    if (!paths) {
      out_ += "null";
      return {};
    }
    out_ += '[';
    for (size_t i = 0; i < paths->size(); ++i) {
      if (i > 0) out_ += ',';
      const std::pair<std::string_view, std::string_view> members[] = {{"path", (*paths)[i]}, {"state", state}};
      ZELVANE_TRY(object(members, [&path, i] { return path() + "[" + std::to_string(i) + "]"; }));
    }
    out_ += ']';
    return {};
  }

  // As a dump writes the number, null when it is not finite; most entries
  // share one importance, so the last text is kept.
  void append_importance(double importance) {
    if (!std::isfinite(importance)) {
      out_ += "null";
      return;
    }
    if (importance_text_.empty() || importance != importance_) {
      importance_ = importance;
      importance_text_ = json_text(importance);
    }
    out_ += importance_text_;
  }

  std::string& out_;
  Withholding& withholding_;
  const std::string& branch_;
  const std::string at_;
  size_t rows_ = 0;
  double importance_ = 0;
  std::string importance_text_;
  std::vector<std::string> shown_;                                     // the names of the object being written
  std::vector<std::pair<std::string_view, std::string_view>> members_;  // the meta being written
};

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

// holds_credential of a kept answer, found once and kept with it.
template <typename Kept>
BrainResult<bool> kept_holds_credential(const Kept& kept) {
  const int known = kept.holds_credential.load(std::memory_order_relaxed);
  if (known >= 0) return known == 1;
  auto holds = holds_credential(kept.value);
  if (holds) kept.holds_credential.store(*holds ? 1 : 0, std::memory_order_relaxed);
  return holds;
}

// Appends the data with every "</" written "<\/" and every "<!--"
// "<\u0021--".
void append_script_data(std::string& out, std::string_view data) {
  size_t run = 0;
  for (size_t at = data.find('<'); at != std::string_view::npos; at = data.find('<', at + 1)) {
    const std::string_view rest = data.substr(at);
    std::string_view from, to;  // what follows the '<', and what is written for it
    if (rest.starts_with("</")) from = "/", to = "\\/";
    else if (rest.starts_with("<!--")) from = "!--", to = "\\u0021--";
    else continue;
    out.append(data, run, at + 1 - run);
    out += to;
    run = at + 1 + from.size();
  }
  out.append(data, run, std::string_view::npos);
}

// The page with the stylesheet inlined, cut where the script element stood,
// and the script; made once.
struct ExportPage {
  std::vector<std::string> parts;  // two or more
  std::string script;
};

const ExportPage& export_page() {
  static const ExportPage page = [] {
    const auto body = [](std::string_view path) { return std::string(page_file(path).value().body); };
    std::string text = body(protocol::kBrainPagePath);
    replace_all(text, kStylesheetElement, "<style>\n" + body(protocol::kBrainStylesheetPath) + "\n</style>");
    ExportPage made;
    size_t from = 0;
    for (size_t at = text.find(kScriptElement); at != std::string::npos; at = text.find(kScriptElement, from)) {
      made.parts.push_back(text.substr(from, at - from));
      from = at + kScriptElement.size();
    }
    made.parts.push_back(text.substr(from));
    made.script = body(protocol::kBrainScriptPath);
    return made;
  }();
  return page;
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

BrainResult<std::optional<std::string>> Withholding::rule_of(std::string_view text) {
  if (text.size() > kKeptScanBytes) return matching_rule(text);
  if (auto seen = rules_.find(text); seen != rules_.end()) return seen->second;
  auto rule = matching_rule(text);
  if (rule) rules_.emplace(std::string(text), *rule);
  return rule;
}

BrainResult<std::optional<std::string>> Withholding::text(ordered_json& value, const std::string& path) {
  if (!value.is_string()) return std::optional<std::string>();
  auto rule = rule_of(value.get_ref<const std::string&>());
  if (!rule) return Err(std::move(rule).error());
  if (*rule) withhold(value, path, **rule);
  return rule;
}

const std::string& Withholding::stand_in_of(const std::string& name) {
  auto [stand_in, made] = stand_ins_.try_emplace(name);
  if (made) stand_in->second = std::string(kWithheldText) + " #" + std::to_string(stand_ins_.size());
  return stand_in->second;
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

std::string inline_export_page(std::span<const std::string_view> data) {
  constexpr std::string_view kOpen = "<script>window.ZELVANE_EXPORT = ", kClose = ";</script>\n<script>\n",
                             kEnd = "\n</script>";
  const ExportPage& page = export_page();
  size_t inlined = kOpen.size() + kClose.size() + page.script.size() + kEnd.size();
  for (std::string_view part : data) inlined += part.size();
  size_t bytes = 4096 + (page.parts.size() - 1) * inlined;
  for (const std::string& part : page.parts) bytes += part.size();
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i < page.parts.size(); ++i) {
    if (i > 0) {
      out += kOpen;
      for (std::string_view part : data) append_script_data(out, part);
      out += kClose;
      out += page.script;
      out += kEnd;
    }
    out += page.parts[i];
  }
  return out;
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
  auto summary_holds = kept_holds_credential(**summary);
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
  const auto listed = collect_prefix_entries(commit->snapshot, ns + ":");
  std::string entries_text;
  size_t row_bytes = 0;  // about what the rows take, so that the text grows once
  for (const auto& [key, entry] : listed)
    row_bytes += 2 * key.size() + 256 + std::min<size_t>(entry->value ? entry->value->size() : 0, kExportValueChars);
  entries_text.reserve(row_bytes);
  EntryRows rows(entries_text, withholding, branch, at);
  std::map<std::string, std::string> withheld_values;  // the rule that withheld each withheld value, by key
  for (const auto& [key, entry] : listed) {
    auto shown_key = withholding.name(key, "entry");
    if (!shown_key) return Err(std::move(shown_key).error());
    auto value_rule = rows.row(key, *shown_key, *entry, freshness_word(stale, fresh, key));
    if (!value_rule) return Err(std::move(value_rule).error());
    if (*value_rule) withheld_values.emplace(key, std::move(**value_rule));
  }
  rows.finish();
  const size_t entry_count = rows.rows();

  auto graph_holds = kept_holds_credential(**graph);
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
  std::string head = "{\"version\":" + json_text(kZelvaneVersion);
  head += ",\"namespace\":" + json_text(shown_ns);
  head += ",\"branch\":" + json_text(shown_branch);
  head += ",\"at\":" + json_text(at_json(at));
  head += ",\"seq\":" + std::to_string(commit->seq);
  head += ",\"summary\":";
  const std::string attention_text = ",\"attention\":" + json_text(attention_json) + "},\"graph\":";
  const std::string tail = ",\"withheld\":" + std::to_string(withheld.size()) + "}";
  const std::string_view data[] = {head,         summary_text.substr(0, summary_text.size() - 1),
                                   attention_text, graph_text, ",\"entries\":", entries_text, tail};

  ExportFile file;
  file.html = inline_export_page(data);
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
