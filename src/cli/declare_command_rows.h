// What the subcommand declarations share: the rows several subcommands
// use, and one function per subcommand that builds its declaration
// (declare_store_commands.cpp, declare_program_commands.cpp); the table of
// all of them is in declare_commands.cpp. Three files, so that none takes
// long to compile.
#pragma once

#include "cli/command_json.h"
#include "cli/declarations.h"
#include "cli/variant_table.h"
#include "records/persist_args.h"

namespace zelvane::cli {

inline constexpr const char* kNamespaceHelp = "The project. Defaults to the one this directory belongs to";
inline constexpr const char* kAllowSecretHelp =
    "Write it even though it looks like a credential: the rule id the refusal named. Only for "
    "something that is not a secret";

// The persistence options, a group of `mcp`, `serve` and `crash-writer`.
template <auto Member>
auto persist_group() {
  return group<Member, &persist_arg_specs, &persist_args_from_matches, &read_persist_args,
               &persist_args_to_json>("persist");
}

template <auto Member>
auto namespace_option() {
  return option<Member>("namespace", "namespace", "NAME");
}
template <auto Member>
auto allow_secret_option() {
  return option<Member>("allow_secret", "allow-secret", "RULE");
}

// One declaration per subcommand, in help order.
Variant<command::Put> declare_put();
Variant<command::Get> declare_get();
Variant<command::Del> declare_del();
Variant<command::Ls> declare_ls();
Variant<command::Search> declare_search();
Variant<command::Fork> declare_fork();
Variant<command::Merge> declare_merge();
Variant<command::Discard> declare_discard();
Variant<command::Find> declare_find();
Variant<command::Task> declare_task();
Variant<command::Plan> declare_plan();
Variant<command::Facts> declare_facts();
Variant<command::Maintain> declare_maintain();
Variant<command::Flags> declare_flags();
Variant<command::Lessons> declare_lessons();
Variant<command::Stats> declare_stats();
Variant<command::Branches> declare_branches();
Variant<command::Log> declare_log();
Variant<command::At> declare_at();
Variant<command::Diff> declare_diff();
Variant<command::Run> declare_run();
Variant<command::Mcp> declare_mcp();
Variant<command::Tools> declare_tools();
Variant<command::Call> declare_call();
Variant<command::Init> declare_init();
Variant<command::Autopilot> declare_autopilot();
Variant<command::Doctor> declare_doctor();
Variant<command::CrashWriter> declare_crash_writer();
Variant<command::Serve> declare_serve();
Variant<command::Stop> declare_stop();
Variant<command::Completions> declare_completions();
Variant<command::Watch> declare_watch();
Variant<command::Brain> declare_brain();
Variant<command::Demo> declare_demo();

}  // namespace zelvane::cli
