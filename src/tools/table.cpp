// The tool declarations, one row each in table order, and the schema
// builders.
#include "tools/table.h"

#include <cstdlib>
#include <iterator>

#include "persist/namespace.h"
#include "tools/arms.h"
#include "tools/tool_args.h"
#include "tools/tool_rows.h"
#include "zelvane/merge_words.h"

namespace zelvane::tools {
namespace {

// Ends nine of the descriptions.
constexpr std::string_view kBranchNote =
    "Omit `branch` unless you mean a branch other than the one you are on; every result says "
    "which that is, in `current_branch`.";
// Shown on the `branch` argument itself by branch_arg, so every tool that takes a branch explains
// the default in the same words.
constexpr std::string_view kBranchHelp =
    "Branch to act on. Defaults to the branch you are on, which every result reports as "
    "`current_branch`.";

// Adds the joining space here, because kBranchNote starts with a word; `own` should therefore end
// with its full stop and no space. zelvane_put takes a branch too but does not go through this, so
// its text lacks the note.
std::string with_branch_note(std::string_view own) {
  std::string text(own);
  text += ' ';
  text += kBranchNote;
  return text;
}

// The base of the property builders below: they start from these two members and add `items` or
// `enum` where needed. Both texts are copied into the JSON, so the result does not depend on the
// views staying alive.
Json typed(std::string_view type, std::string_view description) {
  Json p = Json::object();
  p["type"] = std::string(type);
  p["description"] = std::string(description);
  return p;
}

// `items` describes one element and the description belongs to the array as a whole. The schema is
// taken by value so that a caller can move a nested one in without copying it.
Json array_of(std::string_view description, Json items) {
  Json p = typed("array", description);
  p["items"] = std::move(items);
  return p;
}

// `tasks` of zelvane_task: present (null included) is read as a plan.
struct PlanTasksCodec {
  static constexpr bool kRequired = false;
  // Has three outcomes: no key gives an empty optional, a readable value gives the plan, and
  // anything plan_tasks_from_value refuses gives an error. The contains test must come first,
  // because indexing a const JSON object with a key it does not have is undefined.
  static ArgResult<std::optional<std::vector<PlanTask>>> read(const ordered_json& args, std::string_view key) {
    if (!args.contains(key)) return std::optional<std::vector<PlanTask>>();
    auto tasks = plan_tasks_from_value(args[std::string(key)]);
    // The message states the expected shape first and then adds the parser's own reason, so the
    // caller sees both what is wanted and what was wrong. It spells out the field names by hand,
    // so a new task field has to be added here as well as in property().
    if (!tasks.ok())
      return Err("`tasks` must be a list of tasks, each with an `id` and a `title`, and optionally `detail`, "
                 "`depends_on`, `accept` and `timeout_seconds`: " + tasks.error().display());
    return std::optional<std::vector<PlanTask>>(std::move(tasks).value());
  }
  // Describes one task for the schema. Just `id` and `title` are required; the other four may be
  // left out, which matches the wording of the error in read().
  static Json property(std::string_view help) {
    return object_array_property(help,
                                 {{"id", string_property("The task's id.")},
                                  {"title", string_property("What it is, in a line.")},
                                  {"detail", string_property("Anything more.")},
                                  {"depends_on", string_array_property("Ids that must be done first.")},
                                  {"accept", string_property("A command that exits 0 when it is done.")},
                                  {"timeout_seconds", integer_property("How long that command may take.")}},
                                 {"id", "title"});
  }
  // The other direction from read(). Starting from an explicit array makes an empty plan come out
  // as `[]`; a default JSON value would stay null if nothing were pushed.
  static ordered_json write(const std::vector<PlanTask>& tasks) {
    ordered_json out = ordered_json::array();
    for (const auto& t : tasks) out.push_back(plan_task_to_json(t));
    return out;
  }
};

// `acceptance` of a done: the run the command line made.
struct AcceptanceCodec {
  static constexpr bool kRequired = false;
  // Follows the same pattern as the plan codec: an absent key is fine and gives an empty optional,
  // while a key that is present must parse. An explicit null therefore goes to
  // acceptance_from_value and is not treated as absent.
  static ArgResult<std::optional<Acceptance>> read(const ordered_json& args, std::string_view key) {
    if (!args.contains(key)) return std::optional<Acceptance>();
    auto sent = acceptance_from_value(args[std::string(key)]);
    if (!sent.ok()) return Err("`acceptance` is not usable: " + sent.error().display());
    return std::optional<Acceptance>(std::move(sent).value());
  }
  static Json property(std::string_view help) { return string_property(help); }
  static ordered_json write(const Acceptance& a) { return acceptance_to_json(a); }
};

// `source_hashes` of a put: an object, else ignored.
struct SourceHashesCodec {
  static constexpr bool kRequired = false;
  // Unlike the two codecs above, this one has no error path. A string, a list or null gives the
  // same empty optional as a missing key, so a bad value cannot make the call fail. An empty
  // object `{}` still counts as given. One find serves both the presence test and the type test.
  static ArgResult<std::optional<ordered_json>> read(const ordered_json& args, std::string_view key) {
    auto given = args.find(key);
    if (given == args.end() || !given->is_object()) return std::optional<ordered_json>();
    return std::optional<ordered_json>(*given);
  }
  static Json property(std::string_view help) { return object_property(help); }
  static ordered_json write(const ordered_json& v) { return v; }
};

// Each row ties an arguments record and the function that handles it, both as template arguments,
// to the text and schema a client sees. The order of the pushes is the order tool_definitions and
// tool_names report. The descriptions and help texts promise behaviour, defaults and limits in
// prose, so a change in a handler has to be matched here by hand.
std::vector<ToolDeclaration> declare_tools() {
  std::vector<ToolDeclaration> table;
  // `source_hashes` names its codec explicitly, so a value that is not an object is dropped
  // instead of failing the put. The second argument to brief() is the address of the tag for the
  // `sources` member, which ties it to that member and not to its spelled name.
  table.push_back(
      tool<PutArgs, arms::put>(
          "zelvane_put", "Store a memory",
          "Write a value under a key, replacing any previous value. Use this to record anything "
          "worth recalling later: a decision and its reasoning, a fact discovered, a plan, an "
          "intermediate result. Keys are colon-separated, project first: `<project>:<kind>:<id>`, "
          "for example `shop:decision:payment-provider` or `shop:task:12`, which makes them "
          "listable by prefix; the server instructions name this session's project. Store each "
          "decision with its reason under `<project>:decision:<topic>` as soon as it is made, and "
          "open work under `<project>:task:<id>`, so the next agent can pick it up. Supply "
          "`embedding` if you want the entry to be findable by zelvane_search. After exploring "
          "code, record what you found with `sources` naming the files it came from: it becomes a "
          "fact that is marked fresh while they are unchanged and stale once they change. Raise "
          "`importance` for entries that should survive longest when memory is tight. The result "
          "repeats the value it stored and says whether it replaced anything, so there is no need "
          "to read the key back to check.",
          {arg<&PutArgs::key>("key", "Key to write, at most 1024 bytes. Convention: `<project>:<kind>:<id>`."),
           arg<&PutArgs::value>("value", "Value to store. Opaque text; JSON by convention."),
           arg<&PutArgs::importance>("importance", "How much this is worth keeping, 0 to 1. Defaults to 0.5."),
           arg<&PutArgs::embedding>("embedding",
                                    "Optional vector for similarity search. Every embedding in one database must "
                                    "have the same length."),
           arg<&PutArgs::ttl_commits>("ttl_commits", "Expire this entry after this many commits on its branch."),
           arg<&PutArgs::meta>("meta", "Optional string-to-string metadata, such as a source or a tag."),
           arg<&PutArgs::sources>("sources",
                                  "Files this finding came from, relative to the project, such as "
                                  "`src/auth/login.rs`. Makes the entry a fact: whenever it is read back it says "
                                  "whether those files have changed since."),
           allow_secret_arg<&PutArgs::allow_secret>(), branch_arg(),
           arg<&PutArgs::source_hashes, SourceHashesCodec>("source_hashes", "").hidden()})
          .brief(Brief::kWrite, &kMemberTag<&PutArgs::sources>));
  // A missing key is described as an ordinary result, `found: false`, and not as an error, so
  // callers are told to test that member.
  table.push_back(
      tool<GetArgs, arms::get>(
          "zelvane_get", "Recall one memory",
          with_branch_note("Read the value stored under one key. Use this before acting on something you may "
                           "already have decided or discovered, rather than working it out again. Returns `found: "
                           "false` if the key is not there."),
          {arg<&GetArgs::key>("key", "Key to read."), branch_arg()})
          .brief(Brief::kRead));
  table.push_back(
      tool<DeleteArgs, arms::remove>(
          "zelvane_delete", "Forget one memory",
          with_branch_note("Remove one key. Use this when something recorded turns out to be wrong or obsolete. "
                           "History is kept, so the old value is still reachable with zelvane_at."),
          {arg<&DeleteArgs::key>("key", "Key to remove."), branch_arg()})
          .brief(Brief::kWrite));
  // Nothing is chained onto this row, so it keeps the settings that tool() gives by default. The
  // same holds for search, branches, log, at and diff.
  table.push_back(tool<ListArgs, arms::list>(
      "zelvane_list", "List memories by prefix",
      with_branch_note("List keys and values in ascending key order, optionally limited to a prefix. Use this "
                       "to see what you already know before adding to it, for example prefix `shop:decision:` "
                       "to review every decision in project `shop`."),
      {arg<&ListArgs::prefix>("prefix", "Only keys starting with this. Omit for all keys."),
       arg<&ListArgs::limit>("limit", "Stop after this many keys."), branch_arg()}));
  // `text` and `embedding` are alternatives, but the schema cannot say so: object_schema writes
  // just a type, the properties and the required names. The choice is expressed in the help text,
  // and so is the limit of 50 on `k`.
  table.push_back(tool<SearchArgs, arms::search>(
      "zelvane_search", "Find memories",
      with_branch_note("Find what memory already knows about something, by words: give `text` and get the "
                       "best-matching entries, ranked, with a snippet of each. Use this before asking the user "
                       "something memory may already answer, and before working out again what an earlier agent "
                       "found. Facts in the results say whether their source files are still unchanged: trust a "
                       "fresh one; re-check a stale one, then update it. Give `embedding` instead to search by "
                       "a vector you supply."),
      {arg<&SearchArgs::text>("text", "Words to look for, in keys and values."),
       arg<&SearchArgs::embedding>("embedding", "Instead of text: a query vector, the same length as the stored ones."),
       arg<&SearchArgs::k>("k", "How many results to return. Defaults to 10, at most 50."),
       arg<&SearchArgs::prefix>("prefix", "Only consider keys starting with this."), branch_arg()}));
  // The dash is written as its three UTF-8 bytes. The literal is closed right after them because a
  // hex escape takes in every hex digit that follows, so text joined on directly could change the
  // last byte. This row has no `branch` argument: the branch it is about is in `name`, which is
  // what names_branch records with kNamed.
  table.push_back(
      tool<ForkArgs, arms::fork>(
          "zelvane_fork", "Branch before a risky step",
          "Create a branch holding a copy of the current state, and switch to it. Fork before any "
          "risky or exploratory step \xE2\x80\x94"
          " a refactor, a speculative plan, anything you "
          "might want to abandon. It costs the same whether memory holds ten entries or ten "
          "million, so there is no reason to hesitate. You are on the new branch as soon as this "
          "returns, so there is no separate checkout step and the next write lands on the fork "
          "without naming it. Afterwards call zelvane_merge if the attempt worked, or "
          "zelvane_discard if it did not. Nothing you write on the fork is visible to the branch "
          "you came from until you merge.",
          {arg<&ForkArgs::name>("name", "Name for the new branch."),
           arg<&ForkArgs::from>("from", "Branch to fork from. Defaults to the current branch."),
           arg<&ForkArgs::at_seq>("at_seq",
                                  "Fork from this point in history instead of the latest state. Use it to go back "
                                  "to how things were before a mistake.")})
          .names_branch(EventBranch::kNamed));
  // Like fork and discard, this row carries its branch in `name` and so uses kNamed, not
  // branch_arg.
  table.push_back(
      tool<CheckoutArgs, arms::checkout>(
          "zelvane_checkout", "Switch branch",
          "Switch to a branch you are not currently on. You do not need this after zelvane_fork, "
          "which already switches, nor after zelvane_discard, which moves you off the branch it "
          "deleted \xE2\x80\x94"
          " both report where you ended up. Reach for this to return to a "
          "branch you left earlier; zelvane_branches lists what exists.",
          {arg<&CheckoutArgs::name>("name", "Branch to switch to.")})
          .names_branch(EventBranch::kNamed));
  // The allowed policies are taken from kMergePolicyWords, so a word added there appears in the
  // schema without an edit here. The description explains `fail`, `ours` and `theirs` by hand and
  // would need its own edit. Two branches are involved, in `source` and `target`, hence kMerge
  // instead of kNamed.
  table.push_back(
      tool<MergeArgs, arms::merge>(
          "zelvane_merge", "Keep a branch's work",
          "Fold one branch's changes into another. Use this when work on a fork turned out well "
          "and should become part of the main line. A key changed on both sides to different "
          "values is a conflict: with policy `fail` (the default) nothing changes and the "
          "conflicting keys are returned, so you can look at them and decide; `ours` keeps the "
          "target's values and `theirs` takes the source's.",
          {arg<&MergeArgs::source>("source", "Branch to merge from."),
           arg<&MergeArgs::target>("target", "Branch to merge into. Defaults to the current branch."),
           arg<&MergeArgs::policy>("policy", "What to do with keys both sides changed. Defaults to `fail`.")
               .choices({std::begin(kMergePolicyWords), std::end(kMergePolicyWords)})})
          .names_branch(EventBranch::kMerge));
  // `allow_secret` is offered here because a discard can store text, the lesson. The other rows
  // that offer it, put, task and handoff, also store text the caller wrote.
  table.push_back(
      tool<DiscardArgs, arms::discard>(
          "zelvane_discard", "Throw a branch away",
          "Delete a branch and everything only it could reach. Use this when an attempt did not "
          "work out: the branch you forked from is left exactly as it was, with no trace of the "
          "attempt. The default branch cannot be discarded. If the session is on the branch being "
          "discarded, it switches back to the default branch. Leave a `lesson` when you discard: "
          "one line on what did not work, kept on the branch you forked from so the next agent "
          "does not try it again.",
          {arg<&DiscardArgs::name>("name", "Branch to delete."),
           arg<&DiscardArgs::lesson>("lesson",
                                     "One line on what was learned, kept on the parent branch after everything else "
                                     "on this one is gone."),
           allow_secret_arg<&DiscardArgs::allow_secret>()})
          .names_branch(EventBranch::kNamed));
  table.push_back(tool<BranchesArgs, arms::branches>(
      "zelvane_branches", "List branches",
      "List every branch with its current position and how many entries it holds. Use this to "
      "get your bearings \xE2\x80\x94"
      " to see which attempts are still open before starting "
      "another."));
  // The sequence numbers this tool lists are the input to zelvane_at and to `at_seq` of
  // zelvane_fork. The text names that argument, so renaming it in the fork row means editing this
  // one too.
  table.push_back(tool<LogArgs, arms::log>(
      "zelvane_log", "Review what changed",
      with_branch_note("List a branch's history, newest first: what changed, in what order, with each point's "
                       "sequence number. Use this to find the sequence number to pass to zelvane_at or to "
                       "zelvane_fork's `at_seq` when you need to go back."),
      {arg<&LogArgs::limit>("limit", "Stop after this many entries."), branch_arg()}));
  // One tool covers two kinds of reading: `key` asks for a single entry, while `prefix` narrows a
  // listing. The help texts carry that split, since the schema lists both without relating them.
  table.push_back(tool<AtArgs, arms::at>(
      "zelvane_at", "Read the past",
      with_branch_note("Read memory as it was after a past change, without altering anything now. Use this to "
                       "check what you believed earlier, or what a value was before it was overwritten. "
                       "Sequence 0 is the empty starting state; zelvane_log shows which sequence number is "
                       "which. Give `key` to read one entry, or `prefix` to list."),
      {arg<&AtArgs::seq>("seq", "Point in history to read at, as shown by zelvane_log."),
       arg<&AtArgs::key>("key", "Read this one key instead of listing."),
       arg<&AtArgs::prefix>("prefix", "When listing, only keys starting with this."), branch_arg()}));
  // `since_last_only` depends on a recorded seen mark. Without one, since_last_delta answers
  // `available: false` with a reason saying that this is the whole briefing, and the help text
  // here makes the same promise, so the two should change together. A row with namespace_arg also
  // calls takes_namespace(); resume, task and handoff all keep that pairing.
  table.push_back(
      tool<ResumeArgs, arms::resume>(
          "zelvane_resume", "Pick up where work left off",
          with_branch_note("Get one short briefing on a project: the latest handoff note, lessons from abandoned "
                           "attempts, the decisions, facts and open tasks that matter most. Call this first, when "
                           "you start work in a project or take over from another agent, before deciding anything, "
                           "so you continue from what was already decided and done instead of starting over. Say "
                           "what you are about to do in `task` to get what is most relevant to it, and cap its size "
                           "with `budget`. It starts with what changed since you last looked (`since_last`); coming "
                           "back to a project you know, pass `since_last_only` to get just that. If more is stored "
                           "it says so and where to look. A project with nothing stored returns `empty: true`."),
          {arg<&ResumeArgs::task>("task", "What you are about to do, to rank what is most relevant to it."),
           arg<&ResumeArgs::budget>("budget",
                                    "Most bytes the briefing may take, 1024 to 65536. Defaults to 6144. Tokens are "
                                    "roughly bytes divided by four."),
           arg<&ResumeArgs::since_last_only>("since_last_only",
                                             "Only what changed since you last looked. With no record of you here, "
                                             "the whole briefing comes back instead."),
           namespace_arg<&ResumeArgs::namespace_>(), branch_arg()})
          .takes_namespace());
  // A single tool serves seven actions, so most arguments matter for just some of them. Their help
  // texts open with the case they belong to, such as `When adding`, because the schema cannot make
  // an argument depend on `action`. `tasks` and `acceptance` need their own codecs as they carry
  // structured values. The name comes from the shared constant kTaskToolName, and this is the one
  // row marked may_wait().
  table.push_back(
      tool<TaskArgs, arms::task>(
          std::string_view(kTaskToolName), "Share out work",
          with_branch_note("The task board, so agents never do the same work twice. To find work, list with "
                           "`status` ready: open tasks whose dependencies are done. Claim a task before you start "
                           "it: `action` claim with its `id`. A claim lasts `lease_seconds` (default 300) and is "
                           "kept alive while your session is; if somebody else holds it you are told who, and "
                           "should pick another. Mark it done when finished, or release it if you stop; a task with "
                           "an acceptance command is done only when that command passes, and is reopened with a "
                           "lesson if it fails. Also: add (with a `title`, and optionally `depends_on` and "
                           "`accept`), plan (several tasks at once, in `tasks`), renew, and list by `status`."),
          {arg<&TaskArgs::action>("action", "What to do.")
               .choices({"add", "plan", "claim", "renew", "release", "done", "list"}),
           arg<&TaskArgs::id>("id", "The task's id. Leave it out when adding to get the next number."),
           arg<&TaskArgs::title>("title", "When adding: what the task is, in a line."),
           arg<&TaskArgs::detail>("detail", "When adding: anything more the task needs."),
           arg<&TaskArgs::depends_on>("depends_on", "When adding: ids of tasks in this project that must be done first."),
           arg<&TaskArgs::accept>("accept",
                                  "When adding: a command that exits 0 in the project when the task is done. It runs "
                                  "only if the repository's plan file holds the same command for this task."),
           arg<&TaskArgs::timeout_seconds>("timeout_seconds",
                                           "When adding: how long the acceptance command may take, 1 to 3600."),
           arg<&TaskArgs::tasks, PlanTasksCodec>("tasks", "When planning: the tasks, each with an `id` and a `title`."),
           arg<&TaskArgs::lease_seconds>("lease_seconds", "When claiming: how long the claim lasts, 1 to 3600."),
           arg<&TaskArgs::fork>("fork",
                                "When marking a maintenance task done: the fork you did the work on. Zelvane checks "
                                "it and merges it, or discards it with a lesson."),
           arg<&TaskArgs::status>("status", "When listing: which tasks. Defaults to unfinished.")
               .choices({"ready", "blocked", "open", "claimed", "done", "unfinished", "all"}),
           allow_secret_arg<&TaskArgs::allow_secret>(), namespace_arg<&TaskArgs::namespace_>(), branch_arg(),
           arg<&TaskArgs::plan_file>("plan_file", "").hidden(),
           arg<&TaskArgs::acceptance, AcceptanceCodec>("acceptance", "").hidden()})
          .may_wait()
          .takes_namespace());
  // since_last_delta looks for a member called `summary` in a handoff's stored JSON and previews
  // the entry's text when there is none, so that member name matters beyond this row.
  table.push_back(
      tool<HandoffArgs, arms::handoff>(
          "zelvane_handoff", "Leave a handoff note",
          with_branch_note("Record where the work stands so that another agent, or you in a later session, can "
                           "resume it with zelvane_resume. Call this before you stop, before switching to another "
                           "tool or model, and whenever you are asked to pause or wrap up. Say what is done, what "
                           "should happen next, what is blocking, and any open questions. Each call adds a new "
                           "note; earlier ones are kept as history."),
          {arg<&HandoffArgs::summary>("summary", "Where things stand, in a sentence or two."),
           arg<&HandoffArgs::done>("done", "What was finished."),
           arg<&HandoffArgs::next>("next", "What should happen next, most important first."),
           arg<&HandoffArgs::blockers>("blockers", "What is in the way, if anything."),
           arg<&HandoffArgs::questions>("questions", "Open questions that need someone's answer."),
           allow_secret_arg<&HandoffArgs::allow_secret>(), namespace_arg<&HandoffArgs::namespace_>(), branch_arg()})
          .takes_namespace());
  // Either side may be a branch or a commit id, so both places are named by `a` and `b`. That
  // leaves no use for a `branch` argument or for the branch note.
  table.push_back(tool<DiffArgs, arms::diff>(
      "zelvane_diff", "Compare two branches",
      "Show which keys differ between two branches, and how: added, removed or modified. Use "
      "this before merging to see what a branch would change, or to compare an attempt against "
      "the state it started from.",
      {arg<&DiffArgs::a>("a", "Left side: a branch name or a commit id."),
       arg<&DiffArgs::b>("b", "Right side: a branch name or a commit id.")}));
  return table;
}

}  // namespace

// Checks a namespace as soon as it is read, before a handler can build keys from it. A failed read
// and an absent argument are both passed on unchanged, so leaving the namespace out is not an
// error here.
ArgResult<std::optional<std::string>> NamespaceCodec::read(const ordered_json& args, std::string_view key) {
  auto text = string_arg(args, key);
  // The order matters: the optional inside is looked at only once the result is known to be good.
  if (!text.ok() || !text->has_value()) return text;
  // check_namespace answers with a reason when the name is refused, so a value here means failure
  // and an empty answer means the name may be used. The error quotes both the argument's key and
  // the text that was sent.
  if (auto why = persist::check_namespace(**text))
    return Err("`" + std::string(key) + "` `" + **text + "` is not usable: " + std::string(*why));
  return text;
}

// Builds the row by hand, without arg<>, so it is not tied to a member of one arguments record and
// any tool can include it. `required` and `listed` are not set and keep the defaults of ArgRow.
ArgRow branch_arg() {
  ArgRow row;
  row.key = kBranchArg;
  row.property = string_property(kBranchHelp);
  return row;
}

// Turns argument rows into the schema of one tool, keeping their order. Given a required `key`, an
// optional `prefix` and one unlisted row, it yields two properties and a required list holding
// just `key`. No rows at all still give a complete object schema with both parts empty.
Json args_schema(std::span<const ArgRow> rows) {
  PropertyList properties;
  RequiredList required;
  for (const auto& row : rows) {
    // Skipping before either push keeps an unlisted row out of both lists. Otherwise a required
    // but unlisted argument would be demanded by a schema that never describes it.
    if (!row.listed) continue;
    properties.emplace_back(row.key, row.property);
    if (row.required) required.push_back(row.key);
  }
  return object_schema(properties, required);
}

// The table is built on the first call, and the language makes that initialization happen once
// even when threads race. It is const and lives until the program ends, so references and pointers
// to its rows can be kept. The lookups and lists below all read this one table.
const std::vector<ToolDeclaration>& tool_declarations() {
  static const std::vector<ToolDeclaration> table = declare_tools();
  return table;
}

// Compares names exactly, including case, and scans in table order, so the first of two rows with
// the same name would win. The pointer refers into the shared table and must not be deleted; null
// means there is no such tool.
const ToolDeclaration* find_declaration(std::string_view name) {
  for (const auto& d : tool_declarations())
    if (d.definition.name == name) return &d;
  return nullptr;
}

// Finds a row by the identity of its arguments record. The tag is compared as an address and is
// never read through, so it works for any record type. The result is a reference, which leaves no
// way to report a miss, so an unknown tag ends the program where find_declaration would return
// null.
const ToolDeclaration& declaration_of_record(const void* record_tag) {
  for (const auto& d : tool_declarations())
    if (d.record == record_tag) return d;
  std::abort();  // every arguments record has its row
}

// This and the next four differ in the type word alone. None of them writes a minimum or a
// maximum, so a range such as 0 to 1 has to be stated in the description. An empty description is
// still written as an empty string.
Json string_property(std::string_view description) { return typed("string", description); }
Json boolean_property(std::string_view description) { return typed("boolean", description); }
Json integer_property(std::string_view description) { return typed("integer", description); }
Json number_property(std::string_view description) { return typed("number", description); }
Json object_property(std::string_view description) { return typed("object", description); }

// The choices are an extra limit on an ordinary string property, and they keep the order given.
// Passing no words would write an empty `enum`, which no value can match.
Json enum_property(std::string_view description, const std::vector<std::string_view>& words) {
  Json p = typed("string", description);
  Json list = Json::array();
  for (auto w : words) list.push_back(std::string(w));
  p["enum"] = std::move(list);
  return p;
}

// The element schema carries a type and no description; the one text given describes the whole
// array.
Json number_array_property(std::string_view description) {
  Json items = Json::object();
  items["type"] = "number";
  return array_of(description, std::move(items));
}

Json string_array_property(std::string_view description) {
  Json items = Json::object();
  items["type"] = "string";
  return array_of(description, std::move(items));
}

// Required names apply inside each element, not to the argument that holds the array. In the
// plan's case every task needs an `id`, while `tasks` itself may be absent.
Json object_array_property(std::string_view description, const PropertyList& properties, const RequiredList& required) {
  return array_of(description, object_schema(properties, required));
}

// Serves both as the top level of a tool's arguments and as the element schema of an object array.
// Names in `required` are not checked against `properties`, so the caller must keep them in step;
// args_schema does so by filling both from the same row.
Json object_schema(const PropertyList& properties, const RequiredList& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json props = Json::object();
  // Assigning by name means that a repeated name keeps the later property and silently drops the
  // earlier one.
  for (const auto& [name, property] : properties) props[std::string(name)] = property;
  schema["properties"] = std::move(props);
  // Starts as an explicit array so that a tool with no required arguments gets `[]` and not null.
  Json names = Json::array();
  for (auto r : required) names.push_back(std::string(r));
  schema["required"] = std::move(names);
  return schema;
}

// Copies out just the client-facing part of each row, so callers own the result and handlers and
// other row settings stay in the table.
std::vector<ToolDefinition> tool_definitions() {
  std::vector<ToolDefinition> table;
  for (const auto& d : tool_declarations()) table.push_back(d.definition);
  return table;
}

// Returns a copy, unlike find_declaration, so the caller may change it without touching the shared
// table. An unknown name gives an empty optional.
std::optional<ToolDefinition> find_tool(std::string_view name) {
  if (const auto* d = find_declaration(name)) return d->definition;
  return std::nullopt;
}

// The vector is new on each call but the names in it are views. They stay valid because they are
// taken from the static table itself and not from a copy such as the one tool_definitions returns.
std::vector<std::string_view> tool_names() {
  std::vector<std::string_view> names;
  for (const auto& d : tool_declarations()) names.push_back(d.definition.name);
  return names;
}

}  // namespace zelvane::tools
