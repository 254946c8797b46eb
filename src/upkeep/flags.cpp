/*
 * Finds entries that contradict or repeat each other and describes them as JSON flags for someone
 * to look at. scan_flags gathers three kinds in turn: decisions that differ between branches,
 * near-identical keys with one value, and facts that disagree about the same files. Keys are
 * compared through a KeyForm, built by form_of and judged by near_identical_forms.
 * decision_conflicts and list_prefix_siblings ask similar questions about a single key.
 * scan_flags_kept stores a scan with the branch heads it saw, and scan_flags_reusing returns its
 * flags while those heads still stand.
 */
#include "upkeep/flags.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/value_preview.h"
#include "platform/unicode.h"
#include "upkeep/facts.h"

namespace zelvane::upkeep {

namespace {

constexpr std::string_view kConflictLook =
    "Two clients decided differently on different branches; merge one way, or record why both stand.";
constexpr std::string_view kDuplicateLook =
    "The same value under two near-identical keys; keep one and delete the other.";
constexpr std::string_view kFactsLook =
    "Facts from exactly the same files say different things; check the files and keep the one that is true.";

std::optional<std::string> writer_of(const Entry& entry) {
  auto it = entry.meta.find(std::string(kMetaBy));
  if (it == entry.meta.end()) return std::nullopt;
  return it->second;
}

// An entry without a writer stamp shows null, so the member is there either way.
ordered_json writer_json(const std::optional<std::string>& writer) {
  return writer ? ordered_json(*writer) : ordered_json(nullptr);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The segment without spaces, hyphens, full stops and underscores, lower-cased,
// without one trailing "s"; as characters. `lower` is a scratch buffer.
void normalise_into(std::string_view segment, std::string& lower, std::u32string& out) {
  lower.clear();
  out.clear();
  for (size_t at = 0; at < segment.size();) {
    const char32_t c = platform::next_code_point(segment, at);
    if (c == ' ' || c == '-' || c == '.' || c == '_') continue;
    if (c < 0x80)
      lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    else
      platform::append_lowercase(lower, c);
  }
  // Lower-casing can turn one character into several, so the text is built as UTF-8 first and then
  // decoded again into single characters for the edit distance.
  for (size_t at = 0; at < lower.size();) out.push_back(platform::next_code_point(lower, at));
  // Exactly one "s" goes, whatever the word: "Log-Files" becomes "logfile", and "class" becomes
  // "clas".
  if (!out.empty() && out.back() == U's') out.pop_back();
}

}  // namespace

// Only the last segment counts. `digits` and `chars` describe it as written, before normalising:
// "app:Log-Files" gives 9 characters, though its normal form "logfile" has 7.
void form_of(std::string_view key, std::string& scratch, KeyForm& form) {
  const auto segment = key_last_segment(key);
  form.digits = all_digits(segment);
  form.chars = platform::code_point_count(segment);
  normalise_into(segment, scratch, form.normal);
}

namespace {

// Whether the edit distance is at most 2, one row at a time (in `row`, reused
// between calls). Only the cells within 2 of the diagonal are worked out: any
// other cell is more than 2 away, as is every path through one, so counting
// them all as 3 changes no answer; it stops once a whole row exceeds 2.
bool within_two_edits(const std::u32string& a, const std::u32string& b, std::vector<size_t>& row) {
  constexpr size_t kBand = 2, kFar = kBand + 1;
  const size_t n = b.size();
  // Clears what the last call left in the buffer. If `a` is empty the loop below never runs, and
  // the answer is simply whether `b` has at most 2 characters.
  row.assign(n + 1, kFar);
  for (size_t j = 0; j <= std::min(n, kBand); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The columns within 2 of the diagonal: row 5 against 10 characters covers 3 to 7.
    const size_t lo = i > kBand ? i - kBand : 0, hi = std::min(n, i + kBand);
    if (lo > n) return false;
    // row[lo - 1] (left of the band) counts as far; row[0] is the column of i deletions.
    size_t diagonal = lo > 0 ? row[lo - 1] : 0, left = kFar, best = kFar;
    if (lo > 0) row[lo - 1] = kFar;
    for (size_t j = lo; j <= hi; ++j) {
      // The value from the row above, read before it is overwritten. A column that has just
      // entered the band still holds kFar from the start.
      const size_t up = row[j];
      const size_t cell = j == 0 ? std::min(i, kFar)
                                 : std::min({up + 1, left + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1), kFar});
      row[j] = cell;
      // The old value of this column is the upper-left neighbour of the next one.
      diagonal = up;
      left = cell;
      best = std::min(best, cell);
    }
    if (best > kBand) return false;
  }
  // The last cell compares both whole strings: "color" and "colour" end at 1, so they pass.
  return row[n] <= kBand;
}

}  // namespace

// The order of the tests matters. Two all-digit segments are never near-identical, so numbered
// keys such as "1" and "2" stay apart. Equal normal forms match at any length, while the edit
// distance is only tried when both segments are long enough, since two edits can turn one short
// word into another.
bool near_identical_forms(const KeyForm& a, const KeyForm& b, std::vector<size_t>& row) {
  if (a.digits && b.digits) return false;
  if (a.normal == b.normal) return true;
  if (a.chars < kNearEditChars || b.chars < kNearEditChars) return false;
  const size_t longer = std::max(a.normal.size(), b.normal.size());
  const size_t shorter = std::min(a.normal.size(), b.normal.size());
  // Each edit changes the length by at most one, so lengths 10 and 7 need at least 3 edits.
  if (longer - shorter > 2) return false;
  return within_two_edits(a.normal, b.normal, row);
}

std::string value_preview(std::string_view bytes) { return text_preview(bytes, kPreviewChars); }

// "a:b:c" gives "a:b"; a key without a colon gives an empty view. The result points into `key` and
// must not outlive it.
std::string_view key_parent(std::string_view key) {
  const size_t colon = key.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : key.substr(0, colon);
}

std::string_view key_last_segment(std::string_view key) {
  const size_t colon = key.rfind(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

// Looks at the last segments only, so a caller that wants siblings must compare the parents
// itself. A key is not near-identical to itself.
bool near_identical_keys(std::string_view a, std::string_view b) {
  if (a == b) return false;
  std::string scratch;
  std::vector<size_t> row;
  KeyForm fa, fb;
  form_of(a, scratch, fa);
  form_of(b, scratch, fb);
  return near_identical_forms(fa, fb, row);
}

std::vector<std::string> list_prefix_siblings(BranchStore& store, std::string_view branch, std::string_view key,
                                              std::string_view value) {
  std::vector<std::string> out;
  const std::string_view parent = key_parent(key);
  auto listed = store_list(store, branch, std::string(parent) + ":", kMaxDuplicateGroup + 1);
  if (!listed.ok()) return out;
  // The prefix also matches deeper keys, such as "a:b:c" under "a:", so the parent is compared
  // exactly. `key` itself drops out in near_identical_keys. A failed listing gives an empty
  // result, not an error.
  for (const auto& [k, entry] : *listed)
    if (key_parent(k) == parent && *entry->value == value && near_identical_keys(key, k)) out.push_back(k);
  return out;
}

ordered_json decision_conflicts(BranchStore& store, std::string_view key, std::string_view current_branch,
                                std::optional<std::string_view> writer) {
  ordered_json out = ordered_json::array();
  auto here = store_get(store, current_branch, key);
  // Null when the key is absent here or can't be read; the value comparison below is then skipped,
  // and other branches are judged by writer alone.
  const EntryRef current = here.ok() ? *here : nullptr;
  for (const auto& b : store_branches(store)) {
    if (b.name == current_branch) continue;
    auto there = store_get(store, b.name, key);
    if (!there.ok() || !*there) continue;
    const Entry& entry = **there;
    if (current && *current->value == *entry.value) continue;
    const auto by = writer_of(entry);
    // Entries without a stamp are left out. If no `writer` is given, every stamped entry that got
    // this far is listed.
    if (!by || (writer && *by == *writer)) continue;
    ordered_json row = ordered_json::object();
    row["branch"] = b.name;
    row["by"] = *by;
    row["value"] = value_preview(*entry.value);
    out.push_back(std::move(row));
  }
  return out;
}

// One failed listing fails the whole scan, so a caller never takes a partial result for a full
// one. Decisions are read from every branch, duplicates and facts from `branch` alone.
StoreResult<std::vector<ordered_json>> scan_flags(BranchStore& store, std::string_view branch, std::string_view ns) {
  std::vector<ordered_json> flags;
  // The colon keeps a namespace "app" from taking in keys of "apple".
  auto project = store_list(store, branch, std::string(ns) + ":", std::nullopt);
  if (!project.ok()) return Err(std::move(project).error());

  // Decisions on every branch: key -> branch -> (preview, writer).
  struct Decided {
    std::string preview;
    std::optional<std::string> by;
  };
  std::map<std::string, std::map<std::string, Decided>> decisions;
  const std::string decision_prefix = std::string(ns) + ":decision:";
  for (const auto& b : store_branches(store)) {
    auto listed = store_list(store, b.name, decision_prefix, std::nullopt);
    if (!listed.ok()) return Err(std::move(listed).error());
    for (const auto& [key, entry] : *listed)
      decisions[key][b.name] = Decided{value_preview(*entry->value), writer_of(*entry)};
  }
  for (const auto& [key, per_branch] : decisions) {
    std::set<std::string> previews;
    std::set<std::optional<std::string>> writers;
    for (const auto& [name, d] : per_branch) {
      previews.insert(d.preview);
      writers.insert(d.by);
    }
    // Needs two different previews and two different writers. A missing stamp counts as one writer
    // of its own, so a stamped and an unstamped decision can conflict.
    if (previews.size() < 2 || writers.size() < 2) continue;
    ordered_json rows = ordered_json::array();
    // Every branch holding the key gets a row, including those that agree with each other.
    for (const auto& [name, d] : per_branch) {
      ordered_json row = ordered_json::object();
      row["branch"] = name;
      row["by"] = writer_json(d.by);
      row["value"] = d.preview;
      rows.push_back(std::move(row));
    }
    ordered_json flag = ordered_json::object();
    flag["kind"] = "conflicting_decisions";
    flag["key"] = key;
    flag["branches"] = std::move(rows);
    flag["look"] = kConflictLook;
    flags.push_back(std::move(flag));
  }

  // Duplicates within each parent group (the listing is in key order, so a
  // group's members are in key order too). Only members holding the same
  // value are compared, each key's form worked out once, on first use.
  std::map<std::string_view, std::vector<size_t>> groups;
  // The group keys are views into the listing, so `project` must stay unchanged while `groups` is
  // in use.
  for (size_t i = 0; i < project->size(); ++i) groups[key_parent((*project)[i].first)].push_back(i);
  std::vector<std::optional<KeyForm>> forms(project->size());
  std::string scratch;
  std::vector<size_t> row;
  // `forms` has its full size from the start, so the reference to one form stays valid while the
  // other is being built.
  const auto form = [&](size_t i) -> const KeyForm& {
    if (!forms[i]) form_of((*project)[i].first, scratch, forms[i].emplace());
    return *forms[i];
  };
  for (const auto& [parent, members] : groups) {
    // Members are compared in pairs, and this bound keeps that work from growing with the square
    // of a huge group.
    if (members.size() > kMaxDuplicateGroup) continue;
    // Members by value, each list in key order.
    std::unordered_map<std::string_view, std::vector<size_t>> same_value;
    for (size_t i : members) same_value[*(*project)[i].second->value].push_back(i);
    for (size_t x : members) {
      const auto& peers = same_value[*(*project)[x].second->value];
      // Starts after `x` in the ascending list, so each pair is met once: with peers 2, 5 and 9,
      // entry 5 is compared with 9 only.
      for (auto it = std::upper_bound(peers.begin(), peers.end(), x); it != peers.end(); ++it) {
        const auto& [ka, ea] = (*project)[x];
        const auto& kb = (*project)[*it].first;
        if (ka == kb || !near_identical_forms(form(x), form(*it), row)) continue;
        ordered_json flag = ordered_json::object();
        flag["kind"] = "duplicate";
        flag["keys"] = {ka, kb};
        flag["value"] = value_preview(*ea->value);
        flag["look"] = kDuplicateLook;
        flags.push_back(std::move(flag));
      }
    }
  }

  // Facts naming exactly the same files.
  std::map<std::vector<std::string>, std::vector<size_t>> by_sources;
  for (size_t i = 0; i < project->size(); ++i) {
    auto sources = entry_sources((*project)[i].second->meta);
    // Without the test for empty lists, facts that name no file at all would be grouped as if they
    // shared their files.
    if (!sources || sources->empty()) continue;
    // Sorted so that the order in which a fact names its files makes no difference to its group.
    std::sort(sources->begin(), sources->end());
    by_sources[std::move(*sources)].push_back(i);
  }
  for (const auto& [sources, members] : by_sources) {
    std::set<std::string_view> values;
    for (size_t i : members) values.insert(*(*project)[i].second->value);
    // Several facts with one and the same value agree, so they raise no flag.
    if (members.size() < 2 || values.size() < 2) continue;
    ordered_json keys = ordered_json::array();
    for (size_t i : members) keys.push_back((*project)[i].first);
    ordered_json flag = ordered_json::object();
    flag["kind"] = "facts_disagree";
    flag["keys"] = std::move(keys);
    flag["sources"] = sources;
    flag["look"] = kFactsLook;
    flags.push_back(std::move(flag));
  }

  // The cut falls at the end, so conflicting decisions are kept first, then duplicates, then
  // facts.
  if (flags.size() > kMaxFlags) flags.resize(kMaxFlags);
  return flags;
}

namespace {

std::vector<std::pair<std::string, CommitId>> branch_heads(const BranchStore& store) {
  std::vector<std::pair<std::string, CommitId>> heads;
  for (auto& b : store_branches(store)) heads.emplace_back(std::move(b.name), b.head);
  return heads;
}

}  // namespace

StoreResult<FlagScan> scan_flags_kept(BranchStore& store, std::string_view branch, std::string_view ns) {
  // The heads are read before the scan and again after it. If they differ, a commit may have
  // landed midway; the flags are still returned, but with `heads` emptied so that they are not
  // reused.
  FlagScan scan{std::string(branch), std::string(ns), branch_heads(store), {}};
  auto flags = scan_flags(store, branch, ns);
  if (!flags.ok()) return Err(std::move(flags).error());
  scan.flags = std::move(flags).value();
  if (branch_heads(store) != scan.heads) scan.heads.clear();
  return scan;
}

StoreResult<std::vector<ordered_json>> scan_flags_reusing(BranchStore& store, std::string_view branch,
                                                          std::string_view ns, const FlagScan* kept) {
  // All heads are compared, not only that of `branch`, because the flags depend on decisions on
  // every branch. `kept` may be null, and empty heads mark a scan that can't be reused.
  if (kept && !kept->heads.empty() && kept->branch == branch && kept->ns == ns && branch_heads(store) == kept->heads)
    return kept->flags;
  return scan_flags(store, branch, ns);
}

}  // namespace zelvane::upkeep
