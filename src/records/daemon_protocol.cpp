// The daemon's protocol; see daemon_protocol.h.
#include "records/daemon_protocol.h"

#include <algorithm>
#include <cstdint>

#include "json/text.h"

namespace zelvane::protocol {

// Checks go from the special cases to the plain ones. The brain API is the one route matched by
// prefix, so whatever follows its path still belongs to it; the remaining rows need the whole path
// to be equal, with no trimming or case folding. nullopt means that no route matched.
std::optional<Route> route_of_path(std::string_view path) {
  if (path.empty() || path == "/") return Route::kMcp;
  // Several page files share one route, so a caller that must know which file was asked for has to
  // look at the path again.
  for (std::string_view page : kBrainPageFiles)
    if (path == page) return Route::kBrainPage;
  if (path.starts_with(route_path(Route::kBrainApi))) return Route::kBrainApi;
  for (const RouteRow& row : kRoutes)
    if (row.route != Route::kBrainApi && path == row.path) return row.route;
  return std::nullopt;
}

bool is_brain_path(std::string_view path) {
  return path == route_path(Route::kBrainPage) || path.starts_with(route_path(Route::kBrainApi));
}

std::string bearer_value(std::string_view token) { return std::string(kBearerPrefix) + std::string(token); }

// The result is a view into `authorization` and lives no longer than that text. The prefix is
// compared exactly, case included. A value that is only the prefix gives an empty token, not
// nullopt, so callers must not take presence for content.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (!authorization.starts_with(kBearerPrefix)) return std::nullopt;
  return authorization.substr(kBearerPrefix.size());
}

// Takes the answer by value so that its lines and its JSON can be moved into the body without a
// copy.
ordered_json cli_answer_to_json(CliAnswer answer) {
  ordered_json body = ordered_json::object();
  ordered_json lines = ordered_json::array();
  for (std::string& line : answer.text) lines.push_back(std::move(line));
  append_member(body, "text", std::move(lines));
  append_member(body, "json", std::move(answer.json));
  return body;
}

// Reads leniently: a body of the wrong kind gives a default answer, and elements that are not
// texts are left out. A "text" of ["a", 3, "b"] gives two lines, so positions may shift.
CliAnswer cli_answer_from_json(const ordered_json& body) {
  CliAnswer answer;
  if (!body.is_object()) return answer;
  if (auto it = body.find("text"); it != body.end() && it->is_array()) {
    for (const ordered_json& line : *it)
      if (line.is_string()) answer.text.push_back(line.get<std::string>());
  }
  if (auto it = body.find("json"); it != body.end()) answer.json = *it;
  return answer;
}

// Only a text counts as an error: {"error": null} and {"error": {}} both give nullopt.
std::optional<std::string> error_text_of(const ordered_json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("error");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Each fact becomes a two-element array of key and state, in the order of the report. An unset
// namespace is written as null, which fact_report_from_json reads as unset again.
ordered_json fact_report_to_json(const FactReport& report) {
  ordered_json body = ordered_json::object();
  body["client"] = report.client;
  body["namespace"] = report.ns ? ordered_json(*report.ns) : ordered_json(nullptr);
  ordered_json facts = ordered_json::array();
  for (const auto& [key, state] : report.facts) facts.push_back(ordered_json::array({key, state}));
  body["facts"] = std::move(facts);
  return body;
}

FactReport fact_report_from_json(const ordered_json& body) {
  // These values stand wherever the body has no usable member, so a malformed body yields an empty
  // report, not an error.
  FactReport report{"unknown client", std::nullopt, {}};
  if (!body.is_object()) return report;
  if (auto it = body.find("client"); it != body.end() && it->is_string()) report.client = it->get<std::string>();
  if (auto it = body.find("namespace"); it != body.end() && it->is_string()) report.ns = it->get<std::string>();
  auto facts = body.find("facts");
  if (facts == body.end() || !facts->is_array()) return report;
  size_t looked = 0;
  for (const ordered_json& fact : *facts) {
    // Counts the elements examined, not those kept, which bounds the work on a long list. With a
    // limit of 3 and two malformed elements in front, at most one fact would be kept.
    if (looked++ == kReportFactsLooked) break;
    // The size test must come before the indexing, since a const JSON array does not check its
    // bounds. Further elements are ignored: ["k", "fresh", 1] is accepted.
    if (!fact.is_array() || fact.size() < 2 || !fact[0].is_string() || !fact[1].is_string()) continue;
    const std::string& state = fact[1].get_ref<const std::string&>();
    // A fact with another state is skipped, so whoever uses the report meets only these three
    // words.
    if (state != "fresh" && state != "stale" && state != "unverified") continue;
    report.facts.emplace_back(fact[0].get<std::string>(), state);
  }
  return report;
}

// ---- The autopilot's route ----------------------------------------------------

namespace {

// Only an unset optional becomes null; an empty text is written as "".
ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

template <typename T>
ordered_json value_or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json text_array(const std::vector<std::string>& texts) {
  ordered_json array = ordered_json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// Shared by the four requests that carry a subject and mirrored by RequestReader::subject. That
// reader needs a non-empty client and namespace, so a request written with either empty is refused
// on the way back.
void write_subject(ordered_json& body, const HookSubject& subject) {
  body["client"] = subject.client;
  body["namespace"] = subject.ns;
  body["tool_use_id"] = text_or_null(subject.tool_use_id);
}

// The action's word and its members, in the order of the JSON form.
struct RequestWriter {
  // Refers to the caller's object, which must outlive the visit; each overload adds its members to
  // it.
  ordered_json& body;
  void operator()(const ForkRequest& r) const {
    body["action"] = "fork";
    write_subject(body, r.subject);
    body["rule"] = r.rule;
    body["command"] = r.command;
  }
  void operator()(const EditRequest& r) const {
    body["action"] = "edit";
    write_subject(body, r.subject);
    body["file"] = r.file;
    body["max_files"] = r.max_files;
  }
  void operator()(const OpenRequest& r) const {
    body["action"] = "open";
    write_subject(body, r.subject);
  }
  void operator()(const SettleRequest& r) const {
    body["action"] = "settle";
    write_subject(body, r.subject);
    body["outcome"] = r.check.outcome;
    body["check"] = text_or_null(r.check.check);
    body["exit_code"] = value_or_null(r.check.exit_code);
    body["timed_out"] = r.check.timed_out;
    body["timeout_seconds"] = value_or_null(r.check.timeout_seconds);
    body["last_line"] = text_or_null(r.check.last_line);
    // Left out when unset, unlike the members above, which are written as null. The reader takes
    // both forms as absent.
    if (r.check_refused) body["check_refused"] = *r.check_refused;
  }
  void operator()(const FollowRequest& r) const {
    body["action"] = "follow";
    body["session"] = r.session;
    body["namespace"] = r.ns;
    body["repo"] = r.repo;
    body["worktree"] = r.worktree;
    body["head"] = text_or_null(r.head);
    body["branch"] = text_or_null(r.branch);
    body["from"] = text_or_null(r.from);
    ordered_json merges = ordered_json::array();
    for (const GitMerge& merge : r.merges) {
      ordered_json element = ordered_json::object();
      element["source"] = merge.source;
      element["target"] = merge.target;
      merges.push_back(std::move(element));
    }
    body["merges"] = std::move(merges);
    body["cursor"] = value_or_null(r.cursor);
    // An unset list leaves the key out, while an empty one is written as []. RequestReader::texts
    // keeps that difference.
    if (r.git_branches) body["git_branches"] = text_array(*r.git_branches);
  }
  void operator()(const CursorRequest& r) const {
    body["action"] = "cursor";
    body["worktree"] = r.worktree;
  }
  void operator()(const StatusRequest& r) const {
    body["action"] = "status";
    body["namespace"] = r.ns;
    if (r.repo) body["repo"] = *r.repo;
    if (r.git_branches) body["git_branches"] = text_array(*r.git_branches);
  }
};

// The members of one request body, each of the wrong kind read as absent.
class RequestReader {
 public:
  // Keeps a reference, so the body must outlive the reader. Both users check that the body is an
  // object before they build one.
  explicit RequestReader(const ordered_json& body) : body_(body) {}

  // Points into the body, or is null when the key is missing. A member that is JSON null gives a
  // valid pointer; the kind checks in the callers then turn it into absent.
  const ordered_json* member(std::string_view key) const {
    auto it = body_.find(key);
    return it == body_.end() ? nullptr : &*it;
  }
  std::optional<std::string> text(std::string_view key) const {
    const ordered_json* value = member(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
  std::optional<std::string> non_empty_text(std::string_view key) const {
    std::optional<std::string> value = text(key);
    return value && !value->empty() ? value : std::nullopt;
  }
  // The member `key` when it is a non-empty text; else the refusal, once.
  std::string needed(std::string_view key) {
    std::optional<std::string> value = non_empty_text(key);
    // Only the first refusal is kept. Reading goes on with an empty text in its place, so callers
    // need no check after each member; done() discards the half-filled request.
    if (!value && !refusal_) refusal_ = missing_member_text(key);
    return value.value_or(std::string());
  }
  std::optional<uint64_t> whole_u64(std::string_view key) const {
    const ordered_json* value = member(key);
    if (!value) return std::nullopt;
    auto number = u64_from_value(*value);
    return number ? std::optional<uint64_t>(*number) : std::nullopt;
  }
  std::optional<std::vector<std::string>> texts(std::string_view key) const {
    const ordered_json* value = member(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Elements of another kind are skipped, so [1, 2] gives an empty list, whereas a member that
    // is no array gives nullopt.
    for (const ordered_json& element : *value)
      if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
  }
  HookSubject subject() {
    HookSubject s;
    s.client = needed("client");
    s.ns = needed("namespace");
    s.tool_use_id = text("tool_use_id");
    return s;
  }
  void refuse(std::string text) {
    if (!refusal_) refusal_ = std::move(text);
  }
  // The request, or the first refusal met while reading it.
  Result<AutopilotRequest, std::string> done(AutopilotRequest request) {
    // The refusal is moved out, so done() is meant to be the last call on a reader.
    if (refusal_) return Err(std::move(*refusal_));
    return request;
  }

 private:
  const ordered_json& body_;
  std::optional<std::string> refusal_;
};

// A whole number that is not negative (0 counts as 1), else the default.
uint64_t edit_limit(const ordered_json* value) {
  if (!value || !value->is_number_integer()) return kDefaultEditLimit;
  // A non-negative number may be stored as signed or unsigned, depending on how the value was
  // made. The unsigned test must come first: a number above INT64_MAX would turn negative in the
  // signed read and be taken for a bad one. So -3 gives the default, 0 gives 1 and 7 gives 7.
  if (!value->is_number_unsigned() && value->get<int64_t>() < 0) return kDefaultEditLimit;
  return std::max<uint64_t>(value->get<uint64_t>(), 1);
}

// Does not refuse anything: a member of the wrong kind or out of range is left unset. The caller
// has to check the outcome word itself.
CheckOutcome read_check(RequestReader& in, std::string outcome) {
  CheckOutcome check;
  check.outcome = std::move(outcome);
  check.check = in.text("check");
  if (const ordered_json* code = in.member("exit_code"); code && code->is_number_integer()) {
    // An unsigned value that does not fit is dropped instead of wrapping: 9223372036854775808
    // leaves the exit code unset, while 3 and -1 are both kept.
    if (!code->is_number_unsigned() || code->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      check.exit_code = code->get<int64_t>();
  }
  const ordered_json* timed_out = in.member("timed_out");
  // Only a JSON true counts; a missing member, 1 or "true" all read as false.
  check.timed_out = timed_out && timed_out->is_boolean() && timed_out->get<bool>();
  if (const ordered_json* limit = in.member("timeout_seconds"); limit && limit->is_number_integer()) {
    // A negative limit is left unset. Unlike in edit_limit, 0 is kept as 0.
    if (limit->is_number_unsigned() || limit->get<int64_t>() >= 0) check.timeout_seconds = limit->get<uint64_t>();
  }
  check.last_line = in.text("last_line");
  return check;
}

std::vector<GitMerge> read_merges(const ordered_json* merges) {
  std::vector<GitMerge> out;
  if (!merges || !merges->is_array()) return out;
  for (const ordered_json& element : *merges) {
    if (!element.is_object()) continue;
    auto source = string_member(element, "source");
    auto target = string_member(element, "target");
    // Both ends are needed: an element with only a source is skipped and the rest of the list is
    // still read.
    if (source && target) out.push_back({std::move(*source), std::move(*target)});
  }
  return out;
}

}  // namespace

std::string missing_member_text(std::string_view key) { return "the request needs `" + std::string(key) + "`"; }

ordered_json autopilot_request_to_json(const AutopilotRequest& request) {
  ordered_json body = ordered_json::object();
  // std::visit needs an overload for every alternative of AutopilotRequest, so a new request type
  // does not compile until RequestWriter can write it. autopilot_request_from_json needs its
  // branch added by hand.
  std::visit(RequestWriter{body}, request);
  return body;
}

Result<AutopilotRequest, std::string> autopilot_request_from_json(const ordered_json& body) {
  auto action = body.is_object() ? body.find("action") : body.end();
  // The object test is repeated first so that `action` is not dereferenced when the body has no
  // members to search.
  if (!body.is_object() || action == body.end() || !action->is_string()) return Err(std::string(kNoActionText));
  const std::string& word = action->get_ref<const std::string&>();
  RequestReader in(body);
  if (word == "fork") {
    ForkRequest r;
    // The order of these reads decides which refusal the sender sees: a fork without rule and
    // command is told about `rule` only.
    r.subject = in.subject();
    r.rule = in.needed("rule");
    r.command = in.needed("command");
    return in.done(std::move(r));
  }
  if (word == "edit") {
    EditRequest r;
    r.subject = in.subject();
    r.file = in.needed("file");
    r.max_files = edit_limit(in.member("max_files"));
    return in.done(std::move(r));
  }
  // The argument is evaluated before done() runs, so a refusal recorded while the subject is read
  // is already there when done() looks.
  if (word == "open") return in.done(OpenRequest{in.subject()});
  if (word == "settle") {
    SettleRequest r;
    r.subject = in.subject();
    std::string outcome = in.needed("outcome");
    // An empty outcome has already been refused by needed(), so only a word that was really sent
    // is compared. The check must stay ahead of the read below, which moves the word away.
    if (!outcome.empty() && outcome != "passed" && outcome != "failed" && outcome != "none")
      in.refuse("`outcome` must be passed, failed or none");
    r.check = read_check(in, std::move(outcome));
    r.check_refused = in.text("check_refused");
    return in.done(std::move(r));
  }
  if (word == "follow") {
    FollowRequest r;
    r.ns = in.needed("namespace");
    r.session = in.needed("session");
    r.repo = in.needed("repo");
    r.worktree = in.needed("worktree");
    r.head = in.text("head");
    // An empty branch reads as none, while an empty `head` or `from` is kept as an empty text.
    r.branch = in.non_empty_text("branch");
    r.from = in.text("from");
    r.merges = read_merges(in.member("merges"));
    r.cursor = in.whole_u64("cursor");
    r.git_branches = in.texts("git_branches");
    return in.done(std::move(r));
  }
  if (word == "cursor") return in.done(CursorRequest{in.needed("worktree")});
  // Nothing is needed here, so a status request with just the action is accepted; without a text
  // namespace, r.ns keeps its initial value.
  if (word == "status") {
    StatusRequest r;
    if (auto ns = in.text("namespace")) r.ns = std::move(*ns);
    r.repo = in.text("repo");
    r.git_branches = in.texts("git_branches");
    return in.done(std::move(r));
  }
  // Action words are compared exactly, so "Fork" ends up here as well.
  return Err("`" + word + "` is not an autopilot action");
}

ordered_json forked_reply_to_json(const ForkedReply& reply) {
  ordered_json body = ordered_json::object();
  body["sessions"] = reply.sessions;
  body[std::string(kForkedKey)] = text_array(reply.forked);
  return body;
}

// No cursor is written as null and cursor 0 as 0; cursor_reply_from_json gives nullopt for null,
// for a missing key and for a body that is no object.
ordered_json cursor_reply_to_json(std::optional<uint64_t> cursor) {
  ordered_json body = ordered_json::object();
  body["cursor"] = value_or_null(cursor);
  return body;
}

std::optional<uint64_t> cursor_reply_from_json(const ordered_json& reply) {
  if (!reply.is_object()) return std::nullopt;
  return RequestReader(reply).whole_u64("cursor");
}

ordered_json list_reply_to_json(std::string_view key, std::vector<ordered_json> items) {
  ordered_json body = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (ordered_json& item : items) list.push_back(std::move(item));
  body[std::string(key)] = std::move(list);
  return body;
}

// The items are copied out without a check of their kind, so callers must test each one. A missing
// list and an empty one look the same.
std::vector<ordered_json> list_reply_from_json(const ordered_json& reply, std::string_view key) {
  std::vector<ordered_json> items;
  if (!reply.is_object()) return items;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return items;
  for (const ordered_json& item : *it) items.push_back(item);
  return items;
}

// Gives the member as JSON text, so a text value keeps its quotes. A missing reply, a missing
// member and a member that is null all give "null".
std::string reply_member_text(const std::optional<ordered_json>& reply, std::string_view key) {
  if (!reply || !reply->is_object()) return "null";
  auto it = reply->find(key);
  return it == reply->end() ? "null" : json_compact_text(*it);
}

}  // namespace zelvane::protocol
