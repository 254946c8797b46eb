// Resolving a command's persistence options and opening its store.
#include "commands/store_open.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "persist/datadir.h"
#include "persist/policy.h"
#include "zelvane/retention.h"

namespace zelvane {
namespace {

constexpr char kDefaultBranch[] = "main";

}  // namespace

PersistArgs resolve_persist_args(const GlobalArgs& global, PersistArgs own) {
  own.ephemeral = global.ephemeral;
  own.data_dir = global.data_dir;
  return own;
}

std::optional<persist::FsyncPolicy> parse_fsync_policy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t i = 0; i < std::size(kFsyncPolicyWords); ++i)
    if (lower == kFsyncPolicyWords[i]) return static_cast<persist::FsyncPolicy>(i);
  return std::nullopt;
}

Result<OpenedStore, std::string> open_command_store(const PersistArgs& args, platform::Env& env) {
  auto apply_budget = [&](BranchStore& store) {
    if (args.memory_budget) {
      set_retention_budget(store, RetentionBudget{.memory_budget = *args.memory_budget, .half_life = args.half_life});
    }
  };
  if (args.ephemeral) {
    OpenedStore out{.store = store_new(kDefaultBranch), .persist = nullptr,
                    .summary = "in memory only; nothing will be kept"};
    apply_budget(*out.store);
    return out;
  }

  std::filesystem::path dir;
  if (args.data_dir) {
    dir = *args.data_dir;
  } else {
    auto resolved = persist::resolve_data_dir(machine_policy(), env);
    if (!resolved) return Err(persist::data_dir_error_text(resolved.error()));
    dir = std::move(resolved.value().path);
  }
  std::optional<persist::FsyncPolicy> fsync = parse_fsync_policy(args.fsync);
  if (!fsync) return Err("unknown fsync policy `" + args.fsync + "`");

  auto opened = persist::open_data_dir(dir, args.retention, *fsync, env);
  if (!opened) return Err(persist::open_error_text(opened.error()));
  apply_budget(*opened.value().store);

  std::string summary = "data directory " + dir.native();
  const persist::OpenedDataDir& o = opened.value();
  if (o.from_snapshot > 0 || o.from_log > 0) {
    summary += "; recovered " + std::to_string(o.from_snapshot) + " change(s) from the snapshot and " +
               std::to_string(o.from_log) + " from the log";
  }
  if (o.discarded) {
    summary += "; discarded an incomplete final record (" + *o.discarded + ")";
    if (o.kept_aside) summary += "; its bytes are kept in " + o.kept_aside->native();
  }
  return OpenedStore{.store = std::move(opened.value().store), .persist = std::move(opened.value().persist),
                     .summary = std::move(summary)};
}

}  // namespace zelvane
