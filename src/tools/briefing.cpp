/*
 * Gathers what a namespace has recorded on a branch, ranks it and renders it as one JSON briefing
 * within a byte limit. resume_briefing lists the entries, scores them against the task, and fills
 * a BriefingState with previewed rows, the latest handoff, the since-last delta and flags.
 * Rendering is kept apart from that state: assemble_briefing turns it into JSON, and while the
 * result is too large drop_one removes one thing and it is rendered again. What is cut from a list
 * moves into an omitted count in the same state. briefing_record later reads the finished JSON
 * back, so it sees what survived trimming.
 */
#include "tools/briefing.h"

#include <algorithm>
#include <array>
#include <map>

#include "board/task_views.h"
#include "persist/namespace.h"
#include "platform/unicode.h"
#include "search/word_score.h"
#include "search/word_search.h"
#include "tools/fact_records.h"
#include "tools/handoff.h"
#include "tools/lessons.h"
#include "tools/rows.h"
#include "upkeep/flags.h"

namespace zelvane::tools {

namespace {

// Section kinds: the lower kind is dropped first when the budget forces cuts.
constexpr uint8_t kTasks = 0, kFacts = 1, kDecisions = 2, kLessons = 3;
// These arrays are indexed by the kind constants above, so their order must match. The names key
// the omitted counts, the keys name the arrays in the output.
constexpr std::array<std::string_view, 4> kSectionNames = {"tasks", "facts", "decisions", "lessons"};
constexpr std::array<std::string_view, 4> kSectionKeys = {"open_tasks", "facts", "recent_decisions", "lessons"};
// The most rows a section starts with, before any trimming: 23 decisions give 10 rows and an
// omitted count of 13.
constexpr std::array<size_t, 4> kSectionCaps = {20, 10, 10, 5};
constexpr size_t kMaxBriefingFlags = 5;

// Indexes into kHandoffLists and into the lists and omitted arrays of HandoffView; all three must
// keep the same order.
constexpr size_t kNext = 0, kBlockers = 1, kQuestions = 2, kDone = 3;
constexpr std::array<std::string_view, 4> kHandoffLists = {"next", "blockers", "questions", "done"};
constexpr size_t kHandoffListCap = 10;

// One character but three bytes in UTF-8, so a text cut to a number of characters has no fixed
// byte length.
constexpr std::string_view kEllipsis = "\u2026";

// One rendered row together with what ranks it, kept so that trimming can compare rows across
// sections without going back to the store.
struct Item {
  ordered_json view;
  uint64_t score = 0;
  // The index in the section's candidate list before scoring; it breaks ties between equal scores,
  // the lower index ranking higher.
  uint64_t position = 0;
  uint8_t kind = 0;
};

// The latest handoff with its texts already previewed. It owns its strings, so trimming can pop
// and shorten them without touching the stored entry.
struct HandoffView {
  std::string key;
  uint64_t number = 0;
  std::optional<std::string> by;
  std::optional<std::string> summary;
  std::array<std::vector<std::string>, 4> lists;  // next, blockers, questions, done
  // Strings left out of each list, first by kHandoffListCap and later by trimming.
  std::array<uint64_t, 4> omitted{};
};

// What assemble() renders; trimming changes it and assembles again.
struct BriefingState {
  std::string ns;
  std::string branch;
  std::optional<std::string> task;
  std::optional<std::string> current_branch;
  // Set only when shared tool state was given; its own available flag says whether it has lists to
  // show.
  std::optional<SinceLast> since;
  std::vector<Item> items;
  // Keyed by kSectionNames. It holds zero counts too, so test it with section_total, not with
  // empty().
  std::map<std::string, uint64_t> section_omitted;
  std::optional<HandoffView> handoff;
  uint64_t earlier_handoffs = 0;
  std::vector<ordered_json> flags;
  uint64_t flags_omitted = 0;
  uint64_t limit = 0;
  bool since_only = false;
  // Raised when a preview is shortened or anything is trimmed, and not lowered again.
  bool truncated = false;
};

// The replace handler substitutes invalid UTF-8, where the default one would throw. arms::resume
// dumps with the same settings, so both arrive at the same size.
size_t compact_size(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace).size();
}

size_t char_count(std::string_view text) {
  size_t at = 0, n = 0;
  while (at < text.size()) {
    platform::next_code_point(text, at);
    ++n;
  }
  return n;
}

// Cuts on a code point boundary, so no multi-byte character is split; a text shorter than n comes
// back whole.
std::string first_chars(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at < text.size(); ++i) platform::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

// Newest first. The key decides between equal sequence numbers, so the order, and with it each
// row's position, is the same on every run.
void sort_by_last_write(KeyedEntries& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second->last_access_seq != b.second->last_access_seq)
      return a.second->last_access_seq > b.second->last_access_seq;
    return a.first < b.first;
  });
}

// Decides from the raw value when there is no task board to ask. A value that does not parse, is
// not an object or has no string status counts as open, so such a task stays visible.
bool task_value_is_done(const Entry& entry) {
  auto value = ordered_json::parse(*entry.value, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string()) return false;
  const auto& s = status->get_ref<const std::string&>();
  if (s.size() != 4) return false;
  std::string lower = s;
  // Folds ASCII letters only, independent of the locale: "Done" and "DONE" match, while " done"
  // has already failed the length check.
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "done";
}

// Lets resume_briefing skip loading blockers when no task names a dependency. One string in one
// depends_on array is enough; values of other types in it do not count.
bool any_task_has_dependencies(const KeyedEntries& tasks) {
  for (const auto& [key, entry] : tasks) {
    auto value = ordered_json::parse(*entry->value, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    auto deps = value.find("depends_on");
    if (deps == value.end() || !deps->is_array()) continue;
    for (const auto& d : *deps)
      if (d.is_string()) return true;
  }
  return false;
}

// Members that are not strings are skipped without being counted. Of 13 strings the first 10 are
// kept and omitted grows by 3; truncated is raised only when a kept string is itself shortened.
std::vector<std::string> handoff_list_view(const ordered_json& note, std::string_view name, uint64_t& omitted,
                                           bool& truncated) {
  std::vector<std::string> out;
  auto it = note.find(name);
  if (it == note.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    if (out.size() < kHandoffListCap)
      out.push_back(value_preview(v.get_ref<const std::string&>(), truncated));
    else
      ++omitted;
  }
  return out;
}

HandoffView latest_handoff_view(std::string_view key, uint64_t number, const Entry& entry, bool& truncated) {
  HandoffView h;
  h.key = std::string(key);
  h.number = number;
  h.by = meta_text(entry, kMetaBy);
  auto note = ordered_json::parse(*entry.value, nullptr, false);
  // A note that is not a JSON object is still shown: its text becomes the summary and the four
  // lists stay empty.
  if (note.is_discarded() || !note.is_object()) {
    h.summary = value_preview(value_text(entry), truncated);
    return h;
  }
  if (auto s = note.find("summary"); s != note.end() && s->is_string())
    h.summary = value_preview(s->get_ref<const std::string&>(), truncated);
  for (size_t i = 0; i < kHandoffLists.size(); ++i)
    h.lists[i] = handoff_list_view(note, kHandoffLists[i], h.omitted[i], truncated);
  return h;
}

// The by and summary members are null when absent and the four lists are present even when empty,
// so the shape is stable; only omitted_items comes and goes.
ordered_json handoff_json(const HandoffView& h) {
  ordered_json o = ordered_json::object();
  o["key"] = h.key;
  o["number"] = h.number;
  o["by"] = h.by ? ordered_json(*h.by) : ordered_json(nullptr);
  o["summary"] = h.summary ? ordered_json(*h.summary) : ordered_json(nullptr);
  for (size_t i = 0; i < kHandoffLists.size(); ++i) o[std::string(kHandoffLists[i])] = h.lists[i];
  ordered_json omitted = ordered_json::object();
  for (size_t i = 0; i < kHandoffLists.size(); ++i)
    if (h.omitted[i] > 0) omitted[std::string(kHandoffLists[i])] = h.omitted[i];
  if (!omitted.empty()) o["omitted_items"] = std::move(omitted);
  return o;
}

uint64_t section_total(const BriefingState& st) {
  uint64_t total = 0;
  for (const auto& [name, n] : st.section_omitted) total += n;
  return total;
}

// Renders the state without changing it, so it can be called again after each drop. The bytes
// argument only fills the budget member; it is not measured here. Members keep the order in which
// they are added.
ordered_json assemble_briefing(const BriefingState& st, uint64_t bytes) {
  ordered_json o = ordered_json::object();
  o["namespace"] = st.ns;
  o["branch"] = st.branch;
  o["empty"] = false;
  if (st.task) o["task"] = *st.task;
  bool since_cut = false;
  if (st.since) {
    // A copy, because the lists and counts are added to it and the state has to stay as it was for
    // the next rendering.
    ordered_json s = st.since->scalars;
    if (st.since->available) {
      for (size_t i = 0; i < kSinceLastLists.size(); ++i)
        s[std::string(kSinceLastLists[i])] = ordered_json(st.since->lists[i]);
      // The map may hold zeros, so one positive count is needed before it is shown; then all its
      // counts are listed, zeros included.
      for (const auto& [name, n] : st.since->omitted) since_cut = since_cut || n > 0;
      if (since_cut) {
        ordered_json omitted = ordered_json::object();
        for (const auto& [name, n] : st.since->omitted) omitted[name] = n;
        s["omitted"] = std::move(omitted);
      }
    }
    o["since_last"] = std::move(s);
  }
  if (st.since_only) {
    o["hint"] = "Only what changed since you last looked; call zelvane_resume without since_last_only for the whole "
                "briefing.";
  } else {
    o["latest_handoff"] = st.handoff ? handoff_json(*st.handoff) : ordered_json(nullptr);
    o["earlier_handoffs"] = st.earlier_handoffs;
    for (uint8_t kind : {kLessons, kDecisions, kFacts, kTasks}) {
      std::vector<const Item*> chosen;
      for (const auto& item : st.items)
        if (item.kind == kind) chosen.push_back(&item);
      // Ranks by score and then position: scores 0, 5, 0, 5 at positions 0 to 3 come out as
      // positions 1, 3, 0, 2.
      std::stable_sort(chosen.begin(), chosen.end(), [](const Item* a, const Item* b) {
        return a->score != b->score ? a->score > b->score : a->position < b->position;
      });
      ordered_json array = ordered_json::array();
      for (const auto* item : chosen) array.push_back(item->view);
      o[std::string(kSectionKeys[kind])] = std::move(array);
    }
    // Once one section has left something out, the counts of all recorded sections appear. The
    // size bound in resume_briefing relies on this member being present before a drop.
    if (section_total(st) > 0) {
      ordered_json omitted = ordered_json::object();
      for (const auto& [name, n] : st.section_omitted) omitted[name] = n;
      omitted["hint"] = "zelvane_search with text, or zelvane_list with a prefix such as `" + st.ns +
                        ":decision:`, shows the rest.";
      o["omitted"] = std::move(omitted);
    }
  }
  if (!st.flags.empty() || st.flags_omitted > 0) {
    ordered_json flags = ordered_json::object();
    flags["items"] = st.flags;
    flags["omitted"] = st.flags_omitted;
    flags["hint"] = "Worth a look, and never fixed by Zelvane: `zelvane flags` lists them all.";
    o["flags"] = std::move(flags);
  }
  bool handoff_cut = false;
  if (st.handoff)
    for (auto n : st.handoff->omitted) handoff_cut = handoff_cut || n > 0;
  // True when anything is missing or shortened, whichever of the four places noted it.
  o["truncated"] = section_total(st) > 0 || since_cut || handoff_cut || st.truncated;
  ordered_json budget = ordered_json::object();
  budget["limit_bytes"] = st.limit;
  budget["bytes"] = bytes;
  budget["approx_tokens"] = approx_tokens(bytes);
  budget["estimate"] = "approx_tokens = bytes / 4, rounded up";
  o["budget"] = std::move(budget);
  if (st.current_branch) o["current_branch"] = *st.current_branch;
  return o;
}

// A missing handoff counts as an empty list, so callers need no check of their own.
bool handoff_list_empty(const BriefingState& st, size_t list) {
  return !st.handoff || st.handoff->lists[list].empty();
}

// Takes the last string and counts it, so kept plus omitted stays constant; false means there was
// nothing to take.
bool drop_handoff_item(BriefingState& st, size_t list) {
  if (handoff_list_empty(st, list)) return false;
  st.handoff->lists[list].pop_back();
  ++st.handoff->omitted[list];
  return true;
}

// The item trimming drops first: the lowest score, then the earliest
// section, then the latest position.
std::vector<Item>::iterator worst_item(BriefingState& st) {
  // Among rows scoring 0, a task at position 7 goes before a task at position 3, and both go
  // before any fact. The list must not be empty, since the result would then be the end iterator.
  return std::min_element(st.items.begin(), st.items.end(), [](const Item& a, const Item& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.position > b.position;
  });
}

// The item drop_one drops next, when its next drop is an item.
const Item* next_item_drop(BriefingState& st) {
  // Must mirror the start of drop_one, where the done and questions lists go before items;
  // otherwise the size bound would be worked out for the wrong thing. The pointer holds only until
  // the item is erased.
  if (!handoff_list_empty(st, kDone) || !handoff_list_empty(st, kQuestions) || st.items.empty()) return nullptr;
  return &*worst_item(st);
}

// Drops the one thing the first applicable trimming rule names; false when
// none applies.
bool drop_one(BriefingState& st) {
  // The || stops at the first success, so a single string is removed per call.
  if (drop_handoff_item(st, kDone) || drop_handoff_item(st, kQuestions)) return true;
  if (!st.items.empty()) {
    auto worst = worst_item(st);
    // Counted before the erase, which invalidates the iterator that supplies the kind.
    ++st.section_omitted[std::string(kSectionNames[worst->kind])];
    st.items.erase(worst);
    return true;
  }
  if (!st.flags.empty()) {
    st.flags.pop_back();
    ++st.flags_omitted;
    return true;
  }
  if (st.since && st.since->available) {
    // Indexes into kSinceLastLists in the order they are given up; a list is emptied completely
    // before the next one is touched.
    for (size_t i : {size_t{4}, size_t{1}, size_t{3}, size_t{2}, size_t{0}}) {  // facts, decisions, tasks, lessons, handoffs
      auto& list = st.since->lists[i];
      if (list.empty()) continue;
      list.pop_back();
      ++st.since->omitted[std::string(kSinceLastLists[i])];
      return true;
    }
  }
  // The handoff's blockers and next steps outlast every row, flag and since-last list.
  if (drop_handoff_item(st, kBlockers) || drop_handoff_item(st, kNext)) return true;
  // The echoed task text goes whole and has no count; only the truncated flag tells of it.
  if (st.task) {
    st.task.reset();
    return true;
  }
  // A summary of two characters would come back as long as it went in ("x…"),
  // so halving stops at three.
  if (st.handoff && st.handoff->summary) {
    // Each halving adds the ellipsis back: 300 characters become 151, then 76, 39, 20, 11, 6, 4, 3
    // and 2, where it stops. The count falls every time, so the trimming loop ends.
    const size_t chars = char_count(*st.handoff->summary);
    if (chars >= 3) {
      st.handoff->summary = first_chars(*st.handoff->summary, chars / 2) + std::string(kEllipsis);
      return true;
    }
  }
  return false;
}

// Has no budget member, so a caller that wants the size must measure it.
ordered_json empty_briefing(std::string_view ns, std::string_view branch) {
  ordered_json o = ordered_json::object();
  o["namespace"] = std::string(ns);
  o["branch"] = std::string(branch);
  o["empty"] = true;
  const std::string n(ns);
  o["hint"] = "Nothing is recorded for `" + n +
              "` yet, so there is no earlier work to pick up. As you work, store each decision and its reason with "
              "zelvane_put under `" + n +
              ":decision:<topic>`, open tasks with zelvane_task, and call zelvane_handoff before you stop.";
  return o;
}

}  // namespace

// A request outside the range is moved to the nearest end, not refused: 0 gives 1024 and 100000
// gives 65536.
uint64_t briefing_limit(std::optional<uint64_t> budget) {
  if (!budget) return kDefaultBriefingBytes;
  return std::clamp(*budget, kMinBriefingBytes, kMaxBriefingBytes);
}

// Dividing first keeps the sum from overflowing near the top of the range; 5 bytes give 1 + 1 = 2.
uint64_t approx_tokens(uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

// One pass that stops at character 301. The flag is only ever raised, so one variable can collect
// the result of many previews.
std::string value_preview(std::string_view text, bool& truncated) {
  size_t at = 0, chars = 0, cut = 0;
  while (at < text.size()) {
    platform::next_code_point(text, at);
    ++chars;
    // Remembers the byte offset after character 299, in case a 301st turns up. A text of exactly
    // 300 is returned whole; one of 301 becomes 299 and the ellipsis, 300 again.
    if (chars == kMaxPreviewChars - 1) cut = at;
    if (chars > kMaxPreviewChars) {
      truncated = true;
      return std::string(text.substr(0, cut)) + std::string(kEllipsis);
    }
  }
  return std::string(text);
}

ordered_json briefing_entry_view(std::string_view key, const Entry& entry, bool& truncated) {
  ordered_json o = ordered_json::object();
  o["key"] = std::string(key);
  o["value"] = value_preview(value_text(entry), truncated);
  o["by"] = written_by_json(entry);
  return o;
}

ordered_json worst_case_facts(const ordered_json& value) {
  ordered_json copy = value;
  // Pointers into the copy stand in for recursion, so deep nesting does not use the call stack.
  std::vector<ordered_json*> stack{&copy};
  while (!stack.empty()) {
    ordered_json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      if (v->contains("recorded")) {
        // An ordered object keeps its members in one sequence, so erasing and adding can move
        // them. The edits therefore come before any pointer to a member is pushed.
        v->erase("recorded");
        (*v)["fact"] = "unverified";
        // Looked up after fact is added, as that may move the members; the value is copied before
        // stale_sources is inserted.
        auto sources = v->find("sources");
        (*v)["stale_sources"] = sources != v->end() ? *sources : ordered_json(nullptr);
      }
      for (auto& [k, member] : v->items()) stack.push_back(&member);
    } else if (v->is_array()) {
      for (auto& member : *v) stack.push_back(&member);
    }
  }
  return copy;
}

void update_briefing_budget(ordered_json& value) {
  if (!value.is_object()) return;
  auto budget = value.find("budget");
  if (budget == value.end() || !budget->is_object() || !budget->contains("limit_bytes")) return;
  // Writing the size can change the size. If 981 bytes are measured with 6144 and 1536 in place,
  // writing 981 and 246 saves two digits, the next round measures 979 and writes it, and the third
  // finds it unchanged.
  for (int round = 0; round < 4; ++round) {
    const uint64_t size = compact_size(value);
    auto& b = value["budget"];
    if (b.contains("bytes") && b["bytes"].is_number_unsigned() && b["bytes"].get<uint64_t>() == size) return;
    b["bytes"] = size;
    b["approx_tokens"] = approx_tokens(size);
  }
}

// Works in a fixed order: list and filter, return early if nothing is left, score, build the
// sections, add delta, flags and handoff, then trim. The first store error ends it, with no
// partial briefing.
StoreResult<ordered_json> resume_briefing(BranchStore& store, std::string_view branch, std::string_view ns,
                                          const ResumeOptions& options, const SharedToolState* shared) {
  const std::string handoff_prefix = persist::ns_key(ns, "handoff");
  const std::string decision_prefix = persist::ns_key(ns, "decision");
  const std::string lesson_prefix = persist::ns_key(ns, "lesson");
  const std::string task_prefix = persist::ns_key(ns, "task");
  const SidecarState* sidecar = shared ? shared->sidecar.get() : nullptr;

  auto listed_handoffs = store_list(store, branch, handoff_prefix, std::nullopt);
  if (!listed_handoffs.ok()) return Err(std::move(listed_handoffs).error());
  const auto latest = latest_numbered(*listed_handoffs, handoff_prefix);
  uint64_t numbered = 0;
  // Counts only the keys that carry a handoff number, since earlier_handoffs is this count less
  // the latest: four numbered notes give 3.
  for (const auto& [key, entry] : *listed_handoffs) numbered += numbered_key(key, handoff_prefix) ? 1 : 0;

  auto decisions = store_list(store, branch, decision_prefix, std::nullopt);
  if (!decisions.ok()) return Err(std::move(decisions).error());
  sort_by_last_write(*decisions);
  auto lessons = store_list(store, branch, lesson_prefix, std::nullopt);
  if (!lessons.ok()) return Err(std::move(lessons).error());
  // Turns the listing order round, so lessons listed last get the lowest positions and win ties.
  std::reverse(lessons->begin(), lessons->end());
  auto tasks = store_list(store, branch, task_prefix, std::nullopt);
  if (!tasks.ok()) return Err(std::move(tasks).error());
  KeyedEntries open_tasks;
  // Keeps the views made while filtering, so build_section does not make them again.
  std::map<std::string, ordered_json> task_views;
  for (const auto& [key, entry] : *tasks) {
    if (shared) {
      auto view = board::task_view(*shared->claims, key, *entry, task_prefix);
      auto status = view.find("status");
      // With a task board the status in its view decides, not the one in the stored value.
      if (status != view.end() && status->is_string() && status->get_ref<const std::string&>() == "done") continue;
      task_views.emplace(key, std::move(view));
    } else if (task_value_is_done(*entry)) {
      continue;
    }
    open_tasks.emplace_back(key, entry);
  }
  auto everything = store_list(store, branch, std::string(ns) + ":", std::nullopt);
  if (!everything.ok()) return Err(std::move(everything).error());
  KeyedEntries facts;
  // Whatever has a section of its own is passed over, so no entry appears twice; of the rest only
  // entries with sources count as facts.
  for (auto& [key, entry] : *everything) {
    if (key.starts_with(handoff_prefix) || key.starts_with(decision_prefix) || key.starts_with(lesson_prefix) ||
        key.starts_with(task_prefix) || !entry_has_sources(entry->meta))
      continue;
    facts.emplace_back(key, entry);
  }
  sort_by_last_write(facts);

  // Finished tasks, unnumbered handoffs and entries without sources do not count as content, so a
  // namespace holding only those also gets the empty answer.
  if (!latest && decisions->empty() && lessons->empty() && open_tasks.empty() && facts.empty())
    return empty_briefing(ns, branch);

  BriefingState st;
  st.ns = std::string(ns);
  st.branch = std::string(branch);
  st.task = options.task;
  st.current_branch = options.current_branch;
  st.limit = briefing_limit(options.budget);
  st.earlier_handoffs = latest ? numbered - 1 : 0;

  // Stays empty without a task or when the task has no searchable words. Each row then scores 0
  // and position alone ranks it.
  std::map<std::string, uint64_t, std::less<>> scores;
  if (options.task && !search::query_words(*options.task).empty()) {
    // Backing storage for text the candidates may view. A deque does not move its elements when it
    // grows at the end, so those views hold until the search is done.
    std::deque<std::string> repaired;
    std::vector<search::WordCandidate> candidates;
    // All four lists go into one search, which makes their scores comparable when worst_item
    // weighs rows of different sections.
    for (const KeyedEntries* list : {&*lessons, &*decisions, &facts, &open_tasks})
      for (const auto& [key, entry] : *list) candidates.push_back({key, search::value_text_view(*entry, repaired)});
    for (auto& hit : search::find_by_words(candidates, *options.task, search::kNoLimit))
      scores.emplace(hit.key, hit.score);
  }

  std::optional<board::BlockersMap> blockers;
  // Looks at every task, finished ones included, not just the open ones.
  if (shared && any_task_has_dependencies(*tasks)) {
    auto loaded = board::task_blockers(store, branch, ns);
    if (!loaded.ok()) return Err(std::move(loaded).error());
    blockers = std::move(loaded).value();
  }

  auto build_section = [&](const KeyedEntries& candidates, uint8_t kind) {
    std::vector<std::pair<uint64_t, size_t>> order;  // (score, position)
    for (size_t i = 0; i < candidates.size(); ++i) {
      auto it = scores.find(candidates[i].first);
      order.emplace_back(it == scores.end() ? 0 : it->second, i);
    }
    // Compares the score only; being stable, it leaves equal scores in candidate order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const size_t cap = kSectionCaps[kind];
    st.section_omitted[std::string(kSectionNames[kind])] = order.size() > cap ? order.size() - cap : 0;
    for (size_t n = 0; n < order.size() && n < cap; ++n) {
      const auto& [key, entry] = candidates[order[n].second];
      ordered_json view;
      if (kind == kTasks && shared) {
        // Every open task got a view above when shared is set, so this lookup finds one and does
        // not insert a blank.
        view = task_views[key];
        if (blockers) board::task_readiness(view, *blockers);
      } else if (kind == kLessons) {
        view = lesson_row(key, *entry);
        if (view["lesson"].is_string()) view["lesson"] = value_preview(view["lesson"].get<std::string>(), st.truncated);
      } else {
        view = briefing_entry_view(key, *entry, st.truncated);
      }
      if (sidecar) fact_view_of_entry(view, key, *entry, *sidecar);
      st.items.push_back({std::move(view), order[n].first, order[n].second, kind});
    }
  };
  // The order of these calls does not show in the output: rows are grouped by kind, and kind with
  // position identifies each row when scores tie.
  build_section(*lessons, kLessons);
  build_section(*decisions, kDecisions);
  build_section(facts, kFacts);
  build_section(open_tasks, kTasks);

  if (shared) {
    auto since = since_last_delta(store, branch, ns, options.last_seen, options.client, st.truncated, sidecar);
    if (!since.ok()) return Err(std::move(since).error());
    st.since = std::move(since).value();
  }
  // A request for changes only falls back to the full briefing when there is no delta to show.
  st.since_only = options.since_last_only && st.since && st.since->available;
  if (st.since_only) {
    st.items.clear();
    // Sections that are not shown must not report omissions, which would also mark the briefing as
    // truncated.
    st.section_omitted.clear();
  }

  auto flags = upkeep::scan_flags_reusing(store, branch, ns, options.flags);
  if (!flags.ok()) return Err(std::move(flags).error());
  for (auto& flag : *flags) {
    // Keeps the first five in scan order; eight flags leave an omitted count of 3.
    if (st.flags.size() < kMaxBriefingFlags)
      st.flags.push_back(std::move(flag));
    else
      ++st.flags_omitted;
  }

  if (latest && !st.since_only) {
    const auto& [key, entry] = (*listed_handoffs)[*latest];
    st.handoff = latest_handoff_view(key, *numbered_key(key, handoff_prefix), *entry, st.truncated);
  }

  // Trimming drops one thing at a time until the briefing fits, measured as
  // it stands and with its facts marked. While the next drop is an item and
  // the section counts are already shown, a drop shortens each form by at
  // most the item's own size and a comma; drops that leave even that lower
  // bound over the limit would be measured over it, so they go unmeasured.
  auto measure = [&st] {
    // The limit stands in for the byte count while measuring. It has at least as many digits as
    // any size that fits, so writing the real size afterwards does not push the briefing over.
    const auto o = assemble_briefing(st, st.limit);
    return std::pair{compact_size(o), compact_size(worst_case_facts(o))};
  };
  auto over = [&st](const std::pair<size_t, size_t>& at) { return std::max(at.first, at.second) > st.limit; };
  for (auto at = measure(); over(at);) {
    // Set before measuring again, so the measured text already carries the final flag.
    st.truncated = true;
    std::optional<std::pair<size_t, size_t>> bound;
    if (const Item* next = next_item_drop(st); next && section_total(st) > 0) {
      const size_t plain = compact_size(next->view) + 1, marked = compact_size(worst_case_facts(next->view)) + 1;
      // With a limit of 6144, a size of 7000 and a row of 200 bytes the bound is 6799, still over,
      // so no measuring is needed. A next row of 900 gives 5898, which is measured. The checks for
      // zero keep the unsigned subtraction from wrapping.
      bound = std::pair{at.first > plain ? at.first - plain : 0, at.second > marked ? at.second - marked : 0};
    }
    // With nothing left to drop the loop ends, even if the size is still above the limit.
    if (!drop_one(st)) break;
    at = bound && over(*bound) ? *bound : measure();
  }
  auto out = assemble_briefing(st, st.limit);
  update_briefing_budget(out);
  return out;
}

// Keys are collected with the handoff first and then section by section in display order. Members
// that are absent, as in an empty briefing, leave their fields at the defaults.
Briefing briefing_record(const ordered_json& briefing, std::string_view branch, std::string_view recipient,
                         uint64_t bytes, uint64_t head_seq) {
  Briefing b;
  b.seq = head_seq;
  b.branch = std::string(branch);
  b.to = std::string(recipient);
  b.bytes = bytes;
  auto handoff = briefing.find("latest_handoff");
  if (handoff != briefing.end() && handoff->is_object())
    if (auto key = handoff->find("key"); key != handoff->end() && key->is_string()) {
      b.keys.push_back(key->get<std::string>());
      b.handoff = key->get<std::string>();
    }
  // These names must match kSectionKeys, or the keys of that section go unrecorded.
  for (std::string_view section : {"lessons", "recent_decisions", "facts", "open_tasks"}) {
    auto list = briefing.find(section);
    if (list == briefing.end() || !list->is_array()) continue;
    for (const auto& item : *list)
      if (item.is_object())
        if (auto key = item.find("key"); key != item.end() && key->is_string()) b.keys.push_back(key->get<std::string>());
  }
  if (auto since = briefing.find("since_last"); since != briefing.end() && since->is_object())
    if (auto commits = since->find("commits"); commits != since->end() && commits->is_number_unsigned())
      b.since_commits = commits->get<uint64_t>();
  // The omitted object also holds a hint string; the number check keeps it out of the counts.
  if (auto omitted = briefing.find("omitted"); omitted != briefing.end() && omitted->is_object())
    for (const auto& [name, n] : omitted->items())
      if (n.is_number_unsigned()) b.omitted[name] = n.get<uint64_t>();
  if (auto task = briefing.find("task"); task != briefing.end() && task->is_string()) b.task = task->get<std::string>();
  return b;
}

}  // namespace zelvane::tools
