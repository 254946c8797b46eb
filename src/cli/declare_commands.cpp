// The subcommands of `zelvane`: the table of their declarations, in help
// order (each built in declare_store_commands.cpp or
// declare_program_commands.cpp). Everything else about them (grammar,
// conversion, JSON form, names) is generic code over this table.
#include "cli/declare_command_rows.h"

namespace zelvane::cli {
namespace {

// The persistence options, a group of `mcp`, `serve` and `crash-writer`.
const std::vector<Field<PersistArgs>>& persist_fields() {
  static const std::vector<Field<PersistArgs>> fields = {
      option<&PersistArgs::fsync>("fsync", "fsync", "FSYNC")
          .choices(kFsyncPolicyWords)
          .help("When to flush the log to disk")
          .long_help(
              "When to flush the log to disk.\n\n`always` (the default) means an acknowledged "
              "change has reached the disk. `interval` batches flushes and risks the last "
              "window to a power cut. `never` risks everything since the last snapshot, and "
              "survives a process crash but not a machine one."),
      option<&PersistArgs::retention>("retention", "retention", "COMMITS")
          .help("How many commits per branch to keep before folding them into the snapshot. "
                "Time travel reaches back this far across a restart"),
      option<&PersistArgs::memory_budget>("memory_budget", "memory-budget", "BYTES")
          .help("Approximate memory ceiling per branch, in bytes. Without one, nothing is ever "
                "evicted"),
      option<&PersistArgs::half_life>("half_life", "half-life", "COMMITS")
          .help("How many commits it takes for an unread entry's eviction score to halve. Only "
                "meaningful alongside a memory budget"),
      option<&PersistArgs::idle_timeout>("idle_timeout", "idle-timeout", "SECONDS")
          .help("How long a daemon started for this session stays alive with nothing to do. "
                "Zero means never exit"),
  };
  return fields;
}

const auto& commands() {
  static const auto table = make_variant_table<Command>(
      "Command", declare_put(), declare_get(), declare_del(), declare_ls(), declare_search(), declare_fork(), declare_merge(), declare_discard(), declare_find(), declare_task(), declare_plan(), declare_facts(), declare_maintain(), declare_flags(), declare_lessons(), declare_stats(), declare_branches(), declare_log(), declare_at(), declare_diff(), declare_run(), declare_mcp(), declare_tools(), declare_call(), declare_init(), declare_autopilot(), declare_doctor(), declare_crash_writer(), declare_serve(), declare_stop(), declare_completions(), declare_watch(), declare_brain(), declare_demo());
  return table;
}

}  // namespace

std::vector<CommandSpec> command_specs() { return commands().specs(); }
std::vector<ArgSpec> persist_arg_specs() { return record_args(std::span(persist_fields())); }

Result<PersistArgs, ConvertError> persist_args_from_matches(const Matches& m) {
  return record_from_matches(std::span(persist_fields()), m);
}

Result<Command, ConvertError> command_from_matches(const Matches& parent) {
  return commands().from_matches(parent);
}

}  // namespace zelvane::cli

namespace zelvane {

ordered_json command_serialize(const Command& command) { return cli::commands().to_json(command); }

Result<Command, JsonError> command_deserialize(JsonReader& r) { return cli::commands().read_json(r); }

Result<Command, JsonError> command_from_json_text(std::string_view text) {
  return read_json_record<Command>(text, &command_deserialize);
}

std::string_view command_name(const Command& command) { return cli::commands().name(command); }
std::string_view command_word(const Command& command) { return cli::commands().word(command); }
bool command_is_store_operation(const Command& command) { return cli::commands().is_store_operation(command); }

}  // namespace zelvane
