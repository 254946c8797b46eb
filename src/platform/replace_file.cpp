// Atomic replacement by rename, built only on Env calls so that tests can
// make any step fail.
#include "platform/replace_file.h"

namespace zelvane::platform {

std::filesystem::path resolve_link_target(Env& env, const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain of links
    auto info = env.stat(at, false);
    if (!info || info->kind != FileKind::Symlink) return at;
    auto link = env.read_link(at);
    if (!link) return at;
    at = link->is_absolute() ? *link : at.parent_path() / *link;
  }
  return at;
}

Status<ReplaceError> replace_file(Env& env, const std::filesystem::path& target, std::string_view contents,
                                  const ReplaceOptions& options) {
  const std::filesystem::path real = options.follow_links ? resolve_link_target(env, target) : target;
  std::filesystem::path temp = options.temp_path.value_or(real);
  if (!options.temp_path) temp += ".tmp";
  const auto fail = [](ReplaceStep step, const std::filesystem::path& path, OsError cause) {
    return Err(ReplaceError{step, path, std::move(cause)});
  };

  std::optional<unsigned> mode;
  if (!options.keep_existing_mode) {
    mode = options.mode;
  } else if (auto info = env.stat(real, false); info && info->kind == FileKind::Regular) {
    mode = info->mode;
  }

  // The temporary file is never followed through a link: whatever it names,
  // only the real target is replaced.
  auto file = env.open_file(temp, kWrite | kCreate | kTruncate | kNoFollow, mode.value_or(options.mode));
  if (!file) return fail(ReplaceStep::Create, temp, std::move(file).error());
  // From here a failure takes the temporary file away again: a full disk
  // leaves no empty or partial file behind.
  const auto discard = [&](ReplaceStep step, const std::filesystem::path& path, OsError cause) {
    (void)(*file)->close();
    (void)env.remove_file(temp);
    return fail(step, path, std::move(cause));
  };
  // A left-over temporary file keeps its old mode through the open, so the
  // mode is set before any byte is written.
  if (mode) {
    if (auto set = (*file)->set_mode(*mode); !set) return discard(ReplaceStep::Create, temp, set.error());
  }
  if (auto wrote = (*file)->write_all(contents); !wrote) return discard(ReplaceStep::Write, temp, wrote.error());
  if (auto synced = (*file)->sync(); !synced) return discard(ReplaceStep::Flush, temp, synced.error());
  if (auto closed = (*file)->close(); !closed) return discard(ReplaceStep::Flush, temp, closed.error());
  if (auto moved = env.rename(temp, real); !moved) return discard(ReplaceStep::Install, real, moved.error());
  if (auto synced = env.sync_dir(real.parent_path()); !synced) return fail(ReplaceStep::Install, real, synced.error());
  return {};
}

}  // namespace zelvane::platform
