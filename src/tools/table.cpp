// The sixteen tool definitions and the schema builders.
#include "tools/table.h"

#include <iterator>

#include "zelvane/merge_words.h"

namespace zelvane::tools {
namespace {

// Ends nine of the descriptions.
constexpr std::string_view kBranchNote =
    "Omit `branch` unless you mean a branch other than the one you are on; every result says "
    "which that is, in `current_branch`.";
// The descriptions of the properties that several tools share.
constexpr std::string_view kBranchText =
    "Branch to act on. Defaults to the branch you are on, which every result reports as "
    "`current_branch`.";
constexpr std::string_view kNamespaceText =
    "Project namespace. Defaults to this session's, which the server instructions name; give "
    "another only to work on a different project.";
constexpr std::string_view kAllowSecretText =
    "Only after a write was refused as looking like a credential and it is not one: the rule "
    "id the refusal named (several separated by commas).";

std::string with_branch_note(std::string_view own) {
  std::string text(own);
  text += ' ';
  text += kBranchNote;
  return text;
}

Json typed(std::string_view type, std::string_view description) {
  Json p = Json::object();
  p["type"] = std::string(type);
  p["description"] = std::string(description);
  return p;
}

Json array_of(std::string_view description, Json items) {
  Json p = typed("array", description);
  p["items"] = std::move(items);
  return p;
}

ToolDefinition put_tool() {
  return {"zelvane_put", "Store a memory",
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
          object_schema(
              {{"key", string_property("Key to write, at most 1024 bytes. Convention: `<project>:<kind>:<id>`.")},
               {"value", string_property("Value to store. Opaque text; JSON by convention.")},
               {"importance", number_property("How much this is worth keeping, 0 to 1. Defaults to 0.5.")},
               {"embedding", number_array_property(
                                 "Optional vector for similarity search. Every embedding in one database must have the "
                                 "same length.")},
               {"ttl_commits", integer_property("Expire this entry after this many commits on its branch.")},
               {"meta", object_property("Optional string-to-string metadata, such as a source or a tag.")},
               {"sources", string_array_property(
                               "Files this finding came from, relative to the project, such as `src/auth/login.rs`. "
                               "Makes the entry a fact: whenever it is read back it says whether those files have "
                               "changed since.")},
               {"allow_secret", string_property(kAllowSecretText)},
               {"branch", string_property(kBranchText)}},
              {"key", "value"})};
}

ToolDefinition get_tool() {
  return {"zelvane_get", "Recall one memory",
          with_branch_note("Read the value stored under one key. Use this before acting on something you may "
                           "already have decided or discovered, rather than working it out again. Returns `found: "
                           "false` if the key is not there."),
          object_schema({{"key", string_property("Key to read.")}, {"branch", string_property(kBranchText)}}, {"key"})};
}

ToolDefinition delete_tool() {
  return {
      "zelvane_delete", "Forget one memory",
      with_branch_note("Remove one key. Use this when something recorded turns out to be wrong or obsolete. "
                       "History is kept, so the old value is still reachable with zelvane_at."),
      object_schema({{"key", string_property("Key to remove.")}, {"branch", string_property(kBranchText)}}, {"key"})};
}

ToolDefinition list_tool() {
  return {"zelvane_list", "List memories by prefix",
          with_branch_note("List keys and values in ascending key order, optionally limited to a prefix. Use this "
                           "to see what you already know before adding to it, for example prefix `shop:decision:` "
                           "to review every decision in project `shop`."),
          object_schema({{"prefix", string_property("Only keys starting with this. Omit for all keys.")},
                         {"limit", integer_property("Stop after this many keys.")},
                         {"branch", string_property(kBranchText)}},
                        {})};
}

ToolDefinition search_tool() {
  return {
      "zelvane_search", "Find memories",
      with_branch_note("Find what memory already knows about something, by words: give `text` and get the "
                       "best-matching entries, ranked, with a snippet of each. Use this before asking the user "
                       "something memory may already answer, and before working out again what an earlier agent "
                       "found. Facts in the results say whether their source files are still unchanged: trust a "
                       "fresh one; re-check a stale one, then update it. Give `embedding` instead to search by "
                       "a vector you supply."),
      object_schema(
          {{"text", string_property("Words to look for, in keys and values.")},
           {"embedding", number_array_property("Instead of text: a query vector, the same length as the stored ones.")},
           {"k", integer_property("How many results to return. Defaults to 10, at most 50.")},
           {"prefix", string_property("Only consider keys starting with this.")},
           {"branch", string_property(kBranchText)}},
          {})};
}

ToolDefinition fork_tool() {
  return {"zelvane_fork", "Branch before a risky step",
          "Create a branch holding a copy of the current state, and switch to it. Fork before any "
          "risky or exploratory step \xE2\x80\x94"
          " a refactor, a speculative plan, anything you "
          "might want to abandon. It costs the same whether memory holds ten entries or ten "
          "million, so there is no reason to hesitate. You are on the new branch as soon as this "
          "returns, so there is no separate checkout step and the next write lands on the fork "
          "without naming it. Afterwards call zelvane_merge if the attempt worked, or "
          "zelvane_discard if it did not. Nothing you write on the fork is visible to the branch "
          "you came from until you merge.",
          object_schema(
              {{"name", string_property("Name for the new branch.")},
               {"from", string_property("Branch to fork from. Defaults to the current branch.")},
               {"at_seq", integer_property(
                              "Fork from this point in history instead of the latest state. Use it to go back to how "
                              "things were before a mistake.")}},
              {"name"})};
}

ToolDefinition checkout_tool() {
  return {"zelvane_checkout", "Switch branch",
          "Switch to a branch you are not currently on. You do not need this after zelvane_fork, "
          "which already switches, nor after zelvane_discard, which moves you off the branch it "
          "deleted \xE2\x80\x94"
          " both report where you ended up. Reach for this to return to a "
          "branch you left earlier; zelvane_branches lists what exists.",
          object_schema({{"name", string_property("Branch to switch to.")}}, {"name"})};
}

ToolDefinition merge_tool() {
  return {"zelvane_merge", "Keep a branch's work",
          "Fold one branch's changes into another. Use this when work on a fork turned out well "
          "and should become part of the main line. A key changed on both sides to different "
          "values is a conflict: with policy `fail` (the default) nothing changes and the "
          "conflicting keys are returned, so you can look at them and decide; `ours` keeps the "
          "target's values and `theirs` takes the source's.",
          object_schema({{"source", string_property("Branch to merge from.")},
                         {"target", string_property("Branch to merge into. Defaults to the current branch.")},
                         {"policy", enum_property("What to do with keys both sides changed. Defaults to `fail`.",
                                                  {std::begin(kMergePolicyWords), std::end(kMergePolicyWords)})}},
                        {"source"})};
}

ToolDefinition discard_tool() {
  return {"zelvane_discard", "Throw a branch away",
          "Delete a branch and everything only it could reach. Use this when an attempt did not "
          "work out: the branch you forked from is left exactly as it was, with no trace of the "
          "attempt. The default branch cannot be discarded. If the session is on the branch being "
          "discarded, it switches back to the default branch. Leave a `lesson` when you discard: "
          "one line on what did not work, kept on the branch you forked from so the next agent "
          "does not try it again.",
          object_schema(
              {{"name", string_property("Branch to delete.")},
               {"lesson",
                string_property("One line on what was learned, kept on the parent branch after everything else on this "
                                "one is gone.")},
               {"allow_secret", string_property(kAllowSecretText)}},
              {"name"})};
}

ToolDefinition branches_tool() {
  return {"zelvane_branches", "List branches",
          "List every branch with its current position and how many entries it holds. Use this to "
          "get your bearings \xE2\x80\x94"
          " to see which attempts are still open before starting "
          "another.",
          object_schema({}, {})};
}

ToolDefinition log_tool() {
  return {"zelvane_log", "Review what changed",
          with_branch_note("List a branch's history, newest first: what changed, in what order, with each point's "
                           "sequence number. Use this to find the sequence number to pass to zelvane_at or to "
                           "zelvane_fork's `at_seq` when you need to go back."),
          object_schema(
              {{"limit", integer_property("Stop after this many entries.")}, {"branch", string_property(kBranchText)}},
              {})};
}

ToolDefinition at_tool() {
  return {"zelvane_at", "Read the past",
          with_branch_note("Read memory as it was after a past change, without altering anything now. Use this to "
                           "check what you believed earlier, or what a value was before it was overwritten. "
                           "Sequence 0 is the empty starting state; zelvane_log shows which sequence number is "
                           "which. Give `key` to read one entry, or `prefix` to list."),
          object_schema({{"seq", integer_property("Point in history to read at, as shown by zelvane_log.")},
                         {"key", string_property("Read this one key instead of listing.")},
                         {"prefix", string_property("When listing, only keys starting with this.")},
                         {"branch", string_property(kBranchText)}},
                        {"seq"})};
}

ToolDefinition resume_tool() {
  return {
      "zelvane_resume", "Pick up where work left off",
      with_branch_note("Get one short briefing on a project: the latest handoff note, lessons from abandoned "
                       "attempts, the decisions, facts and open tasks that matter most. Call this first, when "
                       "you start work in a project or take over from another agent, before deciding anything, "
                       "so you continue from what was already decided and done instead of starting over. Say "
                       "what you are about to do in `task` to get what is most relevant to it, and cap its size "
                       "with `budget`. It starts with what changed since you last looked (`since_last`); coming "
                       "back to a project you know, pass `since_last_only` to get just that. If more is stored "
                       "it says so and where to look. A project with nothing stored returns `empty: true`."),
      object_schema(
          {{"task", string_property("What you are about to do, to rank what is most relevant to it.")},
           {"budget",
            integer_property("Most bytes the briefing may take, 1024 to 65536. Defaults to 6144. Tokens are roughly "
                             "bytes divided by four.")},
           {"since_last_only",
            boolean_property("Only what changed since you last looked. With no record of you here, the whole briefing "
                             "comes back instead.")},
           {"namespace", string_property(kNamespaceText)},
           {"branch", string_property(kBranchText)}},
          {})};
}

ToolDefinition task_tool() {
  return {
      "zelvane_task", "Share out work",
      with_branch_note("The task board, so agents never do the same work twice. To find work, list with "
                       "`status` ready: open tasks whose dependencies are done. Claim a task before you start "
                       "it: `action` claim with its `id`. A claim lasts `lease_seconds` (default 300) and is "
                       "kept alive while your session is; if somebody else holds it you are told who, and "
                       "should pick another. Mark it done when finished, or release it if you stop; a task with "
                       "an acceptance command is done only when that command passes, and is reopened with a "
                       "lesson if it fails. Also: add (with a `title`, and optionally `depends_on` and "
                       "`accept`), plan (several tasks at once, in `tasks`), renew, and list by `status`."),
      object_schema(
          {{"action", enum_property("What to do.", {"add", "plan", "claim", "renew", "release", "done", "list"})},
           {"id", string_property("The task's id. Leave it out when adding to get the next number.")},
           {"title", string_property("When adding: what the task is, in a line.")},
           {"detail", string_property("When adding: anything more the task needs.")},
           {"depends_on", string_array_property("When adding: ids of tasks in this project that must be done first.")},
           {"accept",
            string_property("When adding: a command that exits 0 in the project when the task is done. It runs only "
                            "if the repository's plan file holds the same command for this task.")},
           {"timeout_seconds", integer_property("When adding: how long the acceptance command may take, 1 to 3600.")},
           {"tasks", object_array_property("When planning: the tasks, each with an `id` and a `title`.",
                                           {{"id", string_property("The task's id.")},
                                            {"title", string_property("What it is, in a line.")},
                                            {"detail", string_property("Anything more.")},
                                            {"depends_on", string_array_property("Ids that must be done first.")},
                                            {"accept", string_property("A command that exits 0 when it is done.")},
                                            {"timeout_seconds", integer_property("How long that command may take.")}},
                                           {"id", "title"})},
           {"lease_seconds", integer_property("When claiming: how long the claim lasts, 1 to 3600.")},
           {"fork",
            string_property("When marking a maintenance task done: the fork you did the work on. Zelvane checks it "
                            "and merges it, or discards it with a lesson.")},
           {"status", enum_property("When listing: which tasks. Defaults to unfinished.",
                                    {"ready", "blocked", "open", "claimed", "done", "unfinished", "all"})},
           {"allow_secret", string_property(kAllowSecretText)},
           {"namespace", string_property(kNamespaceText)},
           {"branch", string_property(kBranchText)}},
          {"action"})};
}

ToolDefinition handoff_tool() {
  return {"zelvane_handoff", "Leave a handoff note",
          with_branch_note("Record where the work stands so that another agent, or you in a later session, can "
                           "resume it with zelvane_resume. Call this before you stop, before switching to another "
                           "tool or model, and whenever you are asked to pause or wrap up. Say what is done, what "
                           "should happen next, what is blocking, and any open questions. Each call adds a new "
                           "note; earlier ones are kept as history."),
          object_schema({{"summary", string_property("Where things stand, in a sentence or two.")},
                         {"done", string_array_property("What was finished.")},
                         {"next", string_array_property("What should happen next, most important first.")},
                         {"blockers", string_array_property("What is in the way, if anything.")},
                         {"questions", string_array_property("Open questions that need someone's answer.")},
                         {"allow_secret", string_property(kAllowSecretText)},
                         {"namespace", string_property(kNamespaceText)},
                         {"branch", string_property(kBranchText)}},
                        {"summary"})};
}

ToolDefinition diff_tool() {
  return {"zelvane_diff", "Compare two branches",
          "Show which keys differ between two branches, and how: added, removed or modified. Use "
          "this before merging to see what a branch would change, or to compare an attempt against "
          "the state it started from.",
          object_schema({{"a", string_property("Left side: a branch name or a commit id.")},
                         {"b", string_property("Right side: a branch name or a commit id.")}},
                        {"a", "b"})};
}

}  // namespace

Json string_property(std::string_view description) { return typed("string", description); }
Json boolean_property(std::string_view description) { return typed("boolean", description); }
Json integer_property(std::string_view description) { return typed("integer", description); }
Json number_property(std::string_view description) { return typed("number", description); }
Json object_property(std::string_view description) { return typed("object", description); }

Json enum_property(std::string_view description, const std::vector<std::string_view>& words) {
  Json p = typed("string", description);
  Json list = Json::array();
  for (auto w : words) list.push_back(std::string(w));
  p["enum"] = std::move(list);
  return p;
}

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

Json object_array_property(std::string_view description, const PropertyList& properties, const RequiredList& required) {
  return array_of(description, object_schema(properties, required));
}

Json object_schema(const PropertyList& properties, const RequiredList& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json props = Json::object();
  for (const auto& [name, property] : properties) props[std::string(name)] = property;
  schema["properties"] = std::move(props);
  Json names = Json::array();
  for (auto r : required) names.push_back(std::string(r));
  schema["required"] = std::move(names);
  return schema;
}

std::vector<ToolDefinition> tool_definitions() {
  std::vector<ToolDefinition> table;
  table.reserve(kToolCount);
  for (auto make : {put_tool, get_tool, delete_tool, list_tool, search_tool, fork_tool, checkout_tool, merge_tool,
                    discard_tool, branches_tool, log_tool, at_tool, resume_tool, task_tool, handoff_tool, diff_tool})
    table.push_back(make());
  return table;
}

std::optional<ToolDefinition> find_tool(std::string_view name) {
  for (auto& d : tool_definitions())
    if (d.name == name) return std::move(d);
  return std::nullopt;
}

std::vector<std::string_view> tool_names() {
  std::vector<std::string_view> names;
  for (const auto& d : tool_definitions()) names.push_back(d.name);
  return names;
}

}  // namespace zelvane::tools
